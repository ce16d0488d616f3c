// Linux only: the Windows backend has no guardian.
#ifndef _WIN32
// The per-session guardian on Linux: a small program of its own beside the program, not a forked
// copy of the program's memory; and the host it starts begins with a clean slate.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "os/environment.h"
#include "os/paths.h"
#include "os/pipe.h"
#include "os/process.h"
#include "support/lib/os_probe.h"
#include "support/lib/test_host.h"

namespace {

using namespace std::chrono_literals;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The value of one "Name:\tvalue" line of /proc/<pid>/status, or nothing.
std::optional<std::string> status_field(long pid, const std::string& name) {
  std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + ":", 0) != 0) continue;
    const size_t start = line.find_first_not_of(" \t", name.size() + 1);
    return start == std::string::npos ? "" : line.substr(start);
  }
  return std::nullopt;
}

// Resident set size in KiB, or -1.
long rss_kib(long pid) {
  const std::optional<std::string> v = status_field(pid, "VmRSS");
  return v ? std::stol(*v) : -1;
}

long parent_of(long pid) {
  const std::optional<std::string> v = status_field(pid, "PPid");
  return v ? std::stol(*v) : -1;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::string link_of(const std::string& path) {
  char buf[4096];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool under_sanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

os::HostProcess start_sleeper() {
  os::Result<os::HostProcess> host = os::start_host_process(
      {"/bin/sh", {"/bin/sh", "-c", "echo up; exec sleep 30"}, {{"PATH", "/usr/bin:/bin"}}});
  EXPECT_TRUE(host.ok()) << (host.ok() ? "" : host.error());
  return std::move(host).value();
}

// The shared objects mapped into a process, by file name.
std::vector<std::string> mapped_libraries(long pid) {
  std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/maps"));
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    const size_t slash = line.find('/');
    if (slash == std::string::npos || line.find(".so", slash) == std::string::npos) continue;
    const std::string name = line.substr(line.rfind('/') + 1);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

std::string guardian_beside_us() {
  return *os::parent_directory(*os::own_executable_path()) + "/tamblix_guard";
}

TEST(HostProcessGuardian, IsASmallProgramBesideTheProgramNotACopyOfItsMemory) {
  // The program's private memory at the moment of the start: a forked guardian would hold all
  // of it (shared copy-on-write, counted in its resident set, and private once either side
  // writes).
  constexpr size_t kDirty = size_t{256} << 20;
  std::unique_ptr<char[]> dirty(new char[kDirty]);
  for (size_t i = 0; i < kDirty; i += 4096) dirty[i] = static_cast<char>(i >> 12 | 1);
  const long parent_rss = rss_kib(::getpid());
  ASSERT_GT(parent_rss, 200L * 1024);

  os::HostProcess host = start_sleeper();
  ASSERT_EQ(test_support::read_line(host.stdout_pipe, 10s), "up");
  const long guardian = parent_of(host.process.id());
  ASSERT_GT(guardian, 1);
  EXPECT_EQ(parent_of(guardian), ::getpid());
  const std::string proc = "/proc/" + std::to_string(guardian);

  // The guardian's own executable beside ours, named for what it does; started by the dynamic
  // loader with the C library only (nothing of the program's toolkit to load).
  EXPECT_TRUE(same_file(proc + "/exe", guardian_beside_us()));
  EXPECT_EQ(read_file(proc + "/comm"), "tamblix_guard\n");
  if (!under_sanitizer()) {
    for (const std::string& library : mapped_libraries(guardian)) {
      EXPECT_TRUE(library.rfind("libc.so", 0) == 0 || library.rfind("ld-linux", 0) == 0) << library;
    }
  }
  // Its own standard input and output lead nowhere: nothing its runtime or libraries print can
  // reach the host's pipes.
  EXPECT_EQ(link_of(proc + "/fd/0"), "/dev/null");
  EXPECT_EQ(link_of(proc + "/fd/1"), "/dev/null");

  const long guardian_rss = rss_kib(guardian);
  ASSERT_GT(guardian_rss, 0);
  std::printf("program VmRSS %ld KiB, guardian VmRSS %ld KiB\n", parent_rss, guardian_rss);
  // Generous: the guardian needs a few MiB at most (more under a sanitizer's runtime, which maps
  // its own shadow memory), never the program's 256 MiB.
  EXPECT_LT(guardian_rss, (under_sanitizer() ? 96L : 48L) * 1024);
  EXPECT_LT(guardian_rss, parent_rss / 4);
  EXPECT_EQ(dirty[4096], 1);  // still in use here

  EXPECT_TRUE(host.process.kill().ok());
  EXPECT_TRUE(host.process.wait().ok());
}

TEST(HostProcessGuardian, TheHostStartsWithDefaultSignalsAndNothingBlocked) {
  // The guardian ignores terminal signals and blocks SIGCHLD from before its exec; none of that
  // may reach the host.
  // A program that sets up no signal of its own; start_host_process returns after its exec.
  os::Result<os::HostProcess> host =
      os::start_host_process({"/bin/sleep", {"sleep", "30"}, {{"PATH", "/usr/bin:/bin"}}});
  ASSERT_TRUE(host.ok()) << host.error();
  const long pid = host->process.id();
  ASSERT_EQ(read_file("/proc/" + std::to_string(pid) + "/comm"), "sleep\n");
  for (const char* field : {"SigBlk", "SigIgn", "SigCgt"}) {
    EXPECT_EQ(status_field(pid, field), "0000000000000000") << field;
  }
  EXPECT_TRUE(host->process.kill().ok());
  EXPECT_TRUE(host->process.wait().ok());
}

// A copy of the test child in a folder of its own, where a test puts the guardian it wants
// beside it (or none); removed with the folder.
class ProgramCopy {
 public:
  ProgramCopy() {
    char dir_template[] = "/tmp/os_guardian_XXXXXX";
    EXPECT_NE(::mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    std::filesystem::copy_file(std::string(TAMBLIX_SUPPORT_BIN_DIR) + "/tamblix_test_child",
                               program());
    std::filesystem::permissions(program(), std::filesystem::perms::owner_all);
  }
  ~ProgramCopy() { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir() const { return dir_; }
  std::filesystem::path program() const { return dir_ / "tamblix_test_child"; }

  // Runs it as the program that starts a host ("own-job"); returns the first line of its
  // standard error (the failed start's), then its exit status once it ended.
  std::pair<std::optional<std::string>, int> run_failing_start() const {
    os::Result<os::Pipe> err = os::make_pipe();
    EXPECT_TRUE(err.ok());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err->write_end.get(), 2);
    std::string path = program().string();
    std::string mode = "own-job";
    char* argv[] = {path.data(), mode.data(), nullptr};
    pid_t driver = -1;
    EXPECT_EQ(posix_spawn(&driver, path.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    err->write_end.reset();
    const std::optional<std::string> line = test_support::read_line(err->read_end, 30s);
    if (!line) ::kill(driver, SIGKILL);  // stuck: ended, so that the test fails and goes on
    int status = 0;
    EXPECT_EQ(::waitpid(driver, &status, 0), driver);
    return {line, status};
  }

 private:
  std::filesystem::path dir_;
};

TEST(HostProcessGuardian, MissingBesideTheProgramTheStartFailsSayingSo) {
  // A program copied away from its build folder, without the guardian beside it.
  const ProgramCopy copy;
  const auto [line, status] = copy.run_failing_start();
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, "start: the host's guardian " + (copy.dir() / "tamblix_guard").string() +
                       " is missing: it belongs beside the program");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

TEST(HostProcessGuardian, OneThatNeverAnswersFailsTheStartAndIsEnded) {
  // In the guardian's place, a program that neither reports nor exits; it leaves its pid.
  const ProgramCopy copy;
  const std::filesystem::path pid_file = copy.dir() / "guardian.pid";
  {
    std::ofstream script(copy.dir() / "tamblix_guard");
    script << "#!/bin/sh\necho $$ > '" << pid_file.string() << ".tmp'\nmv '" << pid_file.string()
           << ".tmp' '" << pid_file.string() << "'\nexec sleep 600\n";
  }
  std::filesystem::permissions(copy.dir() / "tamblix_guard", std::filesystem::perms::owner_all);

  const auto [line, status] = copy.run_failing_start();
  ASSERT_TRUE(line.has_value()) << "the start did not come back";
  EXPECT_EQ(*line, "start: the host's guardian " + (copy.dir() / "tamblix_guard").string() +
                       " did not answer within 5 seconds");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  // What the start had started is gone with it.
  const std::string pid_text = read_file(pid_file.string());
  ASSERT_FALSE(pid_text.empty());
  const long guardian = std::stol(pid_text);
  EXPECT_TRUE(test_support::wait_process_gone(guardian, 5s));
  if (test_support::process_alive(guardian)) ::kill(static_cast<pid_t>(guardian), SIGKILL);
}

}  // namespace

#endif  // _WIN32
