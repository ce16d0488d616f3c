#include "os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <iterator>
#include <memory>

#include "os/environment.h"
#include "os/error.h"
#include "os/linux/child.h"
#include "os/linux/guardian.h"
#include "os/linux/guardian_launch.h"
#include "os/linux/process_handles.h"
#include "os/linux/spawn.h"
#include "os/paths.h"
#include "os/pipe.h"

extern char** environ;

namespace os {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kHostOutputPipeBytes = 1 << 20;
// The guardian reports within milliseconds. One that says nothing for this long is broken (or
// no guardian at all): the start fails rather than hold up the window that waits for it.
constexpr std::chrono::seconds kGuardianAnswerLimit{5};

// Direct system calls: the C library's wrappers are missing or unusable from C++ in some
// releases (Debian 12's header lacks C linkage).
int pidfd_open(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
int pidfd_send_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

enum class Readiness { kReadable, kTimedOut, kFailed };

// Waits until the descriptor is readable (for a pidfd: the process has exited) or the deadline
// has passed; an interrupted wait goes on with the time left.
Readiness readable_by(int fd, Clock::time_point deadline) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const int timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
    const int ready = ::poll(&p, 1, timeout);
    if (ready > 0) return Readiness::kReadable;
    if (ready == 0 && (timeout == 0 || Clock::now() >= deadline)) return Readiness::kTimedOut;
    if (ready < 0 && errno != EINTR) return Readiness::kFailed;
  }
}

// The guardian's executable, beside the program's own.
Result<std::string> guardian_path() {
  Result<std::string> own = own_executable_path();
  if (!own) return std::move(own).take_error();
  const std::optional<std::string> dir = parent_directory(*own);
  if (!dir) return error("the program's folder is unknown: " + display_path(*own));
  return join_posix_path(*dir, linux_backend::kGuardianProgram);
}

Error guardian_start_error(const std::string& path, int code) {
  if (code == ENOENT) {
    return error(
        "the host's guardian " + display_path(path) + " is missing: it belongs beside the program",
        code);
  }
  return error("cannot start the host's guardian " + display_path(path) + ": " + error_text(code),
               code);
}

enum class ReportRead { kRead, kEnded, kTimedOut };

// The guardian's report, whole, before the deadline; kEnded when the status pipe ends (the
// guardian is gone) or fails first.
ReportRead read_report(const FileHandle& status, linux_backend::GuardianReport* report,
                       Clock::time_point deadline) {
  char* const bytes = reinterpret_cast<char*>(report);
  size_t got = 0;
  while (got < sizeof *report) {
    const Readiness ready = readable_by(status.get(), deadline);
    if (ready == Readiness::kTimedOut) return ReportRead::kTimedOut;
    if (ready == Readiness::kFailed) return ReportRead::kEnded;
    const ssize_t n = ::read(status.get(), bytes + got, sizeof *report - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ReportRead::kEnded;
    got += static_cast<size_t>(n);
  }
  return ReportRead::kRead;
}

}  // namespace

// A host record let go of without a job leaves the host's tree running: the guardian is told so
// before its lifeline ends. Any other end of the lifeline ends the tree.
void Process::HandlesDeleter::operator()(Handles* h) const noexcept {
  if (h->lifeline.valid()) {
    (void)linux_backend::write_full(h->lifeline.get(), &linux_backend::kLifelineRelease, 1);
  }
  delete h;
}

bool Process::valid() const {
  return h_ != nullptr && h_->pidfd.valid();
}

ExitCheck Process::try_wait() const {
  if (!valid()) return ExitCheck::kFailed;
  pollfd p{h_->pidfd.get(), POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&p, 1, 0);
    if (ready > 0) return ExitCheck::kExited;
    if (ready == 0) return ExitCheck::kRunning;
    if (errno != EINTR) return ExitCheck::kFailed;
  }
}

Result<void> Process::kill() const {
  if (!valid()) return os_error(EBADF);
  if (pidfd_send_signal(h_->pidfd.get(), SIGKILL) == 0) return {};
  if (errno == ESRCH) return {};  // already exited: no effect
  return last_os_error();
}

Result<void> Process::wait() const {
  if (!valid()) return os_error(EBADF);
  pollfd p{h_->pidfd.get(), POLLIN, 0};
  for (;;) {
    if (::poll(&p, 1, -1) > 0) return {};
    if (errno != EINTR) return last_os_error();
  }
}

ExitCheck Process::wait_for(std::chrono::milliseconds limit) const {
  if (!valid()) return ExitCheck::kFailed;
  switch (readable_by(h_->pidfd.get(), Clock::now() + limit)) {
    case Readiness::kReadable:
      return ExitCheck::kExited;
    case Readiness::kTimedOut:
      return ExitCheck::kRunning;
    case Readiness::kFailed:
      break;
  }
  return ExitCheck::kFailed;
}

Result<void> Process::resume() const {
  if (!valid()) return os_error(EBADF);
  return {};
}

long Process::id() const {
  return h_ != nullptr ? h_->pid : -1;
}

Result<HostProcess> start_host_process(const ProcessOptions& options) {
  linux_backend::HostLaunch launch{options.program, options.args, {}};
  launch.env.reserve(options.environment.size());
  for (const EnvVar& v : options.environment) launch.env.push_back(v.name + "=" + v.value);
  // Everything the children need is made before fork: after it, only async-signal-safe calls.
  FileHandle launch_file(::memfd_create("tamblix-host", MFD_CLOEXEC));
  if (!launch_file.valid()) return last_os_error();
  const std::string encoded = linux_backend::encode_host_launch(launch);
  if (!linux_backend::write_full(launch_file.get(), encoded.data(), encoded.size())) {
    return last_os_error();
  }
  Result<std::string> guardian_program = guardian_path();
  if (!guardian_program) return std::move(guardian_program).take_error();
  FileHandle dev_null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!dev_null.valid()) return last_os_error();
  std::string marker = linux_backend::kGuardianMarker;
  char* const guardian_argv[] = {guardian_program->data(), marker.data(), nullptr};

  Result<Pipe> in = make_pipe();
  if (!in) return std::move(in).take_error();
  Result<Pipe> out = make_pipe();
  if (!out) return std::move(out).take_error();
  // Room for a whole largest frame: the host writes the next frame while the output reader
  // encodes this one, and neither side wakes the other for every 64 KiB. Where the system
  // refuses (a lower pipe-max-size, or the user's pipe pages used up) the default size stays.
  (void)::fcntl(out->write_end.get(), F_SETPIPE_SZ, kHostOutputPipeBytes);
  Result<Pipe> err = make_pipe();
  if (!err) return std::move(err).take_error();
  Result<Pipe> lifeline = make_pipe();
  if (!lifeline) return std::move(lifeline).take_error();
  Result<Pipe> status = make_pipe();
  if (!status) return std::move(status).take_error();

  // A program without a standard error (started with it closed) gives its guardian /dev/null.
  const int own_stderr = ::fcntl(2, F_GETFD) >= 0 ? 2 : dev_null.get();
  const int keep[] = {dev_null.get(),           dev_null.get(),          own_stderr,
                      in->read_end.get(),       out->write_end.get(),    err->write_end.get(),
                      lifeline->read_end.get(), status->write_end.get(), launch_file.get()};
  static_assert(sizeof keep / sizeof keep[0] == linux_backend::kGuardianDescriptors);
  sigset_t chld;
  ::sigemptyset(&chld);
  ::sigaddset(&chld, SIGCHLD);
  // The program's environment: the guardian starts as the program did.
  const linux_backend::ChildStart guardian_start{
      guardian_program->c_str(),
      guardian_argv,
      environ,
      keep,
      linux_backend::kGuardianDescriptors,
      linux_backend::kGuardianIgnoredSignals,
      static_cast<int>(std::size(linux_backend::kGuardianIgnoredSignals)),
      &chld};
  const pid_t guardian = linux_backend::start_child(guardian_start);
  if (guardian < 0) return guardian_start_error(*guardian_program, errno);
  // Pinned before anyone may reap it, so that a guardian that never answers is the one killed.
  const FileHandle guardian_pidfd(pidfd_open(guardian));
  if (!guardian_pidfd.valid()) {
    Error failure = last_os_error();
    ::kill(guardian, SIGKILL);
    linux_backend::reap_in_background(guardian);
    return failure;
  }
  linux_backend::reap_in_background(guardian);
  launch_file.reset();
  dev_null.reset();

  // The program keeps only its own ends; the status pipe then reads as the end if the guardian
  // dies without a report. From here on the lifeline's end, by the program's death included,
  // ends whatever the guardian started.
  in->read_end.reset();
  out->write_end.reset();
  err->write_end.reset();
  lifeline->read_end.reset();
  status->write_end.reset();

  linux_backend::GuardianReport report;
  switch (read_report(status->read_end, &report, Clock::now() + kGuardianAnswerLimit)) {
    case ReportRead::kRead:
      break;
    case ReportRead::kEnded:
      return error("the host's guardian ended before the host started");
    case ReportRead::kTimedOut:
      // It has told of no host; it is killed, and nothing else of the start is left.
      (void)pidfd_send_signal(guardian_pidfd.get(), SIGKILL);
      return error("the host's guardian " + display_path(*guardian_program) +
                   " did not answer within " + std::to_string(kGuardianAnswerLimit.count()) +
                   " seconds");
  }
  if (report.kind != linux_backend::GuardianReport::kStarted) return os_error(report.value);

  auto handles = std::make_unique<Process::Handles>();
  handles->pid = report.value;
  // The guardian reaps nothing before the ack below, so the pid still names the host (running
  // or a zombie) and the pidfd cannot pin a stranger.
  const int pidfd = pidfd_open(handles->pid);
  if (pidfd < 0) {
    Error failure = last_os_error();
    ::kill(handles->pid, SIGKILL);  // untrackable: end it rather than leave it behind
    return failure;
  }
  handles->pidfd.reset(pidfd);
  // A failed ack means the guardian is gone; the host runs on, tracked by its pidfd.
  (void)linux_backend::write_full(lifeline->write_end.get(), &linux_backend::kLifelineAck, 1);
  handles->lifeline = std::move(lifeline->write_end);

  HostProcess host;
  host.process = ProcessAccess::adopt(handles.release());
  host.stdin_pipe = std::move(in->write_end);
  host.stdout_pipe = std::move(out->read_end);
  host.stderr_pipe = std::move(err->read_end);
  return host;
}

}  // namespace os
