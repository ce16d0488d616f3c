#pragma once
// Receiving a page call, for every backend: each text field is read whole (its length and every
// unit, not up to a NUL or an unpaired surrogate), then checked here before the call is served.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/app_handle.h"
#include "shell/invocation.h"
#include "shell/json_args.h"

namespace shell {

// A text field of a page call as the page gave it, in UTF-8. When it was not well-formed
// (an unpaired surrogate), each invalid part is replaced by U+FFFD and `well_formed` is false.
struct PageText {
  std::string text;
  bool well_formed = true;
};

// The UTF-16 code units of a field, as an engine that hands over UTF-16 gives them.
PageText page_text_from_utf16(std::u16string_view units);

// One page call as a backend read it.
struct ReceivedCall {
  PageText command;
  // The JSON arguments' text, or in its place a raw byte payload; nothing when the call
  // carried neither, or carried one that is not well-formed.
  std::optional<std::variant<SharedText, std::vector<uint8_t>>> body;
};

// Makes the received call the Invocation that serve_call takes, with a reply (make_reply) that
// answers through `send`. Refuses the call, answering it, and gives nothing when its name is not
// well-formed text (not found, naming it as the page gave it with its invalid parts replaced: no
// command or operation has such a name) or when its body could not be read or is not one JSON
// value.
std::optional<Invocation> accept_call(ReceivedCall received, std::string webview_label,
                                      AppHandle app,
                                      std::function<void(bool resolved, std::string json)> send);

}  // namespace shell
