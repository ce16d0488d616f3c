/*
 * Helpers for a child started from a multi-threaded program, most of them callable between fork
 * and exec: argument and environment arrays built ahead of the fork, signal reset and blocking,
 * moving descriptors into place, whole-buffer reads and writes, and background reaping. The parent
 * holds SignalsBlocked across fork, and the child calls reset_signals before it lets any signal
 * in.
 */
#include "os/posix/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace os::posix {

ExecArgs::ExecArgs(const std::vector<std::string>& args, const std::vector<std::string>& env)
    : args_(args), env_(env) {
  // argv_ and envp_ point into the object's own copies, so the object must stay alive until exec.
  for (std::string& a : args_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
  for (std::string& e : env_) envp_.push_back(e.data());
  envp_.push_back(nullptr);
}

void reset_signals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  // Unchangeable signals and unused numbers make sigaction fail; those results are ignored.
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);  // SIGKILL etc. refuse
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

SignalsBlocked::SignalsBlocked() {
  sigset_t all;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &saved_);
}

SignalsBlocked::~SignalsBlocked() {
  ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

namespace {

void close_from(int lowest) {
  if (::close_range(static_cast<unsigned>(lowest), ~0U, 0) == 0) return;
  // Kernels before 5.9: close one by one up to the descriptor limit.
  struct rlimit lim {};
  // Used when the limit is unlimited, unreadable, or 1048576 or more, so the loop stays bounded.
  int top = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY &&
      lim.rlim_cur < 1048576) {
    top = static_cast<int>(lim.rlim_cur);
  }
  for (int fd = lowest; fd < top; ++fd) ::close(fd);
}

}  // namespace

bool arrange_descriptors(const int* from, int count) {
  // First lift every source above the targets, so no dup2 overwrites a source still needed.
  int lifted[16];
  // A fixed array keeps the child free of allocation.
  if (count > 16) return false;
  for (int i = 0; i < count; ++i) {
    // Each copy lands at count or above: with count 4, at 4 or higher, clear of targets 0 to 3,
    // and close_from(count) then closes the copies too.
    lifted[i] = ::fcntl(from[i], F_DUPFD_CLOEXEC, count);
    if (lifted[i] < 0) return false;
  }
  for (int i = 0; i < count; ++i) {
    if (::dup2(lifted[i], i) < 0) return false;  // dup2 clears close-on-exec on the target
  }
  close_from(count);
  return true;
}

bool write_full(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes stops the loop rather than spinning.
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
    // Both the end (0) and an error stop here with the partial count.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie until the program ends.
  }
}

}  // namespace os::posix
