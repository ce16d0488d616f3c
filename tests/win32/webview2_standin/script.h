#pragma once
// The stand-in's script: what the scripted page does once its first document has loaded, for
// what the real page cannot do (a script without steps, and TAMBLIX_STANDIN_RELAY set, shows
// the real page in the relay's browser instead: browser_relay.mjs). It is read from the file
// named by TAMBLIX_STANDIN_SCRIPT when the environment is created. One
// step a line; blank lines and lines starting with '#' are skipped. A step is a word, then,
// after one space, its argument text (JSON where a step takes JSON; "$KEY" in a message is the
// page key).
//
// Settings (anywhere in the file, applied at once):
//   fail environment HRESULT   environment creation completes with this error
//   fail environment-at-once HRESULT
//                              environment creation is refused with this error at once
//   fail controller HRESULT    controller creation completes with this error
//   no-ack                     the page does not pull the events it listens to
// The page (every wait lasts 60 s at most; then "script-timeout" is logged and the script ends):
//   hello                      sends {"kind":"hello"} from the document, waits for the key
//   call CMD [ARGS-JSON]       sends a call (next id, ARGS as its JSON text, default {}, the
//                              key), waits for its reply
//   call-from SOURCE CMD [ARGS-JSON]
//                              the same call from a document at SOURCE
//   message SOURCE JSON        sends JSON as a web message from a document at SOURCE
//   wait-event NAME [TEXT]     waits until an event NAME was delivered whose text (output:
//                              the decoded bytes; others: the payload) contains TEXT
//   navigate URI               a navigation of the document to URI (loaded when not cancelled)
//   frame-navigate URI         a frame's navigation to URI
//   permission KIND URI HOW    content at URI asks for a permission (KIND as the runtime names
//                              its permission kinds: clipboard-read, camera, notifications...),
//                              HOW "user" (during a gesture) or "script"; logs the state set
//   process-failed KIND        a process of the runtime failed (KIND as the runtime names its
//                              failure kinds: render-process-exited, browser-process-exited,
//                              gpu-process-exited...)
//   window-info                logs the top-level window: title, sizes, minimum, icon, DPI
//                              and DPI awareness
//   close-window               closes the top-level window as the user does (WM_CLOSE)

#include <optional>
#include <string>
#include <vector>

#include <windows.h>

namespace standin {

struct Step {
  int line = 0;
  std::string word;
  std::string arg;
};

struct Script {
  std::vector<Step> steps;
  std::optional<HRESULT> fail_environment;
  std::optional<HRESULT> fail_environment_at_once;
  std::optional<HRESULT> fail_controller;
  bool acknowledge = true;
};

// The script at `path`; an empty one when there is none. Bad settings are logged.
Script read_script(const std::string& path);

}  // namespace standin
