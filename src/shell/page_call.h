#pragma once
// Receiving a page call, for every backend: each text field is read whole (its length and every
// unit, not up to a NUL or an unpaired surrogate), then checked here before the call is served.

#include <cstdint>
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

// Builds a PageText from UTF-16 code units given one at a time (as a JSON reader resolves its
// escapes), pairing surrogates across calls; an unpaired one becomes U+FFFD and clears
// `well_formed`. The text is complete once the writer is gone.
class PageTextWriter {
 public:
  explicit PageTextWriter(PageText& out) : out_(out) {}
  ~PageTextWriter();
  PageTextWriter(const PageTextWriter&) = delete;
  PageTextWriter& operator=(const PageTextWriter&) = delete;

  void put(char16_t unit);

 private:
  void replace();

  PageText& out_;
  char16_t high_ = 0;
};

// The UTF-16 code units of a field, as an engine that hands over UTF-16 gives them.
PageText page_text_from_utf16(std::u16string_view units);

// The bytes of a byte payload sent as a string of one character per byte (code points 0 to
// 255), from its UTF-8; nothing when a character is above U+00FF.
std::optional<std::vector<uint8_t>> bytes_from_byte_string(std::string_view utf8);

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
