// The host start with real processes: arguments, environment, pipes, inherited handles, the
// exit check, kill and wait, and the error texts; on Linux and on Windows (under Wine), with the
// platform's own rules (command line quoting, the environment block's order, descriptors or
// handles) in their branches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "os/environment.h"
#include "os/error.h"
#include "os/paths.h"
#include "os/pipe.h"
#include "os/process.h"
#include "os/windows_rules.h"
#include "support/lib/os_probe.h"
#include "support/lib/test_host.h"

#ifdef _WIN32
#include <windows.h>

#include "support/lib/win32_probe.h"
#else
#include <unistd.h>

#include <cerrno>
#include <fstream>
#endif

namespace {

using namespace std::chrono_literals;
using test_support::child_options;
using test_support::read_to_end;

os::HostProcess start_child(const std::vector<std::string>& args) {
  os::Result<os::HostProcess> host = os::start_host_process(child_options(args));
  EXPECT_TRUE(host.ok()) << (host.ok() ? "" : host.error());
  return std::move(host).value();
}

TEST(HostProcess, TryWaitKillAndWait) {
  os::HostProcess host = start_child({"sleep"});
  ASSERT_EQ(test_support::read_line(host.stdout_pipe, 20s), "up");
#ifdef _WIN32
  const os::FileHandle observer = test_support::open_process(host.process.id());
  ASSERT_TRUE(observer.valid());
#else
  EXPECT_TRUE(test_support::process_alive(host.process.id()));
#endif
  EXPECT_EQ(host.process.try_wait(), os::ExitCheck::kRunning);
  EXPECT_TRUE(host.process.kill().ok());
  EXPECT_TRUE(host.process.wait().ok());
  EXPECT_EQ(host.process.try_wait(), os::ExitCheck::kExited);
#ifdef _WIN32
  EXPECT_EQ(test_support::exit_status(observer), 1u);  // TerminateProcess with status 1
#endif
  // Killing again after the exit has no effect and is no failure.
  os::Result<void> again = host.process.kill();
  EXPECT_TRUE(again.ok()) << again.error();
#ifdef _WIN32
  EXPECT_EQ(test_support::exit_status(observer), 1u);
#endif
  // Output ends with the host.
  EXPECT_EQ(read_to_end(host.stdout_pipe, 20s), "");

  os::Process empty;
  EXPECT_FALSE(empty.valid());
  EXPECT_EQ(empty.try_wait(), os::ExitCheck::kFailed);
  EXPECT_FALSE(empty.kill().ok());
  EXPECT_FALSE(empty.wait().ok());
}

TEST(HostProcess, WaitForReturnsWithTheExitOrWhenTheTimeIsUp) {
  using Clock = std::chrono::steady_clock;
  os::HostProcess host = start_child({"wait-stdin"});
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(host.process.wait_for(300ms), os::ExitCheck::kRunning);
  EXPECT_GE(Clock::now() - start, 300ms);
  // The child ends once its input does; the wait comes back with its exit, not at its limit.
  host.stdin_pipe.reset();
  const Clock::time_point closed = Clock::now();
  EXPECT_EQ(host.process.wait_for(120s), os::ExitCheck::kExited);
  EXPECT_LT(Clock::now() - closed, 60s);
  EXPECT_EQ(host.process.try_wait(), os::ExitCheck::kExited);
  EXPECT_EQ(host.process.wait_for(0ms), os::ExitCheck::kExited);
  EXPECT_EQ(os::Process().wait_for(10ms), os::ExitCheck::kFailed);
}

TEST(HostProcess, AHostThatExitsAtOnceIsSeenExited) {
  os::HostProcess host = start_child({"exit", "7"});
#ifdef _WIN32
  const os::FileHandle observer = test_support::open_process(host.process.id());
#endif
  EXPECT_TRUE(test_support::wait_until(
      [&] { return host.process.try_wait() == os::ExitCheck::kExited; }, 20s));
  EXPECT_TRUE(host.process.wait().ok());
  EXPECT_EQ(host.process.try_wait(), os::ExitCheck::kExited);
#ifdef _WIN32
  EXPECT_EQ(test_support::exit_status(observer), 7u);
#endif
}

// The "TEXT (os error N)" form: a message with no trailing white space, then the number.
void expect_os_error(const std::string& text, int code) {
  const std::regex form("^\\S(.*\\S)? \\(os error " + std::to_string(code) + "\\)$");
  EXPECT_TRUE(std::regex_match(text, form)) << "'" << text << "'";
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
}

TEST(HostProcess, WriteToAHostThatClosedItsInputIsAnError) {
  os::HostProcess host = start_child({"close-stdin"});
  ASSERT_EQ(test_support::read_line(host.stdout_pipe, 20s), "closed");
  const uint8_t byte = 'x';
  os::Result<void> w = os::write_all(host.stdin_pipe, std::span(&byte, 1));
  ASSERT_FALSE(w.ok());
#ifdef _WIN32
  expect_os_error(w.error(), ERROR_NO_DATA);
  EXPECT_EQ(w.error_code(), ERROR_NO_DATA);
#else
  EXPECT_EQ(w.error(), os::error_text(EPIPE));
  expect_os_error(w.error(), EPIPE);
  EXPECT_EQ(w.error_code(), EPIPE);
#endif
  EXPECT_TRUE(host.process.kill().ok());
  EXPECT_TRUE(host.process.wait().ok());
}

#ifdef _WIN32

test_support::PrintReport run_print(const os::ProcessOptions& options) {
  os::Result<os::HostProcess> host = os::start_host_process(options);
  EXPECT_TRUE(host) << host.error();
  if (!host) return {};
  std::optional<std::string> out = test_support::read_to_end(host->stdout_pipe, 20s);
  EXPECT_TRUE(out) << "the child's output did not end";
  EXPECT_TRUE(host->process.wait());
  return test_support::parse_print_report(out.value_or(""));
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
  const test_support::PrintReport report = run_print(child_options(with_mode));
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

  const test_support::PrintReport report = run_print(options);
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
  const std::optional<std::string> out = test_support::read_to_end(host->stdout_pipe, 20s);
  ASSERT_TRUE(out);
  EXPECT_THAT(*out, testing::StartsWith("A "));
  // Standard error is a pipe of its own: nothing was written there, so it just ends.
  EXPECT_EQ(test_support::read_to_end(host->stderr_pipe, 20s), std::string());
  // A read after the end keeps reading as the end.
  uint8_t byte = 0;
  os::Result<size_t> again = os::read_some(host->stdout_pipe, std::span<uint8_t>(&byte, 1));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, 0u);
}

TEST(Win32HostStart, WriteToAHostThatEndedIsAnOsError) {
  os::Result<os::HostProcess> host = os::start_host_process(child_options({"exit", "0"}));
  ASSERT_TRUE(host) << host.error();
  ASSERT_TRUE(host->process.wait());
  const uint8_t bytes[] = {'x'};
  os::Result<void> written = os::write_all(host->stdin_pipe, bytes);
  for (int i = 0; i < 200 && written; ++i) {
    ::Sleep(10);
    written = os::write_all(host->stdin_pipe, bytes);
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
  EXPECT_THAT(*self, testing::EndsWith("\\integration_os.exe"));
  EXPECT_TRUE(os::names_a_file(*self));
  const std::string dir = os::parent_directory(*self).value();
  EXPECT_FALSE(os::names_a_file(dir));  // a directory counts as missing
  EXPECT_FALSE(os::names_a_file(os::join_path(dir, "no-such-file.exe")));
  EXPECT_FALSE(os::names_a_file(""));
}

#else  // Linux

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
  ASSERT_EQ(test_support::read_line(host.stdout_pipe, 10s), "ready");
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
    EXPECT_TRUE(os::write_all(host.stdin_pipe,
                              std::span(reinterpret_cast<const uint8_t*>(big.data()), big.size()))
                    .ok());
    host.stdin_pipe.reset();  // the end of the input ends cat
  });
  const auto out = read_to_end(host.stdout_pipe, 20s);
  writer.join();
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(*out == big) << out->size();
  EXPECT_EQ(read_to_end(host.stderr_pipe, 10s), "done\n");
  EXPECT_TRUE(host.process.wait().ok());
  EXPECT_EQ(host.process.try_wait(), os::ExitCheck::kExited);
}

TEST(HostProcess, InheritsNoOtherDescriptor) {
  // A descriptor of the program without close-on-exec must not reach the host either.
  int leaky[2];
  ASSERT_EQ(::pipe(leaky), 0);
  os::HostProcess host = start_sh("ls /proc/self/fd");
  const auto out = read_to_end(host.stdout_pipe, 10s);
  ::close(leaky[0]);
  ::close(leaky[1]);
  // 0, 1, 2 and the descriptor ls itself opens to read the folder.
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(test_support::parse_pids(*out).size(), 4u) << *out;
  EXPECT_EQ(out->rfind("0\n1\n2\n", 0), 0u) << *out;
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
    EXPECT_EQ(host.error_code(), c.code) << c.program;
    EXPECT_EQ(host.error(), os::error_text(c.code)) << c.program;
    EXPECT_NE(host.error().find(" (os error " + std::to_string(c.code) + ")"), std::string::npos);
  }
  ::unlink(plain);
}

#endif  // _WIN32

}  // namespace
