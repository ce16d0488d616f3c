// Demo host runtime: runs the user's login shell in a pseudo-terminal and relays it to the
// terminal window over the frame protocol on standard input and output.
//
//   tamblix-demo-host [ROWS COLS]
//
// Input frames go to the terminal, Resize frames set its window size, a Stop frame (or the end
// of standard input) hangs up the shell. The terminal's output goes out in Output frames, and
// the shell's exit status in an Exit frame (128 + signal when a signal ended it), after which
// standard output is closed. Standard error carries only this program's own diagnostics.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kInput = 'I';
constexpr std::uint8_t kResize = 'R';
constexpr std::uint8_t kStop = 'X';
constexpr std::uint8_t kOutput = 'O';
constexpr std::uint8_t kExit = 'E';
constexpr std::size_t kHeaderSize = 5;
constexpr std::size_t kMaxFramePayload = 1 << 20;

// Output framing: after a read, keep taking what follows for a short while, so that a flood
// leaves in few large frames while a keystroke's echo leaves at once.
constexpr std::size_t kReadSize = 64 * 1024;
constexpr std::size_t kCoalesceLimit = kMaxFramePayload;
constexpr auto kCoalesceWindow = std::chrono::microseconds(1500);
constexpr std::size_t kSmallRead = 1024;

// Back-pressure bounds: beyond them the source is not read until the sink catches up. Output
// waits here only while a whole frame is already waiting, so that what a Ctrl+C cannot call
// back (written by the shell but not yet taken by the program) stays small.
constexpr std::size_t kMaxPendingOutput = kMaxFramePayload;
constexpr std::size_t kMaxPendingInput = 4 * kMaxFramePayload;

// After a hang-up, a shell that does not end is killed.
constexpr int kHangupGraceMs = 3000;

void diagnose(const char* what) {
  std::fprintf(stderr, "tamblix-demo-host: %s: %s\n", what, std::strerror(errno));
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

bool set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void put_u32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t get_u32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

std::uint16_t get_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::optional<std::uint16_t> parse_size(const char* text) {
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

struct Shell {
  pid_t pid = -1;
  Fd master;
  Fd exited;  // pidfd: readable once the shell has exited
};

// The login shell: $SHELL, else /bin/bash, with "-" before its name as argv[0].
std::optional<Shell> spawn_shell(std::uint16_t rows, std::uint16_t cols) {
  const char* env_shell = std::getenv("SHELL");
  std::string path = env_shell != nullptr && *env_shell != '\0' ? env_shell : "/bin/bash";
  std::string_view base = path;
  if (auto slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
  std::string login_name = "-" + std::string(base);

  const char* start_dir = std::getenv("TAMBLIX_START_DIR");
  struct stat info {};
  bool use_start_dir = start_dir != nullptr && *start_dir != '\0' &&
                       ::stat(start_dir, &info) == 0 && S_ISDIR(info.st_mode);

  struct winsize size {};
  size.ws_row = rows;
  size.ws_col = cols;
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    diagnose("forkpty");
    return std::nullopt;
  }
  if (pid == 0) {
    // In the child: the pty's slave is the controlling terminal and standard streams.
    ::signal(SIGPIPE, SIG_DFL);
    if (use_start_dir && ::chdir(start_dir) != 0) diagnose("chdir to TAMBLIX_START_DIR");
    ::setenv("TERM", "xterm-256color", 1);
    ::setenv("COLORTERM", "truecolor", 1);
    char* argv[] = {login_name.data(), nullptr};
    ::execv(path.c_str(), argv);
    diagnose(path.c_str());
    ::_exit(127);
  }

  Shell shell;
  shell.pid = pid;
  shell.master = Fd(master);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  if (!set_nonblocking(master)) diagnose("fcntl on the pty");
  shell.exited = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!shell.exited.valid()) diagnose("pidfd_open");
  return shell;
}

class Relay {
 public:
  explicit Relay(Shell shell) : shell_(std::move(shell)) {}

  int run() {
    if (!set_nonblocking(STDIN_FILENO) || !set_nonblocking(STDOUT_FILENO))
      diagnose("fcntl on stdio");
    while (!done()) {
      if (!poll_once()) break;
    }
    finish();
    return 0;
  }

 private:
  bool done() const { return status_.has_value() && to_host_.empty(); }

  bool poll_once() {
    pollfd fds[4] = {};
    int count = 0;
    int in_index = -1, pty_index = -1, out_index = -1, exit_index = -1;
    if (stdin_open_ && to_pty_.size() < kMaxPendingInput) {
      in_index = count;
      fds[count++] = {STDIN_FILENO, POLLIN, 0};
    }
    if (shell_.master.valid() && !status_) {
      short events = 0;
      if (to_host_.size() < kMaxPendingOutput) events |= POLLIN;
      if (!to_pty_.empty()) events |= POLLOUT;
      if (events != 0) {
        pty_index = count;
        fds[count++] = {shell_.master.get(), events, 0};
      }
    }
    if (!to_host_.empty()) {
      out_index = count;
      fds[count++] = {STDOUT_FILENO, POLLOUT, 0};
    }
    if (!status_ && shell_.exited.valid()) {
      exit_index = count;
      fds[count++] = {shell_.exited.get(), POLLIN, 0};
    }

    int timeout = -1;
    if (hangup_at_ && !status_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *hangup_at_ + std::chrono::milliseconds(kHangupGraceMs) - Clock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    if (!shell_.exited.valid() && !status_) timeout = timeout < 0 ? 50 : std::min(timeout, 50);

    int ready = ::poll(fds, static_cast<nfds_t>(count), timeout);
    if (ready < 0) {
      if (errno == EINTR) return true;
      diagnose("poll");
      return false;
    }

    if (in_index >= 0 && fds[in_index].revents != 0) read_frames();
    if (pty_index >= 0 && (fds[pty_index].revents & POLLOUT)) write_pty();
    if (pty_index >= 0 && (fds[pty_index].revents & (POLLIN | POLLHUP | POLLERR))) read_pty();
    if (out_index >= 0 && (fds[out_index].revents & (POLLOUT | POLLERR | POLLHUP))) {
      if (!write_host()) return false;
    }
    if (exit_index >= 0 && fds[exit_index].revents != 0) reap(0);
    if (!shell_.exited.valid() && !status_) reap(WNOHANG);
    if (hangup_at_ && !status_ &&
        Clock::now() >= *hangup_at_ + std::chrono::milliseconds(kHangupGraceMs)) {
      kill_and_reap();
    }
    return true;
  }

  // Frames from the program.
  void read_frames() {
    std::uint8_t buffer[kReadSize];
    for (;;) {
      ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n > 0) {
        from_host_.insert(from_host_.end(), buffer, buffer + n);
        if (!take_frames()) return;
        if (to_pty_.size() >= kMaxPendingInput) return;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // End of input: the program has released the session.
      stdin_open_ = false;
      hang_up();
      return;
    }
  }

  bool take_frames() {
    std::size_t at = 0;
    while (from_host_.size() - at >= kHeaderSize) {
      const std::uint8_t* header = from_host_.data() + at;
      std::uint32_t length = get_u32(header + 1);
      if (length > kMaxFramePayload) {
        std::fprintf(stderr, "tamblix-demo-host: frame of %u bytes refused\n", length);
        stdin_open_ = false;
        hang_up();
        from_host_.clear();
        return false;
      }
      if (from_host_.size() - at < kHeaderSize + length) break;
      const std::uint8_t* payload = header + kHeaderSize;
      switch (header[0]) {
        case kInput:
          if (shell_.master.valid() && !hangup_at_)
            to_pty_.insert(to_pty_.end(), payload, payload + length);
          break;
        case kResize:
          if (length == 4 && shell_.master.valid()) {
            struct winsize size {};
            size.ws_row = get_u16(payload);
            size.ws_col = get_u16(payload + 2);
            if (::ioctl(shell_.master.get(), TIOCSWINSZ, &size) != 0) diagnose("TIOCSWINSZ");
          }
          break;
        case kStop:
          hang_up();
          break;
        default:
          break;
      }
      at += kHeaderSize + length;
    }
    from_host_.erase(from_host_.begin(), from_host_.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
  }

  void write_pty() {
    while (!to_pty_.empty()) {
      ssize_t n = ::write(shell_.master.get(), to_pty_.data(), to_pty_.size());
      if (n > 0) {
        to_pty_.erase(to_pty_.begin(), to_pty_.begin() + n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // The terminal is gone; its input goes nowhere.
      to_pty_.clear();
      return;
    }
  }

  // Reads the terminal's output into one Output frame: the first read, then whatever follows
  // within the coalescing window, up to the frame limit.
  void read_pty() {
    Bytes payload;
    auto deadline = Clock::now() + kCoalesceWindow;
    std::size_t last = 0;
    while (payload.size() < kCoalesceLimit) {
      std::size_t old = payload.size();
      std::size_t want = std::min(kReadSize, kCoalesceLimit - old);
      payload.resize(old + want);
      ssize_t n = ::read(shell_.master.get(), payload.data() + old, want);
      payload.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
      if (n > 0) {
        last = static_cast<std::size_t>(n);
        // Output that never pauses still leaves within the window.
        if (Clock::now() >= deadline) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // A short read means the output has paused: send it now rather than wait.
        if (payload.empty() || last < kSmallRead) break;
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd more = {shell_.master.get(), POLLIN, 0};
        int wait_ms = static_cast<int>((left.count() + 999) / 1000);
        if (::poll(&more, 1, wait_ms) <= 0 || Clock::now() > deadline) break;
        continue;
      }
      // EIO: every holder of the terminal's other end has closed it.
      shell_.master.reset();
      break;
    }
    if (!payload.empty()) queue_frame(kOutput, payload.data(), payload.size());
  }

  void queue_frame(std::uint8_t kind, const std::uint8_t* data, std::size_t length) {
    to_host_.reserve(to_host_.size() + kHeaderSize + length);
    to_host_.push_back(kind);
    put_u32(to_host_, static_cast<std::uint32_t>(length));
    to_host_.insert(to_host_.end(), data, data + length);
  }

  bool write_host() {
    while (write_offset_ < to_host_.size()) {
      ssize_t n =
          ::write(STDOUT_FILENO, to_host_.data() + write_offset_, to_host_.size() - write_offset_);
      if (n > 0) {
        write_offset_ += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // The program is gone: nobody reads the terminal any more.
      to_host_.clear();
      write_offset_ = 0;
      hang_up();
      if (!status_) reap_after_hangup();
      return false;
    }
    if (write_offset_ == to_host_.size()) {
      to_host_.clear();
      write_offset_ = 0;
    } else if (write_offset_ > kMaxFramePayload) {
      to_host_.erase(to_host_.begin(),
                     to_host_.begin() + static_cast<std::ptrdiff_t>(write_offset_));
      write_offset_ = 0;
    }
    return true;
  }

  // Hang up the shell: SIGHUP to its process group and to the terminal's foreground job, and
  // close the terminal, as a terminal window does when it closes.
  void hang_up() {
    if (hangup_at_ || status_) return;
    hangup_at_ = Clock::now();
    to_pty_.clear();
    if (shell_.master.valid()) {
      pid_t foreground = ::tcgetpgrp(shell_.master.get());
      if (foreground > 0) ::kill(-foreground, SIGHUP);
    }
    ::kill(-shell_.pid, SIGHUP);
    ::kill(-shell_.pid, SIGCONT);
    shell_.master.reset();
  }

  void reap_after_hangup() {
    for (int waited = 0; waited < kHangupGraceMs && !status_; waited += 10) {
      reap(WNOHANG);
      if (!status_) ::usleep(10 * 1000);
    }
    if (!status_) kill_and_reap();
  }

  // The shell's process group, and the shell itself in case it has left the group.
  void kill_and_reap() {
    ::kill(-shell_.pid, SIGKILL);
    ::kill(shell_.pid, SIGKILL);
    reap(0);
  }

  void reap(int flags) {
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(shell_.pid, &status, flags);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return;
    status_ = got == shell_.pid ? exit_code_of(status) : 1;
    shell_.exited.reset();
    if (shell_.master.valid()) drain_pty();
    shell_.master.reset();
    Bytes code;
    put_u32(code, static_cast<std::uint32_t>(*status_));
    queue_frame(kExit, code.data(), code.size());
  }

  // What the shell wrote before it ended; bounded, since a background job may still write.
  void drain_pty() {
    for (std::size_t frames = 0; frames < 4 && shell_.master.valid(); ++frames) {
      std::size_t before = to_host_.size();
      read_pty();
      if (to_host_.size() == before) break;
    }
  }

  // Flush what is queued (blocking now: the session is over), then close standard output.
  void finish() {
    int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    if (flags >= 0) ::fcntl(STDOUT_FILENO, F_SETFL, flags & ~O_NONBLOCK);
    while (write_offset_ < to_host_.size()) {
      ssize_t n =
          ::write(STDOUT_FILENO, to_host_.data() + write_offset_, to_host_.size() - write_offset_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      write_offset_ += static_cast<std::size_t>(n);
    }
    ::close(STDOUT_FILENO);
  }

  Shell shell_;
  Bytes from_host_;  // frames from the program, not yet whole
  Bytes to_pty_;     // input not yet taken by the terminal
  Bytes to_host_;    // frames not yet written to the program
  std::size_t write_offset_ = 0;
  bool stdin_open_ = true;
  std::optional<Clock::time_point> hangup_at_;
  std::optional<int> status_;
};

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
  if (argc >= 3) {
    auto r = parse_size(argv[1]);
    auto c = parse_size(argv[2]);
    if (!r || !c) {
      std::fprintf(stderr, "usage: tamblix-demo-host [ROWS COLS]\n");
      return 2;
    }
    rows = *r;
    cols = *c;
  }
  ::signal(SIGPIPE, SIG_IGN);

  auto shell = spawn_shell(rows, cols);
  if (!shell) {
    std::uint8_t frame[] = {kExit, 0, 0, 0, 4, 0, 0, 0, 127};
    if (::write(STDOUT_FILENO, frame, sizeof frame) < 0) diagnose("write");
    return 1;
  }
  return Relay(std::move(*shell)).run();
}
