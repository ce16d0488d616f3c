#include "shell/page_api.h"

namespace shell {
namespace {

// Runs at document start in the main frame, before the page's own scripts. The label of the
// page's window comes from a one-line script that the shell runs just before this one. The
// message channel is the backend's: an adapter, a function of the shared part's hooks
// ({deliver}), that returns {call(message)} (or null when the page cannot reach the shell);
// call takes {cmd, args: JSON text} or {cmd, bytes: one character per byte} and gives a
// promise of {ok, value}. Events arrive through deliver, with an object or array {"0": {name,
// payload}, "1": ...} of JSON payload texts in emit order; its promise settles once every
// handler has run.
constexpr std::string_view kScriptStart = R"js((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__desktopShell')) return;
  const label = typeof window.__desktopShellLabel === 'string' ? window.__desktopShellLabel : '';
  delete window.__desktopShellLabel;
  const channel = ()js";

// WebKit: the script message handler "shell" with reply. The page key (documents of the asset
// scheme only) comes from a user script that the shell runs before this one, and goes with
// every call; the answer is a string: "1" or "0" (resolved or rejected) followed by the JSON of
// the value. Events are delivered by the shell calling __deliver.
constexpr std::string_view kWebKitChannel = R"js(function (hooks) {
    const messageHandlers = window.webkit && window.webkit.messageHandlers;
    const handler = messageHandlers && messageHandlers.shell;
    const key = typeof window.__desktopShellKey === 'string' ? window.__desktopShellKey : '';
    delete window.__desktopShellKey;
    if (!handler) return null;
    return {
      call: function (message) {
        message.key = key;
        return handler.postMessage(message).then(function (answer) {
          const text = String(answer);
          return { ok: text[0] === '1', value: JSON.parse(text.slice(1)) };
        });
      },
    };
  })js";

// WebView2: web messages of the top-level document (see shell/web_messages.h). The page
// asks for its key with "hello" and holds its calls back until the key has come; replies are
// matched by call id; every events batch is acknowledged once its handlers have settled.
constexpr std::string_view kWebView2Channel = R"js(function (hooks) {
    const webview = window.chrome && window.chrome.webview;
    if (!webview || window !== window.top) return null;
    let key = null;
    const held = [];
    const pending = new Map();  // call id -> resolve
    let nextCallId = 1;
    function send(message) {
      if (key === null) {
        held.push(message);
        return;
      }
      message.key = key;
      webview.postMessage(message);
    }
    webview.addEventListener('message', function (event) {
      const data = event.data;
      if (data === null || typeof data !== 'object') return;
      if (data.kind === 'key' && key === null && typeof data.key === 'string') {
        key = data.key;
        held.splice(0).forEach(send);
      } else if (data.kind === 'reply') {
        const resolve = pending.get(data.id);
        if (!resolve) return;
        pending.delete(data.id);
        resolve({ ok: data.ok === true, value: data.value });
      } else if (data.kind === 'events' && data.events !== null && typeof data.events === 'object') {
        const batch = data.batch;
        hooks.deliver(data.events).then(function () { send({ kind: 'ack', batch: batch }); });
      }
    });
    webview.postMessage({ kind: 'hello' });
    return {
      call: function (message) {
        return new Promise(function (resolve) {
          const id = nextCallId++;
          pending.set(id, resolve);
          message.kind = 'call';
          message.id = id;
          send(message);
        });
      },
    };
  })js";

constexpr std::string_view kScriptRest = R"js()({ deliver: deliver });
  const stringify = JSON.stringify;
  const parse = JSON.parse;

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
        message = { cmd: String(cmd), bytes: byteString(args) };
      } else {
        message = { cmd: String(cmd), args: stringify(args === undefined ? {} : args) };
      }
      channel.call(message).then(function (answer) {
        if (answer.ok) resolve(answer.value); else reject(answer.value);
      }, reject);
    });
  }

)js";

constexpr std::string_view kScriptEnd =
    R"js(  const listeners = new Map();  // event name -> Map(handler id -> handler)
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

}  // namespace

std::string page_api_script_for(PageChannel channel) {
  std::string script(kScriptStart);
  script += channel == PageChannel::webview2 ? kWebView2Channel : kWebKitChannel;
  script += kScriptRest;
  script += kScriptEnd;
  return script;
}

std::string page_api_script() {
#ifdef _WIN32
  return page_api_script_for(PageChannel::webview2);
#else
  return page_api_script_for(PageChannel::webkit);
#endif
}

}  // namespace shell
