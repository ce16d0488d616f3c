#include "os/linux/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace os::linux_backend {

SignalsBlocked::SignalsBlocked() {
  sigset_t all;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &saved_);
}

SignalsBlocked::~SignalsBlocked() {
  ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

bool write_full(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

size_t read_full(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, p + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

namespace {

void close_from(int lowest) {
  if (::close_range(static_cast<unsigned>(lowest), ~0U, 0) == 0) return;
  // Kernels before 5.9: close one by one up to the descriptor limit.
  struct rlimit lim {};
  int top = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY &&
      lim.rlim_cur < 1048576) {
    top = static_cast<int>(lim.rlim_cur);
  }
  for (int fd = lowest; fd < top; ++fd) ::close(fd);
}

[[noreturn]] void report_and_exit(int error_fd) {
  const int code = errno;
  write_full(error_fd, &code, sizeof code);
  ::_exit(127);
}

// Async-signal-safe throughout; the parent holds every signal blocked across the fork, so none
// is let in before the handlers are the defaults.
[[noreturn]] void run_child(const ChildStart& child, int error_fd) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);  // SIGKILL etc. refuse
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  ::sigemptyset(&ign.sa_mask);
  for (int i = 0; i < child.ignored_count; ++i)
    ::sigaction(child.ignored_signals[i], &ign, nullptr);
  sigset_t mask;
  ::sigemptyset(&mask);
  if (child.blocked != nullptr) mask = *child.blocked;
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);

  // The error pipe goes last, after the child's own descriptors. Every source is first lifted
  // above the targets, so no dup2 overwrites a source still needed; until the others are
  // closed, the lifted copy of the error pipe stays valid for a report.
  const int total = child.descriptor_count + 1;
  int lifted[kMaxChildDescriptors + 1];
  for (int i = 0; i < total; ++i) {
    const int from = i < child.descriptor_count ? child.descriptors[i] : error_fd;
    lifted[i] = ::fcntl(from, F_DUPFD_CLOEXEC, total);
    if (lifted[i] < 0) report_and_exit(error_fd);
  }
  for (int i = 0; i < total; ++i) {
    if (::dup2(lifted[i], i) < 0) report_and_exit(lifted[total - 1]);  // clears close-on-exec
  }
  const int report_fd = total - 1;
  ::fcntl(report_fd, F_SETFD, FD_CLOEXEC);  // reads as the end once exec succeeded
  close_from(total);
  ::execve(child.program, child.argv, child.envp);
  report_and_exit(report_fd);
}

}  // namespace

pid_t start_child(const ChildStart& child) {
  if (child.descriptor_count < 0 || child.descriptor_count > kMaxChildDescriptors) {
    errno = EINVAL;
    return -1;
  }
  int error_pipe[2];
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) return -1;
  pid_t pid = -1;
  int fork_error = 0;
  {
    // Every signal blocked across the fork: the child starts with the program's handlers, and
    // one that ran there before the reset could take a lock another thread held at the fork,
    // or act on the program's state (write to its pipes, say) from a copy of it. Blocked, a
    // signal waits until the child has put the defaults back, and is then let in or dropped.
    const SignalsBlocked blocked;
    pid = ::fork();
    fork_error = errno;
    if (pid == 0) run_child(child, error_pipe[1]);
  }
  ::close(error_pipe[1]);
  if (pid < 0) {
    ::close(error_pipe[0]);
    errno = fork_error;
    return -1;
  }
  int code = 0;
  const size_t got = read_full(error_pipe[0], &code, sizeof code);
  ::close(error_pipe[0]);
  if (got == sizeof code) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    errno = code;
    return -1;
  }
  return pid;
}

}  // namespace os::linux_backend
