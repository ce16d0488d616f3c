#pragma once
// The default window icon on Linux: one image of the program's compiled-in application icon
// (icons/icon.ico), chosen for the toolkit's standard icon size.

#include <cstdint>
#include <optional>
#include <span>

#include "app/window_icon.h"
#include "base/result.h"
#include "shell/context.h"

namespace app {

// The bytes of icons/icon.ico, compiled in at build time.
std::span<const uint8_t> app_icon_resource();

// The image of an icon file (.ico with PNG entries) that suits `width` x `height`: the entry
// of exactly that size, else the smallest larger one, else the largest; scaled to the size
// when it differs. A width or height of 0 or less counts as kFallbackIconSize. RGBA rows, top
// to bottom.
os::Result<shell::Image> icon_image(std::span<const uint8_t> ico, int width, int height);

// `icon_image` of `ico`; on failure absent, after `warn` got default_window_icon_warning.
std::optional<shell::Image> window_icon_from(std::span<const uint8_t> ico, int width, int height,
                                             const WarningLog& warn);

// `window_icon_from` the compiled-in icon.
std::optional<shell::Image> default_window_icon(int width, int height,
                                                const WarningLog& warn = diagnostic_log_off);

}  // namespace app
