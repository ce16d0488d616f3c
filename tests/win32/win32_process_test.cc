// The host start on Windows: command line and environment as the child sees them, the handles
// it inherits, the pipes, the exit check, kill and wait, and the error texts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "os/environment.h"
#include "os/error.h"
#include "os/paths.h"
#include "os/pipe.h"
#include "os/process.h"
#include "os/windows_rules.h"
#include "support/lib/win32_probe.h"

namespace {

using namespace std::chrono_literals;
using test_support::child_options;

struct Report {
  std::vector<std::string> args;
  std::vector<std::string> env;  // "NAME=value", in the order the child sees them
};

// The report as WTF-8, which holds every UTF-16 string unchanged.
Report parse_report(const std::string& text) {
  const test_support::ChildReport seen = test_support::parse_child_report(text);
  Report report;
  for (const std::wstring& arg : seen.args) report.args.push_back(test_support::narrow(arg));
  for (const std::wstring& var : seen.env) report.env.push_back(test_support::narrow(var));
  return report;
}

Report run_print(const os::ProcessOptions& options) {
  os::Result<os::HostProcess> host = os::start_host_process(options);
  EXPECT_TRUE(host) << host.error();
  if (!host) return {};
  std::optional<std::string> out = test_support::read_to_end(*host->stdout_pipe, 20s);
  EXPECT_TRUE(out) << "the child's output did not end";
  EXPECT_TRUE(host->process.wait());
  return parse_report(out.value_or(""));
}

// The "TEXT (os error N)" form: a message with no trailing white space, then the number.
void expect_os_error(const std::string& text, int code) {
  const std::regex form("^\\S(.*\\S)? \\(os error " + std::to_string(code) + "\\)$");
  EXPECT_TRUE(std::regex_match(text, form)) << "'" << text << "'";
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
}

TEST(Win32HostStart, CommandLineRoundTripsThroughCommandLineToArgvW) {
  const std::vector<std::string> args = {
      "plain",
      "with space",
      "",
      "quote\"inside",
      "\"",
      "trailing\\",
      "dir with space\\",
      "run\\\\\\",
      "back\\\\\"quote",
      "\\\\server\\share",
      "tab\tinside",
      "two  spaces",
      "\\",
      "\"\"",
      "un\xc3\xaf"
      "code \xe2\x82\xac",
      "end quote\\\"",
      "lone \xed\xb0\x80 trail",  // WTF-8 of an unpaired surrogate
  };
  std::vector<std::string> with_mode = {"print"};
  with_mode.insert(with_mode.end(), args.begin(), args.end());
  const Report report = run_print(child_options(with_mode));
  std::vector<std::string> expected = {test_support::child_path(), "print"};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(report.args, expected);
}

TEST(Win32HostStart, ChildSeesExactlyTheGivenEnvironment) {
  // A lower-case msystem of the parent is replaced, not joined, by MSYSTEM.
  std::vector<os::EnvVar> inherited = os::environment_snapshot();
  inherited.push_back({"msystem", "MINGW64"});
  inherited.push_back({"tamblix_empty", ""});
  inherited.push_back({"TAMBLIX_UNICODE", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"});
  inherited.push_back({"TAMBLIX_LONE\xed\xa0\x80", "a\xed\xa0\x80\xed\xa0\x80"});
  const std::vector<os::EnvVar> env =
      os::apply_env_overrides(inherited, {{"MSYSTEM", "MSYS"}, {"CHERE_INVOKING", "1"}});
  os::ProcessOptions options = child_options({"print"});
  options.environment = env;

  const Report report = run_print(options);
  std::vector<std::string> sent;
  for (const os::EnvVar& v : env) sent.push_back(v.name + "=" + v.value);
  // Wine may hand the child the block in its own order, so the sets are compared.
  std::vector<std::string> seen = report.env;
  std::sort(sent.begin(), sent.end());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, sent);
  EXPECT_EQ(std::count_if(report.env.begin(), report.env.end(),
                          [](const std::string& v) {
                            return CompareStringOrdinal(test_support::wide(v.substr(0, 8)).c_str(),
                                                        -1, L"MSYSTEM=", -1, TRUE) == CSTR_EQUAL;
                          }),
            1);
  EXPECT_THAT(report.env, testing::Contains("MSYSTEM=MSYS"));
}

TEST(Win32HostStart, EnvironmentBlockIsSortedAsTheSystemComparesNames) {
  const std::vector<os::EnvVar> env = {
      {"zeta", "1"},       {"_under", "2"},   {"Alpha", "3"},     {"a_b", "4"},
      {"AB", "5"},         {"[x", "6"},       {"`y", "7"},        {"~z", "8"},
      {"=C:", "C:\\"},     {"Path", "9"},     {"PATH2", "0"},     {"\xc3\xa9t\xc3\xa9", "1"},
      {"\xc3\x89TA", "2"}, {"\xd0\xb6", "3"}, {"\xd0\x96z", "4"}, {"a", "5"},
      {"A1", "6"},         {"b", "7"},
  };
  const std::u16string block = os::build_windows_environment_block(env);
  std::vector<std::wstring> names;
  for (size_t start = 0; start < block.size() && block[start] != u'\0';) {
    const size_t end = block.find(u'\0', start);
    const std::u16string entry = block.substr(start, end - start);
    const size_t eq = entry.find(u'=', 1);
    names.emplace_back(entry.begin(), entry.begin() + static_cast<ptrdiff_t>(eq));
    start = end + 1;
  }
  ASSERT_EQ(names.size(), env.size());
  for (size_t i = 1; i < names.size(); ++i) {
    EXPECT_NE(CompareStringOrdinal(names[i - 1].c_str(), -1, names[i].c_str(), -1, TRUE),
              CSTR_GREATER_THAN)
        << test_support::narrow(names[i - 1]) << " before " << test_support::narrow(names[i]);
  }
}

TEST(Win32HostStart, HostInheritsOnlyItsOwnPipeEnds) {
  // An inheritable handle of the program: if the host got a copy, the pipe would not end when
  // the program closes its own.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inheritable, 0));
  os::FileHandle probe_read(read_end);
  os::FileHandle probe_write(write_end);

  os::Result<os::HostProcess> host = os::start_host_process(child_options({"wait-stdin"}));
  ASSERT_TRUE(host) << host.error();
  probe_write.reset();
  bool ended = false;
  for (int i = 0; i < 500 && !ended; ++i) {
    DWORD available = 0;
    ended = !::PeekNamedPipe(probe_read.get(), nullptr, 0, nullptr, &available, nullptr) &&
            ::GetLastError() == ERROR_BROKEN_PIPE;
    if (!ended) ::Sleep(10);
  }
  EXPECT_TRUE(ended) << "the host holds a handle it was not given";
  EXPECT_EQ(host->process.try_wait(), os::ExitCheck::kRunning);

  // The program's end of standard input is not inherited either: closing it ends the host.
  host->stdin_pipe.reset();
  const os::FileHandle process = test_support::open_process(host->process.id());
  EXPECT_TRUE(test_support::ends_within(process, 15s));
  EXPECT_EQ(test_support::exit_status(process), 0u);
}

TEST(Win32HostStart, OutputAndErrorPipesCarryBytesAndEndWithTheHost) {
  os::Result<os::HostProcess> host = os::start_host_process(child_options({"print"}));
  ASSERT_TRUE(host) << host.error();
  const std::optional<std::string> out = test_support::read_to_end(*host->stdout_pipe, 20s);
  ASSERT_TRUE(out);
  EXPECT_THAT(*out, testing::StartsWith("A "));
  // Standard error is a pipe of its own: nothing was written there, so it just ends.
  EXPECT_EQ(test_support::read_to_end(*host->stderr_pipe, 20s), std::string());
  // A read after the end keeps reading as the end.
  uint8_t byte = 0;
  os::Result<size_t> again = os::read_some(*host->stdout_pipe, std::span<uint8_t>(&byte, 1));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, 0u);
}

TEST(Win32HostStart, WriteToAHostThatEndedIsAnOsError) {
  os::Result<os::HostProcess> host = os::start_host_process(child_options({"exit", "0"}));
  ASSERT_TRUE(host) << host.error();
  ASSERT_TRUE(host->process.wait());
  const uint8_t bytes[] = {'x'};
  os::Result<void> written = os::write_all(*host->stdin_pipe, bytes);
  for (int i = 0; i < 200 && written; ++i) {
    ::Sleep(10);
    written = os::write_all(*host->stdin_pipe, bytes);
  }
  ASSERT_FALSE(written);
  // Windows reports ERROR_NO_DATA (232) for a pipe being closed; ERROR_BROKEN_PIPE (109) is
  // the other form of the same condition.
  std::smatch code;
  ASSERT_TRUE(std::regex_search(written.error(), code, std::regex("\\(os error (\\d+)\\)$")))
      << written.error();
  const int number = std::stoi(code[1]);
  EXPECT_TRUE(number == ERROR_NO_DATA || number == ERROR_BROKEN_PIPE) << written.error();
  expect_os_error(written.error(), number);
}

TEST(Win32HostStart, WriteToAHostThatClosedItsInputIsAnOsError) {
  os::Result<os::HostProcess> host = os::start_host_process(child_options({"close-stdin"}));
  ASSERT_TRUE(host) << host.error();
  ASSERT_EQ(test_support::read_line(*host->stdout_pipe, 20s), "closed");
  const uint8_t bytes[] = {'x'};
  os::Result<void> written = os::write_all(*host->stdin_pipe, bytes);
  ASSERT_FALSE(written);
  expect_os_error(written.error(), ERROR_NO_DATA);
  EXPECT_TRUE(host->process.kill());
}

// A zero-byte write by the other side completes a pending read with nothing; the reader must
// not take that for the end. Wine 8 passes no zero-byte write through an anonymous pipe (Windows
// does), so a message-mode pipe, which carries one under Wine too, plays the writer here.
TEST(Win32Pipe, ZeroLengthWriteIsNotTheEnd) {
  const std::wstring name =
      L"\\\\.\\pipe\\tamblix-zero-write-" + std::to_wstring(::GetCurrentProcessId());
  HANDLE server = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096,
                                     4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  const os::FileHandle read_end(server);
  os::FileHandle write_end(
      ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_NE(write_end.get(), INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(::WriteFile(write_end.get(), "", 0, &n, nullptr));
  ASSERT_TRUE(::WriteFile(write_end.get(), "x", 1, &n, nullptr));
  write_end.reset();

  uint8_t buffer[16];
  os::Result<size_t> got = os::read_some(read_end, buffer);
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(*got, 1u);
  EXPECT_EQ(buffer[0], 'x');
  got = os::read_some(read_end, buffer);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, 0u);  // the writer's close is the end
}

TEST(Win32Process, ExitCheckKillAndWait) {
  os::Result<os::HostProcess> host = os::start_host_process(child_options({"sleep"}));
  ASSERT_TRUE(host) << host.error();
  const os::Process& process = host->process;
  const os::FileHandle observer = test_support::open_process(process.id());
  ASSERT_TRUE(observer.valid());

  EXPECT_EQ(process.try_wait(), os::ExitCheck::kRunning);
  ASSERT_TRUE(process.kill());
  ASSERT_TRUE(process.wait());
  EXPECT_EQ(process.try_wait(), os::ExitCheck::kExited);
  EXPECT_EQ(test_support::exit_status(observer), 1u);  // TerminateProcess with status 1
  // Killing a process that has ended has no effect and is no failure.
  os::Result<void> again = process.kill();
  EXPECT_TRUE(again) << again.error();
  EXPECT_EQ(test_support::exit_status(observer), 1u);
}

TEST(Win32Process, ExitStatusOfAHostThatEndsByItself) {
  os::Result<os::HostProcess> host = os::start_host_process(child_options({"exit", "7"}));
  ASSERT_TRUE(host) << host.error();
  const os::FileHandle observer = test_support::open_process(host->process.id());
  ASSERT_TRUE(host->process.wait());
  EXPECT_EQ(host->process.try_wait(), os::ExitCheck::kExited);
  EXPECT_EQ(test_support::exit_status(observer), 7u);
}

TEST(Win32Errors, TextIsTheSystemMessageThenTheNumber) {
  for (int code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE,
                   ERROR_BROKEN_PIPE, ERROR_NO_DATA}) {
    expect_os_error(os::error_text(code), code);
  }
  ::SetLastError(ERROR_PATH_NOT_FOUND);
  expect_os_error(os::last_error_text(), ERROR_PATH_NOT_FOUND);
  // A number without a message still gets the form.
  expect_os_error(os::error_text(0x2A5A5A5), 0x2A5A5A5);
}

TEST(Win32Errors, StartOfAMissingProgramGivesItsOsError) {
  test_support::TempDir dir("missing");
  os::ProcessOptions options = child_options({});
  options.program = dir.at("no-such-program.exe");
  options.args[0] = options.program;
  os::Result<os::HostProcess> host = os::start_host_process(options);
  ASSERT_FALSE(host);
  expect_os_error(host.error(), ERROR_FILE_NOT_FOUND);
}

TEST(Win32Environment, VariablesAsTheProgramReadsThem) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TAMBLIX_TEST_VALUE", L"\u00e9t\u00e9 \u20ac"));
  EXPECT_EQ(os::get_env("TAMBLIX_TEST_VALUE"), "\xc3\xa9t\xc3\xa9 \xe2\x82\xac");
  EXPECT_EQ(os::get_env("tamblix_test_value"), "\xc3\xa9t\xc3\xa9 \xe2\x82\xac");
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TAMBLIX_TEST_VALUE", L""));
  EXPECT_EQ(os::get_env("TAMBLIX_TEST_VALUE"), "");
  const std::wstring long_value(5000, L'x');
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TAMBLIX_TEST_VALUE", long_value.c_str()));
  EXPECT_EQ(os::get_env("TAMBLIX_TEST_VALUE"), std::string(5000, 'x'));
  // An unpaired surrogate is kept, in WTF-8.
  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TAMBLIX_TEST_VALUE", lone));
  EXPECT_EQ(os::get_env("TAMBLIX_TEST_VALUE"),
            "a\xed\xa0\x80"
            "b");
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TAMBLIX_TEST_VALUE", nullptr));
  EXPECT_EQ(os::get_env("TAMBLIX_TEST_VALUE"), std::nullopt);
}

TEST(Win32Environment, SnapshotHoldsTheProgramsVariables) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"Tamblix_Snapshot", L"a=b"));
  const wchar_t lone_name[] = {L'T', static_cast<wchar_t>(0xDC00), 0};
  const wchar_t lone_value[] = {static_cast<wchar_t>(0xDBFF), 0};
  ASSERT_TRUE(::SetEnvironmentVariableW(lone_name, lone_value));
  const std::vector<os::EnvVar> env = os::environment_snapshot();
  EXPECT_THAT(env, testing::Contains(os::EnvVar{"Tamblix_Snapshot", "a=b"}));
  EXPECT_THAT(env, testing::Contains(os::EnvVar{"T\xed\xb0\x80", "\xed\xaf\xbf"}));
  for (const os::EnvVar& v : env) EXPECT_FALSE(v.name.empty());
}

TEST(Win32Paths, OwnExecutableAndFileTest) {
  os::Result<std::string> self = os::own_executable_path();
  ASSERT_TRUE(self) << self.error();
  EXPECT_THAT(*self, testing::EndsWith("\\win32_backend_test.exe"));
  EXPECT_TRUE(os::names_a_file(*self));
  const std::string dir = os::parent_directory(*self).value();
  EXPECT_FALSE(os::names_a_file(dir));  // a directory counts as missing
  EXPECT_FALSE(os::names_a_file(os::join_path(dir, "no-such-file.exe")));
  EXPECT_FALSE(os::names_a_file(""));
}

}  // namespace
