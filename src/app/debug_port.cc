#include "app/debug_port.h"

namespace app {

bool debug_port_accepted(std::optional<std::string_view> value) {
  // Only ASCII digits pass, so text that is not UTF-8 is refused too.
  if (!value) return false;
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
