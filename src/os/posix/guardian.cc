#include "os/posix/guardian.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "os/posix/child.h"

namespace os::posix {

namespace {

// Descriptor numbers inside the guardian, after arrange_descriptors.
constexpr int kHostIn = 0, kHostOut = 1, kHostErr = 2, kLifeline = 3, kStatus = 4;

[[noreturn]] void report_failure_and_exit(int code) {
  GuardianReport r{GuardianReport::kFailed, code};
  write_full(kStatus, &r, sizeof r);
  ::_exit(1);
}

// SIGKILLs every live child listed by the kernel. The guardian has one thread, so its children
// are those of /proc/thread-self. A listed child cannot be reaped (and its pid reused) before the
// kill, since only this thread reaps. False when the list cannot be read.
bool kill_children() {
  const int fd = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  long pid = 0;
  bool in_number = false;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buf[i];
      if (c >= '0' && c <= '9') {
        pid = pid * 10 + (c - '0');
        in_number = true;
      } else if (in_number) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        pid = 0;
        in_number = false;
      }
    }
  }
  if (in_number) ::kill(static_cast<pid_t>(pid), SIGKILL);
  ::close(fd);
  return true;
}

// Kills the whole tree below the guardian. A killed process's children are handed to the
// guardian (the subreaper) before the killed one can be reaped, so after each reap the list is
// read again, until no child is left.
void kill_tree(pid_t host) {
  for (;;) {
    if (!kill_children()) {
      // Without /proc only the host is known; the rest cannot be found.
      ::kill(host, SIGKILL);
      return;
    }
    const pid_t p = ::waitpid(-1, nullptr, 0);
    if (p < 0 && errno == EINTR) continue;
    if (p < 0) return;  // ECHILD: nothing is left
  }
}

void reap_exited() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

}  // namespace

void run_guardian(const GuardianStart& start) {
  reset_signals();
  // The guardian must outlive whatever ends the program, so the signals that reach the whole
  // process group from a terminal leave it alone; SIGPIPE turns a write to a gone program into
  // EPIPE. Its one way to end is the lifeline.
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  ::sigemptyset(&ign.sa_mask);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU}) {
    ::sigaction(sig, &ign, nullptr);
  }
  // SIGCHLD is blocked before the host exists, so none is missed; the signalfd collects it.
  sigset_t chld;
  ::sigemptyset(&chld);
  ::sigaddset(&chld, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &chld, nullptr);

  ::prctl(PR_SET_NAME, "tamblix-guard", 0, 0, 0);
  const int keep[] = {start.host_stdin, start.host_stdout, start.host_stderr, start.lifeline,
                      start.status};
  if (!arrange_descriptors(keep, 5)) ::_exit(1);  // the program reads the status pipe's end
  ::fcntl(kLifeline, F_SETFD, FD_CLOEXEC);
  ::fcntl(kStatus, F_SETFD, FD_CLOEXEC);
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) report_failure_and_exit(errno);
  const int sfd = ::signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);

  // The exec-error pipe is close-on-exec: it reads as the end once the host's exec succeeded,
  // or gives the errno of a failed exec.
  int exec_error[2];
  if (::pipe2(exec_error, O_CLOEXEC) != 0) report_failure_and_exit(errno);
  const pid_t host = ::fork();
  if (host < 0) report_failure_and_exit(errno);
  if (host == 0) {
    reset_signals();
    ::execve(start.program, start.argv, start.envp);
    const int code = errno;
    write_full(exec_error[1], &code, sizeof code);
    ::_exit(127);
  }
  ::close(exec_error[1]);
  // The host's pipe ends now belong to the host alone, so its output ends when it exits.
  ::close(kHostIn);
  ::close(kHostOut);
  ::close(kHostErr);
  int exec_code = 0;
  const size_t got = read_full(exec_error[0], &exec_code, sizeof exec_code);
  ::close(exec_error[0]);
  if (got == sizeof exec_code) {
    ::waitpid(host, nullptr, 0);
    report_failure_and_exit(exec_code);
  }
  const GuardianReport started{GuardianReport::kStarted, static_cast<int32_t>(host)};
  write_full(kStatus, &started, sizeof started);
  ::close(kStatus);

  bool acked = false;
  bool armed = false;
  for (;;) {
    pollfd fds[2] = {{kLifeline, POLLIN, 0}, {sfd, POLLIN, 0}};
    // Before the ack only the lifeline is watched. Without a signalfd, reaping falls back to
    // polling now and then.
    const nfds_t count = (acked && sfd >= 0) ? 2 : 1;
    const int timeout = (acked && sfd < 0) ? 200 : -1;
    const int ready = ::poll(fds, count, timeout);
    if (ready < 0 && errno != EINTR) break;  // cannot watch the lifeline: treat it as ended
    if (ready > 0 && fds[0].revents != 0) {
      char bytes[16];
      const ssize_t n = ::read(kLifeline, bytes, sizeof bytes);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
      for (ssize_t i = 0; i < n; ++i) {
        if (bytes[i] == kLifelineAck) acked = true;
        if (bytes[i] == kLifelineArm) armed = true;
      }
    }
    if (count == 2 && fds[1].revents != 0) {
      signalfd_siginfo info;
      while (::read(sfd, &info, sizeof info) > 0) {
      }
    }
    if (acked) reap_exited();
  }
  if (armed) kill_tree(host);
  ::_exit(0);
}

}  // namespace os::posix
