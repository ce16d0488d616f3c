/*
 * Decides whether a string is a web link that may be handed to the system, and if so opens it with
 * the platform's link handler as a detached process. Every check runs before the handler is looked
 * up, so a refused link never reaches a launch.
 */
#include "bridge/open_url.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/launcher.h"
#include "os/utf8.h"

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

bool is_refused_character(char32_t cp) {
  // Refuses C0 controls up to 0x1F, the double quote, DEL and the C1 range 0x7F to 0x9F; other
  // code points, space included, pass.
  return cp <= 0x1F || cp == 0x22 || (cp >= 0x7F && cp <= 0x9F);
}

}  // namespace

bool is_openable_web_link(std::string_view url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) return false;
  // Counts bytes, not code points, so it also bounds the walk below.
  if (url.size() > MAX_URL_BYTES) return false;
  if (!os::utf8::is_valid(url)) return false;
  // Only decode moves i forward, past one code point per call; validity was checked first, so each
  // step starts on a code point boundary.
  for (size_t i = 0; i < url.size();) {
    if (is_refused_character(os::utf8::decode(url, i))) return false;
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
