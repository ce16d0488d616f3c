#include "os/posix/guardian.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "os/posix/child.h"

namespace os::posix {

namespace {

[[noreturn]] void report_failure_and_exit(int code) {
  GuardianReport r{GuardianReport::kFailed, code};
  write_full(kGuardianStatus, &r, sizeof r);
  ::_exit(1);
}

// Async-signal-safe. The guardian must outlive whatever ends the program, so the signals that
// reach the whole process group from a terminal leave it alone; SIGPIPE turns a write to a gone
// program into EPIPE. Its one way to end is the lifeline. SIGCHLD is blocked, for the signalfd,
// before the host exists, so none is missed. Set before the exec too, since ignored signals and
// the mask survive it: no Ctrl-C can end the guardian while its image is still loading.
void guard_signals() {
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  ::sigemptyset(&ign.sa_mask);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU}) {
    ::sigaction(sig, &ign, nullptr);
  }
  sigset_t chld;
  ::sigemptyset(&chld);
  ::sigaddset(&chld, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &chld, nullptr);
}

// The encoded HostSpec from the memory file, read from its start (the program's write moved
// the shared offset to the end).
std::optional<std::string> read_host_spec() {
  std::string bytes;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::pread(kGuardianHostSpec, buf, sizeof buf, static_cast<off_t>(bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    bytes.append(buf, static_cast<size_t>(n));
  }
}

// SIGKILLs every live child listed by the kernel. The guardian runs on the image's main thread,
// which forked the host and, being the first live thread, is the one orphans are handed to; so
// its children are those of /proc/thread-self. A listed child cannot be reaped (and its pid
// reused) before the kill, since only this thread reaps. False when the list cannot be read.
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

// In the host's child of fork. Libraries and runtimes loaded with the guardian image may hold
// descriptors of their own (and other threads), so the host gets exactly its three pipe ends
// and the error pipe, by async-signal-safe calls only.
[[noreturn]] void exec_host(const HostSpec& launch, const ExecArgs& exec, int exec_error) {
  reset_signals();
  const int host_fds[] = {kGuardianHostIn, kGuardianHostOut, kGuardianHostErr, exec_error};
  if (!arrange_descriptors(host_fds, 4)) ::_exit(127);
  ::fcntl(3, F_SETFD, FD_CLOEXEC);
  ::execve(launch.program.c_str(), exec.argv(), exec.envp());
  const int code = errno;
  write_full(3, &code, sizeof code);
  ::_exit(127);
}

void reap_exited() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

}  // namespace

std::string encode_host_spec(const HostSpec& launch) {
  std::string out = std::to_string(launch.args.size());
  out += '\0';
  const auto word = [&out](const std::string& s) {
    out += std::string_view(s.c_str());
    out += '\0';
  };
  word(launch.program);
  for (const std::string& a : launch.args) word(a);
  for (const std::string& e : launch.env) word(e);
  return out;
}

std::optional<HostSpec> decode_host_spec(std::string_view bytes) {
  if (bytes.empty() || bytes.back() != '\0') return std::nullopt;
  std::vector<std::string_view> words;
  for (size_t at = 0; at < bytes.size();) {
    const size_t end = bytes.find('\0', at);
    words.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  size_t count = 0;
  const std::string_view digits = words[0];
  const auto [rest, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  if (digits.empty() || ec != std::errc() || rest != digits.data() + digits.size()) {
    return std::nullopt;
  }
  if (words.size() < 2 || count > words.size() - 2) return std::nullopt;
  HostSpec launch;
  launch.program = words[1];
  launch.args.assign(words.begin() + 2, words.begin() + 2 + static_cast<std::ptrdiff_t>(count));
  launch.env.assign(words.begin() + 2 + static_cast<std::ptrdiff_t>(count), words.end());
  return launch;
}

void exec_guardian(const GuardianExec& exec) {
  reset_signals();
  guard_signals();
  // A program without a standard error (started with it closed) gives its guardian /dev/null.
  const int own_stderr = ::fcntl(2, F_GETFD) >= 0 ? 2 : exec.dev_null;
  const int keep[] = {exec.dev_null,    exec.dev_null,    own_stderr,    exec.host_stdin,
                      exec.host_stdout, exec.host_stderr, exec.lifeline, exec.status,
                      exec.host_spec,   exec.executable};
  constexpr int kExecutable = kGuardianDescriptors;
  static_assert(sizeof keep / sizeof keep[0] == kGuardianDescriptors + 1);
  if (!arrange_descriptors(keep, kGuardianDescriptors + 1))
    ::_exit(1);  // the program reads the end
  ::fcntl(kExecutable, F_SETFD, FD_CLOEXEC);
  // By descriptor: the file the program runs from, even if its path was replaced since.
  ::syscall(SYS_execveat, kExecutable, "", exec.argv, exec.envp, AT_EMPTY_PATH);
  report_failure_and_exit(errno);
}

bool is_guardian_invocation(int argc, char** argv) {
  return argc == 2 && argv != nullptr && argv[1] != nullptr &&
         std::strcmp(argv[1], kGuardianMarker) == 0;
}

void run_guardian_image() {
  guard_signals();
  ::prctl(PR_SET_NAME, "tamblix-guard", 0, 0, 0);
  ::fcntl(kGuardianLifeline, F_SETFD, FD_CLOEXEC);
  ::fcntl(kGuardianStatus, F_SETFD, FD_CLOEXEC);
  const std::optional<std::string> bytes = read_host_spec();
  ::close(kGuardianHostSpec);
  if (!bytes) report_failure_and_exit(errno);
  const std::optional<HostSpec> launch = decode_host_spec(*bytes);
  if (!launch) report_failure_and_exit(EINVAL);
  const ExecArgs host_exec(launch->args, launch->env);

  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) report_failure_and_exit(errno);
  sigset_t chld;
  ::sigemptyset(&chld);
  ::sigaddset(&chld, SIGCHLD);
  const int sfd = ::signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);

  // The exec-error pipe is close-on-exec: it reads as the end once the host's exec succeeded,
  // or gives the errno of a failed exec.
  int exec_error[2];
  if (::pipe2(exec_error, O_CLOEXEC) != 0) report_failure_and_exit(errno);
  // Runtimes loaded with the guardian image (a sanitizer's, for one) may install handlers of
  // their own; the host's copy lets no signal in before its handlers are the defaults. The
  // guardian's own mask (SIGCHLD blocked, for the signalfd) comes back after the fork.
  pid_t host = -1;
  int fork_error = 0;
  {
    const SignalsBlocked blocked;
    host = ::fork();
    fork_error = errno;
    if (host == 0) exec_host(*launch, host_exec, exec_error[1]);
  }
  if (host < 0) report_failure_and_exit(fork_error);
  ::close(exec_error[1]);
  // The host's pipe ends now belong to the host alone, so its output ends when it exits.
  ::close(kGuardianHostIn);
  ::close(kGuardianHostOut);
  ::close(kGuardianHostErr);
  int exec_code = 0;
  const size_t got = read_full(exec_error[0], &exec_code, sizeof exec_code);
  ::close(exec_error[0]);
  if (got == sizeof exec_code) {
    ::waitpid(host, nullptr, 0);
    report_failure_and_exit(exec_code);
  }
  const GuardianReport started{GuardianReport::kStarted, static_cast<int32_t>(host)};
  write_full(kGuardianStatus, &started, sizeof started);
  ::close(kGuardianStatus);

  bool acked = false;
  bool armed = false;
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
