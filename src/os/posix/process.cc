#include "os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "os/error.h"
#include "os/pipe.h"
#include "os/posix/child.h"
#include "os/posix/guardian.h"
#include "os/posix/process_handles.h"

#ifndef __GLIBC__
#error "the guardian image's entry reads its arguments as glibc passes them to constructors"
#endif

namespace os {

namespace {

constexpr int kHostOutputPipeBytes = 1 << 20;

// Direct system calls: the C library's wrappers are missing or unusable from C++ in some
// releases (Debian 12's header lacks C linkage).
int pidfd_open(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
int pidfd_send_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// Every program that can start a host runs this before main, ahead of its own static
// constructors (priority 101 is the first one free for programs): the guardian image is this
// executable run again, and must never reach main or touch what main sets up (the toolkit
// among it). glibc passes argc, argv and envp to the functions of the init array.
__attribute__((constructor(101))) void enter_guardian_image(int argc, char** argv, char**) {
  if (posix::is_guardian_invocation(argc, argv)) posix::run_guardian_image();
}

}  // namespace

void Process::HandlesDeleter::operator()(Handles* h) const noexcept {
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
  if (!valid()) return error(error_text(EBADF));
  if (pidfd_send_signal(h_->pidfd.get(), SIGKILL) == 0) return {};
  if (errno == ESRCH) return {};  // already exited: no effect
  return error(last_error_text());
}

Result<void> Process::wait() const {
  if (!valid()) return error(error_text(EBADF));
  pollfd p{h_->pidfd.get(), POLLIN, 0};
  for (;;) {
    if (::poll(&p, 1, -1) > 0) return {};
    if (errno != EINTR) return error(last_error_text());
  }
}

long Process::id() const {
  return h_ != nullptr ? h_->pid : -1;
}

Result<HostProcess> start_host_process(const ProcessOptions& options) {
  posix::HostSpec launch{options.program, options.args, {}};
  launch.env.reserve(options.environment.size());
  for (const EnvVar& v : options.environment) launch.env.push_back(v.name + "=" + v.value);
  // Everything the children need is made before fork: after it, only async-signal-safe calls.
  FileHandle spec_file(::memfd_create("tamblix-host", MFD_CLOEXEC));
  if (!spec_file.valid()) return error(last_error_text());
  const std::string encoded = posix::encode_host_spec(launch);
  if (!posix::write_full(spec_file.get(), encoded.data(), encoded.size())) {
    return error(last_error_text());
  }
  // O_PATH: an execute-only program file can still be run again.
  FileHandle executable(::open("/proc/self/exe", O_PATH | O_CLOEXEC));
  if (!executable.valid()) return error(last_error_text());
  FileHandle dev_null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!dev_null.valid()) return error(last_error_text());
  char name[] = "tamblix-guard";
  char marker[sizeof posix::kGuardianMarker];
  std::memcpy(marker, posix::kGuardianMarker, sizeof marker);
  char* const guardian_argv[] = {name, marker, nullptr};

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

  const posix::GuardianExec exec{executable.get(),
                                 guardian_argv,
                                 environ,
                                 dev_null.get(),
                                 in->read_end.get(),
                                 out->write_end.get(),
                                 err->write_end.get(),
                                 lifeline->read_end.get(),
                                 status->write_end.get(),
                                 spec_file.get()};
  pid_t guardian = -1;
  int fork_error = 0;
  {
    const posix::SignalsBlocked blocked;
    guardian = ::fork();
    fork_error = errno;
    if (guardian == 0) posix::exec_guardian(exec);  // resets the handlers before it unblocks
  }
  if (guardian < 0) return error(error_text(fork_error));
  posix::reap_in_background(guardian);
  spec_file.reset();
  executable.reset();
  dev_null.reset();

  // The program keeps only its own ends; the status pipe then reads as the end if the guardian
  // dies without a report.
  in->read_end.reset();
  out->write_end.reset();
  err->write_end.reset();
  lifeline->read_end.reset();
  status->write_end.reset();

  posix::GuardianReport report;
  if (posix::read_full(status->read_end.get(), &report, sizeof report) != sizeof report) {
    return error("the host's guardian ended before the host started");
  }
  if (report.kind != posix::GuardianReport::kStarted) return error(error_text(report.value));

  auto handles = std::make_unique<Process::Handles>();
  handles->pid = report.value;
  // The guardian reaps nothing before the ack below, so the pid still names the host (running
  // or a zombie) and the pidfd cannot pin a stranger.
  const int pidfd = pidfd_open(handles->pid);
  if (pidfd < 0) {
    std::string text = last_error_text();
    ::kill(handles->pid, SIGKILL);  // untrackable: end it rather than leave it behind
    return error(std::move(text));
  }
  handles->pidfd.reset(pidfd);
  // A failed ack means the guardian is gone; the host runs on, tracked by its pidfd.
  (void)posix::write_full(lifeline->write_end.get(), &posix::kLifelineAck, 1);
  handles->lifeline = std::move(lifeline->write_end);

  HostProcess host;
  host.process = ProcessAccess::adopt(handles.release());
  host.stdin_pipe = std::move(in->write_end);
  host.stdout_pipe = std::move(out->read_end);
  host.stderr_pipe = std::move(err->read_end);
  return host;
}

}  // namespace os
