// The program tamblix_terminal.exe in its window under Wine, with the stand-in of the WebView2
// runtime (tests/win32/webview2_standin) playing a scripted page, for what the real page cannot
// show (the window's own measures, the runtime's failures, events the page cannot raise), and
// the scripted test host as the runtime's shell. The real page's tests are tests/win32/*.test.mjs.
// Each test copies the program and its loader into a folder of its own (with
// a stand-in rundll32.exe where a test needs one), lays out a root for TAMBLIX_TERMINAL_ROOT,
// runs the program to its end and reads what the stand-in and the host logged.

#include <windows.h>
// after windows.h
#include <shlobj.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os/environment.h"
#include "os/handle.h"
#include "os/windows_rules.h"
#include "support/lib/win32_probe.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kRunLimit = 60s;  // for the program to end; the stand-in's own waits are 60 s

// "Z:\..." for a path of the Linux file system (as Wine maps it).
std::string windows_path(std::string unix_path) {
  for (char& c : unix_path) {
    if (c == '/') c = '\\';
  }
  return "Z:" + unix_path;
}

struct LogLine {
  std::string name;
  json fields;
};

std::vector<LogLine> read_log(const std::string& path) {
  std::vector<LogLine> lines;
  const std::string text = test_support::read_file(path).value_or("");
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a line is only read whole
    const std::string line = text.substr(start, end - start);
    const size_t space = line.find(' ');
    lines.push_back({line.substr(0, space), json::parse(line.substr(space + 1), nullptr, false)});
    start = end + 1;
  }
  return lines;
}

std::vector<json> entries(const std::vector<LogLine>& log, const std::string& name) {
  std::vector<json> out;
  for (const LogLine& l : log) {
    if (l.name == name) out.push_back(l.fields);
  }
  return out;
}

// The full image paths of the running processes whose image lies under `folder`.
std::vector<std::string> processes_under(const std::string& folder) {
  std::vector<std::string> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  os::FileHandle owned(snapshot);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  std::wstring prefix = test_support::wide(folder);
  for (wchar_t& c : prefix) c = static_cast<wchar_t>(towlower(c == L'/' ? L'\\' : c));
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    os::FileHandle owned_process(process);
    wchar_t image[MAX_PATH * 4];
    DWORD size = MAX_PATH * 4;
    if (!QueryFullProcessImageNameW(process, 0, image, &size)) continue;
    std::wstring path(image, size);
    for (wchar_t& c : path) c = static_cast<wchar_t>(towlower(c == L'/' ? L'\\' : c));
    if (path.rfind(prefix, 0) == 0)
      found.push_back(test_support::narrow(std::wstring(image, size)));
  }
  return found;
}

struct ProgramRun {
  std::optional<DWORD> status;  // none: the program did not end in time (it was then ended)
  std::string standard_error;
  std::optional<std::string> message_box;  // the texts of a message box it showed
  std::vector<LogLine> log;
};

// What the program is given as its standard output and error.
enum class StandardError { kFile, kPipe, kNone };

// A message box of the process, answered with OK once it shows, and its window texts (title,
// message, button) joined with " | "; none when the process ends without one within the run
// limit.
std::optional<std::string> answer_message_box(const os::FileHandle& process, DWORD pid) {
  const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  while (std::chrono::steady_clock::now() < deadline &&
         WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) {
    struct Search {
      DWORD pid;
      HWND box = nullptr;
    } search{pid};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
          auto* s = reinterpret_cast<Search*>(param);
          DWORD owner = 0;
          GetWindowThreadProcessId(window, &owner);
          wchar_t class_name[16] = {};
          GetClassNameW(window, class_name, 16);
          if (owner != s->pid || wcscmp(class_name, L"#32770") != 0 || !IsWindowVisible(window))
            return TRUE;
          s->box = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.box != nullptr) {
      std::string texts;
      const auto add_text = [](HWND window, LPARAM param) -> BOOL {
        wchar_t text[1024] = {};
        GetWindowTextW(window, text, 1024);
        auto* joined = reinterpret_cast<std::string*>(param);
        if (text[0] != L'\0')
          *joined += (joined->empty() ? "" : " | ") + test_support::narrow(text);
        return TRUE;
      };
      add_text(search.box, reinterpret_cast<LPARAM>(&texts));
      EnumChildWindows(search.box, add_text, reinterpret_cast<LPARAM>(&texts));
      PostMessageW(search.box, WM_COMMAND, IDOK, 0);
      return texts;
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

class ProgramWindow : public testing::Test {
 protected:
  test_support::TempDir program_dir_{"program"};
  test_support::TempDir root_{"root"};
  test_support::TempDir scratch_{"scratch"};
  std::string program_ = program_dir_.at("tamblix_terminal.exe");
  std::string standin_log_ = scratch_.at("standin.log");
  std::string host_log_ = scratch_.at("host.log");
  int runs_ = 0;

  void SetUp() override {
    ASSERT_TRUE(test_support::copy_file(TAMBLIX_PROGRAM_PATH, program_));
    ASSERT_TRUE(
        test_support::copy_file(TAMBLIX_WEBVIEW2_LOADER, program_dir_.at("WebView2Loader.dll")));
    ASSERT_TRUE(
        test_support::copy_file(TAMBLIX_TEST_HOST_PATH, root_.at("runtime/usr/bin/bash.exe")));
    std::filesystem::create_directories(test_support::wide(root_.at("app/build/windows")));
    HANDLE script = CreateFileW(test_support::wide(root_.at("app/build/windows/launch.sh")).c_str(),
                                GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(script, INVALID_HANDLE_VALUE);
    CloseHandle(script);
  }

  void write(const std::string& path, const std::string& text) {
    HANDLE f = CreateFileW(test_support::wide(path).c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    CloseHandle(f);
  }

  // Runs the program to its end: the stand-in plays `page`, the host runs `host` (its log at
  // host_log_ first). Without `runtime` no runtime is found.
  ProgramRun run(const std::string& page, const std::string& host, bool runtime = true,
                 std::vector<os::EnvVar> extra = {},
                 StandardError standard_error = StandardError::kFile) {
    // Each run's own logs.
    DeleteFileW(test_support::wide(standin_log_).c_str());
    DeleteFileW(test_support::wide(host_log_).c_str());
    const std::string page_script = scratch_.at("page.txt");
    write(page_script, page);
    std::vector<os::EnvVar> env;
    for (const os::EnvVar& v : os::environment_snapshot()) {
      if (_stricmp(v.name.c_str(), "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER") != 0) env.push_back(v);
    }
    std::vector<os::EnvVar> overrides = {
        {"TAMBLIX_TERMINAL_ROOT", root_.path()},
        {"TAMBLIX_STANDIN_LOG", standin_log_},
        {"TAMBLIX_STANDIN_SCRIPT", page_script},
        // Forward slashes: the path goes into the host's script, where '\' starts an escape.
        {"TAMBLIX_TEST_HOST_SCRIPT",
         "log " + std::filesystem::path(test_support::wide(host_log_)).generic_string() + "\n" +
             host}};
    if (runtime) {
      overrides.push_back(
          {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", windows_path(TAMBLIX_STANDIN_RUNTIME_DIR)});
    }
    overrides.insert(overrides.end(), extra.begin(), extra.end());
    const std::u16string block =
        os::build_windows_environment_block(os::apply_env_overrides(env, overrides));

    // Standard output and error to one stream, in which the program's message is read: a file
    // of this run's own, or a pipe; or no stream at all. The file is new for each run: Wine
    // hands a program's standard error to the desktop process (explorer.exe) that the
    // program's first window may start, and that process, outliving the program, keeps an
    // earlier run's file open.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const std::string error_path = scratch_.at("stderr-" + std::to_string(++runs_) + ".txt");
    os::FileHandle error_stream;  // the program's end
    os::FileHandle error_pipe;    // the test's end of a pipe
    ProgramRun result;
    if (standard_error == StandardError::kFile) {
      error_stream =
          os::FileHandle(CreateFileW(test_support::wide(error_path).c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr));
    } else if (standard_error == StandardError::kPipe) {
      HANDLE read_end = nullptr, write_end = nullptr;
      if (CreatePipe(&read_end, &write_end, &inherit, 64 * 1024)) {
        error_pipe = os::FileHandle(read_end);
        error_stream = os::FileHandle(write_end);
        SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
      }
    }
    if (standard_error != StandardError::kNone && !error_stream.valid()) {
      ADD_FAILURE() << "no standard error for the program: " << GetLastError();
      return result;
    }
    os::FileHandle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherit, OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null_in.get();
    si.hStdOutput = error_stream.valid() ? error_stream.get() : nullptr;
    si.hStdError = si.hStdOutput;
    std::wstring line = test_support::wide(os::build_windows_command_line({program_}));
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(test_support::wide(program_).c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT, const_cast<char16_t*>(block.c_str()),
                        test_support::wide(program_dir_.path()).c_str(), &si, &pi)) {
      ADD_FAILURE() << "the program could not be started: " << GetLastError();
      return result;
    }
    CloseHandle(pi.hThread);
    os::FileHandle process(pi.hProcess);
    error_stream = os::FileHandle();
    // Answered, so that a box the program should not show costs no wait.
    result.message_box = answer_message_box(process, pi.dwProcessId);
    if (test_support::ends_within(process, kRunLimit)) {
      result.status = test_support::exit_status(process);
    } else {
      TerminateProcess(process.get(), 99);
      WaitForSingleObject(process.get(), 10000);
    }
    if (standard_error == StandardError::kFile) {
      result.standard_error = test_support::read_file(error_path).value_or("");
    } else if (standard_error == StandardError::kPipe) {
      // What is in the pipe; not read to its end, which a process that was handed the
      // program's standard error (above) may hold off.
      DWORD available = 0;
      PeekNamedPipe(error_pipe.get(), nullptr, 0, nullptr, &available, nullptr);
      result.standard_error.resize(available);
      DWORD got = 0;
      if (available > 0)
        ReadFile(error_pipe.get(), result.standard_error.data(), available, &got, nullptr);
      result.standard_error.resize(got);
    }
    result.log = read_log(standin_log_);
    return result;
  }

  // The lines the host logged (its first one the arguments, then one per frame read).
  std::vector<std::string> host_lines() {
    std::vector<std::string> lines;
    const std::string text = test_support::read_file(host_log_).value_or("");
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  // No process runs from the root any more (the host and its children), within a bound.
  bool root_processes_gone() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!processes_under(root_.path()).empty()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
};

std::string describe(const ProgramRun& r) {
  std::string text = "stderr: " + r.standard_error + "\nlog:\n";
  for (const LogLine& l : r.log) {
    std::string fields = l.fields.dump(-1, ' ', false, json::error_handler_t::replace);
    if (fields.size() > 300) fields = fields.substr(0, 300) + "...";
    text += l.name + " " + fields + "\n";
  }
  return text;
}

std::string events_listened(std::initializer_list<const char*> names) {
  std::string script;
  int handler = 1;
  for (const char* name : names) {
    script += std::string("call shell:events|listen {\"event\":\"") + name +
              "\",\"handler\":" + std::to_string(handler++) + "}\n";
  }
  return script;
}

// The window as the program makes it (its page and session are the whole-program tests' with the
// real page: tests/win32/*.test.mjs).
TEST_F(ProgramWindow, TheWindowItsSizesAndIcon) {
  const ProgramRun r = run("window-info\nclose-window\n", "");
  ASSERT_EQ(r.status, std::optional<DWORD>(0)) << describe(r);
  ASSERT_EQ(entries(r.log, "script-end").size(), 1u) << describe(r);

  // Top level, titled, 1040 x 680 at 96 DPI, at least 480 x 300, with its icon at the system's
  // icon size; made per-monitor DPI aware, so that on a scaled monitor it is sized for that
  // monitor's DPI rather than stretched; the web view fills its client area.
  const auto windows = entries(r.log, "window");
  ASSERT_EQ(windows.size(), 1u);
  const json& w = windows[0];
  EXPECT_EQ(w["title"], "Tamblix");
  EXPECT_TRUE(w["top_level"]);
  EXPECT_TRUE(w["visible"]);
  EXPECT_EQ(w["dpi"], 96);
  EXPECT_EQ(w["dpi_awareness"], "per-monitor");
  EXPECT_EQ(w["client"], json({1040, 680}));
  EXPECT_EQ(w["min_client"], json({480, 300}));
  EXPECT_EQ(w["icon_big"], w["system_icon_size"]);
  EXPECT_EQ(w["webview_in_client"], json({{"x", 0}, {"y", 0}, {"width", 1040}, {"height", 680}}));
  EXPECT_TRUE(entries(r.log, "unimplemented").empty()) << describe(r);
  EXPECT_TRUE(entries(r.log, "wrong-thread").empty()) << describe(r);
}

// What the real page cannot make: a frame of another origin (the page's policy refuses it before
// it navigates) and a call that claims our key from a document of another origin.
TEST_F(ProgramWindow, AnotherOriginsFrameAndCallsAreRefused) {
  const ProgramRun r =
      run("frame-navigate https://example.com/frame\n"
          "hello\n"
          "call-from https://example.com/page term_start {\"rows\":24,\"cols\":80}\n"
          "close-window\n",
          "");
  ASSERT_EQ(r.status, std::optional<DWORD>(0)) << describe(r);
  ASSERT_EQ(entries(r.log, "script-end").size(), 1u) << describe(r);

  const auto starting = entries(r.log, "navigation-starting");
  ASSERT_EQ(starting.size(), 2u) << describe(r);
  EXPECT_FALSE(starting[0]["cancelled"]);  // the start address
  EXPECT_TRUE(starting[1]["frame"]);
  EXPECT_TRUE(starting[1]["cancelled"]);
  // The runtime has nothing to refuse printing with: the first script of every document makes
  // its print() do nothing (the stand-in runs no script; what it does is the engine's).
  const auto scripts = entries(r.log, "add-script");
  ASSERT_FALSE(scripts.empty());
  EXPECT_EQ(scripts[0]["script"], "window.print = function print() {};");

  // The call of another origin's document refused, and no host started.
  const auto replies = entries(r.log, "reply");
  ASSERT_EQ(replies.size(), 1u) << describe(r);
  EXPECT_FALSE(replies[0]["ok"]);
  EXPECT_EQ(replies[0]["value"], "command `term_start` is not allowed by access control");
  EXPECT_FALSE(test_support::read_file(host_log_).has_value());
}

// The web view's browser arguments (the default feature switch, and the debugging port when the
// environment asks for one), its developer tools only then, and its profile folder.
TEST_F(ProgramWindow, BrowserArgumentsAndDeveloperTools) {
  const std::string features = "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
  struct Case {
    std::optional<std::string> port;
    std::string arguments;
    bool dev_tools;
  };
  // The profile: the folder named after the application's identifier in the user's local
  // application data.
  PWSTR local = nullptr;
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local), S_OK);
  const std::string profile = test_support::narrow(local) + "\\com.tamblix.cli.windows";
  CoTaskMemFree(local);
  const Case cases[] = {
      {std::nullopt, features, false},
      {"9222", features + " --remote-debugging-port=9222", true},
      {"not a port", features, false},
  };
  for (const Case& c : cases) {
    std::vector<os::EnvVar> extra;
    if (c.port) extra.push_back({"TAMBLIX_TERMINAL_DEBUG_PORT", *c.port});
    const ProgramRun r = run("close-window\n", "", true, extra);
    const std::string name = c.port.value_or("(no port)");
    ASSERT_EQ(r.status, std::optional<DWORD>(0)) << name << "\n" << describe(r);
    const auto environments = entries(r.log, "environment");
    ASSERT_EQ(environments.size(), 1u) << name;
    EXPECT_EQ(environments[0]["options"]["additional_browser_arguments"], c.arguments) << name;
    EXPECT_EQ(environments[0]["user_data_folder"], profile) << name;
    bool dev_tools_set = false;
    for (const json& setting : entries(r.log, "setting")) {
      if (setting["name"] == "AreDevToolsEnabled") {
        dev_tools_set = true;
        EXPECT_EQ(setting["value"], c.dev_tools) << name;
      }
    }
    EXPECT_TRUE(dev_tools_set || c.dev_tools) << name;
  }
}

// The runtime's process failures: one that takes the page with it stops the session as a close
// does (the window hidden, the Stop frame, the host's tree ended) and the program ends with
// status 102 after a line on standard error; one the runtime recovers from changes nothing.
TEST_F(ProgramWindow, AProcessFailureThatTakesThePageStopsTheSessionAndEndsWith102) {
  struct Case {
    const char* kind;
    bool page_lost;
  };
  const Case cases[] = {
      {"render-process-exited", true},
      {"browser-process-exited", true},
      {"gpu-process-exited", false},
      {"frame-render-process-exited", false},
  };
  for (const Case& c : cases) {
    const std::string pid_file =
        std::filesystem::path(test_support::wide(scratch_.at("grandchild.pid"))).generic_string();
    const ProgramRun r = run("hello\n" + events_listened({"term:output"}) +
                                 "call term_start {\"rows\":24,\"cols\":80}\n"
                                 "wait-event term:output ready\n"
                                 "process-failed " +
                                 c.kind +
                                 "\n"
                                 "window-info\n" +
                                 (c.page_lost ? "" : "close-window\n"),
                             "spawn " + pid_file + "\nout ready\n");
    const auto failed = entries(r.log, "process-failed");
    ASSERT_EQ(failed.size(), 1u) << c.kind << "\n" << describe(r);
    EXPECT_EQ(failed[0]["handlers"], 1) << c.kind;
    const auto windows = entries(r.log, "window");
    ASSERT_EQ(windows.size(), 1u) << c.kind << "\n" << describe(r);
    EXPECT_EQ(windows[0]["visible"], !c.page_lost) << c.kind;
    const std::string line = "the web engine of window `main` ended: ";
    if (c.page_lost) {
      EXPECT_EQ(r.status, std::optional<DWORD>(102)) << c.kind << "\n" << describe(r);
      EXPECT_NE(r.standard_error.find(line), std::string::npos)
          << c.kind << ": " << r.standard_error;
    } else {
      EXPECT_EQ(r.status, std::optional<DWORD>(0)) << c.kind << "\n" << describe(r);
      EXPECT_EQ(r.standard_error.find(line), std::string::npos)
          << c.kind << ": " << r.standard_error;
    }
    const auto host = host_lines();
    ASSERT_GE(host.size(), 2u) << c.kind << "\n" << describe(r);
    EXPECT_EQ(host.back(), "X 0") << c.kind;
    EXPECT_TRUE(root_processes_gone()) << c.kind;
  }
}

// Reading the clipboard is the one permission given: to content of our origin while the
// top-level document is ours; every other request is refused, none left to the user's prompt.
TEST_F(ProgramWindow, OnlyOurDocumentMayReadTheClipboard) {
  struct Case {
    std::string request;
    const char* state;
  };
  const Case cases[] = {
      {"clipboard-read http://shellapp.localhost/ user", "allow"},
      {"clipboard-read http://shellapp.localhost script", "allow"},
      {"clipboard-read https://shellapp.localhost/ user", "allow"},
      {"clipboard-read https://example.com/ user", "deny"},
      {"clipboard-read http://shellapp.localhost:8080/ user", "deny"},
      {"clipboard-read http://shellapp.localhost.example.com/ user", "deny"},
      {"camera http://shellapp.localhost/ user", "deny"},
      {"microphone http://shellapp.localhost/ user", "deny"},
      {"notifications http://shellapp.localhost/ user", "deny"},
      {"geolocation http://shellapp.localhost/ user", "deny"},
      {"multiple-automatic-downloads http://shellapp.localhost/ user", "deny"},
      {"window-management http://shellapp.localhost/ user", "deny"},
  };
  std::string page;
  for (const Case& c : cases) page += "permission " + c.request + "\n";
  // Our origin's content again, now inside a top-level document of another origin.
  page += "navigate http://shellapp.localhost:8080/other.html\n";
  page += "permission clipboard-read http://shellapp.localhost/ user\n";
  page += "close-window\n";
  const ProgramRun r = run(page, "");
  ASSERT_EQ(r.status, std::optional<DWORD>(0)) << describe(r);
  ASSERT_EQ(entries(r.log, "script-end").size(), 1u) << describe(r);
  const auto answers = entries(r.log, "permission");
  ASSERT_EQ(answers.size(), std::size(cases) + 1) << describe(r);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(answers[i]["state"], cases[i].state) << cases[i].request;
    EXPECT_EQ(answers[i]["handlers"], 1) << cases[i].request;
  }
  EXPECT_EQ(answers.back()["state"], "deny") << "in another origin's document";
}

// A missing or failing runtime ends the program with 101 and the failure on standard error,
// before any host starts. The error is the one the loader reports: a runtime's own when it
// refuses the environment at once; when its environment fails later, the loader goes on to
// look for another runtime and reports the end of that search, so the failing runtime is named.
TEST_F(ProgramWindow, RuntimeMissingOrFailingEndsWith101) {
  struct Case {
    const char* name;
    bool runtime;
    std::string page;
    std::string failure;
  };
  const Case cases[] = {
      {"no runtime", false, "", "no installed WebView2 runtime was found (0x80070002)"},
      {"environment refused", true, "fail environment-at-once 0x80004005\n",
       "the browser environment could not be created (0x80004005)"},
      {"environment fails", true, "fail environment 0x80004005\n",
       "the browser environment of runtime " TAMBLIX_STANDIN_VERSION " failed (0x80070002)"},
      {"controller fails", true, "fail controller 0x80004005\n",
       "the web view's controller could not be created (0x80004005)"},
  };
  for (const Case& c : cases) {
    const ProgramRun r = run(c.page, "", c.runtime);
    EXPECT_EQ(r.status, std::optional<DWORD>(101)) << c.name << "\n" << describe(r);
    EXPECT_EQ(r.standard_error.rfind("error while running the setup hook: ", 0), 0u)
        << c.name << ": " << r.standard_error;
    EXPECT_NE(r.standard_error.find(c.failure), std::string::npos)
        << c.name << ": " << r.standard_error;
    EXPECT_FALSE(r.message_box) << c.name << ": " << r.message_box.value_or("");
    EXPECT_FALSE(test_support::read_file(host_log_).has_value()) << c.name;
  }
}

// A start-up failure goes to standard error, whatever stream that is; only a program without
// one shows it in a message box (answered here).
TEST_F(ProgramWindow, StartupFailureShowsABoxOnlyWithoutStandardError) {
  const std::string message = "error while running the setup hook: ";
  for (const auto& [name, standard_error] :
       {std::pair{"file", StandardError::kFile}, std::pair{"pipe", StandardError::kPipe},
        std::pair{"none", StandardError::kNone}}) {
    const ProgramRun r = run("", "", false, {}, standard_error);
    EXPECT_EQ(r.status, std::optional<DWORD>(101)) << name << "\n" << describe(r);
    if (standard_error == StandardError::kNone) {
      ASSERT_TRUE(r.message_box) << name;
      EXPECT_EQ(r.message_box->rfind("Tamblix | ", 0), 0u) << *r.message_box;
      EXPECT_NE(r.message_box->find(message), std::string::npos) << *r.message_box;
      EXPECT_NE(r.message_box->find("WebView2"), std::string::npos) << *r.message_box;
    } else {
      EXPECT_EQ(r.standard_error.rfind(message, 0), 0u) << name << ": " << r.standard_error;
      EXPECT_FALSE(r.message_box) << name << ": " << r.message_box.value_or("");
    }
  }
}

}  // namespace
