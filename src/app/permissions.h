#pragma once
// The page's permissions: the shell operations that local content in window "main" may call.

#include <memory>

#include "shell/access_control.h"

namespace app {

// The label of the program's one window, to which every grant is bound.
inline constexpr const char* kMainWindowLabel = "main";

// One entry per granted operation: the nine services' default sets plus closing the window and
// setting its title. Each entry holds one grant: window label pattern "main", local content.
shell::GrantTable main_window_grants();

// The shell's manifests with `main_window_grants`, no denials, no scopes, and the program's own
// access rules off.
std::shared_ptr<const shell::AccessAuthority> page_permissions();

}  // namespace app
