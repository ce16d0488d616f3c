#include "os/process.h"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "os/error.h"
#include "os/pipe.h"
#include "os/win32/process_handles.h"
#include "os/win32/start.h"
#include "os/windows_rules.h"

namespace os {

// Closes the process handle, then the main-thread handle; the process itself goes on.
void Process::HandlesDeleter::operator()(Handles* h) const noexcept {
  h->process.reset();
  h->thread.reset();
  delete h;
}

bool Process::valid() const {
  return h_ != nullptr && h_->process.valid();
}

ExitCheck Process::try_wait() const {
  if (!valid()) return ExitCheck::kFailed;
  switch (::WaitForSingleObject(h_->process.get(), 0)) {
    case WAIT_OBJECT_0:
      return ExitCheck::kExited;
    case WAIT_TIMEOUT:
      return ExitCheck::kRunning;
    default:
      return ExitCheck::kFailed;
  }
}

Result<void> Process::resume() const {
  if (!valid()) return os_error(ERROR_INVALID_HANDLE);
  if (::ResumeThread(h_->thread.get()) == static_cast<DWORD>(-1)) return last_os_error();
  return {};
}

Result<void> Process::kill() const {
  if (!valid()) return os_error(ERROR_INVALID_HANDLE);
  if (::TerminateProcess(h_->process.get(), 1)) return {};
  const DWORD code = ::GetLastError();
  // Terminating a process that has already ended is refused with access denied; that is the
  // "no effect" case, not a failure.
  if (code == ERROR_ACCESS_DENIED && ::WaitForSingleObject(h_->process.get(), 0) == WAIT_OBJECT_0) {
    return {};
  }
  return os_error(static_cast<int>(code));
}

Result<void> Process::wait() const {
  if (!valid()) return os_error(ERROR_INVALID_HANDLE);
  if (::WaitForSingleObject(h_->process.get(), INFINITE) != WAIT_OBJECT_0) {
    return last_os_error();
  }
  return {};
}

ExitCheck Process::wait_for(std::chrono::milliseconds limit) const {
  if (!valid()) return ExitCheck::kFailed;
  // INFINITE is the largest DWORD: a longer limit waits in steps just below it.
  constexpr DWORD kLongestStep = INFINITE - 1;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const DWORD step = left.count() <= 0 ? 0
                       : static_cast<unsigned long long>(left.count()) > kLongestStep
                           ? kLongestStep
                           : static_cast<DWORD>(left.count());
    switch (::WaitForSingleObject(h_->process.get(), step)) {
      case WAIT_OBJECT_0:
        return ExitCheck::kExited;
      case WAIT_TIMEOUT:
        if (step == 0 || Clock::now() >= deadline) return ExitCheck::kRunning;
        break;
      default:
        return ExitCheck::kFailed;
    }
  }
}

long Process::id() const {
  return h_ != nullptr ? static_cast<long>(h_->pid) : -1;
}

Result<HostProcess> start_host_process(const ProcessOptions& options) {
  // The program's ends stay non-inheritable; the host's ends are inherited through the
  // explicit handle list only.
  Result<Pipe> in = make_pipe();
  if (!in) return std::move(in).take_error();
  Result<Pipe> out = make_pipe();
  if (!out) return std::move(out).take_error();
  Result<Pipe> err = make_pipe();
  if (!err) return std::move(err).take_error();

  const std::u16string block = build_windows_environment_block(options.environment);

  win32::StartRequest request;
  request.program = options.program;
  request.command_line = win32::command_line_of(options.program, options.args);
  request.environment = &block;
  request.std_input = in->read_end.get();
  request.std_output = out->write_end.get();
  request.std_error = err->write_end.get();
  request.suspended = options.suspended;
  Result<PROCESS_INFORMATION> started = win32::start_process(request);
  if (!started) return std::move(started).take_error();

  auto handles = std::make_unique<Process::Handles>();
  handles->process = FileHandle(started->hProcess);
  handles->thread = FileHandle(started->hThread);
  handles->pid = started->dwProcessId;

  HostProcess host;
  host.process = ProcessAccess::adopt(handles.release());
  host.stdin_pipe = std::move(in->write_end);
  host.stdout_pipe = std::move(out->read_end);
  host.stderr_pipe = std::move(err->read_end);
  // The host's own ends close here, so the program sees the end of output when the host (and
  // whatever inherited them from it) is gone.
  return host;
}

}  // namespace os
