// The shell's page API: run in every page of the application before the page's own scripts, it
// defines the page API global object (command calls, event subscription, the page's own
// window). The message channel is the backend's (openChannel, from the script the shell puts in
// front of this one): {call(message), pull(maxBytes)}, or null when the page cannot reach the
// shell. call takes {cmd, args: JSON text} or {cmd, bytes: one character per byte} and gives a
// promise of {ok, value}; pull gives a promise of the next batch of events (see
// shell/event_sink.h), or rejects when the shell will send no more.
/* exported installPageApi */
function installPageApi(openChannel) {
  if (Object.prototype.hasOwnProperty.call(window, '__desktopShell')) return;
  const label = typeof window.__desktopShellLabel === 'string' ? window.__desktopShellLabel : '';
  delete window.__desktopShellLabel;
  const channel = openChannel();
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const clock = performance.now.bind(performance);
  const allSettled = Promise.allSettled.bind(Promise);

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
        if (answer.ok) resolve(answer.value);
        else reject(answer.value);
      }, reject);
    });
  }

  const listeners = new Map(); // event name -> Map(handler id -> handler)
  let nextHandlerId = 1;

  // The events are pulled at the pace the handlers work through them: a handler's promise
  // settles when it has finished with its event (the terminal, once it has parsed the output).
  // The page asks for about AHEAD_MS of work and asks again when less than LOW_MS is left
  // behind the event under way, so its keys and drawing never wait behind much more than that,
  // and it never runs dry.
  const AHEAD_MS = 40;
  const LOW_MS = 20;
  // Payload characters per millisecond until the page's own pace is known, and the bounds of
  // one pull.
  const FIRST_RATE = 8000;
  const LEAST_PULL = 16 * 1024;
  const MOST_PULL = 8 * 1024 * 1024;
  // The pace is measured over busy spans of at least this long and this many characters (the
  // echo of a key says nothing of it).
  const SPAN_MS = 30;
  const SPAN_CHARACTERS = 64 * 1024;
  let rate = 0;
  let unsettled = 0; // characters of events whose handlers have not settled yet
  const inHand = []; // their sizes, oldest first
  let spanStart = 0;
  let spanCharacters = 0;
  let pulling = false;
  let stopped = false;

  function settled(characters) {
    unsettled -= characters;
    inHand.splice(inHand.indexOf(characters), 1);
    const now = clock();
    spanCharacters += characters;
    if (now - spanStart >= SPAN_MS && spanCharacters >= SPAN_CHARACTERS) {
      const sample = spanCharacters / (now - spanStart);
      rate = rate > 0 ? rate * 0.7 + sample * 0.3 : sample;
      spanStart = now;
      spanCharacters = 0;
    }
    // Idle time is no part of the pace.
    if (unsettled <= 0) spanCharacters = 0;
    pullMore();
  }

  function handle(name, payload, characters) {
    const handlers = listeners.get(name);
    if (!handlers) return;
    const results = [];
    for (const handler of Array.from(handlers.values())) {
      try {
        const result = handler(payload);
        if (result && typeof result.then === 'function') results.push(result);
      } catch (error) {
        console.error(error);
      }
    }
    if (results.length === 0) return;
    if (unsettled <= 0) {
      spanStart = clock();
      spanCharacters = 0;
    }
    unsettled += characters;
    inHand.push(characters);
    allSettled(results).then(function () {
      settled(characters);
    });
  }

  function deliver(batch) {
    const end = batch.indexOf('\n');
    if (end < 0) return;
    const entries = parse(batch.slice(0, end));
    let at = end + 1;
    for (const [name, length, kind] of entries) {
      const text = batch.slice(at, at + length);
      at += length;
      let payload = text;
      if (kind !== 1) {
        try {
          payload = parse(text);
        } catch (error) {
          continue;
        }
      }
      handle(name, payload, length);
    }
  }

  function pullMore() {
    if (pulling || stopped || !channel || listeners.size === 0) return;
    const pace = rate > 0 ? rate : FIRST_RATE;
    // The oldest event is under way already: an event that alone is more than LOW_MS of work
    // (a whole 1 MiB output frame) still has the next one in hand behind it.
    if ((unsettled - (inHand.length > 0 ? inHand[0] : 0)) / pace > LOW_MS) return;
    pulling = true;
    const want = Math.min(MOST_PULL, Math.max(LEAST_PULL, Math.round(pace * AHEAD_MS - unsettled)));
    channel.pull(want).then(
      function (batch) {
        pulling = false;
        try {
          deliver(batch);
        } catch (error) {
          console.error(error);
        }
        pullMore();
      },
      function () {
        // The shell sends no more to this document.
        pulling = false;
        stopped = true;
      },
    );
  }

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
    return invoke('shell:events|listen', { event: event, handler: id }).then(
      function () {
        stopped = false;
        pullMore();
        let done = false;
        return function () {
          if (done) return Promise.resolve();
          done = true;
          return unlisten(event, id);
        };
      },
      function (error) {
        handlers.delete(id);
        if (handlers.size === 0) listeners.delete(event);
        throw error;
      },
    );
  }

  const currentWindowHandle = Object.freeze({
    label: label,
    setTitle: function (title) {
      return invoke('shell:window|set_title', { title: String(title) });
    },
    close: function () {
      return invoke('shell:window|close', {});
    },
  });

  const api = {
    invoke: invoke,
    listen: listen,
    currentWindow: function () {
      return currentWindowHandle;
    },
  };
  Object.defineProperty(window, '__desktopShell', {
    value: Object.freeze(api),
    writable: false,
    enumerable: false,
    configurable: false,
  });
}
