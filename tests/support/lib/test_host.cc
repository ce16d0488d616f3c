#include "support/lib/test_host.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "os/environment.h"

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

namespace test_support {

os::ProcessOptions test_host_options(const std::string& script,
                                     const std::vector<std::string>& extra_args) {
  os::ProcessOptions options;
  options.program = TAMBLIX_TEST_HOST_PATH;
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
  static std::atomic<unsigned> counter{0};
  const auto dir = std::filesystem::temp_directory_path();
#ifdef _WIN32
  const long pid = 0;
#else
  const long pid = ::getpid();
#endif
  return (dir / ("tamblix-" + stem + "-" + std::to_string(pid) + "-" +
                 std::to_string(counter.fetch_add(1))))
      .string();
}

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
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
    if (lines.size() >= count || std::chrono::steady_clock::now() >= deadline) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool process_alive(long pid) {
#ifdef _WIN32
  (void)pid;
  return false;
#else
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content;
  if (!std::getline(stat, content)) return false;
  // "pid (comm) S ...": the state follows the last ')'.
  const size_t close = content.rfind(')');
  if (close == std::string::npos || close + 2 >= content.size()) return false;
  const char state = content[close + 2];
  return state != 'Z' && state != 'X';
#endif
}

bool wait_process_gone(long pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (process_alive(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace test_support
