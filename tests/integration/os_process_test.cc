// POSIX only: the Windows backend has its own tests under Wine.
#ifndef _WIN32
// The host start on POSIX with real processes: arguments, environment, pipes, descriptors,
// exit check, kill and wait.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "os/error.h"
#include "os/pipe.h"
#include "os/process.h"
#include "support/lib/os_probe.h"
#include "support/lib/test_host.h"

namespace {

using namespace std::chrono_literals;
using test_support::read_to_end;

os::HostProcess start_sh(const std::string& script, std::vector<std::string> extra = {},
                         std::vector<os::EnvVar> env = {{"PATH", "/usr/bin:/bin"}}) {
  std::vector<std::string> args = {"/bin/sh", "-c", script, "sh"};
  args.insert(args.end(), extra.begin(), extra.end());
  os::Result<os::HostProcess> host = os::start_host_process({"/bin/sh", args, env});
  EXPECT_TRUE(host.ok()) << (host.ok() ? "" : host.error());
  return std::move(host).value();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(HostProcess, SeesExactlyTheArgumentsAndEnvironmentGiven) {
  // The kernel's record of what the exec was given, read while the host waits on its input.
  os::HostProcess host =
      start_sh("echo ready; read line", {"", "a b", "\xc3\xa9", "*"},
               {{"PATH", "/usr/bin:/bin"}, {"MSYSTEM", "MSYS"}, {"EMPTY", ""}, {"SP", "x y"}});
  ASSERT_EQ(test_support::read_line(*host.stdout_pipe, 10s), "ready");
  const std::string proc = "/proc/" + std::to_string(host.process.id());
  using namespace std::string_literals;
  EXPECT_EQ(read_file(proc + "/cmdline"),
            "/bin/sh\0-c\0echo ready; read line\0sh\0\0a b\0\xc3\xa9\0*\0"s);
  EXPECT_EQ(read_file(proc + "/environ"), "PATH=/usr/bin:/bin\0MSYSTEM=MSYS\0EMPTY=\0SP=x y\0"s);
  host.stdin_pipe.reset();
  EXPECT_TRUE(host.process.wait().ok());
}

TEST(HostProcess, PipesCarryBytesBothWaysAndEndWhenClosed) {
  os::HostProcess host = start_sh("cat; echo done >&2");
  std::string big(200000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  // Written from another thread, since cat blocks once the output pipe is full.
  std::thread writer([&] {
    EXPECT_TRUE(os::write_all(*host.stdin_pipe,
                              std::span(reinterpret_cast<const uint8_t*>(big.data()), big.size()))
                    .ok());
    host.stdin_pipe.reset();  // the end of the input ends cat
  });
  const auto out = read_to_end(*host.stdout_pipe, 20s);
  writer.join();
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(*out == big) << out->size();
  EXPECT_EQ(read_to_end(*host.stderr_pipe, 10s), "done\n");
  EXPECT_TRUE(host.process.wait().ok());
  EXPECT_EQ(host.process.try_wait(), os::ExitCheck::kExited);
}

TEST(HostProcess, WriteToAHostThatClosedItsInputIsAnError) {
  os::HostProcess host = start_sh("exec 0<&-; echo closed; sleep 10");
  ASSERT_EQ(test_support::read_line(*host.stdout_pipe, 10s), "closed");
  const uint8_t byte = 'x';
  os::Result<void> w = os::write_all(*host.stdin_pipe, std::span(&byte, 1));
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error(), os::error_text(EPIPE));
  EXPECT_TRUE(host.process.kill().ok());
  EXPECT_TRUE(host.process.wait().ok());
}

TEST(HostProcess, InheritsNoOtherDescriptor) {
  // A descriptor of the program without close-on-exec must not reach the host either.
  int leaky[2];
  ASSERT_EQ(::pipe(leaky), 0);
  os::HostProcess host = start_sh("ls /proc/self/fd");
  const auto out = read_to_end(*host.stdout_pipe, 10s);
  ::close(leaky[0]);
  ::close(leaky[1]);
  // 0, 1, 2 and the descriptor ls itself opens to read the folder.
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(test_support::parse_pids(*out).size(), 4u) << *out;
  EXPECT_EQ(out->rfind("0\n1\n2\n", 0), 0u) << *out;
}

TEST(HostProcess, TryWaitKillAndWait) {
  os::HostProcess host = start_sh("echo up; exec sleep 30");
  ASSERT_EQ(test_support::read_line(*host.stdout_pipe, 10s), "up");
  EXPECT_EQ(host.process.try_wait(), os::ExitCheck::kRunning);
  EXPECT_TRUE(test_support::process_alive(host.process.id()));
  EXPECT_TRUE(host.process.kill().ok());
  EXPECT_TRUE(host.process.wait().ok());
  EXPECT_EQ(host.process.try_wait(), os::ExitCheck::kExited);
  // Killing again after the exit has no effect and is no failure.
  EXPECT_TRUE(host.process.kill().ok());
  // Output ends with the host.
  EXPECT_EQ(read_to_end(*host.stdout_pipe, 10s), "");

  os::Process empty;
  EXPECT_FALSE(empty.valid());
  EXPECT_EQ(empty.try_wait(), os::ExitCheck::kFailed);
  EXPECT_FALSE(empty.kill().ok());
  EXPECT_FALSE(empty.wait().ok());
}

TEST(HostProcess, AHostThatExitsAtOnceIsSeenExited) {
  os::HostProcess host = start_sh("exit 3");
  EXPECT_TRUE(test_support::wait_until(
      [&] { return host.process.try_wait() == os::ExitCheck::kExited; }, 10s));
  EXPECT_TRUE(host.process.wait().ok());
}

TEST(HostProcess, ExecFailureGivesTheOsErrorText) {
  char plain[] = "/tmp/os_plain_XXXXXX";  // a file without execute permission
  const int fd = ::mkstemp(plain);
  ASSERT_GE(fd, 0);
  ::close(fd);
  struct Case {
    std::string program;
    int code;
  } cases[] = {{"/nonexistent/bash.exe", ENOENT}, {plain, EACCES}, {"/tmp", EACCES}};
  for (const Case& c : cases) {
    os::Result<os::HostProcess> host = os::start_host_process({c.program, {c.program}, {}});
    ASSERT_FALSE(host.ok()) << c.program;
    EXPECT_EQ(host.error(), os::error_text(c.code)) << c.program;
    EXPECT_NE(host.error().find(" (os error " + std::to_string(c.code) + ")"), std::string::npos);
  }
  ::unlink(plain);
}

}  // namespace

#endif  // _WIN32
