// tamblix_test_child: the child process of the tests that start real processes.
//
//   tamblix_test_child print          the argument vector and the environment as it sees them,
//                                     one "A <hex>" / "E <hex>" line each, every code unit as 4
//                                     hex digits so that nothing is lost in between (Windows:
//                                     CommandLineToArgvW of its own command line and the UTF-16
//                                     environment block; Linux: argv and environ, byte by byte)
//   tamblix_test_child wait-stdin     reads standard input until its end, then exits 0
//   tamblix_test_child close-stdin    closes its standard input, prints "closed", then sleeps
//   tamblix_test_child sleep          prints "up", then sleeps (60 s at most) and exits 0
//   tamblix_test_child exit N         exits with status N
//   tamblix_test_child own-job [--no-job] [--after-input]
//                                     acts as the program: starts a host in a kill-on-close job
//                                     (none with --no-job), prints what the host started, then
//                                     sleeps. Windows: the host is this program "spawn"; prints
//                                     "HOST <pid>" and the host's "GRANDCHILD <pid>" line.
//                                     Linux: the host is the process tree script of os_probe.h;
//                                     prints the tree's pids on one line. With --after-input
//                                     (Linux) it prints "ready", then starts the host only once
//                                     a byte came on standard input, so a test can first remove
//                                     its file, or time the start.
//
// Windows only:
//   tamblix_test_child spawn          after a line on standard input, starts a grandchild
//                                     "sleep" and prints "GRANDCHILD <pid>", then sleeps
//   tamblix_test_child in-job         prints "IN JOB 1" when it is in a job at its start, else
//                                     "IN JOB 0", then sleeps
//   tamblix_test_child find NAME      prints find_program(NAME) or "none"
//   tamblix_test_child open-url URL   prints "ok" or the error of open_url(URL)
//   tamblix_test_child default-icon   prints the default window icon's size, or the warning
//                                     (this program carries no icon resource)
// Started under the name rundll32.exe it is the web-link handler stub: it appends its command
// line and the types of its three standard streams to the file named by TAMBLIX_STUB_LOG.
// Started under the name bash.exe it is a host that sends its "print" report as one Output
// frame, then an Exit frame with code 0. Started under the name tamblix.exe it is the program:
// it calls term_start (24 rows, 80 columns) and prints each page event as one line
// "<event> <payload>" until "term:exit", or "ERROR <text>" when the start fails; its own
// arguments are the program's, so the first one is the start directory.

#ifdef _WIN32
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/win32/default_window_icon.h"
#include "bridge/frame.h"
#include "bridge/open_url.h"
#include "bridge/term_start.h"
#include "bridge/term_state.h"
#include "os/environment.h"
#include "os/job.h"
#include "os/launcher.h"
#include "os/pipe.h"
#include "os/process.h"
#include "os/windows_rules.h"
#include "shell/app_handle.h"

namespace {

std::string narrow(std::wstring_view s) {
  return os::utf16_to_wtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

std::wstring wide(std::string_view s) {
  const std::u16string u = os::wtf8_to_utf16(s);
  return std::wstring(u.begin(), u.end());
}

// Each code unit as 4 hex digits.
std::string hex(std::wstring_view s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (wchar_t c : s) {
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(c >> shift) & 15];
  }
  return out;
}

void write_out(std::string_view text) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  while (!text.empty()) {
    DWORD n = 0;
    if (!::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) || n == 0) {
      return;
    }
    text.remove_prefix(n);
  }
}

std::vector<std::wstring> own_wide_argv() {
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::wstring> args;
  for (int i = 0; argv != nullptr && i < count; ++i) args.emplace_back(argv[i]);
  if (argv != nullptr) ::LocalFree(argv);
  return args;
}

std::vector<std::string> own_argv() {
  std::vector<std::string> args;
  for (const std::wstring& arg : own_wide_argv()) args.push_back(narrow(arg));
  return args;
}

std::string report() {
  std::string text;
  for (const std::wstring& arg : own_wide_argv()) text += "A " + hex(arg) + "\n";
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = block; block != nullptr && *entry != L'\0';) {
    const std::wstring_view var(entry);
    text += "E " + hex(var) + "\n";
    entry += var.size() + 1;
  }
  if (block != nullptr) ::FreeEnvironmentStringsW(block);
  return text;
}

std::string own_path() {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD n = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
  return narrow(std::wstring_view(buffer, n));
}

std::string file_name(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return name;
}

// Reads one line of standard input (60 s at most: the reading thread is simply left behind).
bool read_stdin_line() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  char c = 0;
  DWORD n = 0;
  while (::ReadFile(in, &c, 1, &n, nullptr) && n == 1) {
    if (c == '\n') return true;
  }
  return false;
}

int sleep_bounded() {
  ::Sleep(60000);
  return 0;
}

// A plain child start, as an application's host would make one: inherits nothing.
DWORD start_sleeper() {
  std::wstring line = L"\"" + wide(own_path()) + L"\" sleep";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi)) {
    return 0;
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

int run_own_job() {
  os::ProcessOptions options;
  options.program = own_path();
  options.args = {options.program, "spawn"};
  options.environment = os::environment_snapshot();
  os::Result<os::HostProcess> host = os::start_host_process(options);
  if (!host) {
    write_out("ERROR " + host.error() + "\n");
    return 2;
  }
  os::Result<os::Job> job = os::create_child_job(host->process);
  if (!job) {
    write_out("ERROR " + job.error() + "\n");
    return 2;
  }
  write_out("HOST " + std::to_string(host->process.id()) + "\n");
  const uint8_t go[] = {'\n'};
  if (!os::write_all(host->stdin_pipe, go)) return 2;
  // Passes the host's "GRANDCHILD <pid>" line on.
  std::string line;
  uint8_t c = 0;
  while (line.empty() || line.back() != '\n') {
    os::Result<size_t> n = os::read_some(host->stdout_pipe, std::span<uint8_t>(&c, 1));
    if (!n || *n == 0) return 2;
    line += static_cast<char>(c);
  }
  write_out(line);
  return sleep_bounded();
}

// Prints the page events, one line each, and tells when "term:exit" came.
class PrintedEvents : public shell::EventSink {
 public:
  os::Result<void> emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    write_out(std::string(event) + " " + payload_json + "\n");
    if (event == "term:exit") {
      exited_ = true;
      changed_.notify_all();
    }
    return {};
  }

  void wait_for_exit() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return exited_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool exited_ = false;
};

int run_program() {
  auto events = std::make_shared<PrintedEvents>();
  auto store = std::make_shared<shell::StateStore>();
  store->manage(std::make_unique<bridge::TermState>());
  shell::AppHandle app(events, store);
  const bridge::CommandResult started =
      bridge::term_start(app, app.state<bridge::TermState>(), 24, 80);
  if (!started) {
    write_out("ERROR " + started.error() + "\n");
    return 2;
  }
  events->wait_for_exit();
  return 0;
}

int run(const std::vector<std::string>& args) {
  const std::string name = file_name(own_path());
  if (name == "rundll32.exe") {
    const std::optional<std::string> log = os::get_env("TAMBLIX_STUB_LOG");
    if (!log) return 2;
    HANDLE f = ::CreateFileW(wide(*log).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                             OPEN_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 2;
    std::string line = narrow(::GetCommandLineW()) + " | streams";
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
      line += " " + std::to_string(::GetFileType(::GetStdHandle(which)));
    }
    line += "\n";
    DWORD n = 0;
    ::WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
    ::CloseHandle(f);
    return 0;
  }
  if (name == "tamblix.exe") return run_program();
  if (name == "bash.exe") {
    const std::string text = report();
    std::vector<uint8_t> frames =
        bridge::make_frame(bridge::FrameKind::Output,
                           std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    const uint8_t code[] = {0, 0, 0, 0};
    const std::vector<uint8_t> exit_frame = bridge::make_frame(bridge::FrameKind::Exit, code);
    frames.insert(frames.end(), exit_frame.begin(), exit_frame.end());
    write_out(std::string_view(reinterpret_cast<const char*>(frames.data()), frames.size()));
    return 0;
  }

  const std::string mode = args.size() > 1 ? args[1] : "";
  if (mode == "print") {
    write_out(report());
    return 0;
  }
  if (mode == "wait-stdin") {
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    char buffer[256];
    DWORD n = 0;
    while (::ReadFile(in, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    }
    return 0;
  }
  if (mode == "sleep") {
    write_out("up\n");
    return sleep_bounded();
  }
  if (mode == "close-stdin") {
    ::CloseHandle(::GetStdHandle(STD_INPUT_HANDLE));
    write_out("closed\n");
    return sleep_bounded();
  }
  if (mode == "spawn") {
    if (!read_stdin_line()) return 2;
    const DWORD pid = start_sleeper();
    if (pid == 0) return 2;
    write_out("GRANDCHILD " + std::to_string(pid) + "\n");
    return sleep_bounded();
  }
  if (mode == "in-job") {
    BOOL in_job = FALSE;
    if (!::IsProcessInJob(::GetCurrentProcess(), nullptr, &in_job)) return 2;
    write_out(in_job ? "IN JOB 1\n" : "IN JOB 0\n");
    return sleep_bounded();
  }
  if (mode == "own-job") return run_own_job();
  if (mode == "find" && args.size() > 2) {
    const std::optional<std::string> found = os::find_program(args[2]);
    write_out((found ? *found : std::string("none")) + "\n");
    return 0;
  }
  if (mode == "open-url" && args.size() > 2) {
    const bridge::CommandResult result = bridge::open_url(args[2]);
    write_out((result ? std::string("ok") : result.error()) + "\n");
    return 0;
  }
  if (mode == "default-icon") {
    std::string warning = "no warning";
    const std::optional<shell::Image> icon =
        app::load_default_window_icon([&](const std::string& w) { warning = w; });
    write_out(icon ? std::to_string(icon->width) + "x" + std::to_string(icon->height) : warning);
    write_out("\n");
    return 0;
  }
  if (mode == "exit" && args.size() > 2) return std::stoi(args[2]);
  return 2;
}

}  // namespace

int wmain() {
  return run(own_argv());
}

#else  // Linux

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "os/job.h"
#include "os/pipe.h"
#include "os/process.h"
#include "support/lib/os_probe.h"

namespace {

void write_out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Each byte as 4 hex digits, as Windows' code units are.
std::string hex(std::string_view s) {
  std::string out;
  char digits[5];
  for (unsigned char c : s) {
    std::snprintf(digits, sizeof digits, "%04x", c);
    out += digits;
  }
  return out;
}

int sleep_bounded() {
  std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}

int run_own_job(bool with_job, bool after_input) {
  if (after_input) {
    write_out("ready\n");
    char go = 0;
    if (std::fread(&go, 1, 1, stdin) != 1) return 1;
  }
  os::Result<os::HostProcess> host =
      os::start_host_process({"/bin/sh",
                              {"/bin/sh", "-c", test_support::kProcessTreeScript},
                              {{"PATH", "/usr/bin:/bin"}}});
  if (!host) {
    std::fprintf(stderr, "start: %s\n", host.error().c_str());
    return 1;
  }
  std::optional<os::Job> job;
  if (with_job) {
    os::Result<os::Job> made = os::create_child_job(host->process);
    if (!made) {
      std::fprintf(stderr, "job: %s\n", made.error().c_str());
      return 1;
    }
    job = std::move(made).value();
  }
  std::string pids;
  for (int i = 0; i < test_support::kProcessTreeSize; ++i) {
    // A plain blocking read is enough: the test bounds its own wait for this line.
    std::string line;
    uint8_t c = 0;
    for (;;) {
      os::Result<size_t> n = os::read_some(host->stdout_pipe, std::span(&c, 1));
      if (!n || *n == 0 || c == '\n') break;
      line += static_cast<char>(c);
    }
    pids += (i ? " " : "") + line;
  }
  write_out(pids + "\n");
  std::this_thread::sleep_for(std::chrono::seconds(300));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "print") {
    std::string text;
    for (int i = 0; i < argc; ++i) text += "A " + hex(argv[i]) + "\n";
    for (char** entry = environ; *entry != nullptr; ++entry) text += "E " + hex(*entry) + "\n";
    write_out(text);
    return 0;
  }
  if (mode == "wait-stdin") {
    char buffer[256];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
    return 0;
  }
  if (mode == "sleep") {
    write_out("up\n");
    return sleep_bounded();
  }
  if (mode == "close-stdin") {
    ::close(0);
    write_out("closed\n");
    return sleep_bounded();
  }
  if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
  if (mode == "own-job") {
    bool with_job = true;
    bool after_input = false;
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--no-job") == 0) with_job = false;
      if (std::strcmp(argv[i], "--after-input") == 0) after_input = true;
    }
    return run_own_job(with_job, after_input);
  }
  return 2;
}

#endif  // _WIN32
