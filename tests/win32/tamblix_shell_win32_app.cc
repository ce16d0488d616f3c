// A small program on the shell's Win32 backend for its tests: the window "main" on the page
// API, built by the setup hook as the terminal program builds it. It writes "ready" and
// "exit N" to standard output as those run events come.

#include <cstdio>
#include <memory>
#include <utility>

#include "shell/builder.h"
#include "shell/page_api.h"
#include "shell/window.h"

namespace {

os::Result<void> setup(shell::App& app) {
  shell::WindowBuilder builder(app, "main", "index.html");
  builder.title("Tamblix").inner_size({1040, 680}).min_inner_size({480, 300});
  os::Result<shell::Window> window = builder.build();
  if (!window) return std::move(window).take_error();
  return {};
}

void on_run_event(const shell::AppHandle&, const shell::RunEvent& event) {
  if (event.kind == shell::RunEventKind::kReady) std::printf("ready\n");
  if (event.kind == shell::RunEventKind::kExit) std::printf("exit %d\n", event.code.value_or(-1));
  std::fflush(stdout);
}

}  // namespace

int main() {
  shell::AppContext context;
  context.config.product_name = "Tamblix shell test";
  context.config.app_identifier = "com.tamblix.shell-test";
  context.config.global_page_api = true;
  context.global_api_scripts = std::vector<std::string>{shell::page_api_script()};
  shell::Builder builder;
  builder.setup(setup);
  os::Result<shell::App> app = std::move(builder).build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "the shell could not be built: %s\n", app.error().c_str());
    return 101;
  }
  app->run(on_run_event);
}
