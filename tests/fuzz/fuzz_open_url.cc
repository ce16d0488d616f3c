// Link acceptance over arbitrary bytes, checked against the rules written out byte by byte.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge/open_url.h"

namespace {

// The length of the valid UTF-8 character at s[0], or 0.
size_t valid_char_length(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  uint8_t c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

bool reference(std::string_view url) {
  if (url.substr(0, 8) != "https://" && url.substr(0, 7) != "http://") return false;
  if (url.size() > bridge::MAX_URL_BYTES) return false;
  for (size_t i = 0; i < url.size();) {
    size_t n = valid_char_length(url.substr(i));
    if (n == 0) return false;
    auto c = static_cast<uint8_t>(url[i]);
    if (c <= 0x1F || c == 0x22 || c == 0x7F) return false;
    // U+0080..U+009F are C2 80..C2 9F.
    if (n == 2 && c == 0xC2 && static_cast<uint8_t>(url[i + 1]) <= 0x9F) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view url(reinterpret_cast<const char*>(data), size);
  if (bridge::is_openable_web_link(url) != reference(url)) std::abort();
  return 0;
}
