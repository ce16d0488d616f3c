// tamblix_test_host: a scripted host that speaks the frame protocol on its standard input and
// output, for session tests and as the window tests' host.
//
// Usage: tamblix_test_host [--script=SCRIPT | --script SCRIPT] [ARG...]
// Without --script the script is read from the environment variable TAMBLIX_TEST_HOST_SCRIPT.
// Further arguments (for example a launch script, rows and columns when it is started as the
// runtime's shell) are accepted, ignored, and shown by `print-args` and the log.
//
// A script is a list of steps separated by ';' or line breaks, run in order. A step is a word,
// then, after one space, its argument text. In TEXT these escapes are read:
//   \n \r \t \0 \\ \; \s (space) \xHH (any byte).
//
// Modes (for every frame read from then on):
//   echo              each Input payload comes back as one Output frame
//   echo-resize       each Resize comes back as the Output text "resize ROWS COLS\n"
//   ignore-stop       Stop frames are logged and ignored (otherwise the host exits with status 0
//                     as soon as it reads one)
//   log PATH          appends one line per frame read to PATH: "<type char> <length> <hex
//                     payload>" (no third word when empty), after a first line "args ARG..." with
//                     the further arguments
//   no-read           standard input is never read (only before the first other step)
// Output:
//   out TEXT          an Output frame carrying TEXT
//   err TEXT          TEXT as it is on standard error
//   exit-code N       an Exit frame with the signed 32-bit code N
//   frame K TEXT      a frame of type character K with TEXT as its payload
//   header K N        only a header: type K and the declared length N, no payload
//   raw TEXT          TEXT as it is on standard output
//   empty-write       a write of no bytes on standard output (Windows: a WriteFile of 0 bytes,
//                     which completes the reader's pending read with nothing)
//   flood N [SIZE]    N bytes of output as Output frames of SIZE bytes (default 4096, the last
//                     one shorter); the bytes cycle through 'a' to 'z'
//   lines N [SIZE]    N numbered lines as Output frames of SIZE bytes (default 1048576; lines
//                     run on across frames). Line I (from 1) is OSC 7777 with the text I
//                     (ESC ] 7777 ; I BEL, for a page to count), then I in 8 digits, a space,
//                     69 letters and CR LF
//   text N KIND [SIZE]
//                     N bytes of text as Output frames of SIZE bytes (default 1048576): KIND
//                     `ascii` is lines of 80 printable characters, `mixed` a long listing of
//                     directories in the manner of `ls -lR --color`
//   flood-until TEXT [SIZE]
//                     80-column text lines as Output frames of SIZE bytes (default 65536) until
//                     the Input read contains TEXT; marks `input-seen` when the reader finds it
//                     and `last-output` when the last frame has been written
//   print-args        an Output frame with the further arguments, one per line
//   print-env NAME    an Output frame "NAME=value\n", or "NAME unset\n"
//   print-cwd         an Output frame with the current directory and "\n"
// Timing (for benchmarks; times are the monotonic clock in nanoseconds):
//   marks PATH        appends the lines of `mark`, `ask-cursor` and `flood-until` to PATH
//   mark NAME         the line "NAME TIME"
//   ask-cursor N      N times: an Output frame ESC [ 6 n, then waits (60 s at most, then status
//                     3) for the cursor position report in the Input; the line "cpr NS" with
//                     each round trip
// Control:
//   sleep MS          pauses the script
//   wait-input TEXT   waits until the Input payloads read so far contain TEXT (60 s at most,
//                     then the host exits with status 3)
//   wait-eof          waits until standard input has ended (60 s at most, then status 3)
//   stop-reading      standard input is read no further after the read in progress
//   close-stdin, close-stdout, close-stderr
//   spawn PIDFILE [setsid] [keep-stdio]
//                     starts a grandchild that sleeps for 10 minutes and writes its process id
//                     to PIDFILE; `setsid` puts it in a new session, `keep-stdio` lets it keep
//                     the host's standard streams (otherwise they are the null device)
//   exit N            ends the process at once with status N
// When the script has run, the host waits for the end of its standard input, then exits with
// status 0. A failed write to standard output is ignored (the step goes on).

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

// ---- The few system calls, kept together. ----

void prepare_streams() {
#ifdef _WIN32
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
#else
  signal(SIGPIPE, SIG_IGN);  // a closed pipe is a failed write, not the end of the host
#endif
}

long read_fd(int fd, uint8_t* buf, size_t n) {
#ifdef _WIN32
  return _read(fd, buf, static_cast<unsigned>(n));
#else
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r < 0 && errno == EINTR) continue;
    return static_cast<long>(r);
  }
#endif
}

void write_nothing(int fd) {
#ifdef _WIN32
  DWORD n = 0;
  (void)WriteFile(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), "", 0, &n, nullptr);
#else
  (void)::write(fd, "", 0);
#endif
}

bool write_fd(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
#ifdef _WIN32
    int w = _write(fd, p, static_cast<unsigned>(n > (1u << 30) ? (1u << 30) : n));
#else
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
#endif
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Closes the stream's pipe end. On POSIX the descriptor is kept on the null device, so that a
// file opened later cannot take its number.
void close_fd(int fd) {
#ifdef _WIN32
  _close(fd);
#else
  int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    dup2(null_fd, fd);
    ::close(null_fd);
  } else {
    ::close(fd);
  }
#endif
}

std::string current_directory() {
  char buf[4096];
#ifdef _WIN32
  return _getcwd(buf, sizeof buf) ? buf : "";
#else
  return getcwd(buf, sizeof buf) ? buf : "";
#endif
}

// Returns the grandchild's process id, or -1.
long spawn_sleeper(bool new_session, bool keep_stdio) {
#ifdef _WIN32
  (void)new_session;  // no sessions on Windows; the job holds every descendant anyway
  // The host itself on a script that sleeps for 10 minutes.
  wchar_t self[32768];
  const DWORD n = GetModuleFileNameW(nullptr, self, 32768);
  if (n == 0 || n >= 32768) return -1;
  std::wstring line = L"\"" + std::wstring(self, n) + L"\" \"--script=sleep 600000\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (keep_stdio) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION pi{};
  // Without keep-stdio nothing is inherited, so the grandchild holds none of the host's pipes.
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, keep_stdio ? TRUE : FALSE,
                      CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    return -1;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<long>(pi.dwProcessId);
#else
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (new_session) setsid();
  if (!keep_stdio) {
    int null_fd = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(null_fd, fd);
  }
  for (int i = 0; i < 600; ++i) sleep(1);
  _exit(0);
#endif
}

[[noreturn]] void end_process(int status) {
  std::_Exit(status);
}

// ---- Frames and script text. ----

std::vector<uint8_t> encode_frame(uint8_t kind, std::string_view payload) {
  const auto n = static_cast<uint32_t>(payload.size());
  std::vector<uint8_t> f(5 + payload.size());
  f[0] = kind;
  f[1] = uint8_t(n >> 24);
  f[2] = uint8_t(n >> 16);
  f[3] = uint8_t(n >> 8);
  f[4] = uint8_t(n);
  std::copy(payload.begin(), payload.end(), f.begin() + 5);
  return f;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    switch (c) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case '0':
        out += '\0';
        break;
      case 's':
        out += ' ';
        break;
      case 'x':
        if (i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
          out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
          i += 2;
        } else {
          out += "\\x";
        }
        break;
      default:
        out += c;  // "\\", "\;" and anything else: the character itself
    }
  }
  return out;
}

struct Step {
  std::string word;
  std::string arg;  // raw, escapes not yet read
};

std::vector<Step> parse_script(std::string_view script) {
  std::vector<Step> steps;
  std::string current;
  auto flush = [&] {
    size_t b = current.find_first_not_of(" \t\r");
    if (b != std::string::npos) {
      std::string text = current.substr(b);
      size_t sp = text.find(' ');
      Step step{text.substr(0, sp), sp == std::string::npos ? "" : text.substr(sp + 1)};
      // Trailing blanks of a word-only step are not an argument.
      while (!step.word.empty() && (step.word.back() == '\r' || step.word.back() == '\t')) {
        step.word.pop_back();
      }
      steps.push_back(std::move(step));
    }
    current.clear();
  };
  for (size_t i = 0; i < script.size(); ++i) {
    char c = script[i];
    if (c == '\\' && i + 1 < script.size()) {
      current += c;
      current += script[++i];
    } else if (c == ';' || c == '\n') {
      flush();
    } else {
      current += c;
    }
  }
  flush();
  return steps;
}

std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t b = i;
    while (i < s.size() && s[i] != ' ') ++i;
    if (i > b) words.emplace_back(s.substr(b, i - b));
  }
  return words;
}

// ---- The host. ----

class Host {
 public:
  explicit Host(std::vector<std::string> args) : args_(std::move(args)) {}

  void run(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      if (!is_mode(step.word)) start_reader();
      run_step(step);
    }
    start_reader();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stdin_ended_; });
    lock.unlock();
    finish(0);
  }

 private:
  static bool is_mode(const std::string& w) {
    return w == "echo" || w == "echo-resize" || w == "ignore-stop" || w == "log" ||
           w == "no-read" || w == "marks";
  }

  [[noreturn]] void finish(int status) {
    std::lock_guard lock(log_mutex_);
    if (log_) std::fflush(log_);
    end_process(status);
  }

  [[noreturn]] void fail(const std::string& why) {
    std::string text = "tamblix_test_host: " + why + "\n";
    write_fd(2, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    finish(3);
  }

  void send(const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(stdout_mutex_);
    (void)write_fd(1, bytes.data(), bytes.size());
  }

  void send_output(std::string_view text) { send(encode_frame('O', text)); }

  void run_step(const Step& step) {
    const std::string& w = step.word;
    const std::vector<std::string> words = split_words(step.arg);
    auto number = [&](size_t i) -> long long {
      if (i >= words.size()) fail("step `" + w + "` needs a number");
      return std::strtoll(words[i].c_str(), nullptr, 10);
    };
    if (w == "echo") {
      echo_ = true;
    } else if (w == "echo-resize") {
      echo_resize_ = true;
    } else if (w == "ignore-stop") {
      ignore_stop_ = true;
    } else if (w == "no-read") {
      no_read_ = true;
    } else if (w == "log") {
      open_log(unescape(step.arg));
    } else if (w == "out") {
      send_output(unescape(step.arg));
    } else if (w == "err") {
      std::string text = unescape(step.arg);
      (void)write_fd(2, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    } else if (w == "exit-code") {
      const auto code = static_cast<uint32_t>(static_cast<int32_t>(number(0)));
      const char payload[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
      send(encode_frame('E', std::string_view(payload, 4)));
    } else if (w == "frame") {
      if (step.arg.empty()) fail("step `frame` needs a type");
      send(encode_frame(static_cast<uint8_t>(step.arg[0]),
                        step.arg.size() > 2 ? unescape(step.arg.substr(2)) : ""));
    } else if (w == "header") {
      if (words.empty()) fail("step `header` needs a type");
      const auto n = static_cast<uint32_t>(number(1));
      send({uint8_t(words[0][0]), uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    } else if (w == "raw") {
      std::string text = unescape(step.arg);
      send(std::vector<uint8_t>(text.begin(), text.end()));
    } else if (w == "empty-write") {
      std::lock_guard lock(stdout_mutex_);
      write_nothing(1);
    } else if (w == "flood") {
      flood(static_cast<size_t>(number(0)), words.size() > 1 ? size_t(number(1)) : 4096);
    } else if (w == "lines") {
      uint64_t line = 0;
      const auto count = static_cast<uint64_t>(number(0));
      uint64_t bytes = 0;
      std::string probe;
      // The byte count of the whole text, so that stream() stops at its end.
      for (uint64_t i = 1; i <= count; ++i) bytes += numbered_line(i, probe.erase());
      stream(bytes, words.size() > 1 ? size_t(number(1)) : kMaxFrame,
             [&](std::string& out) { numbered_line(++line, out); });
    } else if (w == "text") {
      if (words.size() < 2 || (words[1] != "ascii" && words[1] != "mixed")) {
        fail("step `text` needs a size and `ascii` or `mixed`");
      }
      TextSource source(words[1] == "mixed");
      stream(static_cast<uint64_t>(number(0)), words.size() > 2 ? size_t(number(2)) : kMaxFrame,
             [&](std::string& out) { source.next(out); });
    } else if (w == "flood-until") {
      flood_until(unescape(words.empty() ? "" : words[0]),
                  words.size() > 1 ? size_t(number(1)) : 65536);
    } else if (w == "marks") {
      std::lock_guard lock(log_mutex_);
      marks_ = std::fopen(unescape(step.arg).c_str(), "a");
    } else if (w == "mark") {
      mark(step.arg, now_ns());
    } else if (w == "ask-cursor") {
      ask_cursor(number(0));
    } else if (w == "print-args") {
      std::string text;
      for (const std::string& a : args_) text += a + "\n";
      send_output(text);
    } else if (w == "print-env") {
      const std::string name = unescape(step.arg);
      const char* value = std::getenv(name.c_str());
      send_output(value ? name + "=" + value + "\n" : name + " unset\n");
    } else if (w == "print-cwd") {
      send_output(current_directory() + "\n");
    } else if (w == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(number(0)));
    } else if (w == "wait-input") {
      const std::string needle = unescape(step.arg);
      wait_for([&] { return input_.find(needle) != std::string::npos; }, "wait-input " + step.arg);
    } else if (w == "wait-eof") {
      wait_for([&] { return stdin_ended_; }, "wait-eof");
    } else if (w == "stop-reading") {
      stop_reading_ = true;
    } else if (w == "close-stdin") {
      close_fd(0);
    } else if (w == "close-stdout") {
      std::lock_guard lock(stdout_mutex_);
      close_fd(1);
    } else if (w == "close-stderr") {
      close_fd(2);
    } else if (w == "spawn") {
      if (words.empty()) fail("step `spawn` needs a file");
      bool new_session = false, keep_stdio = false;
      for (size_t i = 1; i < words.size(); ++i) {
        new_session |= words[i] == "setsid";
        keep_stdio |= words[i] == "keep-stdio";
      }
      const long pid = spawn_sleeper(new_session, keep_stdio);
      if (pid < 0) fail("spawn failed");
      if (FILE* f = std::fopen(words[0].c_str(), "wb")) {
        std::fprintf(f, "%ld\n", pid);
        std::fclose(f);
      }
    } else if (w == "exit") {
      finish(static_cast<int>(number(0)));
    } else {
      fail("unknown step `" + w + "`");
    }
  }

  template <class Pred>
  void wait_for(Pred done, const std::string& what) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(60), done)) {
      lock.unlock();
      fail(what + " timed out");
    }
  }

  void flood(size_t total, size_t size) {
    if (size == 0) size = 1;
    std::vector<uint8_t> frame(5 + size);
    for (size_t i = 0; i < size; ++i) frame[5 + i] = static_cast<uint8_t>('a' + i % 26);
    size_t sent = 0;
    while (sent < total) {
      const size_t n = std::min(size, total - sent);
      frame[0] = 'O';
      frame[1] = uint8_t(n >> 24);
      frame[2] = uint8_t(n >> 16);
      frame[3] = uint8_t(n >> 8);
      frame[4] = uint8_t(n);
      std::lock_guard lock(stdout_mutex_);
      (void)write_fd(1, frame.data(), 5 + n);
      sent += n;
      // Keep the cycle going across frames.
      if (n == size && size % 26 != 0) {
        for (size_t i = 0; i < size; ++i) frame[5 + i] = uint8_t('a' + (sent + i) % 26);
      }
    }
  }

  static constexpr size_t kMaxFrame = 1 << 20;

  static int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  // Appends line I of the `lines` text; returns its length.
  static size_t numbered_line(uint64_t i, std::string& out) {
    char text[64];
    const int n =
        std::snprintf(text, sizeof text, "\x1b]7777;%llu\x07%08llu ",
                      static_cast<unsigned long long>(i), static_cast<unsigned long long>(i));
    const size_t before = out.size();
    out.append(text, static_cast<size_t>(n));
    for (int c = 0; c < 69; ++c) out += static_cast<char>('a' + (i + c) % 26);
    out += "\r\n";
    return out.size() - before;
  }

  // Lines of text for `text` and `flood-until`, the same on every run.
  class TextSource {
   public:
    explicit TextSource(bool mixed) : mixed_(mixed) {}

    void next(std::string& out) {
      if (!mixed_) {
        for (int c = 0; c < 80; ++c) out += static_cast<char>(' ' + 1 + (row_ + c) % 94);
        out += "\r\n";
        ++row_;
        return;
      }
      // A directory header, its total, then its entries, as `ls -lR --color` prints them.
      if (left_ == 0) {
        char head[96];
        std::snprintf(head, sizeof head, "%s./src/module%u/part%u:\r\ntotal %u\r\n",
                      row_ == 0 ? "" : "\r\n", random() % 400, random() % 30, random() % 900);
        out += head;
        left_ = 4 + random() % 40;
      }
      static const char* const kNames[] = {"parser", "render", "buffer", "session", "frame",
                                           "codec",  "window", "event",  "queue",   "state"};
      static const char* const kExt[] = {".cc", ".h", ".txt", ".json", ".md", ".sh"};
      static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
      const unsigned kind = random() % 10;
      const char* name = kNames[random() % 10];
      char line[192];
      if (kind == 0) {
        std::snprintf(line, sizeof line,
                      "drwxr-xr-x  2 builder staff     4096 %s %2u %02u:%02u "
                      "\x1b[01;34m%s_%u\x1b[0m\r\n",
                      kMonths[random() % 12], 1 + random() % 28, random() % 24, random() % 60, name,
                      random() % 100);
      } else if (kind == 1) {
        std::snprintf(line, sizeof line,
                      "-rwxr-xr-x  1 builder staff %8u %s %2u %02u:%02u "
                      "\x1b[01;32m%s_%u.sh\x1b[0m\r\n",
                      random() % 100000, kMonths[random() % 12], 1 + random() % 28, random() % 24,
                      random() % 60, name, random() % 100);
      } else {
        std::snprintf(line, sizeof line,
                      "-rw-r--r--  1 builder staff %8u %s %2u %02u:%02u %s_%u%s\r\n",
                      random() % 1000000, kMonths[random() % 12], 1 + random() % 28, random() % 24,
                      random() % 60, name, random() % 1000, kExt[random() % 6]);
      }
      out += line;
      --left_;
      ++row_;
    }

   private:
    unsigned random() {
      state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
      return static_cast<unsigned>(state_ >> 33);
    }
    bool mixed_;
    uint64_t state_ = 42;
    uint64_t row_ = 0;
    unsigned left_ = 0;
  };

  // Exactly `total` bytes of generated text as Output frames of `size` bytes; `more` appends the
  // next piece.
  template <class More>
  void stream(uint64_t total, size_t size, More more) {
    size = std::clamp<size_t>(size, 1, kMaxFrame);
    std::string text;
    std::vector<uint8_t> frame;
    uint64_t sent = 0;
    while (sent < total) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(size, total - sent));
      while (text.size() < n) more(text);
      const std::vector<uint8_t> f = encode_frame('O', std::string_view(text).substr(0, n));
      send(f);
      text.erase(0, n);
      sent += n;
    }
  }

  void flood_until(const std::string& needle, size_t size) {
    {
      std::lock_guard lock(mutex_);
      until_ = needle;
      until_seen_ = input_.find(needle) != std::string::npos;
    }
    TextSource source(false);
    std::string text;
    size = std::clamp<size_t>(size, 1, kMaxFrame);
    int64_t last = now_ns();
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (until_seen_) break;
      }
      while (text.size() < size) source.next(text);
      send(encode_frame('O', std::string_view(text).substr(0, size)));
      last = now_ns();
      text.erase(0, size);
    }
    mark("last-output", last);
  }

  // The end of a cursor position report (ESC [ row ; col R) at or after `from`, or npos.
  static size_t find_cursor_report(const std::string& in, size_t from) {
    for (size_t at = in.find("\x1b[", from); at != std::string::npos;
         at = in.find("\x1b[", at + 1)) {
      size_t i = at + 2;
      auto digits = [&] {
        const size_t start = i;
        while (i < in.size() && in[i] >= '0' && in[i] <= '9') ++i;
        return i > start;
      };
      if (digits() && i < in.size() && in[i] == ';' && (++i, digits()) && i < in.size() &&
          in[i] == 'R') {
        return i + 1;
      }
    }
    return std::string::npos;
  }

  void ask_cursor(long long times) {
    size_t from = 0;
    {
      std::lock_guard lock(mutex_);
      from = input_.size();
    }
    for (long long k = 0; k < times; ++k) {
      const int64_t start = now_ns();
      send_output("\x1b[6n");
      size_t end = std::string::npos;
      wait_for([&] { return (end = find_cursor_report(input_, from)) != std::string::npos; },
               "ask-cursor");
      const int64_t round_trip = now_ns() - start;
      from = end;
      mark("cpr", round_trip);
    }
  }

  void mark(const std::string& name, int64_t value) {
    std::lock_guard lock(log_mutex_);
    if (!marks_) return;
    std::fprintf(marks_, "%s %lld\n", name.c_str(), static_cast<long long>(value));
    std::fflush(marks_);
  }

  void open_log(const std::string& path) {
    std::lock_guard lock(log_mutex_);
    log_ = std::fopen(path.c_str(), "ab");
    if (!log_) return;
    std::fputs("args", log_);
    for (const std::string& a : args_) std::fprintf(log_, " %s", a.c_str());
    std::fputs("\n", log_);
    std::fflush(log_);
  }

  void log_frame(uint8_t kind, const std::vector<uint8_t>& payload) {
    std::lock_guard lock(log_mutex_);
    if (!log_) return;
    std::fprintf(log_, "%c %zu%s", char(kind), payload.size(), payload.empty() ? "" : " ");
    for (uint8_t b : payload) std::fprintf(log_, "%02x", b);
    std::fputs("\n", log_);
    std::fflush(log_);
  }

  void start_reader() {
    if (reader_started_ || no_read_) return;
    reader_started_ = true;
    std::thread([this] { read_frames(); }).detach();
  }

  void read_frames() {
    std::vector<uint8_t> buf(65536);
    std::vector<uint8_t> pending;
    for (;;) {
      const long n = read_fd(0, buf.data(), buf.size());
      if (n <= 0) break;
      pending.insert(pending.end(), buf.begin(), buf.begin() + n);
      size_t at = 0;
      while (pending.size() - at >= 5) {
        const uint8_t* h = pending.data() + at;
        const size_t len = (size_t{h[1]} << 24) | (size_t{h[2]} << 16) | (size_t{h[3]} << 8) | h[4];
        if (pending.size() - at < 5 + len) break;
        handle_frame(h[0], std::vector<uint8_t>(h + 5, h + 5 + len));
        at += 5 + len;
      }
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
      if (stop_reading_) return;  // stdin stays open, unread
    }
    std::lock_guard lock(mutex_);
    stdin_ended_ = true;
    changed_.notify_all();
  }

  void handle_frame(uint8_t kind, std::vector<uint8_t> payload) {
    log_frame(kind, payload);
    if (kind == 'I') {
      {
        std::lock_guard lock(mutex_);
        input_.append(payload.begin(), payload.end());
        if (!until_.empty() && !until_seen_ && input_.find(until_) != std::string::npos) {
          until_seen_ = true;
          mark("input-seen", now_ns());
        }
        changed_.notify_all();
      }
      if (echo_) send(encode_frame('O', std::string(payload.begin(), payload.end())));
    } else if (kind == 'R' && echo_resize_ && payload.size() == 4) {
      send_output("resize " + std::to_string((payload[0] << 8) | payload[1]) + " " +
                  std::to_string((payload[2] << 8) | payload[3]) + "\n");
    } else if (kind == 'X' && !ignore_stop_) {
      finish(0);
    }
  }

  std::vector<std::string> args_;
  std::atomic<bool> echo_{false}, echo_resize_{false}, ignore_stop_{false}, stop_reading_{false};
  bool no_read_ = false;
  bool reader_started_ = false;

  std::mutex stdout_mutex_;
  std::mutex log_mutex_;
  FILE* log_ = nullptr;
  FILE* marks_ = nullptr;

  std::mutex mutex_;  // guards input_, stdin_ended_ and the flood-until state
  std::condition_variable changed_;
  std::string input_;
  std::string until_;
  bool until_seen_ = false;
  bool stdin_ended_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  prepare_streams();
  std::string script;
  bool have_script = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (!have_script && a.substr(0, 9) == "--script=") {
      script = a.substr(9);
      have_script = true;
    } else if (!have_script && a == "--script" && i + 1 < argc) {
      script = argv[++i];
      have_script = true;
    } else {
      args.emplace_back(a);
    }
  }
  if (!have_script) {
    if (const char* env = std::getenv("TAMBLIX_TEST_HOST_SCRIPT")) script = env;
  }
  Host host(std::move(args));
  host.run(parse_script(script));
}
