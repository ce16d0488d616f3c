#pragma once
// The run loop's events as the program's run-event callback sees them.

#include <functional>
#include <optional>

#include "shell/app_handle.h"

namespace shell {

enum class RunEventKind {
  // Once, on the loop's first pass, after the setup hook ran.
  kReady,
  // The loop is asked to end: without a code when the last window has been destroyed, with
  // kEngineEndedExitStatus when the web engine of a window ended.
  kExitRequested,
  // Once, after the loop has ended; the process ends with `code` when the callback returns.
  kExit,
};

struct RunEvent {
  RunEventKind kind = RunEventKind::kReady;
  std::optional<int> code;
};

using RunEventCallback = std::function<void(const AppHandle&, const RunEvent&)>;

// The process's status when start-up fails before the loop could run: the setup hook returned
// an error (no exit event is delivered then), or the program could not build its application.
inline constexpr int kStartupFailureExitStatus = 101;

// The process's status when the web engine ended under a window (its content process crashed or
// was killed, or its browser process exited): the page is gone, so the loop ends as on a close,
// the exit event is delivered, and the process ends with this status instead of 0.
inline constexpr int kEngineEndedExitStatus = 102;

}  // namespace shell
