// POSIX only: the Windows backend has no guardian.
#ifndef _WIN32
// The per-session guardian on POSIX: a fresh image of the program's own executable, not a
// forked copy of the program's memory; and the host it starts begins with a clean slate.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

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

TEST(HostProcessGuardian, IsAFreshImageOfTheProgramNotACopyOfItsMemory) {
  // The program's private memory at the moment of the start: a forked guardian would hold all
  // of it (shared copy-on-write, counted in its resident set, and private once either side
  // writes).
  constexpr size_t kDirty = size_t{256} << 20;
  std::unique_ptr<char[]> dirty(new char[kDirty]);
  for (size_t i = 0; i < kDirty; i += 4096) dirty[i] = static_cast<char>(i >> 12 | 1);
  const long parent_rss = rss_kib(::getpid());
  ASSERT_GT(parent_rss, 200L * 1024);

  os::HostProcess host = start_sleeper();
  ASSERT_EQ(test_support::read_line(*host.stdout_pipe, 10s), "up");
  const long guardian = parent_of(host.process.id());
  ASSERT_GT(guardian, 1);
  EXPECT_EQ(parent_of(guardian), ::getpid());
  const std::string proc = "/proc/" + std::to_string(guardian);

  // Our own executable, run again, named for what it does.
  EXPECT_TRUE(same_file(proc + "/exe", "/proc/self/exe"));
  EXPECT_EQ(read_file(proc + "/comm"), "tamblix-guard\n");
  // Its own standard input and output lead nowhere: nothing its runtime or libraries print can
  // reach the host's pipes.
  EXPECT_EQ(link_of(proc + "/fd/0"), "/dev/null");
  EXPECT_EQ(link_of(proc + "/fd/1"), "/dev/null");

  const long guardian_rss = rss_kib(guardian);
  ASSERT_GT(guardian_rss, 0);
  std::printf("program VmRSS %ld KiB, guardian VmRSS %ld KiB\n", parent_rss, guardian_rss);
  // Generous: a fresh start of this executable needs a few MiB (more under a sanitizer's
  // runtime, which maps its own shadow memory), never the program's 256 MiB.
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

TEST(HostProcessGuardian, StartsFromTheProgramFileEvenAfterItsPathWasRemoved) {
  // As when the program is upgraded in place while it runs: the guardian image is run from the
  // program's file by descriptor, not looked up again by its path.
  char dir_template[] = "/tmp/os_guardian_XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::filesystem::path dir = dir_template;
  const std::filesystem::path copy = dir / "tamblix_test_child";
  std::filesystem::copy_file(std::string(TAMBLIX_SUPPORT_BIN_DIR) + "/tamblix_test_child", copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);

  os::Result<os::Pipe> in = os::make_pipe();
  os::Result<os::Pipe> out = os::make_pipe();
  ASSERT_TRUE(in.ok() && out.ok());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in->read_end.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out->write_end.get(), 1);
  std::string path = copy.string(), mode = "own-job", flag = "--after-input";
  char* argv[] = {path.data(), mode.data(), flag.data(), nullptr};
  pid_t driver = -1;
  ASSERT_EQ(posix_spawn(&driver, path.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  in->read_end.reset();
  out->write_end.reset();

  std::filesystem::remove_all(dir);
  const uint8_t go = '\n';
  ASSERT_TRUE(os::write_all(in->write_end, std::span(&go, 1)).ok());
  const std::optional<std::string> line = test_support::read_line(out->read_end, 20s);
  ASSERT_TRUE(line.has_value());
  const std::vector<long> pids = test_support::parse_pids(*line);
  ASSERT_EQ(pids.size(), 4u) << *line;
  // The guardian: the driver's child among the tree's parents (the host's and the orphans').
  long guardian = -1;
  for (long pid : pids) {
    if (parent_of(parent_of(pid)) == driver) guardian = parent_of(pid);
  }
  ASSERT_GT(guardian, 1) << *line;
  EXPECT_EQ(link_of("/proc/" + std::to_string(guardian) + "/exe"), path + " (deleted)");

  // And it still does its work: the killed driver's tree goes with it.
  ASSERT_EQ(::kill(driver, SIGKILL), 0);
  ASSERT_EQ(::waitpid(driver, nullptr, 0), driver);
  EXPECT_TRUE(test_support::wait_until(
      [&] {
        for (long pid : pids) {
          if (test_support::process_alive(pid)) return false;
        }
        return true;
      },
      5s));
  test_support::kill_all(pids);
}

}  // namespace

#endif  // _WIN32
