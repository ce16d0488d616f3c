// The program's entry: wires the session bridge and the program's window into the desktop
// shell, builds the compiled-in application context on a thread of its own, and hands the main
// thread to the run loop.

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "app/config.h"
#include "app/window.h"
#include "bridge/commands.h"
#include "bridge/stop_session.h"
#include "bridge/term_state.h"
#include "os/environment.h"
#include "shell/builder.h"
#include "shell/startup_trace.h"

namespace {

constexpr size_t kContextThreadStack = 8 * 1024 * 1024;
constexpr const char* kContextThreadName = "app-context";

// What the context-building thread receives and hands back.
struct ContextJob {
  shell::AssetTable assets;
  std::optional<shell::AppContext> context;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), kContextThreadName);
  try {
    job->context = app::build_app_context(std::move(job->assets));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "thread '%s' failed: %s\n", kContextThreadName, e.what());
  } catch (...) {
    std::fprintf(stderr, "thread '%s' failed\n", kContextThreadName);
  }
  return nullptr;
}

// Builds the context on a thread with an 8 MiB stack and waits for it; ends the program with
// status 101 when the thread cannot be made or fails.
shell::AppContext context_from_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int error = pthread_attr_setstacksize(&attr, kContextThreadStack);
  // The constant page data, moved into the thread's start routine.
  ContextJob job{app::embedded_assets(), std::nullopt};
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (error != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (os error %d)\n",
                 std::strerror(error), error);
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "failed to create the generated application context\n");
    std::exit(101);
  }
  return std::move(*job.context);
}

// The exit hook: stops a session that is still running once the loop has ended.
void on_run_event(const shell::AppHandle& app, const shell::RunEvent& event) {
  if (event.kind != shell::RunEventKind::exit) return;
  bridge::stop_session(app.state<bridge::TermState>());
}

}  // namespace

int main(int argc, char** argv) {
  shell::trace_mark("main");
  os::save_program_args(argc, argv);

  shell::Builder builder;
  builder.manage(std::make_unique<bridge::TermState>());
  builder.command_handler(bridge::dispatch_command);
  builder.setup(app::setup_main_window);

  shell::AppContext context = context_from_thread();
  shell::trace_mark("context-built");

  os::Result<shell::App> app = std::move(builder).build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "Failed to start the Tamblix terminal window: %s\n", app.error().c_str());
    return 101;
  }
  shell::trace_mark("app-built");
  app->run(on_run_event);
}
