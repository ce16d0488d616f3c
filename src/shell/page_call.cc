/*
 * Turns one page call, as a backend read it, into an Invocation. UTF-16 fields pass through
 * PageTextWriter, which pairs surrogates and marks unpaired ones. bytes_from_byte_string unpacks a
 * byte payload that was sent as a string. accept_call then refuses a malformed name or body, and
 * answers that refusal through the call's reply.
 */
#include "shell/page_call.h"

#include <utility>

#include "os/utf8.h"
#include "shell/rejections.h"
#include "shell/services.h"

namespace shell {

PageTextWriter::~PageTextWriter() {
  // A high surrogate still waiting here never got its low half, so it is replaced now; this is why
  // the text is complete only after destruction.
  if (high_ != 0) replace();
}

void PageTextWriter::put(char16_t unit) {
  if (high_ != 0) {
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      // Example: 0xD83D then 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      const char32_t code = 0x10000 + ((char32_t{high_} - 0xD800) << 10) + (unit - 0xDC00);
      high_ = 0;
      os::utf8::append(out_.text, code);
      return;
    }
    // The waiting high surrogate is unpaired and is replaced; `unit` is then handled below on its
    // own, so it may start a new pair.
    high_ = 0;
    replace();
  }
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    high_ = unit;
  } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
    replace();
  } else if (unit < 0x80) {
    out_.text.push_back(static_cast<char>(unit));
  } else {
    os::utf8::append(out_.text, unit);
  }
}

void PageTextWriter::replace() {
  out_.well_formed = false;
  os::utf8::append(out_.text, U'\uFFFD');
}

PageText page_text_from_utf16(std::u16string_view units) {
  PageText out;
  out.text.reserve(units.size());
  {
    // The inner scope ends the writer before `out` is returned, so a trailing lone high surrogate
    // is flushed.
    PageTextWriter writer(out);
    for (char16_t unit : units) writer.put(unit);
  }
  return out;
}

std::optional<std::vector<uint8_t>> bytes_from_byte_string(std::string_view utf8) {
  std::vector<uint8_t> bytes;
  bytes.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      bytes.push_back(lead);
    } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size() &&
               (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
      // Leads 0xC2 and 0xC3 are the only two-byte UTF-8 forms of U+0080 to U+00FF; e.g. C3 BF
      // gives (0x03 << 6) | 0x3F = 0xFF.
      bytes.push_back(static_cast<uint8_t>(((lead & 0x1F) << 6) |
                                           (static_cast<unsigned char>(utf8[++i]) & 0x3F)));
    } else {
      return std::nullopt;
    }
  }
  return bytes;
}

std::optional<Invocation> accept_call(ReceivedCall received, std::string webview_label,
                                      AppHandle app,
                                      std::function<void(bool resolved, std::string json)> send) {
  Invocation call{std::move(received.command.text), JsonArgs(), std::move(webview_label),
                  std::move(app), Reply()};
  // The reply is built before any check, so every refusal below reaches `send`. Once a refusal
  // answers it, the reply sends no drop rejection.
  call.reply = make_reply(call.command, std::move(send));
  if (!received.command.well_formed) {
    reject_with(call, rejection::command_not_found(call.command));
    return std::nullopt;
  }
  if (!received.body) {
    reject_with(call, rejection::unreadable_call());
    return std::nullopt;
  }
  if (auto* bytes = std::get_if<std::vector<uint8_t>>(&*received.body)) {
    call.body = std::move(*bytes);
    return call;
  }
  auto args = JsonArgs::from_text(std::move(std::get<SharedText>(*received.body)));
  if (!args) {
    reject_with(call, rejection::unreadable_call());
    return std::nullopt;
  }
  call.body = std::move(*args);
  return call;
}

}  // namespace shell
