#pragma once
// What the two readers of the default window icon share: on Linux it is decoded from the
// compiled-in icon file (app/default_icon.h), on Windows read from the executable's own icon
// resource (app/win32/default_window_icon.h).

#include <functional>
#include <string>
#include <string_view>

namespace app {

// The icon size used where none is known (a size or system metric of 0 or less).
inline constexpr int kFallbackIconSize = 32;

// The program's diagnostic log for warnings; the program keeps it off (it writes no log).
using WarningLog = std::function<void(const std::string&)>;
inline void diagnostic_log_off(const std::string&) {}

// The warning that a failed read of the icon passes to the log.
inline std::string default_window_icon_warning(std::string_view failure) {
  std::string text = "failed to load the default window icon from the application icon resource: ";
  text += failure;
  return text;
}

}  // namespace app
