// Finding and starting the web-link handler. The search: the program's own folder first, then
// the system folders, then absolute PATH entries; never the current folder. The start: detached,
// with null standard streams, holding nothing of the program. On Linux a stub launcher script
// records how it was started; on Windows copies of the test child are the program and the
// handler stub.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "os/environment.h"
#include "os/error.h"
#include "os/launcher.h"
#include "os/paths.h"
#include "os/process.h"
#include "support/lib/os_probe.h"

#ifdef _WIN32
#include <windows.h>

#include "support/lib/win32_probe.h"
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#endif

namespace {

using namespace std::chrono_literals;

#ifdef _WIN32

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

std::string system_directory() {
  wchar_t buffer[MAX_PATH + 1];
  const UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH + 1);
  return test_support::narrow(std::wstring(buffer, n));
}

// Runs `program` (a copy of the test child) with `args` in `environment`; its first line.
std::string run_line(const std::string& program, const std::vector<std::string>& args,
                     std::vector<os::EnvVar> environment = os::environment_snapshot()) {
  os::ProcessOptions options;
  options.program = program;
  options.args = {program};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.environment = std::move(environment);
  os::Result<os::HostProcess> host = os::start_host_process(options);
  EXPECT_TRUE(host) << host.error();
  if (!host) return {};
  std::optional<std::string> line = test_support::read_line(host->stdout_pipe, 20s);
  EXPECT_TRUE(host->process.wait());
  return line.value_or("<no answer>");
}

// Makes the test process's current folder `dir` for the life of the guard.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::string& dir) {
    wchar_t buffer[MAX_PATH + 1];
    ::GetCurrentDirectoryW(MAX_PATH + 1, buffer);
    saved_ = buffer;
    EXPECT_TRUE(::SetCurrentDirectoryW(test_support::wide(dir).c_str()));
  }
  ~CurrentDirectory() { ::SetCurrentDirectoryW(saved_.c_str()); }

 private:
  std::wstring saved_;
};

std::vector<os::EnvVar> with_path(const std::string& path) {
  std::vector<os::EnvVar> env;
  for (const os::EnvVar& v : os::environment_snapshot()) {
    if (lower(v.name) != "path") env.push_back(v);
  }
  env.push_back({"PATH", path});
  return env;
}

class Win32Launcher : public testing::Test {
 protected:
  test_support::TempDir app_{"app dir"};
  test_support::TempDir current_{"current"};
  test_support::TempDir listed_{"on path"};
  std::string program_ = app_.at("program.exe");

  void SetUp() override {
    ASSERT_TRUE(test_support::copy_file(test_support::child_path(), program_));
  }
};

TEST_F(Win32Launcher, StubInTheProgramsFolderWinsOverTheSystemOne) {
  EXPECT_EQ(lower(run_line(program_, {"find", "rundll32.exe"})),
            lower(system_directory() + "\\rundll32.exe"));
  ASSERT_TRUE(test_support::copy_file(test_support::child_path(), app_.at("rundll32.exe")));
  EXPECT_EQ(run_line(program_, {"find", "rundll32.exe"}), app_.at("rundll32.exe"));
}

TEST_F(Win32Launcher, CurrentFolderIsNeverSearched) {
  ASSERT_TRUE(test_support::copy_file(test_support::child_path(), current_.at("rundll32.exe")));
  ASSERT_TRUE(test_support::copy_file(test_support::child_path(), current_.at("only_here.exe")));
  CurrentDirectory in(current_.path());
  EXPECT_EQ(lower(run_line(program_, {"find", "rundll32.exe"})),
            lower(system_directory() + "\\rundll32.exe"));
  // Not even through PATH entries that mean the current folder.
  EXPECT_EQ(run_line(program_, {"find", "only_here.exe"}, with_path(";.;.\\;current")), "none");
}

TEST_F(Win32Launcher, PathIsSearchedLast) {
  ASSERT_TRUE(test_support::copy_file(test_support::child_path(), listed_.at("listed.exe")));
  const std::string path = "C:\\no-such-folder;\"" + listed_.path() + "\"";
  EXPECT_EQ(run_line(program_, {"find", "listed.exe"}, with_path(path)), listed_.at("listed.exe"));
  EXPECT_EQ(run_line(program_, {"find", "listed.exe"}, with_path("C:\\no-such-folder")), "none");
}

TEST_F(Win32Launcher, OpenUrlStartsTheHandlerWithItsCommandLineAndNullStreams) {
  ASSERT_TRUE(test_support::copy_file(test_support::child_path(), app_.at("rundll32.exe")));
  const std::string log = listed_.at("handler.log");
  std::vector<os::EnvVar> env = os::environment_snapshot();
  env.push_back({"TAMBLIX_STUB_LOG", log});

  struct Case {
    std::string url;
    std::string command_line;
  };
  const Case cases[] = {
      {"https://example.com/a?b=c&d",
       "\"rundll32.exe\" url.dll,FileProtocolHandler https://example.com/a?b=c&d"},
      {"http://example.com/with space",
       "\"rundll32.exe\" url.dll,FileProtocolHandler \"http://example.com/with space\""},
      {"http://example.com/x y\\\\",
       "\"rundll32.exe\" url.dll,FileProtocolHandler \"http://example.com/x y\\\\\\\\\""},
      {"http://example.com/no\\space\\",
       "\"rundll32.exe\" url.dll,FileProtocolHandler http://example.com/no\\space\\"},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    EXPECT_EQ(run_line(program_, {"open-url", c.url}, env), "ok") << c.url;
    expected.push_back(c.command_line + " | streams 2 2 2");  // FILE_TYPE_CHAR: the null device
    // The handler is not waited for: wait here until it has written its line.
    std::vector<std::string> lines;
    for (int i = 0; i < 1500; ++i) {
      const std::string text = test_support::read_file(log).value_or("");
      lines.clear();
      for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
           start = end + 1) {
        lines.push_back(text.substr(start, end - start));
      }
      if (lines.size() >= expected.size()) break;
      ::Sleep(10);
    }
    EXPECT_EQ(lines, expected);
  }
}

#else  // Linux

// A scratch folder, removed with everything in it when the test ends.
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/os_launcher_XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~ScratchDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Writes a file with the given mode.
void write_file(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

// The stub records its pid, its arguments one a line, a marker from the environment, what its
// standard streams are and whether it holds any pipe of the program.
std::string stub_script(const std::string& record) {
  return "#!/bin/sh\n"
         "f0=$(readlink /proc/$$/fd/0) f1=$(readlink /proc/$$/fd/1) f2=$(readlink /proc/$$/fd/2)\n"
         "ls -l /proc/$$/fd > '" +
         record +
         ".fds'\n"
         "pipes=$(grep -c pipe: '" +
         record +
         ".fds')\n"
         "{ echo \"pid $$\"; for a in \"$@\"; do echo \"arg $a\"; done\n"
         "  echo \"mark $OS_LAUNCHER_TEST_MARK\"\n"
         "  echo \"fd0 $f0\"; echo \"fd1 $f1\"; echo \"fd2 $f2\"; echo \"pipes $pipes\"\n"
         "} > '" +
         record +
         ".tmp'\n"
         "mv '" +
         record + ".tmp' '" + record + "'\n";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Launcher, FindsInTheProgramsFolderThenTheSystemThenAbsolutePathEntries) {
  ScratchDir scratch;
  const std::string own_dir = *os::parent_directory(*os::own_executable_path());
  const std::string name = "os-launcher-test-" + std::to_string(::getpid());
  const std::string in_own = os::join_path(own_dir, name);
  const std::string in_path = os::join_path(scratch.path(), name);
  write_file(in_path, "#!/bin/sh\n", 0755);
  ScopedEnv path("PATH", "relative:" + scratch.path() + "::.");

  EXPECT_EQ(os::find_program(name), in_path);
  write_file(in_own, "#!/bin/sh\n", 0755);
  EXPECT_EQ(os::find_program(name), in_own);  // the program's own folder comes first
  ::unlink(in_own.c_str());

  // The system folders come before PATH.
  write_file(os::join_path(scratch.path(), "sh"), "#!/bin/sh\n", 0755);
  const std::optional<std::string> sh = os::find_program("sh");
  ASSERT_TRUE(sh.has_value());
  EXPECT_EQ(os::parent_directory(*sh).value_or("").rfind("/", 0), 0u);
  EXPECT_NE(*sh, os::join_path(scratch.path(), "sh"));

  // Not runnable, a folder, or not a bare name: not found.
  write_file(in_path, "#!/bin/sh\n", 0644);
  EXPECT_EQ(os::find_program(name), std::nullopt);
  ::unlink(in_path.c_str());
  ::mkdir(in_path.c_str(), 0755);
  EXPECT_EQ(os::find_program(name), std::nullopt);
  EXPECT_EQ(os::find_program("bin/sh"), std::nullopt);
  EXPECT_EQ(os::find_program(""), std::nullopt);
}

TEST(Launcher, NeverSearchesTheCurrentDirectory) {
  ScratchDir scratch;
  const std::string name = "os-launcher-cwd-" + std::to_string(::getpid());
  write_file(os::join_path(scratch.path(), name), "#!/bin/sh\n", 0755);
  ::mkdir(os::join_path(scratch.path(), "rel").c_str(), 0755);
  write_file(os::join_path(scratch.path(), "rel/" + name), "#!/bin/sh\n", 0755);
  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(::chdir(scratch.path().c_str()), 0);
  {
    ScopedEnv path("PATH", ":.:rel:./rel");
    EXPECT_EQ(os::find_program(name), std::nullopt);
  }
  ASSERT_EQ(::chdir(old_cwd), 0);
}

TEST(Launcher, StartsTheProgramDetachedWithNullStreamsAndTheArgumentsAsGiven) {
  ScratchDir scratch;
  const std::string record = os::join_path(scratch.path(), "record");
  const std::string stub = os::join_path(scratch.path(), "xdg-open");
  write_file(stub, stub_script(record), 0755);
  ScopedEnv mark("OS_LAUNCHER_TEST_MARK", "from the program");
  int leaky[2];  // a pipe of the program without close-on-exec: must not reach the launcher
  ASSERT_EQ(::pipe(leaky), 0);
  const std::string link = "https://example.com/a b?x=1&y=$(id);`ls` 'q' \xc3\xa9";

  os::Result<void> started = os::launch_detached(stub, {stub, link});
  ::close(leaky[0]);
  ::close(leaky[1]);
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(test_support::wait_until([&] { return ::access(record.c_str(), F_OK) == 0; }, 10s));
  const std::string text = read_file(record);
  std::istringstream lines(text);
  std::string first;
  std::getline(lines, first);
  ASSERT_EQ(first.rfind("pid ", 0), 0u) << text;
  const long pid = std::stol(first.substr(4));
  std::string rest((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rest, "arg " + link +
                      "\nmark from the program\nfd0 /dev/null\nfd1 /dev/null\nfd2 /dev/null\n"
                      "pipes 0\n");
  // Reaped once it ended: not even a zombie is left.
  EXPECT_TRUE(test_support::wait_until(
      [&] { return ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0; }, 10s));
}

TEST(Launcher, AFailedStartGivesTheOsErrorText) {
  ScratchDir scratch;
  const std::string plain = os::join_path(scratch.path(), "plain");
  write_file(plain, "#!/bin/sh\n", 0644);
  struct Case {
    std::string program;
    int code;
  } cases[] = {{"/nonexistent/xdg-open", ENOENT}, {plain, EACCES}};
  for (const Case& c : cases) {
    os::Result<void> started = os::launch_detached(c.program, {c.program, "https://x"});
    ASSERT_FALSE(started.ok()) << c.program;
    EXPECT_EQ(started.error_code(), c.code) << c.program;
    EXPECT_EQ(started.error(), os::error_text(c.code));
  }
}

#endif  // _WIN32

}  // namespace
