/*
 * Builds the one main window at setup with fixed title, sizes and navigation filter, adding debug
 * browser arguments only when debug_browser_args accepts the environment's debug port value.
 */
#include "app/window.h"

#include "app/debug_port.h"
#include "app/navigation.h"
#include "app/permissions.h"
#include "os/environment.h"

namespace app {

os::Result<void> setup_main_window(shell::App& app) {
  shell::WindowBuilder builder(app, kMainWindowLabel, kMainWindowPage);
  builder.title(kMainWindowTitle)
      .inner_size(MAIN_WINDOW_SIZE)
      .min_inner_size(MAIN_WINDOW_MIN_SIZE)
      .on_navigation(allow_navigation);
  const std::optional<std::string> port = os::get_env(kDebugPortVariable);
  // An unset variable is passed as absent, not as an empty string.
  if (auto args =
          debug_browser_args(port ? std::optional<std::string_view>(*port) : std::nullopt)) {
    builder.additional_browser_args(std::move(*args));
  }
  os::Result<shell::Window> window = builder.build();
  // Only the build's failure is passed on, unchanged.
  if (!window) return std::move(window).take_error();
  // The shell owns the window from here; it is reached by its label.
  return {};
}

}  // namespace app
