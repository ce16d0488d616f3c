// The page API's message channel on WebKitGTK: the script message handler "shell" with reply.
// The page key (documents of the asset scheme only) comes from a user script that the shell
// runs before this one, and goes with every message. A call's answer is a string: "1" or "0"
// (resolved or rejected) followed by the JSON of the value; a pull's answer is a batch of
// events as one string.
/* exported openChannel */
function openChannel() {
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
    pull: function (maxBytes) {
      return handler.postMessage({ pull: maxBytes, key: key }).then(String);
    },
  };
}
