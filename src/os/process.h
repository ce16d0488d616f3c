#pragma once
// Starting the host process with three pipes, and the operations on a running process:
// an exit check that does not wait, kill, and waits with and without a time limit.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "os/handle.h"

namespace os {

// One environment variable of a child's environment.
struct EnvVar {
  std::string name;
  std::string value;
  bool operator==(const EnvVar&) const = default;
};

struct ProcessOptions {
  // Path of the program file. Run as given: never searched for on PATH.
  std::string program;
  // The argument vector as the child sees it, args[0] included.
  std::vector<std::string> args;
  // The child's whole environment, in order. Names are unique as the caller means them
  // (the Windows backend sorts the block itself).
  std::vector<EnvVar> environment;
  // Windows: the child's main thread starts suspended, so that nothing of it runs (and it starts
  // no process) before create_child_job has put it into its job; Process::resume lets it run.
  // Linux: no effect, since the host's guardian holds its tree from its first instant.
  bool suspended = false;
};

enum class ExitCheck { kExited, kRunning, kFailed };

// A started child process: move-only owner of its process handle (a pidfd on Linux; the process
// and main-thread handles on Windows). Releasing it closes the handles; it neither kills nor
// waits for the child.
class Process {
 public:
  Process() = default;

  bool valid() const;
  // Checks without waiting whether the process has exited.
  ExitCheck try_wait() const;
  // Lets a child started suspended run (ProcessOptions::suspended); nothing on Linux.
  Result<void> resume() const;
  // Ends the process at once (exit status 1 on Windows, SIGKILL on Linux). Killing a process
  // that already exited has no effect.
  Result<void> kill() const;
  // Waits without a time limit until the process has exited.
  Result<void> wait() const;
  // Waits until the process has exited or `limit` has passed: kExited as soon as it exits,
  // kRunning once the time is up. Blocks on the process itself (a pidfd, a process handle),
  // so no exit is seen late.
  ExitCheck wait_for(std::chrono::milliseconds limit) const;
  // The operating system's process id, for tests and diagnostics.
  long id() const;

  struct Handles;  // backend-defined
  // Each backend deletes its own layout; moving and releasing need nothing more of it.
  struct HandlesDeleter {
    void operator()(Handles* h) const noexcept;
  };

 private:
  friend struct ProcessAccess;
  std::unique_ptr<Handles, HandlesDeleter> h_;
};

// The host process record: the process and the program's ends of its three pipes
// (writing end of standard input, reading ends of standard output and error); an end that
// was taken or closed is an empty handle.
struct HostProcess {
  Process process;
  FileHandle stdin_pipe;
  FileHandle stdout_pipe;
  FileHandle stderr_pipe;
};

// Starts the program with three new pipes as its standard streams; no console window on
// Windows. The child inherits only its own pipe ends. On Linux the child is started under a
// per-session guardian so that create_child_job can later put its whole tree under a
// kill-on-close job. A start failure returns the operating-system error text; the pipes made
// for it are closed.
Result<HostProcess> start_host_process(const ProcessOptions& options);

}  // namespace os
