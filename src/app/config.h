#pragma once
// The program's compiled-in application context.

#include <string_view>

#include "os/result.h"
#include "shell/context.h"

namespace app {

// The page files compiled into the program (generated at build time from ui/).
shell::AssetTable embedded_assets();

// Identity, page policy, packaging, assets, default window icon, package information,
// permissions and the page API script, in that order. Ends the program if the context cannot
// be built (it is fixed data, so it always can).
shell::AppContext build_app_context(shell::AssetTable assets);

// The same, with the default window icon made for the toolkit's standard icon size (a width
// or height of 0 or less counts as 32). The one-argument form uses 32 x 32.
shell::AppContext build_app_context(shell::AssetTable assets, int icon_width, int icon_height);

// The page's content security policy, eight directives.
std::string page_csp();

// A semantic version: MAJOR.MINOR.PATCH, optional "-" pre-release and "+" build metadata.
os::Result<shell::SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace app
