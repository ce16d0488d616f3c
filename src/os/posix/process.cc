#include "os/process.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "os/error.h"
#include "os/pipe.h"
#include "os/posix/child.h"
#include "os/posix/guardian.h"
#include "os/posix/process_handles.h"

namespace os {

namespace {

// Direct system calls: the C library's wrappers are missing or unusable from C++ in some
// releases (Debian 12's header lacks C linkage).
int pidfd_open(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
int pidfd_send_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

}  // namespace

Process::Process() = default;
Process::Process(Process&& o) noexcept : h_(o.h_) {
  o.h_ = nullptr;
}
Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    delete h_;
    h_ = o.h_;
    o.h_ = nullptr;
  }
  return *this;
}
Process::~Process() {
  delete h_;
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
  std::vector<std::string> env;
  env.reserve(options.environment.size());
  for (const EnvVar& v : options.environment) env.push_back(v.name + "=" + v.value);
  // Everything the children need is made before fork: after it, only async-signal-safe calls.
  const posix::ExecArgs exec(options.args, env);

  Result<Pipe> in = make_pipe();
  if (!in) return std::move(in).take_error();
  Result<Pipe> out = make_pipe();
  if (!out) return std::move(out).take_error();
  Result<Pipe> err = make_pipe();
  if (!err) return std::move(err).take_error();
  Result<Pipe> lifeline = make_pipe();
  if (!lifeline) return std::move(lifeline).take_error();
  Result<Pipe> status = make_pipe();
  if (!status) return std::move(status).take_error();

  const posix::GuardianStart start{options.program.c_str(),
                                   exec.argv(),
                                   exec.envp(),
                                   in->read_end.get(),
                                   out->write_end.get(),
                                   err->write_end.get(),
                                   lifeline->read_end.get(),
                                   status->write_end.get()};
  const pid_t guardian = ::fork();
  if (guardian < 0) return error(last_error_text());
  if (guardian == 0) posix::run_guardian(start);
  posix::reap_in_background(guardian);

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
