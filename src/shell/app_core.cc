/*
 * Backend-independent core of the application. The builder moves its parts in, and first_pass runs
 * the setup hook and then sends the ready event. A last window close or an engine end requests
 * exit and sets exit_status, which deliver_exit later sends with the exit event. The engine_ended
 * flag makes the first engine end final: later window closes and engine ends change nothing.
 */
#include "shell/app_core.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <windows.h>
#endif

namespace shell {

void Builder::hand_over(AppCore& core, AppContext context) {
  core.store = std::move(store_);
  core.handler = std::move(handler_);
  core.setup = std::move(setup_);
  core.context = std::move(context);
}

bool AppCore::first_pass(App& app) {
  if (setup) {
    os::Result<void> result = setup(app);
    if (!result) {
      // Kept for the backend; the ready event is then not sent.
      setup_error = result.error();
      return false;
    }
  }
  // handle must be set whenever on_event is, since it is dereferenced for every event.
  if (on_event) on_event(*handle, RunEvent{RunEventKind::kReady, {}});
  return true;
}

void AppCore::last_window_closed() {
  // After an engine end, exit_status stays kEngineEndedExitStatus and no second request is sent.
  if (engine_ended) return;
  if (on_event) on_event(*handle, RunEvent{RunEventKind::kExitRequested, std::nullopt});
  exit_status = 0;
}

void AppCore::engine_process_ended(std::string_view label, std::string_view what) {
  if (engine_ended) return;
  engine_ended = true;
  // %.*s takes each view's size as the precision, because string_view text need not end in a null.
  std::fprintf(stderr, "the web engine of window `%.*s` ended: %.*s\n",
               static_cast<int>(label.size()), label.data(), static_cast<int>(what.size()),
               what.data());
  std::fflush(stderr);
  exit_status = kEngineEndedExitStatus;
  if (on_event) on_event(*handle, RunEvent{RunEventKind::kExitRequested, exit_status});
}

void AppCore::deliver_exit() {
  if (on_event) on_event(*handle, RunEvent{RunEventKind::kExit, exit_status});
}

std::string setup_failure_text(std::string_view error) {
  return "error while running the setup hook: " + std::string(error);
}

void end_process(int status) {
  std::fflush(nullptr);
#ifdef _WIN32
  // Not ExitProcess (what _Exit calls there): it runs every library's detach routine after
  // the other threads were stopped wherever they stood, and one of those (the WebView2 loader's,
  // while it still looks for another runtime after a failed start) can wait forever on what a
  // stopped thread held.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
#endif
  // On other platforms, and should TerminateProcess return, _Exit ends the process without running
  // atexit handlers or static destructors, so the flush above is what gets buffered output out.
  std::_Exit(status);
}

os::Result<void> check_new_window_label(std::string_view label, bool taken) {
  if (label.empty()) return os::error("a window needs a label");
  if (taken) return os::error("a window labelled `" + std::string(label) + "` already exists");
  return {};
}

std::string profile_name(const AppConfig& config) {
  return config.app_identifier.empty() ? std::string("shell-application") : config.app_identifier;
}

std::vector<std::string> document_start_scripts(const AppContext& context, std::string_view label) {
  std::vector<std::string> sources;
  const auto& scripts = context.global_api_scripts;
  if (!context.config.global_page_api || !scripts || scripts->empty()) return sources;
  // dump() quotes and escapes the label, so the label main gives window.__desktopShellLabel =
  // "main";
  sources.push_back("window.__desktopShellLabel = " + nlohmann::json(std::string(label)).dump() +
                    ";");
  sources.insert(sources.end(), scripts->begin(), scripts->end());
  return sources;
}

}  // namespace shell
