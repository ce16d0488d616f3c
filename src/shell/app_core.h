#pragma once
// What the application does alike on every backend: the parts that the builder hands over, the
// run events around the loop, and the rules for its windows' labels and documents. The
// backend's App::Impl is an AppCore with the toolkit's own loop and windows.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/app.h"
#include "shell/app_handle.h"
#include "shell/builder.h"
#include "shell/context.h"
#include "shell/invocation.h"
#include "shell/run_event.h"
#include "shell/state_store.h"

namespace shell {

struct AppCore {
  std::shared_ptr<StateStore> store;
  CommandHandler handler;
  SetupHook setup;
  AppContext context;
  std::unique_ptr<AppHandle> handle;
  RunEventCallback on_event;
  // The setup hook's error, when it failed; the loop then ends without an exit event.
  std::optional<std::string> setup_error;
  int exit_status = 0;
  // The web engine of a window ended; the loop ends with kEngineEndedExitStatus.
  bool engine_ended = false;

  // The loop's first pass: the setup hook, then the ready event. False when the hook failed;
  // the backend then ends its loop.
  bool first_pass(App& app);
  // The last window is gone: an exit request without a code, never refused. The backend then
  // ends its loop with exit_status.
  void last_window_closed();
  // The web engine under window `label` ended (`what` says which part of it and how): a line on
  // standard error and an exit request with kEngineEndedExitStatus, never refused. The backend
  // then hides its windows and ends its loop with exit_status. Only the first end counts.
  void engine_process_ended(std::string_view label, std::string_view what);
  // After the loop has ended and the shell's own services have been told.
  void deliver_exit();
};

// The line written to standard error when the setup hook failed.
std::string setup_failure_text(std::string_view error);

// Ends the process at once with `status`, its output flushed. What is left is released with the
// process; the session threads are not waited for and may still hold clones of the
// application handle.
[[noreturn]] void end_process(int status);

// A new window's label: not empty, and no open window's (`taken`).
os::Result<void> check_new_window_label(std::string_view label, bool taken);

// The record whose label is `label` among the owning pointers `records`, or null.
template <class Records>
auto find_by_label(const Records& records, std::string_view label) -> decltype(records[0].get()) {
  for (const auto& record : records) {
    if (record->label == label) return record.get();
  }
  return nullptr;
}

// The name of the web engine's profile folder: the application's identifier, or a fixed name
// when it has none.
std::string profile_name(const AppConfig& config);

// The scripts run at the start of every document of a window, in order: the window's label,
// then the page API scripts; none when the page API is not global.
std::vector<std::string> document_start_scripts(const AppContext& context, std::string_view label);

}  // namespace shell
