#pragma once
// The window builder: one native window whose whole content is a web view on a page of the
// application. Building it is the backend's work.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/result.h"
#include "shell/url.h"

namespace shell {

class App;

// Sizes in logical pixels (the display's scale applied by the toolkit).
struct LogicalSize {
  double width = 0;
  double height = 0;
};

// Put to every navigation of the web view, new-window requests included; false cancels it
// and the page goes on as it was. Called on the main thread.
using NavigationHandler = std::function<bool(const Url&)>;

struct WindowConfig {
  std::string label;
  // A path of the application's page files ("index.html"), served under the asset scheme.
  std::string page;
  std::string title;
  std::optional<LogicalSize> inner_size;
  std::optional<LogicalSize> min_inner_size;
  NavigationHandler navigation;
  // Switches of another browser engine; only "--remote-debugging-port=N" has a meaning here.
  std::optional<std::string> browser_args;
};

// A built window, known by its label. Releasing it leaves the window open: the shell owns the
// window until it is closed.
struct Window {
  std::string label;
};

class WindowBuilder {
 public:
  WindowBuilder(App& app, std::string label, std::string page) : app_(app) {
    config_.label = std::move(label);
    config_.page = std::move(page);
  }

  WindowBuilder& title(std::string title) {
    config_.title = std::move(title);
    return *this;
  }
  WindowBuilder& inner_size(LogicalSize size) {
    config_.inner_size = size;
    return *this;
  }
  WindowBuilder& min_inner_size(LogicalSize size) {
    config_.min_inner_size = size;
    return *this;
  }
  WindowBuilder& on_navigation(NavigationHandler handler) {
    config_.navigation = std::move(handler);
    return *this;
  }
  WindowBuilder& additional_browser_args(std::string args) {
    config_.browser_args = std::move(args);
    return *this;
  }

  // Creates the window and its web view and starts loading the page. Main thread only.
  os::Result<Window> build();

 private:
  App& app_;
  WindowConfig config_;
};

}  // namespace shell
