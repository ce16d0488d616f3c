// POSIX only: the Windows backend has its own tests under Wine.
#ifndef _WIN32
// Finding and starting the web-link handler on POSIX, with a stub launcher script that records
// how it was started.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "os/environment.h"
#include "os/error.h"
#include "os/launcher.h"
#include "os/paths.h"
#include "support/lib/os_probe.h"

namespace {

using namespace std::chrono_literals;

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
    EXPECT_EQ(started.error(), os::error_text(c.code));
  }
}

}  // namespace

#endif  // _WIN32
