#include "bridge/open_url.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/launcher.h"

namespace bridge {
namespace {

constexpr std::string_view kRefused = "Only web links can be opened";

// The system's handler for web links and its arguments for one link (args[0] included).
struct UrlHandler {
  const char* program;
  std::vector<std::string> args;
};

UrlHandler url_handler(std::string url) {
#ifdef _WIN32
  return {"rundll32.exe", {"rundll32.exe", "url.dll,FileProtocolHandler", std::move(url)}};
#else
  return {"xdg-open", {"xdg-open", std::move(url)}};
#endif
}

// Decodes one UTF-8 character at s[i], advancing i; nothing for an invalid sequence
// (truncated, overlong, a surrogate, or above U+10FFFF).
std::optional<char32_t> next_code_point(std::string_view s, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  size_t extra;
  char32_t cp;
  char32_t min;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (s.size() - i <= extra) return std::nullopt;
  for (size_t k = 1; k <= extra; ++k) {
    uint8_t b = byte(i + k);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += extra + 1;
  return cp;
}

bool is_refused_character(char32_t cp) {
  return cp <= 0x1F || cp == 0x22 || (cp >= 0x7F && cp <= 0x9F);
}

}  // namespace

bool is_openable_web_link(std::string_view url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) return false;
  if (url.size() > MAX_URL_BYTES) return false;
  for (size_t i = 0; i < url.size();) {
    auto cp = next_code_point(url, i);
    if (!cp || is_refused_character(*cp)) return false;
  }
  return true;
}

CommandResult open_url(std::string url) {
  if (!is_openable_web_link(url)) return os::error(std::string(kRefused));
  UrlHandler handler = url_handler(std::move(url));
  std::optional<std::string> program = os::find_program(handler.program);
  if (!program) return os::error("program not found");
  return os::launch_detached(*program, handler.args);
}

}  // namespace bridge
