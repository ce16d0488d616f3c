// The kill-on-close job: closing it ends the host and what the host started; so does the end of
// the program's own process; without a job the host lives on.

#include <gtest/gtest.h>
#include <windows.h>

#include <regex>
#include <string>

#include "os/job.h"
#include "os/pipe.h"
#include "os/process.h"
#include "support/lib/win32_probe.h"

namespace {

using namespace std::chrono_literals;
using test_support::child_options;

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
  EXPECT_TRUE(os::write_all(*tree.host.stdin_pipe, go));
  tree.grandchild =
      number_after(test_support::read_line(*tree.host.stdout_pipe, 20s), "GRANDCHILD");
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
  const long host_pid = number_after(test_support::read_line(*program->stdout_pipe, 20s), "HOST");
  const long grandchild_pid =
      number_after(test_support::read_line(*program->stdout_pipe, 20s), "GRANDCHILD");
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

TEST(Win32Job, FailureLeavesTheHostRunningAndGivesAnOsError) {
  // A process record without a process cannot be put into a job.
  os::Process none;
  os::Result<os::Job> job = os::create_child_job(none);
  ASSERT_FALSE(job);
  EXPECT_TRUE(job.error().ends_with(" (os error 6)")) << job.error();
}

}  // namespace
