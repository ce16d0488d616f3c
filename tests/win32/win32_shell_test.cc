// The shell's Win32 backend: a missing or failing WebView2 runtime ends the program with its
// reason and status 101 (no window, no run events); the environment options the runtime reads;
// the window icon made from the context's image.

#include <gtest/gtest.h>
#include <windows.h>

#include <WebView2.h>

#include <string>
#include <vector>

#include "os/environment.h"
#include "os/paths.h"
#include "os/process.h"
#include "shell/win32/environment_options.h"
#include "shell/win32/icon.h"
#include "support/lib/win32_probe.h"

namespace {

using namespace std::chrono_literals;

struct Outcome {
  DWORD status = 0;
  std::string out;
  std::string err;
};

// What the pipe holds now, without waiting for its end: under Wine the desktop process that a
// program's first window starts inherits that program's standard streams and keeps them open.
std::string pending_output(const os::FileHandle& pipe) {
  std::string out;
  DWORD available = 0;
  while (PeekNamedPipe(pipe.get(), nullptr, 0, nullptr, &available, nullptr) && available > 0) {
    std::string chunk(available, '\0');
    DWORD got = 0;
    if (!ReadFile(pipe.get(), chunk.data(), available, &got, nullptr) || got == 0) break;
    out.append(chunk, 0, got);
  }
  return out;
}

// Runs the shell's test program copied into `folder`, with the loader beside it or not.
Outcome run_shell_app(const test_support::TempDir& folder, bool with_loader) {
  const std::string program = folder.at("tamblix_shell_win32_app.exe");
  EXPECT_TRUE(test_support::copy_file(
      os::join_path(test_support::own_directory(), "tamblix_shell_win32_app.exe"), program));
  if (with_loader) {
    EXPECT_TRUE(test_support::copy_file(TAMBLIX_WEBVIEW2_LOADER, folder.at("WebView2Loader.dll")));
  }
  os::ProcessOptions options;
  options.program = program;
  options.args = {program};
  for (const os::EnvVar& var : os::environment_snapshot()) {
    // No fixed-version runtime folder: the loader looks for an installed runtime.
    if (_stricmp(var.name.c_str(), "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER") != 0) {
      options.environment.push_back(var);
    }
  }
  Outcome outcome;
  os::Result<os::HostProcess> child = os::start_host_process(options);
  if (!child) {
    ADD_FAILURE() << child.error();
    return outcome;
  }
  child->stdin_pipe.reset();
  os::FileHandle process = test_support::open_process(child->process.id());
  EXPECT_TRUE(test_support::ends_within(process, 60s));
  outcome.status = test_support::exit_status(process).value_or(0xFFFFFFFF);
  outcome.out = pending_output(child->stdout_pipe);
  outcome.err = pending_output(child->stderr_pipe);
  return outcome;
}

TEST(Win32Shell, MissingLoaderEndsWithTheReasonAndStatus101) {
  test_support::TempDir folder("shell-no-loader");
  const Outcome outcome = run_shell_app(folder, false);
  EXPECT_EQ(outcome.status, 101u);
  const std::string expected =
      "error while running the setup hook: the WebView2 runtime could "
      "not be started: its loader " +
      folder.at("WebView2Loader.dll") + " could not be loaded (0x8007007E)\r\n";
  EXPECT_EQ(outcome.err, expected);
  EXPECT_EQ(outcome.out, "");  // neither the ready nor the exit event
}

TEST(Win32Shell, NoInstalledRuntimeEndsWithTheReasonAndStatus101) {
  test_support::TempDir folder("shell-no-runtime");
  const Outcome outcome = run_shell_app(folder, true);
  EXPECT_EQ(outcome.status, 101u);
  EXPECT_EQ(outcome.err,
            "error while running the setup hook: the WebView2 runtime could not be started: no "
            "installed WebView2 runtime was found (0x80070002)\r\n");
  EXPECT_EQ(outcome.out, "");
}

// The text that a getter hands out (and the caller frees).
template <class Getter>
std::wstring taken(Getter get) {
  LPWSTR text = nullptr;
  EXPECT_EQ(get(&text), S_OK);
  std::wstring out = text != nullptr ? text : L"(null)";
  CoTaskMemFree(text);
  return out;
}

TEST(Win32Shell, EnvironmentOptionsAsTheRuntimeReadsThem) {
  auto options = shell::win32::EnvironmentOptions::make(
      L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection");
  auto arguments = [&](LPWSTR* text) { return options->get_AdditionalBrowserArguments(text); };
  EXPECT_EQ(taken(arguments), L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection");
  EXPECT_EQ(taken([&](LPWSTR* text) { return options->get_TargetCompatibleBrowserVersion(text); }),
            L"131.0.2903.40");
  EXPECT_EQ(taken([&](LPWSTR* text) { return options->get_Language(text); }),
            L"(null)");  // the system's
  BOOL single_sign_on = TRUE;
  EXPECT_EQ(options->get_AllowSingleSignOnUsingOSPrimaryAccount(&single_sign_on), S_OK);
  EXPECT_FALSE(single_sign_on);
  EXPECT_EQ(options->put_AdditionalBrowserArguments(L"--x"), S_OK);
  EXPECT_EQ(taken(arguments), L"--x");
  EXPECT_EQ(options->get_Language(nullptr), E_POINTER);

  IUnknown* unknown = nullptr;
  ASSERT_EQ(options->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  unknown->Release();
  void* other = &unknown;
  EXPECT_EQ(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions2, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
}

TEST(Win32Shell, WindowIconFromTheContextImage) {
  shell::Image image{2, 2, {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 40}};
  HICON icon = shell::win32::icon_from_image(image);
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = 2;
  format.bmiHeader.biHeight = -2;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  std::vector<uint8_t> bgra(16);
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetDIBits(screen, info.hbmColor, 0, 2, bgra.data(), &format, DIB_RGB_COLORS), 2);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(bgra,
            (std::vector<uint8_t>{0, 0, 255, 255, 0, 255, 0, 128, 255, 0, 0, 0, 30, 20, 10, 40}));
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);

  EXPECT_EQ(shell::win32::icon_from_image(shell::Image{}), nullptr);
  EXPECT_EQ(shell::win32::icon_from_image(shell::Image{2, 2, {1, 2, 3}}), nullptr);
}

}  // namespace
