// The web-link handler's search and launch, through a program copied into folders of its own:
// its own folder first, then the system folders, then PATH; never the current folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "os/environment.h"
#include "os/process.h"
#include "support/lib/win32_probe.h"

namespace {

using namespace std::chrono_literals;

// Lowers only the ASCII letters A to Z, by adding 32; every other byte, including UTF-8 sequences,
// is kept, so comparisons of paths and of the name "path" ignore ASCII case only.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

std::string system_directory() {
  wchar_t buffer[MAX_PATH + 1];
  // The returned count leaves out the terminating null, so the string holds just the folder's
  // path.
  const UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH + 1);
  return test_support::narrow(std::wstring(buffer, n));
}

// Runs `program` (a copy of the test child) with `args` in `environment`; its first line.
std::string run_line(const std::string& program, const std::vector<std::string>& args,
                     std::vector<os::EnvVar> environment = os::environment_snapshot()) {
  os::ProcessOptions options;
  options.program = program;
  // The program's own path comes first in the argument list, ahead of the mode and its words.
  options.args = {program};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.environment = std::move(environment);
  os::Result<os::HostProcess> host = os::start_host_process(options);
  EXPECT_TRUE(host) << host.error();
  if (!host) return {};
  std::optional<std::string> line = test_support::read_line(*host->stdout_pipe, 20s);
  EXPECT_TRUE(host->process.wait());
  // A child that prints nothing yields "<no answer>", so a failed comparison shows that text in
  // the test's output.
  return line.value_or("<no answer>");
}

// Makes the test process's current folder `dir` for the life of the guard.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::string& dir) {
    wchar_t buffer[MAX_PATH + 1];
    ::GetCurrentDirectoryW(MAX_PATH + 1, buffer);
    // The folder in use at construction is kept here and restored by the destructor, so later
    // tests run in the same folder.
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
    // Names are compared after lowering, so "Path", "PATH" and "path" are all dropped and the
    // child gets exactly one PATH entry.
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
  // Declared after app_, so app_ already exists when its path is built; SetUp then copies the test
  // child there.
  std::string program_ = app_.at("program.exe");

  void SetUp() override {
    ASSERT_TRUE(test_support::copy_file(test_support::child_path(), program_));
  }
};

TEST_F(Win32Launcher, StubInTheProgramsFolderWinsOverTheSystemOne) {
  // Before the stub is copied in, the answer is the system copy; both sides are lowered because
  // the folder's case is not fixed.
  EXPECT_EQ(lower(run_line(program_, {"find", "rundll32.exe"})),
            lower(system_directory() + "\\rundll32.exe"));
  ASSERT_TRUE(test_support::copy_file(test_support::child_path(), app_.at("rundll32.exe")));
  EXPECT_EQ(run_line(program_, {"find", "rundll32.exe"}), app_.at("rundll32.exe"));
}

TEST_F(Win32Launcher, CurrentFolderIsNeverSearched) {
  ASSERT_TRUE(test_support::copy_file(test_support::child_path(), current_.at("rundll32.exe")));
  ASSERT_TRUE(test_support::copy_file(test_support::child_path(), current_.at("only_here.exe")));
  // While the guard lives, the test process works in current_, which holds both copies that must
  // not be found.
  CurrentDirectory in(current_.path());
  EXPECT_EQ(lower(run_line(program_, {"find", "rundll32.exe"})),
            lower(system_directory() + "\\rundll32.exe"));
  // Not even through PATH entries that mean the current folder.
  EXPECT_EQ(run_line(program_, {"find", "only_here.exe"}, with_path(";.;.\\;current")), "none");
}

TEST_F(Win32Launcher, PathIsSearchedLast) {
  ASSERT_TRUE(test_support::copy_file(test_support::child_path(), listed_.at("listed.exe")));
  // A missing folder comes first and the listed folder is quoted, so a find shows that the search
  // skips the missing folder and strips the quotes.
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
  // A URL without a space is passed bare, even with backslashes; one with a space is quoted, and
  // backslashes just before the closing quote are doubled: the two after "x y" become four.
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
    // The log keeps every earlier line, so the whole log is compared against all cases so far.
    expected.push_back(c.command_line + " | streams 2 2 2");  // FILE_TYPE_CHAR: the null device
    // The handler is not waited for: wait here until it has written its line.
    std::vector<std::string> lines;
    // Up to 1500 rounds of 10 ms, about 15 seconds; text after the last newline is a line still
    // being written and is not counted.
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

}  // namespace
