#pragma once
// The web messages between the page and the shell's WebView2 backend, read and written as
// pure text so that they are tested on every platform. Every message is one JSON object; the
// page posts it with chrome.webview.postMessage, the shell reads it as JSON text and answers
// with PostWebMessageAsJson. Only the top-level document's messages are read, and each is
// judged by the document that sent it.
//
// page -> shell
//   {"kind":"hello"}                          at document start: asks for the page key
//   {"kind":"call","id":N,"cmd":C,"args":"<JSON text>","key":K}
//   {"kind":"call","id":N,"cmd":C,"bytes":"<one character per byte>","key":K}
//   {"kind":"pull","max":M,"key":K}           asks for the next events, about M bytes of them
// shell -> page
//   {"kind":"key","key":K}                    only to documents of the local application origin
//   {"kind":"key","key":null}                 to every other document: it has no key, so it
//                                             posts its calls without one and they are refused
//   {"kind":"reply","id":N,"ok":true|false,"value":<JSON>}
//   {"kind":"dropped"}                        the pull under way gets no answer
//   a string message (PostWebMessageAsString)  the pull's answer: a batch of events as
//                                             shell/event_sink.h writes it
//
// N and M are non-negative integers; N is the page's own. A call
// without a usable id cannot be answered and is ignored; a call with an id whose other fields
// cannot be read is rejected. Text is read whole: ill-formed UTF-16 (a lone surrogate) becomes
// U+FFFD and is remembered, a NUL stays part of the text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/page_call.h"

namespace shell::webview2 {

struct HelloMessage {};

struct CallMessage {
  uint64_t id = 0;
  // The name as the page gave it, and the arguments' text or the bytes; no body when the
  // command, or its arguments or bytes, are missing or of the wrong form. accept_call
  // (shell/page_call.h) judges the rest, as for every backend.
  ReceivedCall call;
  std::string key;  // empty when absent
};

struct PullMessage {
  uint64_t max = 0;
  std::string key;
};

using PageMessage = std::variant<HelloMessage, CallMessage, PullMessage>;

// The page's message from its JSON text; nothing for a message to ignore (not JSON, not an
// object, an unknown kind, a call without an id, a pull without its size).
std::optional<PageMessage> read_page_message(std::u16string_view json_text);

// {"kind":"key","key":K}
std::string key_message(std::string_view key);

// {"kind":"key","key":null}
std::string no_key_message();

// {"kind":"reply",...}. A value that is not JSON text (an answer must never be lost) becomes a
// rejection with a text that says so.
std::string reply_message(uint64_t id, bool ok, std::string_view value_json);

// {"kind":"dropped"}
std::string dropped_message();

}  // namespace shell::webview2
