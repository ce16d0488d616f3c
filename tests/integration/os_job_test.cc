// POSIX only: the Windows backend has its own tests under Wine.
#ifndef _WIN32
// The kill-on-close job on POSIX: closing it, or the death of the program that holds it, ends
// the host's whole process tree; without a job the tree lives on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "os/job.h"
#include "os/pipe.h"
#include "os/process.h"
#include "support/lib/os_probe.h"
#include "support/lib/test_host.h"

namespace {

using namespace std::chrono_literals;

bool all_alive(const std::vector<long>& pids) {
  for (long pid : pids) {
    if (!test_support::process_alive(pid)) return false;
  }
  return true;
}

bool none_alive(const std::vector<long>& pids) {
  for (long pid : pids) {
    if (test_support::process_alive(pid)) return false;
  }
  return true;
}

struct Tree {
  os::HostProcess host;
  std::vector<long> pids;  // the host's and its three descendants'
};

// Starts the tree script and reads its pids; checks that one of them left the host's session.
Tree start_tree() {
  os::Result<os::HostProcess> host =
      os::start_host_process({"/bin/sh",
                              {"/bin/sh", "-c", test_support::kProcessTreeScript},
                              {{"PATH", "/usr/bin:/bin"}}});
  EXPECT_TRUE(host.ok()) << (host.ok() ? "" : host.error());
  Tree tree{std::move(host).value(), {}};
  for (int i = 0; i < test_support::kProcessTreeSize; ++i) {
    std::optional<std::string> line = test_support::read_line(*tree.host.stdout_pipe, 10s);
    EXPECT_TRUE(line.has_value());
    if (!line) break;
    tree.pids.push_back(std::stol(*line));
  }
  return tree;
}

TEST(Job, ReleasingTheJobEndsTheWholeTree) {
  Tree tree = start_tree();
  os::Result<os::Job> job = os::create_child_job(tree.host.process);
  ASSERT_TRUE(job.ok()) << job.error();
  EXPECT_TRUE(job->valid());
  ASSERT_EQ(tree.pids.size(), 4u);
  EXPECT_TRUE(all_alive(tree.pids));
  const long host_pid = tree.host.process.id();
  EXPECT_NE(std::find(tree.pids.begin(), tree.pids.end(), host_pid), tree.pids.end());
  int left_session = 0;
  for (long pid : tree.pids)
    left_session += test_support::session_of(pid) != test_support::session_of(host_pid);
  EXPECT_EQ(left_session, 1);

  // As a session is released: the process record first, then the job.
  { os::HostProcess released = std::move(tree.host); }
  EXPECT_TRUE(test_support::wait_until([&] { return all_alive(tree.pids); }, 200ms));
  { os::Job released = std::move(job).value(); }
  EXPECT_TRUE(test_support::wait_until([&] { return none_alive(tree.pids); }, 10s));
  test_support::kill_all(tree.pids);
  // The guardian has gone too, and was reaped.
  EXPECT_TRUE(test_support::wait_until([] { return test_support::own_children().empty(); }, 10s));
}

TEST(Job, WithoutAJobTheTreeLivesOn) {
  Tree tree = start_tree();
  ASSERT_EQ(tree.pids.size(), 4u);
  { os::HostProcess released = std::move(tree.host); }
  // Give a guardian that wrongly killed something time to do it.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(all_alive(tree.pids));
  // The guardian let go of the tree and left, reaped; the tree is no child of ours now.
  EXPECT_TRUE(test_support::wait_until([] { return test_support::own_children().empty(); }, 10s));
  test_support::kill_all(tree.pids);
  EXPECT_TRUE(test_support::wait_until([&] { return none_alive(tree.pids); }, 10s));
}

TEST(Job, TheHostInAJobIsStillWaitedForAndKilledThroughItsProcess) {
  os::Result<os::HostProcess> host =
      os::start_host_process({"/bin/sh", {"/bin/sh", "-c", "echo up; exec sleep 300"}, {}});
  ASSERT_TRUE(host.ok()) << host.error();
  os::Result<os::Job> job = os::create_child_job(host->process);
  ASSERT_TRUE(job.ok()) << job.error();
  // Only one job per host; a second attempt fails and leaves the first one in force.
  os::Result<os::Job> second = os::create_child_job(host->process);
  EXPECT_FALSE(second.ok());
  ASSERT_EQ(test_support::read_line(*host->stdout_pipe, 10s), "up");
  EXPECT_EQ(host->process.try_wait(), os::ExitCheck::kRunning);
  EXPECT_TRUE(host->process.kill().ok());
  EXPECT_TRUE(host->process.wait().ok());
  EXPECT_EQ(host->process.try_wait(), os::ExitCheck::kExited);
  // Closing the job of a tree that already ended is harmless.
  { os::Job released = std::move(job).value(); }

  // Releasing the job while the host runs is seen through the process as its exit.
  os::Result<os::HostProcess> other =
      os::start_host_process({"/bin/sh", {"/bin/sh", "-c", "exec sleep 300"}, {}});
  ASSERT_TRUE(other.ok()) << other.error();
  std::optional<os::Job> other_job = std::move(os::create_child_job(other->process)).value();
  other_job.reset();
  EXPECT_TRUE(test_support::wait_until(
      [&] { return other->process.try_wait() == os::ExitCheck::kExited; }, 10s));
}

// Starts the driver with its standard output on a pipe; returns its pid.
pid_t spawn_driver(const std::vector<std::string>& extra, os::FileHandle& out) {
  os::Result<os::Pipe> pipe = os::make_pipe();
  EXPECT_TRUE(pipe.ok());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe->write_end.get(), 1);
  std::string path = std::string(TAMBLIX_SUPPORT_BIN_DIR) + "/os_job_driver";
  std::vector<std::string> args = {path};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  out = std::move(pipe->read_end);
  return pid;
}

TEST(Job, TheTreeEndsWhenTheProgramHoldingTheJobIsKilled) {
  os::FileHandle out;
  const pid_t driver = spawn_driver({}, out);
  ASSERT_GT(driver, 0);
  const std::optional<std::string> line = test_support::read_line(out, 20s);
  ASSERT_TRUE(line.has_value());
  const std::vector<long> pids = test_support::parse_pids(*line);
  ASSERT_EQ(pids.size(), 4u) << *line;
  EXPECT_TRUE(all_alive(pids));

  ASSERT_EQ(::kill(driver, SIGKILL), 0);
  ASSERT_EQ(::waitpid(driver, nullptr, 0), driver);
  EXPECT_TRUE(test_support::wait_until([&] { return none_alive(pids); }, 5s));
  test_support::kill_all(pids);
}

TEST(Job, WithoutAJobTheTreeOutlivesTheKilledProgram) {
  os::FileHandle out;
  const pid_t driver = spawn_driver({"--no-job"}, out);
  ASSERT_GT(driver, 0);
  const std::optional<std::string> line = test_support::read_line(out, 20s);
  ASSERT_TRUE(line.has_value());
  const std::vector<long> pids = test_support::parse_pids(*line);
  ASSERT_EQ(pids.size(), 4u) << *line;
  ASSERT_EQ(::kill(driver, SIGKILL), 0);
  ASSERT_EQ(::waitpid(driver, nullptr, 0), driver);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(all_alive(pids));
  test_support::kill_all(pids);
}

}  // namespace

#endif  // _WIN32
