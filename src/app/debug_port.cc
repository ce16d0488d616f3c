#include "app/debug_port.h"

namespace app {
namespace {

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    unsigned min = 0, code = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, code = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, code = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, code = b & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      code = (code << 6) | (c & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

bool debug_port_accepted(std::optional<std::string_view> value) {
  if (!value || !valid_utf8(*value)) return false;
  if (value->empty() || value->size() > DEBUG_PORT_MAX_DIGITS) return false;
  for (char c : *value) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::string> debug_browser_args(std::optional<std::string_view> value) {
  if (!debug_port_accepted(value)) return std::nullopt;
  std::string text(kDebugArgsPrefix);
  text += *value;
  return text;
}

}  // namespace app
