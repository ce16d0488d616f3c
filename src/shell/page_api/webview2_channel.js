// The page API's message channel on WebView2: web messages of the top-level document (see
// shell/web_messages.h). The page asks for its key with "hello" and holds its messages back
// until the shell has answered: with the key, or, to a document not of its own, with none, and
// then its messages go without one and the shell refuses them. Replies are matched by call id.
// A pull's answer is the one message that comes as a string: a batch of events. Every answer to a pull of this document comes
// here, also to a pull that another script of the page posted itself: one that comes with no
// pull under way is kept, in order, for the next pull, so that no event is lost.
/* exported openChannel */
function openChannel() {
  const webview = window.chrome && window.chrome.webview;
  if (!webview || window !== window.top) return null;
  let key = null;
  let answered = false; // the shell has answered the hello, with a key or with none
  const held = [];
  const pending = new Map(); // call id -> resolve
  let nextCallId = 1;
  let pulling = null; // {resolve, reject} of the pull under way
  const early = []; // answers that came with no pull under way: batches, null for dropped
  function send(message) {
    if (!answered) {
      held.push(message);
      return;
    }
    if (key !== null) message.key = key;
    webview.postMessage(message);
  }
  webview.addEventListener('message', function (event) {
    const data = event.data;
    if (typeof data === 'string') {
      const pull = pulling;
      pulling = null;
      if (pull) pull.resolve(data);
      else early.push(data);
      return;
    }
    if (data === null || typeof data !== 'object') return;
    if (data.kind === 'key' && !answered && (typeof data.key === 'string' || data.key === null)) {
      key = data.key;
      answered = true;
      held.splice(0).forEach(send);
    } else if (data.kind === 'reply') {
      const resolve = pending.get(data.id);
      if (!resolve) return;
      pending.delete(data.id);
      resolve({ ok: data.ok === true, value: data.value });
    } else if (data.kind === 'dropped') {
      const pull = pulling;
      pulling = null;
      if (pull) pull.reject(new Error('the events were dropped'));
      else early.push(null);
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
      if (early.length > 0) {
        const answer = early.shift();
        return answer === null
          ? Promise.reject(new Error('the events were dropped'))
          : Promise.resolve(answer);
      }
      return new Promise(function (resolve, reject) {
        pulling = { resolve: resolve, reject: reject };
        send({ kind: 'pull', max: maxBytes });
      });
    },
  };
}
