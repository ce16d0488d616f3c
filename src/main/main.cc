// The program's entry: wires the session bridge and the program's window into the desktop
// shell, builds the compiled-in application context on a thread of its own, and hands the main
// thread to the run loop.
//
// On Windows it is a GUI-subsystem program (no console) with the wide entry point; on Linux an
// ordinary main. The two differ only in how the context thread is made and in how a fatal
// start-up message reaches the user.

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/config.h"
#include "app/window.h"
#ifdef _WIN32
#include "shell/win32/standard_error.h"
#endif
#include "bridge/commands.h"
#include "bridge/stop_session.h"
#include "bridge/term_state.h"
#include "os/environment.h"
#include "os/error.h"
#include "os/handle.h"
#include "os/utf8.h"
#include "shell/app_core.h"
#include "shell/builder.h"
#include "shell/startup_trace.h"

namespace {

constexpr size_t kContextThreadStack = 8 * 1024 * 1024;
constexpr const char* kContextThreadName = "app-context";

// What the context-building thread receives and hands back.
struct ContextJob {
  shell::AssetTable assets;
  std::optional<shell::AppContext> context;
  std::string failure;  // the thread's own failure message, when it failed
};

void build_context(ContextJob& job) {
  try {
    job.context = app::build_app_context(std::move(job.assets));
  } catch (const std::exception& e) {
    job.failure = std::string("thread '") + kContextThreadName + "' failed: " + e.what();
  } catch (...) {
    job.failure = std::string("thread '") + kContextThreadName + "' failed";
  }
}

// Ends start-up with kStartupFailureExitStatus after the message on standard error. A user who
// started the Windows program from the desktop sees no standard error, so there the message is
// also shown in a box; a caller that redirects standard error (a script, a test) gets no box to
// wait on. Ended at once, like every failed start-up: exit handlers and static destructors
// would run over a shell that may be half built.
[[noreturn]] void fail_start(const std::string& message) {
#ifdef _WIN32
  shell::win32::report_startup_failure(message);
#else
  std::fprintf(stderr, "%s\n", message.c_str());
#endif
  shell::end_process(shell::kStartupFailureExitStatus);
}

#ifdef _WIN32
DWORD WINAPI context_thread_main(void* data) {
  // SetThreadDescription is looked up: where the system lacks it, the thread is just unnamed.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  if (HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll")) {
    if (auto set = reinterpret_cast<SetDescription>(
            reinterpret_cast<void (*)()>(::GetProcAddress(kernel, "SetThreadDescription")))) {
      set(::GetCurrentThread(), os::win32::wide(kContextThreadName).c_str());
    }
  }
  build_context(*static_cast<ContextJob*>(data));
  return 0;
}

// Runs the job on a thread with an 8 MiB stack reserve and waits for it; the system's error
// when the thread cannot be made.
std::optional<std::string> run_context_thread(ContextJob& job) {
  HANDLE thread = ::CreateThread(nullptr, kContextThreadStack, context_thread_main, &job,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return os::last_error_text();
  os::FileHandle owned(thread);
  ::WaitForSingleObject(owned.get(), INFINITE);
  return std::nullopt;
}
#else
void* context_thread_main(void* data) {
  pthread_setname_np(pthread_self(), kContextThreadName);
  build_context(*static_cast<ContextJob*>(data));
  return nullptr;
}

std::optional<std::string> run_context_thread(ContextJob& job) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int error = pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (error != 0) return os::error_text(error);
  pthread_join(thread, nullptr);
  return std::nullopt;
}
#endif

// Builds the context on the context thread; ends the program with kStartupFailureExitStatus when
// the thread cannot be made or fails.
shell::AppContext context_from_thread() {
  // The constant page data, moved into the thread's start routine.
  ContextJob job{app::embedded_assets(), std::nullopt, {}};
  if (std::optional<std::string> error = run_context_thread(job)) {
    fail_start("unable to create thread with 8MiB stack: " + *error);
  }
  if (!job.context) {
    std::string message = job.failure.empty() ? "" : job.failure + "\n";
    fail_start(message + "failed to create the generated application context");
  }
  return std::move(*job.context);
}

// The exit hook: stops a session that is still running once the loop has ended.
void on_run_event(const shell::AppHandle& app, const shell::RunEvent& event) {
  if (event.kind != shell::RunEventKind::kExit) return;
  bridge::stop_session(app.state<bridge::TermState>());
}

int run_program() {
  shell::trace_mark("main");
  shell::Builder builder;
  builder.manage(std::make_unique<bridge::TermState>());
  builder.command_handler(bridge::dispatch_command);
  builder.setup(app::setup_main_window);

  shell::AppContext context = context_from_thread();
  shell::trace_mark("context-built");

  os::Result<shell::App> app = std::move(builder).build(std::move(context));
  if (!app) fail_start("Failed to start the Tamblix terminal window: " + app.error());
  shell::trace_mark("app-built");
  app->run(on_run_event);
}

}  // namespace

#ifdef _WIN32
// The session start reads the program's arguments from GetCommandLineW itself.
int wmain() {
  return run_program();
}
#else
int main(int argc, char** argv) {
  os::save_program_args(argc, argv);
  return run_program();
}
#endif
