#pragma once
// The program's one window: label "main" on the compiled-in "index.html".

#include "base/result.h"
#include "shell/app.h"
#include "shell/window.h"

namespace app {

inline constexpr shell::LogicalSize MAIN_WINDOW_SIZE{1040.0, 680.0};
inline constexpr shell::LogicalSize MAIN_WINDOW_MIN_SIZE{480.0, 300.0};
inline constexpr const char* kMainWindowPage = "index.html";
inline constexpr const char* kMainWindowTitle = "Tamblix";

// The setup hook: builds window "main" with the navigation filter and, when
// TAMBLIX_TERMINAL_DEBUG_PORT holds an accepted value, the debug browser arguments. The build's
// error is returned unchanged.
os::Result<void> setup_main_window(shell::App& app);

}  // namespace app
