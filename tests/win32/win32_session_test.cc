// term_start on Windows, end to end: a runtime under a root with spaces, the host's argument
// vector and environment as the host sees them, through the frame protocol to the page events.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/term_start.h"
#include "bridge/term_state.h"
#include "os/environment.h"
#include "os/process.h"
#include "os/windows_rules.h"
#include "shell/app_handle.h"
#include "support/lib/win32_probe.h"

namespace {

using namespace std::chrono_literals;

std::string base64_decode(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<uint32_t>(alphabet.find(c));
    if ((count += 6) >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// Records the page events.
class Events : public shell::EventSink {
 public:
  os::Result<void> emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(payload_json));
    changed_.notify_all();
    return {};
  }

  // The payload of "term:exit", waiting for it at most `limit`.
  std::optional<std::string> wait_for_exit(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> exit;
    changed_.wait_for(lock, limit, [&] {
      for (const auto& [name, payload] : events_) {
        if (name == "term:exit") exit = payload;
      }
      return exit.has_value();
    });
    return exit;
  }

  // The bytes of every "term:output", decoded and joined.
  std::string output() {
    std::lock_guard lock(mutex_);
    std::string bytes;
    for (const auto& [name, payload] : events_) {
      if (name == "term:output") bytes += base64_decode(nlohmann::json::parse(payload));
    }
    return bytes;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
};

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return s;
}

TEST(Win32Session, HostGetsItsArgumentsAndEnvironmentUnderARootWithSpaces) {
  test_support::TempDir root("root with spaces");
  const std::string shell = root.at("runtime\\usr\\bin\\bash.exe");
  const std::string script = root.at("app\\build\\windows\\launch.sh");
  ASSERT_TRUE(test_support::copy_file(test_support::child_path(), shell));
  ASSERT_TRUE(test_support::copy_file(test_support::child_path(), script));  // any file will do
  // The root written with a trailing backslash gives the same paths.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TAMBLIX_TERMINAL_ROOT",
                                        test_support::wide(root.path() + "\\").c_str()));
  // Set in lower case: the host must see one MSYSTEM, with the program's value.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"MSYSTEM", nullptr));
  ASSERT_TRUE(::SetEnvironmentVariableW(L"msystem", L"MINGW64"));
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TAMBLIX_INHERITED", L"kept as it is"));

  auto events = std::make_shared<Events>();
  auto store = std::make_shared<shell::StateStore>();
  store->manage(std::make_unique<bridge::TermState>());
  shell::AppHandle app(events, store);
  bridge::CommandResult started = bridge::term_start(app, app.state<bridge::TermState>(), 0, 65535);
  ASSERT_TRUE(started) << started.error();

  ASSERT_EQ(events->wait_for_exit(30s), "0");
  const test_support::PrintReport report = test_support::parse_print_report(events->output());
  const std::vector<std::string>& args = report.args;
  const std::vector<std::string>& env = report.env;
  EXPECT_EQ(args, (std::vector<std::string>{shell, script, "0", "65535"}));

  std::vector<std::string> msystem;
  std::optional<std::string> start_dir;
  for (const std::string& var : env) {
    const std::string name = var.substr(0, var.find('=', 1));
    if (upper(name) == "MSYSTEM") msystem.push_back(var);
    if (name == "TAMBLIX_START_DIR") start_dir = var.substr(name.size() + 1);
  }
  EXPECT_THAT(msystem, testing::ElementsAre("MSYSTEM=MSYS"));
  EXPECT_THAT(env,
              testing::IsSupersetOf(std::vector<std::string>{
                  "CHERE_INVOKING=1", "TAMBLIX_TERMINAL=window", "TAMBLIX_INHERITED=kept as it is",
                  "TAMBLIX_TERMINAL_ROOT=" + root.path() + "\\"}));
  // The start directory is the program's first argument (under ctest, the test filter).
  const std::vector<std::string> program_args = os::program_args();
  if (program_args.empty()) {
    EXPECT_EQ(start_dir, std::nullopt);
  } else {
    EXPECT_EQ(start_dir, program_args.front());
  }
  // The session took itself out at its end.
  EXPECT_FALSE(app.state<bridge::TermState>().take().has_value());
}

// A wide string with one unpaired surrogate between two parts.
std::wstring with_unit(const std::wstring& before, wchar_t unit, const std::wstring& after) {
  return before + unit + after;
}

TEST(Win32Session, RootStartDirectoryAndVariablesWithUnpairedSurrogatesReachTheHostUnchanged) {
  test_support::TempDir folder("program");
  const std::string program = folder.at("tamblix.exe");
  ASSERT_TRUE(test_support::copy_file(test_support::child_path(), program));
  ASSERT_TRUE(test_support::copy_file(test_support::child_path(),
                                      folder.at("runtime\\usr\\bin\\bash.exe")));
  ASSERT_TRUE(test_support::copy_file(test_support::child_path(),
                                      folder.at("app\\build\\windows\\launch.sh")));
  // Wine refuses such names on its file system, so the surrogate stands in a component that
  // ".." takes away again before the system looks the path up; on Windows a folder of that
  // name does as well. Without its root the program would start from its own folder.
  const std::wstring root = with_unit(test_support::wide(folder.path()) + L"\\a", 0xD800, L"b\\..");
  const std::wstring start_dir = with_unit(L"C:\\start", 0xDC00, L"dir");
  const std::wstring inherited = with_unit(L"x", 0xDBFF, L"");  // a lead at the very end

  os::ProcessOptions options;
  options.program = program;
  options.args = {program, test_support::narrow(start_dir)};
  options.environment = os::apply_env_overrides(
      os::environment_snapshot(), {{"TAMBLIX_TERMINAL_ROOT", test_support::narrow(root)},
                                   {"TAMBLIX_INHERITED", test_support::narrow(inherited)}});
  os::Result<os::HostProcess> started = os::start_host_process(options);
  ASSERT_TRUE(started) << started.error();
  const std::optional<std::string> printed = test_support::read_to_end(started->stdout_pipe, 30s);
  ASSERT_TRUE(printed) << "the program's output did not end";
  ASSERT_TRUE(started->process.wait());

  std::string host_output;
  bool exited = false;
  for (size_t start = 0, end; (end = printed->find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = printed->substr(start, end - start);
    ASSERT_FALSE(line.starts_with("ERROR ")) << line;
    if (line.starts_with("term:output ")) {
      host_output += base64_decode(nlohmann::json::parse(line.substr(12)));
    }
    if (line == "term:exit 0") exited = true;
  }
  EXPECT_TRUE(exited) << *printed;
  const test_support::PrintReport report = test_support::parse_print_report(host_output);
  using test_support::narrow;
  EXPECT_EQ(report.args, (std::vector<std::string>{
                             narrow(root + L"\\runtime\\usr\\bin\\bash.exe"),
                             narrow(root + L"\\app\\build\\windows\\launch.sh"), "24", "80"}));
  EXPECT_THAT(report.env, testing::IsSupersetOf(std::vector<std::string>{
                              narrow(L"TAMBLIX_START_DIR=" + start_dir),
                              narrow(L"TAMBLIX_INHERITED=" + inherited),
                              narrow(L"TAMBLIX_TERMINAL_ROOT=" + root),
                          }));
}

TEST(Win32Session, MissingRuntimeUnderARootWithAnUnpairedSurrogateIsNamedForDisplay) {
  const std::wstring root = with_unit(L"C:\\tamblix-no-root-", 0xD800, L"x");
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TAMBLIX_TERMINAL_ROOT", root.c_str()));
  auto store = std::make_shared<shell::StateStore>();
  store->manage(std::make_unique<bridge::TermState>());
  shell::AppHandle app(std::make_shared<Events>(), store);
  const bridge::CommandResult started =
      bridge::term_start(app, app.state<bridge::TermState>(), 24, 80);
  ::SetEnvironmentVariableW(L"TAMBLIX_TERMINAL_ROOT", nullptr);
  ASSERT_FALSE(started);
  // One U+FFFD for the one unpaired surrogate; the path as tested kept it.
  EXPECT_EQ(started.error(),
            "the bundled runtime is missing (C:\\tamblix-no-root-\xef\xbf\xbdx\\runtime\\usr\\bin\\"
            "bash.exe)");
}

}  // namespace
