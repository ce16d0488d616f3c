#pragma once
// The default window icon, read from the executable's own application icon group.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/context.h"

namespace app {

inline constexpr int APP_ICON_RESOURCE_ID = 32512;

// A size from the system's icon metric: the metric itself, or 32 when it is 0 or less.
int icon_size_from_metric(int metric);

// Loads icon group `group` of the program's own executable at width x height (the system picks
// the image that suits and scales it) as RGBA rows, top to bottom. The error is the failure's
// description.
os::Result<shell::Image> load_icon_group_image(int group, int width, int height);

// The warning that a failed read passes to the diagnostic log.
std::string default_window_icon_warning(std::string_view failure);

// The application icon at the system's standard icon size (SM_CXICON x SM_CYICON). Absent on
// failure, after `warn` got the warning (the program passes no log, so nothing is shown).
std::optional<shell::Image> load_default_window_icon(
    const std::function<void(const std::string&)>& warn = {});

}  // namespace app
