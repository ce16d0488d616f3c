// POSIX only for now: temporary roots with symbolic links, setenv, stub shell scripts.
#ifndef _WIN32
// term_start through the page command, with the scripted test host installed as the runtime's
// shell in a temporary root: the root lookup, the file checks, the host's arguments and
// environment, and a second start.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "os/environment.h"
#include "os/job.h"
#include "support/lib/recording_sink.h"
#include "support/lib/session_driver.h"
#include "support/lib/test_host.h"
#include "support/lib/test_root.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::CallAnswer;

// When set, the next job is made for a host whose guardian has died, so making it fails for
// real (the arm cannot reach the guardian); its error text is kept.
std::atomic<bool> break_next_job{false};
std::string last_job_error;

// The parent of a process (/proc), or -1.
long parent_of(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content;
  if (!std::getline(stat, content)) return -1;
  const size_t close = content.rfind(')');  // "pid (comm) S ppid ..."
  if (close == std::string::npos || close + 4 >= content.size()) return -1;
  return std::stol(content.substr(close + 4));
}

}  // namespace

// term_start makes the job right after the host started, with no moment between in which a test
// could step in; so the link routes its call of create_child_job through here (see
// CMakeLists.txt), where the host's guardian can be ended first.
// The wrapper only has the mangled name of the C++ function; it is never called from C.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" os::Result<os::Job> __real__ZN2os16create_child_jobERNS_7ProcessE(os::Process& host);
extern "C" os::Result<os::Job> __wrap__ZN2os16create_child_jobERNS_7ProcessE(os::Process& host) {
  if (break_next_job.exchange(false)) {
    const long guardian = parent_of(host.id());
    if (guardian > 1 && ::kill(static_cast<pid_t>(guardian), SIGKILL) == 0) {
      (void)test_support::wait_process_gone(guardian, 20s);
    }
  }
  os::Result<os::Job> made = __real__ZN2os16create_child_jobERNS_7ProcessE(host);
  last_job_error = made ? "" : made.error();
  return made;
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

namespace {

// Restores an environment variable when released.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::string name) : name_(std::move(name)) {
    if (const char* v = ::getenv(name_.c_str())) old_ = v;
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  void set(const std::string& value) { ::setenv(name_.c_str(), value.c_str(), 1); }
  void unset() { ::unsetenv(name_.c_str()); }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The program's arguments for the session start, as main would save them.
void set_program_args(std::vector<std::string> args) {
  args.insert(args.begin(), "tamblix-terminal");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  os::save_program_args(static_cast<int>(argv.size()), argv.data());
}

class TermStart : public testing::Test {
 protected:
  void SetUp() override {
    root_env_.set(root_.path());
    start_dir_env_.unset();
    set_program_args({});
  }
  void TearDown() override { driver_.stop(); }

  void script(const std::string& steps) { script_env_.set(steps); }

  CallAnswer start(int rows = 24, int cols = 80) {
    return driver_.call("term_start", json{{"rows", rows}, {"cols", cols}});
  }

  // Runs a session whose host ends by itself; returns what it wrote, once "term:exit" came.
  std::string output_of_session() {
    EXPECT_TRUE(sink_->wait_for("term:exit", 20s)) << "the session did not end";
    return sink_->output_bytes();
  }

  // The error text of a start that must fail, with no session stored.
  std::string failed_start() {
    CallAnswer answer = start();
    EXPECT_TRUE(answer.handled);
    EXPECT_FALSE(answer.resolved) << answer.json;
    EXPECT_FALSE(driver_.running());
    return answer.error().value_or("(not a string: " + answer.json + ")");
  }

  long host_pid() {
    auto lock = driver_.state().lock();
    return driver_.state().slot() ? driver_.state().slot()->child.process.id() : -1;
  }

  ScopedEnv root_env_{"TAMBLIX_TERMINAL_ROOT"};
  ScopedEnv script_env_{"TAMBLIX_TEST_HOST_SCRIPT"};
  ScopedEnv start_dir_env_{"TAMBLIX_START_DIR"};
  test_support::TestRoot root_{"term start"};  // a root with a space in its name
  std::shared_ptr<test_support::RecordingSink> sink_ =
      std::make_shared<test_support::RecordingSink>();
  test_support::SessionDriver driver_{sink_};
};

TEST_F(TermStart, HostGetsScriptRowsColsAndItsVariables) {
  root_.install_host();
  script(
      "print-args;print-env MSYSTEM;print-env CHERE_INVOKING;print-env TAMBLIX_TERMINAL;"
      "print-env TAMBLIX_START_DIR;print-env TAMBLIX_TERMINAL_ROOT;exit-code 0;exit 0");
  CallAnswer answer = start(24, 80);
  ASSERT_TRUE(answer.resolved) << answer.json;
  EXPECT_EQ(answer.json, "null");
  EXPECT_EQ(output_of_session(), root_.script_path() + "\n24\n80\n" +
                                     "MSYSTEM=MSYS\nCHERE_INVOKING=1\nTAMBLIX_TERMINAL=window\n"
                                     "TAMBLIX_START_DIR unset\n" +
                                     "TAMBLIX_TERMINAL_ROOT=" + root_.path() + "\n");
  auto ended = sink_->wait_for("term:exit", 1s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->payload, "0");
  EXPECT_FALSE(driver_.running());
}

TEST_F(TermStart, RowsAndColsAtTheEndsOfTheirRange) {
  root_.install_host();
  script("print-args;exit 0");
  ASSERT_TRUE(start(0, 65535).resolved);
  EXPECT_EQ(output_of_session(), root_.script_path() + "\n0\n65535\n");
}

TEST_F(TermStart, SecondStartSucceedsAndChangesNothing) {
  root_.install_host();
  const std::string log = test_support::temp_file_path("second-start-log");
  script("log " + log + ";echo-resize;wait-input quit;out done;exit 0");
  ASSERT_TRUE(start(24, 80).resolved);
  const long pid = host_pid();
  ASSERT_GT(pid, 0);

  // Even with a root that no longer holds the runtime, and other sizes.
  std::filesystem::remove(root_.shell_path());
  CallAnswer again = start(50, 132);
  EXPECT_TRUE(again.resolved) << again.json;
  EXPECT_EQ(again.json, "null");
  EXPECT_EQ(host_pid(), pid);

  ASSERT_TRUE(driver_.call("term_input", json{{"data", {'q', 'u', 'i', 't'}}}).resolved);
  EXPECT_EQ(output_of_session(), "done");
  std::vector<std::string> lines = test_support::read_lines(log);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "args " + root_.script_path() + " 24 80");
  for (const std::string& line : lines) EXPECT_NE(line[0], 'R') << "a size was sent: " << line;
  std::filesystem::remove(log);
}

TEST_F(TermStart, HostThatEndsAtOnceIsEndedAndANewOneStarts) {
  root_.install_host();
  script("exit-code 7;exit 0");
  ASSERT_TRUE(start().resolved);
  ASSERT_TRUE(sink_->wait_for("term:exit", 20s));
  EXPECT_EQ(sink_->events().back(), (test_support::RecordedEvent{"term:exit", "7"}));
  EXPECT_FALSE(driver_.running());

  script("exit-code 0;exit 0");
  ASSERT_TRUE(start().resolved);
  EXPECT_TRUE(sink_->wait_until([](const auto& events) { return events.size() == 2; }, 20s));
  EXPECT_EQ(sink_->events().back(), (test_support::RecordedEvent{"term:exit", "0"}));
}

// A job that cannot be made is not reported: the start succeeds and the session runs without
// one (nothing claims a job), so only the stop's kill ends its host.
TEST_F(TermStart, JobThatCannotBeMadeLeavesASessionWithoutOne) {
  root_.install_host();
  script("echo;out up");
  break_next_job = true;
  CallAnswer answer = start();
  ASSERT_TRUE(answer.resolved) << answer.json;
  EXPECT_EQ(answer.json, "null");
  EXPECT_NE(last_job_error.find(" (os error "), std::string::npos) << "the job was made";
  {
    auto lock = driver_.state().lock();
    ASSERT_TRUE(driver_.state().slot());
    EXPECT_FALSE(driver_.state().slot()->job.valid());
  }
  const long pid = host_pid();

  // The host's first output before the input, which it would otherwise echo ahead of it.
  ASSERT_TRUE(sink_->wait_until(
      [](const auto& events) { return test_support::output_bytes_of(events) == "up"; }, 20s));
  ASSERT_TRUE(driver_.call("term_input", json{{"data", {'h', 'i'}}}).resolved);
  EXPECT_TRUE(sink_->wait_until(
      [](const auto& events) { return test_support::output_bytes_of(events) == "uphi"; }, 20s));
  for (const auto& event : sink_->events()) EXPECT_EQ(event.name, "term:output");

  driver_.stop();
  EXPECT_FALSE(driver_.running());
  EXPECT_FALSE(test_support::process_alive(pid));
  EXPECT_TRUE(sink_->wait_for("term:exit", 20s));
}

TEST_F(TermStart, MissingRuntimeFilesAreReportedShellFirst) {
  const std::string runtime_text = "the bundled runtime is missing (" + root_.shell_path() + ")";
  const std::string cli_text = "the bundled CLI is missing (" + root_.script_path() + ")";
  // Both missing: only the runtime is named.
  EXPECT_EQ(failed_start(), runtime_text);

  root_.install_script();
  EXPECT_EQ(failed_start(), runtime_text);

  // A directory, or a dangling link, at the shell's path counts as missing.
  root_.make_dir("runtime/usr/bin/bash.exe");
  EXPECT_EQ(failed_start(), runtime_text);
  std::filesystem::remove(root_.shell_path());
  root_.make_link("runtime/usr/bin/bash.exe", root_.at("nowhere"));
  EXPECT_EQ(failed_start(), runtime_text);
  std::filesystem::remove(root_.shell_path());

  root_.install_shell();
  std::filesystem::remove(root_.script_path());
  EXPECT_EQ(failed_start(), cli_text);
  root_.make_dir("app/build/windows/launch.sh");
  EXPECT_EQ(failed_start(), cli_text);
  EXPECT_TRUE(sink_->events().empty());
}

TEST_F(TermStart, RootWithATrailingSlashNamesTheSamePaths) {
  root_env_.set(root_.path() + "/");
  EXPECT_EQ(failed_start(), "the bundled runtime is missing (" + root_.shell_path() + ")");
}

TEST_F(TermStart, InvalidUtf8InTheRootIsShownAsReplacementCharacters) {
  // Two stray bytes, then a cut-off three-byte character: one U+FFFD for each invalid part.
  root_env_.set("/nonexistent/\xff\xfe-\xe2\x82-root");
  const std::string r = "\xef\xbf\xbd";
  EXPECT_EQ(failed_start(), "the bundled runtime is missing (/nonexistent/" + r + r + "-" + r +
                                "-root/runtime/usr/bin/bash.exe)");
}

TEST_F(TermStart, WithoutTheVariableTheRootIsTheProgramsFolder) {
  root_env_.unset();
  auto exe = os::own_executable_path();
  ASSERT_TRUE(exe.ok());
  const std::string folder = std::filesystem::path(exe.value()).parent_path().string();
  EXPECT_EQ(failed_start(),
            "the bundled runtime is missing (" + folder + "/runtime/usr/bin/bash.exe)");
}

// An empty root makes both paths relative to the current directory, and a relative root is
// resolved against it; both are passed to the host as they are.
TEST_F(TermStart, EmptyAndRelativeRootsAreUsedUnchanged) {
  root_.install_host();
  const auto old_cwd = std::filesystem::current_path();
  struct RestoreCwd {
    std::filesystem::path dir;
    ~RestoreCwd() { std::filesystem::current_path(dir); }
  } restore{old_cwd};

  std::filesystem::current_path(root_.path());
  root_env_.set("");
  script("print-args;exit 0");
  ASSERT_TRUE(start(3, 4).resolved);
  EXPECT_EQ(output_of_session(), "app/build/windows/launch.sh\n3\n4\n");

  const std::filesystem::path root_path(root_.path());
  std::filesystem::current_path(root_path.parent_path());
  root_env_.set(root_path.filename().string());
  ASSERT_TRUE(start(5, 6).resolved);
  ASSERT_TRUE(sink_->wait_until([](const auto& ev) { return ev.size() >= 4; }, 20s));
  EXPECT_EQ(test_support::decode_output_payload(sink_->events()[2].payload),
            root_path.filename().string() + "/app/build/windows/launch.sh\n5\n6\n");

  // Relative to the current directory: elsewhere it is missing.
  std::filesystem::current_path("/");
  EXPECT_EQ(failed_start(), "the bundled runtime is missing (" + root_path.filename().string() +
                                "/runtime/usr/bin/bash.exe)");
}

TEST_F(TermStart, ShellThatCannotBeStartedGivesTheSystemsError) {
  root_.install_script();
  root_.write_file("runtime/usr/bin/bash.exe", "not a program\n", 0644);
  const std::string text = failed_start();
  EXPECT_NE(text.find(" (os error 13)"), std::string::npos) << text;
  EXPECT_TRUE(sink_->events().empty());
}

struct EnvCase {
  const char* name;
  std::vector<std::string> program_args;
  std::vector<std::pair<std::string, std::string>> inherited;
  std::string expected;  // what the host printed
};

class TermStartEnvironment : public TermStart, public testing::WithParamInterface<EnvCase> {};

TEST_P(TermStartEnvironment, HostSeesTheVariablesOnce) {
  const EnvCase& c = GetParam();
  root_.install_host();
  std::vector<std::unique_ptr<ScopedEnv>> restore;
  for (const auto& [name, value] : c.inherited) {
    restore.push_back(std::make_unique<ScopedEnv>(name));
    restore.back()->set(value);
  }
  set_program_args(c.program_args);
  script(
      "print-env MSYSTEM;print-env msystem;print-env TAMBLIX_START_DIR;print-env "
      "tamblix_start_dir;print-env Tamblix_Terminal;exit 0");
  ASSERT_TRUE(start().resolved);
  EXPECT_EQ(output_of_session(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TermStartEnvironment,
    testing::Values(
        EnvCase{"no_arguments",
                {},
                {},
                "MSYSTEM=MSYS\nmsystem unset\nTAMBLIX_START_DIR unset\ntamblix_start_dir "
                "unset\nTamblix_Terminal unset\n"},
        EnvCase{"first_argument",
                {"/home/u/my project", "second"},
                {},
                "MSYSTEM=MSYS\nmsystem unset\nTAMBLIX_START_DIR=/home/u/my "
                "project\ntamblix_start_dir unset\nTamblix_Terminal unset\n"},
        EnvCase{"empty_first_argument",
                {""},
                {},
                "MSYSTEM=MSYS\nmsystem unset\nTAMBLIX_START_DIR=\ntamblix_start_dir "
                "unset\nTamblix_Terminal unset\n"},
        EnvCase{"inherited_start_dir_without_arguments",
                {},
                {{"TAMBLIX_START_DIR", "/inherited"}},
                "MSYSTEM=MSYS\nmsystem unset\nTAMBLIX_START_DIR=/inherited\ntamblix_start_dir "
                "unset\nTamblix_Terminal unset\n"},
        EnvCase{"argument_replaces_inherited_start_dir",
                {"/given"},
                {{"TAMBLIX_START_DIR", "/inherited"}},
                "MSYSTEM=MSYS\nmsystem unset\nTAMBLIX_START_DIR=/given\ntamblix_start_dir "
                "unset\nTamblix_Terminal unset\n"},
        // Bytes that are not UTF-8 (here also the WTF-8 form of a surrogate) pass unchanged.
        EnvCase{
            "start_dir_bytes_not_utf8",
            {"/p\xff\xed\xa0\x80"},
            {},
            "MSYSTEM=MSYS\nmsystem unset\nTAMBLIX_START_DIR=/p\xff\xed\xa0\x80\ntamblix_start_dir "
            "unset\nTamblix_Terminal unset\n"},
        // Linux names are case-sensitive: a name that differs from one the program sets only in
        // case is another variable, passed on unchanged.
        EnvCase{
            "other_case_names_kept",
            {"/given"},
            {{"msystem", "MINGW64"}, {"tamblix_start_dir", "/mine"}, {"Tamblix_Terminal", "mine"}},
            "MSYSTEM=MSYS\nmsystem=MINGW64\nTAMBLIX_START_DIR=/given\ntamblix_start_dir=/"
            "mine\nTamblix_Terminal=mine\n"}),
    [](const testing::TestParamInfo<EnvCase>& p) { return std::string(p.param.name); });

}  // namespace

#endif  // _WIN32
