#pragma once
// The default window icon on Linux: one image of the program's compiled-in application icon
// (icons/icon.ico), chosen for the toolkit's standard icon size.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"
#include "shell/context.h"

namespace app {

// The bytes of icons/icon.ico, compiled in at build time.
std::span<const uint8_t> app_icon_resource();

// The icon size used when the toolkit reports none (0 or less).
inline constexpr int kFallbackIconSize = 32;

// The image of an icon file (.ico with PNG entries) that suits `width` x `height`: the entry
// of exactly that size, else the smallest larger one, else the largest; scaled to the size
// when it differs. A width or height of 0 or less counts as 32. RGBA rows, top to bottom.
os::Result<shell::Image> icon_image(std::span<const uint8_t> ico, int width, int height);

// The program's diagnostic log for warnings; the program keeps it off (it writes no log).
using WarningLog = std::function<void(std::string_view)>;
void diagnostic_log_off(std::string_view message);

// `icon_image` of `ico`; on failure absent, with the warning
// "failed to load the default window icon from the application icon resource: <failure>".
std::optional<shell::Image> window_icon_from(std::span<const uint8_t> ico, int width, int height,
                                             const WarningLog& warn);

// `window_icon_from` the compiled-in icon.
std::optional<shell::Image> default_window_icon(int width, int height,
                                                const WarningLog& warn = diagnostic_log_off);

}  // namespace app
