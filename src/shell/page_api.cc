#include "shell/page_api.h"

namespace shell {

// Runs at document start in the main frame, before the page's own scripts. The label of the
// page's window comes from a one-line script that the shell runs just before this one; so does
// the page key (documents of the asset scheme only), which goes with every call.
//
// Calls travel over the script message handler "shell" as {cmd, args: JSON text, key} or
// {cmd, bytes: one character per byte, key}; the answer is a string: "1" or "0" (resolved or
// rejected) followed by the JSON of the value. Events arrive through __deliver, called by the
// shell with an object {"0": {name, payload}, "1": ...} of JSON payload texts in emit order; its
// promise settles once every handler has run.
std::string page_api_script() {
  return R"js((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__desktopShell')) return;
  const messageHandlers = window.webkit && window.webkit.messageHandlers;
  const channel = messageHandlers && messageHandlers.shell;
  const label = typeof window.__desktopShellLabel === 'string' ? window.__desktopShellLabel : '';
  delete window.__desktopShellLabel;
  const key = typeof window.__desktopShellKey === 'string' ? window.__desktopShellKey : '';
  delete window.__desktopShellKey;
  const parse = JSON.parse;
  const stringify = JSON.stringify;

  // One character per byte: what the message channel carries intact.
  function byteString(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 32768) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
    }
    return text;
  }

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      if (!channel) throw new Error('the desktop shell is not reachable from this page');
      let message;
      if (args instanceof ArrayBuffer) args = new Uint8Array(args);
      if (args instanceof Uint8Array) {
        message = { cmd: String(cmd), bytes: byteString(args), key: key };
      } else {
        message = { cmd: String(cmd), args: stringify(args === undefined ? {} : args), key: key };
      }
      channel.postMessage(message).then(function (answer) {
        const text = String(answer);
        const value = parse(text.slice(1));
        if (text[0] === '1') resolve(value); else reject(value);
      }, reject);
    });
  }

  const listeners = new Map();  // event name -> Map(handler id -> handler)
  let nextHandlerId = 1;

  function unlisten(event, id) {
    const handlers = listeners.get(event);
    if (handlers) {
      handlers.delete(id);
      if (handlers.size === 0) listeners.delete(event);
    }
    return invoke('shell:events|unlisten', { event: event, handler: id });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') {
      return Promise.reject(new TypeError('listen needs a handler function'));
    }
    event = String(event);
    const id = nextHandlerId++;
    let handlers = listeners.get(event);
    if (!handlers) {
      handlers = new Map();
      listeners.set(event, handlers);
    }
    handlers.set(id, handler);
    return invoke('shell:events|listen', { event: event, handler: id }).then(function () {
      let done = false;
      return function () {
        if (done) return Promise.resolve();
        done = true;
        return unlisten(event, id);
      };
    }, function (error) {
      handlers.delete(id);
      throw error;
    });
  }

  function deliver(events) {
    const keys = Object.keys(events).map(Number).sort(function (a, b) { return a - b; });
    const pending = [];
    for (const key of keys) {
      const event = events[key];
      const handlers = listeners.get(event.name);
      if (!handlers) continue;
      let payload;
      try {
        payload = parse(event.payload);
      } catch (error) {
        continue;
      }
      for (const handler of Array.from(handlers.values())) {
        try {
          const result = handler(payload);
          if (result && typeof result.then === 'function') pending.push(result);
        } catch (error) {
          console.error(error);
        }
      }
    }
    return Promise.allSettled(pending).then(function () { return null; });
  }

  const currentWindowHandle = Object.freeze({
    label: label,
    setTitle: function (title) { return invoke('shell:window|set_title', { title: String(title) }); },
    close: function () { return invoke('shell:window|close', {}); },
  });

  const api = {
    invoke: invoke,
    listen: listen,
    currentWindow: function () { return currentWindowHandle; },
  };
  Object.defineProperty(api, '__deliver', { value: deliver });
  Object.defineProperty(window, '__desktopShell', {
    value: Object.freeze(api), writable: false, enumerable: false, configurable: false,
  });
})();
)js";
}

}  // namespace shell
