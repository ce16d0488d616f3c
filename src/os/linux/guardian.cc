#include "os/linux/guardian.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/linux/child.h"

namespace os::linux_backend {

namespace {

[[noreturn]] void report_failure_and_exit(int code) {
  GuardianReport r{GuardianReport::kFailed, code};
  write_full(kGuardianStatus, &r, sizeof r);
  ::_exit(1);
}

// Inherited from the program's start of the guardian already; set again in case the C
// library's start-up (a sanitizer's runtime, for one) installed handlers of its own.
void guard_signals() {
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  ::sigemptyset(&ign.sa_mask);
  for (int sig : kGuardianIgnoredSignals) ::sigaction(sig, &ign, nullptr);
  sigset_t chld;
  ::sigemptyset(&chld);
  ::sigaddset(&chld, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &chld, nullptr);
}

// The encoded launch from the memory file, read from its start (the program's write moved the
// shared offset to the end), NUL-terminated for safety. Null with errno set on failure; the
// guardian never frees it.
char* read_host_launch(size_t* size) {
  struct stat st {};
  if (::fstat(kGuardianHostLaunch, &st) != 0) return nullptr;
  const size_t want = static_cast<size_t>(st.st_size);
  char* bytes = static_cast<char*>(::malloc(want + 1));
  if (bytes == nullptr) return nullptr;
  size_t got = 0;
  while (got < want) {
    const ssize_t n =
        ::pread(kGuardianHostLaunch, bytes + got, want - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return nullptr;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes[got] = '\0';
  *size = got;
  return bytes;
}

// SIGKILLs every live child listed by the kernel. The guardian is single-threaded, so its
// children are those of /proc/thread-self. A listed child cannot be reaped (and its pid reused)
// before the kill, since only this thread reaps. False when the list cannot be read.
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

// Parses the decimal argument count: digits only, no sign, no overflow.
bool parse_count(const char* word, size_t* count) {
  if (*word == '\0') return false;
  size_t value = 0;
  for (const char* p = word; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    const size_t digit = static_cast<size_t>(*p - '0');
    if (value > (static_cast<size_t>(-1) - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *count = value;
  return true;
}

}  // namespace

size_t host_launch_words(const char* bytes, size_t size) {
  size_t words = 0;
  for (size_t i = 0; i < size; ++i) words += bytes[i] == '\0' ? 1 : 0;
  return words;
}

bool decode_host_launch(char* bytes, size_t size, char** slots, HostWords* words) {
  if (size == 0 || bytes[size - 1] != '\0') return false;
  const size_t total = host_launch_words(bytes, size);
  size_t count = 0;
  if (total < 2 || !parse_count(bytes, &count) || count > total - 2) return false;
  // The words after the count, in order: the program, then count arguments, then the rest.
  char* word = bytes + std::strlen(bytes) + 1;
  words->program = word;
  word += std::strlen(word) + 1;
  size_t slot = 0;
  char** const argv = slots;
  for (size_t i = 0; i < count; ++i, word += std::strlen(word) + 1) slots[slot++] = word;
  slots[slot++] = nullptr;
  char** const envp = slots + slot;
  for (size_t i = 0; i < total - 2 - count; ++i, word += std::strlen(word) + 1) {
    slots[slot++] = word;
  }
  slots[slot++] = nullptr;
  words->argv = argv;
  words->envp = envp;
  return true;
}

void run_guardian() {
  guard_signals();
  ::fcntl(kGuardianLifeline, F_SETFD, FD_CLOEXEC);
  ::fcntl(kGuardianStatus, F_SETFD, FD_CLOEXEC);
  size_t size = 0;
  char* const bytes = read_host_launch(&size);
  if (bytes == nullptr) report_failure_and_exit(errno);
  ::close(kGuardianHostLaunch);
  char** const slots =
      static_cast<char**>(::malloc(host_launch_words(bytes, size) * sizeof(char*)));
  HostWords launch;
  if (slots == nullptr) report_failure_and_exit(ENOMEM);
  if (!decode_host_launch(bytes, size, slots, &launch)) report_failure_and_exit(EINVAL);

  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) report_failure_and_exit(errno);
  sigset_t chld;
  ::sigemptyset(&chld);
  ::sigaddset(&chld, SIGCHLD);
  const int sfd = ::signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);

  const int host_fds[] = {kGuardianHostIn, kGuardianHostOut, kGuardianHostErr};
  const ChildStart host_start{launch.program, launch.argv, launch.envp, host_fds, 3};
  const pid_t host = start_child(host_start);
  if (host < 0) report_failure_and_exit(errno);
  // The host's pipe ends now belong to the host alone, so its output ends when it exits.
  ::close(kGuardianHostIn);
  ::close(kGuardianHostOut);
  ::close(kGuardianHostErr);
  const GuardianReport started{GuardianReport::kStarted, static_cast<int32_t>(host)};
  write_full(kGuardianStatus, &started, sizeof started);
  ::close(kGuardianStatus);

  bool acked = false;
  // Armed from the start: a program that dies before it made the job takes the tree with it.
  bool armed = true;
  for (;;) {
    pollfd fds[2] = {{kGuardianLifeline, POLLIN, 0}, {sfd, POLLIN, 0}};
    // Before the ack only the lifeline is watched. Without a signalfd, reaping falls back to
    // polling now and then.
    const nfds_t count = (acked && sfd >= 0) ? 2 : 1;
    const int timeout = (acked && sfd < 0) ? 200 : -1;
    const int ready = ::poll(fds, count, timeout);
    if (ready < 0 && errno != EINTR) break;  // cannot watch the lifeline: treat it as ended
    if (ready > 0 && fds[0].revents != 0) {
      char bytes_in[16];
      const ssize_t n = ::read(kGuardianLifeline, bytes_in, sizeof bytes_in);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
      for (ssize_t i = 0; i < n; ++i) {
        if (bytes_in[i] == kLifelineAck) acked = true;
        if (bytes_in[i] == kLifelineArm) armed = true;
        if (bytes_in[i] == kLifelineRelease) armed = false;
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

}  // namespace os::linux_backend
