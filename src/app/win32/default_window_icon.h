#pragma once
// The default window icon, read from the executable's own application icon group.

#include <optional>

#include "app/window_icon.h"
#include "base/result.h"
#include "shell/context.h"

namespace app {

inline constexpr int APP_ICON_RESOURCE_ID = 32512;

// An icon size from the system's icon metric (or a size asked for): itself, or
// kFallbackIconSize when it is 0 or less.
int icon_size_from_metric(int metric);

// Loads icon group `group` of the program's own executable at width x height (the system picks
// the image that suits and scales it) as RGBA rows, top to bottom. The error is the failure's
// description.
os::Result<shell::Image> load_icon_group_image(int group, int width, int height);

// The application icon group at `width` x `height` (each through icon_size_from_metric). Absent
// on failure, after `warn` got default_window_icon_warning.
std::optional<shell::Image> default_window_icon(int width, int height,
                                                const WarningLog& warn = diagnostic_log_off);

// The same at the system's standard icon size (SM_CXICON x SM_CYICON).
std::optional<shell::Image> load_default_window_icon(const WarningLog& warn = diagnostic_log_off);

}  // namespace app
