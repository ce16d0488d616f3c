#pragma once
// The program's compiled-in application context.

#include "shell/context.h"

namespace app {

// The page files compiled into the program (generated at build time from ui/).
shell::AssetTable embedded_assets();

// Identity, page policy, packaging, assets, default window icon, package information,
// permissions and the page API script, in that order. Ends the program if the context cannot
// be built (it is fixed data, so it always can).
shell::AppContext build_app_context(shell::AssetTable assets);

}  // namespace app
