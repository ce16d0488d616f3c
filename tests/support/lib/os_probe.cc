/*
 * Test helpers for launching the support child program and checking its results. child_options
 * builds launch options for that child with a copy of the current environment, and
 * parse_print_report decodes the hex-encoded argument and environment lines the child prints.
 * wait_until and parse_pids serve as polling and parsing aids. On Linux, /proc supplies this
 * process's children and a process's session, and poll-bounded reads give up at a deadline instead
 * of blocking.
 */
#include "support/lib/os_probe.h"

#include <sstream>
#include <thread>

#include "os/environment.h"
#include "os/windows_rules.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace test_support {

std::string child_path() {
#ifdef _WIN32
  // Made full (with its drive) as a program is given its path.
  const std::u16string built = os::wtf8_to_utf16(TAMBLIX_SUPPORT_BIN_DIR "/tamblix_test_child.exe");
  const std::wstring relative(built.begin(), built.end());
  std::wstring full(32768, L'\0');
  const DWORD n =
      ::GetFullPathNameW(relative.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  // Trims the buffer to the length GetFullPathNameW wrote; a return of 0 leaves an empty path.
  full.resize(n);
  return os::utf16_to_wtf8(std::u16string(full.begin(), full.end()));
#else
  return TAMBLIX_SUPPORT_BIN_DIR "/tamblix_test_child";
#endif
}

os::ProcessOptions child_options(const std::vector<std::string>& args) {
  os::ProcessOptions options;
  options.program = child_path();
  // The program path is repeated as the first argument, followed by the caller's arguments.
  options.args = {options.program};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.environment = os::environment_snapshot();
  return options;
}

PrintReport parse_print_report(const std::string& text) {
  // Each code unit is 4 hex digits: UTF-16 on Windows, a byte on Linux.
  const auto units = [](const std::string& hex) {
    std::u16string out;
    // Only whole groups of 4 digits are read, so a trailing shorter group is dropped; for example
    // "00410042" gives the units 'A' and 'B'.
    for (size_t i = 0; i + 4 <= hex.size(); i += 4) {
      out += static_cast<char16_t>(std::stoul(hex.substr(i, 4), nullptr, 16));
    }
#ifdef _WIN32
    return os::utf16_to_wtf8(out);
#else
    return std::string(out.begin(), out.end());
#endif
  };
  PrintReport report;
  // A final line without '\n' is still read; lines starting with anything but "A " or "E " are
  // skipped.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.starts_with("A ")) report.args.push_back(units(line.substr(2)));
    if (line.starts_with("E ")) report.env.push_back(units(line.substr(2)));
    start = end + 1;
  }
  return report;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    // Checks once more after the deadline, so a condition that became true during the last 10 ms
    // sleep still counts.
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<long> parse_pids(const std::string& text) {
  std::vector<long> pids;
  // Reads whitespace-separated numbers and stops at the first word that is not one.
  std::istringstream in(text);
  long pid;
  while (in >> pid) pids.push_back(pid);
  return pids;
}

}  // namespace test_support

// The rest is Linux's; the bounded reads for Windows are in win32_probe.cc.
#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "support/lib/test_host.h"

namespace test_support {

std::vector<long> own_children() {
  std::vector<long> pids;
  std::error_code ec;
  // Each thread of this process has its own children file. The error_code makes an unreadable
  // directory give an empty list instead of throwing.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "children");
    long pid;
    while (in >> pid) pids.push_back(pid);
  }
  return pids;
}

long session_of(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  // Searches from the right because the command name in parentheses may itself contain ')' or
  // spaces; close + 2 skips ") ".
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  // After the name: state, ppid, pgrp, session.
  std::istringstream rest(line.substr(close + 2));
  std::string state;
  long ppid = 0, pgrp = 0, session = -1;
  rest >> state >> ppid >> pgrp >> session;
  return session;
}

namespace {

// Reads what is there within the time left; 0 at the end, -1 when the time ran out.
ssize_t read_within(int fd, char* buf, size_t size,
                    std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A poll timeout (0) or error counts as time run out.
    if (ready <= 0) return -1;
    const ssize_t n = ::read(fd, buf, size);
    if (n < 0 && errno == EINTR) continue;
    // A read error other than EINTR is reported as the end of the stream.
    return n < 0 ? 0 : n;
  }
}

}  // namespace

std::optional<std::string> read_to_end(const os::FileHandle& h, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = read_within(h.get(), buf, sizeof buf, deadline);
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

std::optional<std::string> read_line(const os::FileHandle& h, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out;
  char c;
  for (;;) {
    const ssize_t n = read_within(h.get(), &c, 1, deadline);
    // An end or timeout before '\n' discards the partial line. Reading one byte at a time leaves
    // everything after the newline unread for the next call.
    if (n <= 0) return std::nullopt;
    if (c == '\n') return out;
    out += c;
  }
}

void kill_all(const std::vector<long>& pids) {
  for (long pid : pids) {
    // pid > 1 excludes 0 and 1, since kill on 0 would signal this process's whole group and 1 is
    // init.
    if (pid > 1 && test_support::process_alive(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
}

}  // namespace test_support

#endif  // _WIN32
