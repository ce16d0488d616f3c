// The kill-on-close job: closing it, or the end of the program that holds it, ends the host and
// what the host started; without a job they live on. On Linux the host's tree holds a process
// that left the session and an orphan; on Windows the host's grandchild stands for its tree.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "os/job.h"
#include "os/pipe.h"
#include "os/process.h"
#include "support/lib/os_probe.h"
#include "support/lib/test_host.h"

#ifdef _WIN32
#include <windows.h>

#include "support/lib/win32_probe.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#endif

namespace {

using namespace std::chrono_literals;
using test_support::child_options;

TEST(Job, AProcessRecordWithoutAProcessGetsNoJob) {
  os::Process none;
  os::Result<os::Job> job = os::create_child_job(none);
  ASSERT_FALSE(job.ok());
#ifdef _WIN32
  EXPECT_TRUE(job.error().ends_with(" (os error 6)")) << job.error();  // ERROR_INVALID_HANDLE
#endif
}

#ifdef _WIN32

// The number after `word` on a line "WORD <n>", or -1.
long number_after(const std::optional<std::string>& line, const std::string& word) {
  if (!line || !line->starts_with(word + " ")) return -1;
  return std::stol(line->substr(word.size() + 1));
}

// A host started in "spawn" mode, put into a job when asked, then told to start its grandchild.
struct Tree {
  os::HostProcess host;
  std::optional<os::Job> job;
  long grandchild = -1;
};

Tree start_tree(bool with_job) {
  Tree tree;
  os::Result<os::HostProcess> host = os::start_host_process(child_options({"spawn"}));
  EXPECT_TRUE(host) << host.error();
  if (!host) return tree;
  tree.host = std::move(*host);
  if (with_job) {
    os::Result<os::Job> job = os::create_child_job(tree.host.process);
    EXPECT_TRUE(job) << job.error();
    if (job) tree.job = std::move(*job);
  }
  const uint8_t go[] = {'\n'};
  EXPECT_TRUE(os::write_all(tree.host.stdin_pipe, go));
  tree.grandchild = number_after(test_support::read_line(tree.host.stdout_pipe, 20s), "GRANDCHILD");
  EXPECT_GT(tree.grandchild, 0);
  return tree;
}

// A host that has already ended cannot be put into a job: no job is claimed, the failure comes
// back as the system's error text, and the host's handle is left as it was.
TEST(Win32Job, AHostThatEndedGetsNoJobAndTheOsError) {
  os::Result<os::HostProcess> host = os::start_host_process(child_options({"exit", "0"}));
  ASSERT_TRUE(host) << host.error();
  ASSERT_TRUE(host->process.wait());
  os::Result<os::Job> job = os::create_child_job(host->process);
  ASSERT_FALSE(job);
  EXPECT_TRUE(std::regex_match(job.error(), std::regex("^\\S(.*\\S)? \\(os error \\d+\\)$")))
      << job.error();
  EXPECT_TRUE(host->process.valid());
  EXPECT_EQ(host->process.try_wait(), os::ExitCheck::kExited);
}

TEST(Win32Job, AHostStartedSuspendedRunsOnlyOnceResumedInsideItsJob) {
  os::ProcessOptions options = child_options({"in-job"});
  options.suspended = true;
  os::Result<os::HostProcess> host = os::start_host_process(options);
  ASSERT_TRUE(host) << host.error();
  // Held: nothing of it runs, so it can neither write nor start a process outside the job.
  std::this_thread::sleep_for(500ms);
  DWORD written = 1;
  ASSERT_TRUE(::PeekNamedPipe(host->stdout_pipe.get(), nullptr, 0, nullptr, &written, nullptr));
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(host->process.try_wait(), os::ExitCheck::kRunning);
  os::Result<os::Job> job = os::create_child_job(host->process);
  ASSERT_TRUE(job) << job.error();
  ASSERT_TRUE(host->process.resume());
  // Its first instruction already runs in the job.
  EXPECT_EQ(test_support::read_line(host->stdout_pipe, 20s), "IN JOB 1");
  const os::FileHandle observer = test_support::open_process(host->process.id());
  job = os::Job();
  EXPECT_TRUE(test_support::ends_within(observer, 15s));
}

TEST(Win32Job, ClosingTheJobEndsHostAndGrandchild) {
  Tree tree = start_tree(true);
  ASSERT_TRUE(tree.job && tree.job->valid());
  const os::FileHandle host = test_support::open_process(tree.host.process.id());
  const os::FileHandle grandchild = test_support::open_process(tree.grandchild);
  ASSERT_TRUE(host.valid() && grandchild.valid());
  EXPECT_FALSE(test_support::ends_within(host, 200ms));

  tree.job.reset();
  EXPECT_TRUE(test_support::ends_within(host, 15s));
  EXPECT_TRUE(test_support::ends_within(grandchild, 15s));
  // The host record itself never killed anything: it still answers as a process that ended.
  EXPECT_EQ(tree.host.process.try_wait(), os::ExitCheck::kExited);
}

TEST(Win32Job, MovedJobKeepsTheTreeUntilItsLastOwnerCloses) {
  Tree tree = start_tree(true);
  ASSERT_TRUE(tree.job);
  const os::FileHandle host = test_support::open_process(tree.host.process.id());
  os::Job moved = std::move(*tree.job);
  tree.job.reset();  // the moved-from job holds nothing
  EXPECT_FALSE(test_support::ends_within(host, 300ms));
  { os::Job gone = std::move(moved); }
  EXPECT_TRUE(test_support::ends_within(host, 15s));
  test_support::terminate(tree.grandchild);
}

TEST(Win32Job, WithoutAJobTheHostAndGrandchildLiveOn) {
  Tree tree = start_tree(false);
  const long host_pid = tree.host.process.id();
  const os::FileHandle host = test_support::open_process(host_pid);
  const os::FileHandle grandchild = test_support::open_process(tree.grandchild);
  tree.host = os::HostProcess{};  // every handle and pipe end of the program released
  EXPECT_FALSE(test_support::ends_within(host, 500ms));
  EXPECT_FALSE(test_support::ends_within(grandchild, 10ms));
  test_support::terminate(host_pid);
  test_support::terminate(tree.grandchild);
}

TEST(Win32Job, EndOfTheProgramsProcessEndsTheTree) {
  // The child acts as the program: it owns the job of its own host, which started a grandchild.
  os::Result<os::HostProcess> program = os::start_host_process(child_options({"own-job"}));
  ASSERT_TRUE(program) << program.error();
  const long host_pid = number_after(test_support::read_line(program->stdout_pipe, 20s), "HOST");
  const long grandchild_pid =
      number_after(test_support::read_line(program->stdout_pipe, 20s), "GRANDCHILD");
  ASSERT_GT(host_pid, 0);
  ASSERT_GT(grandchild_pid, 0);
  const os::FileHandle host = test_support::open_process(host_pid);
  const os::FileHandle grandchild = test_support::open_process(grandchild_pid);
  EXPECT_FALSE(test_support::ends_within(host, 200ms));

  ASSERT_TRUE(program->process.kill());  // ended from outside
  EXPECT_TRUE(test_support::ends_within(host, 15s));
  EXPECT_TRUE(test_support::ends_within(grandchild, 15s));
  test_support::terminate(host_pid);
  test_support::terminate(grandchild_pid);
}

#else  // Linux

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
    std::optional<std::string> line = test_support::read_line(tree.host.stdout_pipe, 10s);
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
  ASSERT_EQ(test_support::read_line(host->stdout_pipe, 10s), "up");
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

// The driver (the test child acting as the program, "own-job"), its standard input and output
// on pipes.
struct Driver {
  pid_t pid = -1;
  os::FileHandle in;
  os::FileHandle out;
};

Driver spawn_driver(const std::vector<std::string>& extra) {
  os::Result<os::Pipe> in = os::make_pipe();
  os::Result<os::Pipe> out = os::make_pipe();
  EXPECT_TRUE(in.ok() && out.ok());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in->read_end.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out->write_end.get(), 1);
  std::string path = test_support::child_path();
  std::vector<std::string> args = {path, "own-job"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Driver driver;
  EXPECT_EQ(posix_spawn(&driver.pid, path.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  driver.in = std::move(in->write_end);
  driver.out = std::move(out->read_end);
  return driver;
}

void kill_and_reap(pid_t pid) {
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
}

TEST(Job, TheTreeEndsWhenTheProgramHoldingTheJobIsKilled) {
  Driver driver = spawn_driver({});
  ASSERT_GT(driver.pid, 0);
  const std::optional<std::string> line = test_support::read_line(driver.out, 20s);
  ASSERT_TRUE(line.has_value());
  const std::vector<long> pids = test_support::parse_pids(*line);
  ASSERT_EQ(pids.size(), 4u) << *line;
  EXPECT_TRUE(all_alive(pids));

  kill_and_reap(driver.pid);
  EXPECT_TRUE(test_support::wait_until([&] { return none_alive(pids); }, 5s));
  test_support::kill_all(pids);
}

TEST(Job, TheTreeEndsWhenTheProgramIsKilledBeforeItMadeTheJob) {
  // The driver started its host and never makes the job: it stays at the moment a program is in
  // between the two, and dies there.
  Driver driver = spawn_driver({"--no-job"});
  ASSERT_GT(driver.pid, 0);
  const std::optional<std::string> line = test_support::read_line(driver.out, 20s);
  ASSERT_TRUE(line.has_value());
  const std::vector<long> pids = test_support::parse_pids(*line);
  ASSERT_EQ(pids.size(), 4u) << *line;
  EXPECT_TRUE(all_alive(pids));

  kill_and_reap(driver.pid);
  EXPECT_TRUE(test_support::wait_until([&] { return none_alive(pids); }, 5s));
  test_support::kill_all(pids);
}

// Makes the test the subreaper of its descendants while it lives: whatever a killed driver
// leaves running becomes, once its own parent is gone, a child of the test.
class Subreaper {
 public:
  Subreaper() { EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0); }
  ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0); }
  Subreaper(const Subreaper&) = delete;
  Subreaper& operator=(const Subreaper&) = delete;
};

// The test's living children that are not in `before`, once those that ended were reaped. A
// living descendant of a killed driver always has a living ancestor among them.
std::vector<long> new_children(const std::vector<long>& before) {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  std::vector<long> left;
  for (long pid : test_support::own_children()) {
    if (std::find(before.begin(), before.end(), pid) == before.end()) left.push_back(pid);
  }
  return left;
}

TEST(Job, AProgramKilledAtAnyMomentOfTheStartLeavesNoProcess) {
  // Killed at moments spread over the whole start, from before the guardian exists to after the
  // job was made: nothing of the start (the guardian, the host, its tree) outlives the program.
  const Subreaper subreaper;
  const std::vector<long> before = test_support::own_children();
  for (int step = 0; step < 60; ++step) {
    const auto delay = std::chrono::microseconds(250 * step);
    SCOPED_TRACE("killed " + std::to_string(delay.count()) + " us after the start began");
    Driver driver = spawn_driver({"--after-input"});
    ASSERT_GT(driver.pid, 0);
    ASSERT_EQ(test_support::read_line(driver.out, 20s), "ready");
    const uint8_t go[] = {'g'};
    ASSERT_TRUE(os::write_all(driver.in, go));
    std::this_thread::sleep_for(delay);
    kill_and_reap(driver.pid);
    EXPECT_TRUE(test_support::wait_until([&] { return new_children(before).empty(); }, 5s));
    // What is left is killed with its descendants: each one's children come to the test in turn.
    while (!test_support::wait_until([&] { return new_children(before).empty(); }, 10ms)) {
      test_support::kill_all(new_children(before));
    }
  }
}

#endif  // _WIN32

}  // namespace
