/*
 * Builds the options that start the scripted test host and polls files and processes so tests can
 * watch it. The host gets the test's environment snapshot and its script as a --script argument
 * ahead of any extra arguments. Waits re-read every 10 ms until a count or condition is met or a
 * steady-clock deadline passes. Liveness comes from OpenProcess and a zero-timeout wait on
 * Windows, and from the state letter in /proc/PID/stat elsewhere.
 */
#include "support/lib/test_host.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "os/environment.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace test_support {

os::ProcessOptions test_host_options(const std::string& script,
                                     const std::vector<std::string>& extra_args) {
  os::ProcessOptions options;
  options.program = TAMBLIX_TEST_HOST_PATH;
  // The program path doubles as argument zero, ahead of the script.
  options.args = {options.program, "--script=" + script};
  options.args.insert(options.args.end(), extra_args.begin(), extra_args.end());
  options.environment = os::environment_snapshot();
  return options;
}

os::Result<os::HostProcess> start_test_host(const std::string& script,
                                            const std::vector<std::string>& extra_args) {
  return os::start_host_process(test_host_options(script, extra_args));
}

std::string temp_file_path(const std::string& stem) {
  // Shared atomic counter, so calls from several threads still get distinct names; the pid keeps
  // test processes apart. For stem "log" in pid 1234: tamblix-log-1234-0, then tamblix-log-1234-1.
  static std::atomic<unsigned> counter{0};
  const auto dir = std::filesystem::temp_directory_path();
#ifdef _WIN32
  const long pid = static_cast<long>(GetCurrentProcessId());
#else
  const long pid = ::getpid();
#endif
  // Forward slashes: the path goes into host scripts, where a backslash starts an escape.
  return (dir / ("tamblix-" + stem + "-" + std::to_string(pid) + "-" +
                 std::to_string(counter.fetch_add(1))))
      .generic_string();
}

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  // Binary mode and getline split on '\n' only, so a CRLF line keeps its '\r'; a file that cannot
  // be opened yields no lines.
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> wait_for_lines(const std::string& path, size_t count,
                                        std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::vector<std::string> lines = read_lines(path);
    // The file is read at least once even with a zero timeout, and on timeout the short list is
    // returned as it is.
    if (lines.size() >= count || std::chrono::steady_clock::now() >= deadline) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool process_alive(long pid) {
#ifdef _WIN32
  // A missing pid and a pid without access both come back null and count as not alive.
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  // A zero wait that times out means the process object is not signalled, so it is still running.
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
#else
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content;
  if (!std::getline(stat, content)) return false;
  // "pid (comm) S ...": the state follows the last ')'.
  const size_t close = content.rfind(')');
  // There must be a character at close+2 to read the state from.
  if (close == std::string::npos || close + 2 >= content.size()) return false;
  const char state = content[close + 2];
  return state != 'Z' && state != 'X';
#endif
}

bool wait_process_gone(long pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Checked before the deadline, so a process already gone returns true even with a zero timeout.
  while (process_alive(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace test_support
