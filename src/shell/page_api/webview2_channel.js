// The page API's message channel on WebView2: web messages of the top-level document (see
// shell/web_messages.h). The page asks for its key with "hello" and holds its messages back
// until the key has come; replies are matched by call id. A pull's answer is the one message
// that comes as a string: a batch of events.
/* exported openChannel */
function openChannel() {
  const webview = window.chrome && window.chrome.webview;
  if (!webview || window !== window.top) return null;
  let key = null;
  const held = [];
  const pending = new Map(); // call id -> resolve
  let nextCallId = 1;
  let pulling = null; // {resolve, reject} of the pull under way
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
    if (typeof data === 'string') {
      const pull = pulling;
      pulling = null;
      if (pull) pull.resolve(data);
      return;
    }
    if (data === null || typeof data !== 'object') return;
    if (data.kind === 'key' && key === null && typeof data.key === 'string') {
      key = data.key;
      held.splice(0).forEach(send);
    } else if (data.kind === 'reply') {
      const resolve = pending.get(data.id);
      if (!resolve) return;
      pending.delete(data.id);
      resolve({ ok: data.ok === true, value: data.value });
    } else if (data.kind === 'dropped' && pulling) {
      const pull = pulling;
      pulling = null;
      pull.reject(new Error('the events were dropped'));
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
    pull: function (maxBytes) {
      return new Promise(function (resolve, reject) {
        pulling = { resolve: resolve, reject: reject };
        send({ kind: 'pull', max: maxBytes });
      });
    },
  };
}
