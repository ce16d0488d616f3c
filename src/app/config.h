#pragma once
// The program's compiled-in application context.

#include <string_view>

#include "base/result.h"
#include "shell/context.h"
#include "shell/run_event.h"

namespace app {

// The page files compiled into the program (generated at build time from ui/).
shell::AssetTable embedded_assets();

// Identity, page policy, packaging, assets, default window icon, package information,
// permissions and the page API script, in that order. Ends the program if the context cannot
// be built (it is fixed data, so it always can). The default window icon is read at the
// system's icon size (SM_CXICON x SM_CYICON) from the executable's own icon resource on
// Windows, and made at 32 x 32 from the compiled-in icon file on Linux.
shell::AppContext build_app_context(shell::AssetTable assets);

// The same, with the default window icon made at `icon_width` x `icon_height` (a width or
// height of 0 or less counts as kFallbackIconSize, app/window_icon.h).
shell::AppContext build_app_context(shell::AssetTable assets, int icon_width, int icon_height);

// The page's content security policy, eight directives.
std::string page_csp();

// A semantic version: MAJOR.MINOR.PATCH, optional "-" pre-release and "+" build metadata.
os::Result<shell::SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace app
