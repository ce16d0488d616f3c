#pragma once
// The Win32 backend's own records: the application behind shell::App with its message loop,
// its windows with their WebView2 controllers, and the event sink that delivers emitted events
// as web messages on the main thread.

#include <windows.h>

#include <WebView2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/app_core.h"
#include "shell/builder.h"
#include "shell/event_sink.h"
#include "shell/services.h"
#include "shell/win32/com.h"
#include "shell/window.h"

namespace shell::win32 {

// Runs a function on the main thread; false when it could not be handed over (the loop's
// window is gone), and the function was dropped.
using PostToMain = PageEventSink::PostToMain;

// The event sink of the application, its work posted to the main thread.
std::shared_ptr<PageEventSink> make_event_sink(DWORD main_thread, PostToMain post);

struct WindowRecord;

}  // namespace shell::win32

namespace shell {

struct App::Impl final : AppCore, ShellBackend {
  std::shared_ptr<PageEventSink> sink;
  DWORD main_thread = 0;
  // A message-only window of the main thread, through which other threads post work.
  HWND message_window = nullptr;
  HICON icon = nullptr;
  // WebView2Loader.dll, loaded with the first window and kept.
  HMODULE loader = nullptr;
  std::vector<std::shared_ptr<win32::WindowRecord>> windows;
  bool loop_ended = false;

  // Runs `task` on the main thread: at once when called there, else at the loop's next pass.
  void run_on_main(std::function<void()> task);
  // Hands `task` to the main loop from any thread.
  bool post(std::function<void()> task);

  win32::WindowRecord* find_window(std::string_view label);
  void window_destroyed(win32::WindowRecord* record);

  // ShellBackend
  void listen(std::string_view webview, std::string_view event, uint64_t id) override;
  void unlisten(std::string_view webview, std::string_view event, uint64_t id) override;
  os::Result<void> emit_to(std::string_view target, std::string_view event,
                           std::string payload_json) override;
  std::optional<WindowInfo> window_info(std::string_view label) override;
  os::Result<void> set_title(std::string_view label, std::string title) override;
  os::Result<void> close(std::string_view label) override;
};

namespace win32 {

// Messages of the message-only window.
inline constexpr UINT kRunTaskMessage = WM_APP + 1;   // lParam: std::function<void()>*
inline constexpr UINT kRunReadyMessage = WM_APP + 2;  // the loop's first pass

struct WindowRecord {
  App::Impl* app = nullptr;
  std::string label;
  HWND hwnd = nullptr;
  NavigationHandler navigation;
  std::optional<LogicalSize> min_inner_size;
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> webview;
  std::string page_key;
  // Counts the documents of the web view; an answer to a call of an earlier one is dropped.
  uint64_t document = 0;
  // In the application's windows: its build has succeeded.
  bool registered = false;
  // While the build waits for the web view: set when the window went away meanwhile.
  bool destroyed_while_starting = false;
};

// The window class of the application's windows, registered by the builder.
inline constexpr wchar_t kWindowClass[] = L"TamblixShellWindow";
LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// A page's pull of its window's events: answered once events are there for it, or refused when
// the message does not come from the page the shell serves.
void serve_event_pull(const std::shared_ptr<WindowRecord>& record, uint64_t max_bytes,
                      bool local_content);

// The page's web messages.
HRESULT on_web_message(const std::shared_ptr<WindowRecord>& record,
                       ICoreWebView2WebMessageReceivedEventArgs* args);

// Requests at the local application origin, answered from the AssetTable.
HRESULT serve_resource_request(WindowRecord& record,
                               ICoreWebView2WebResourceRequestedEventArgs* args);

}  // namespace win32
}  // namespace shell
