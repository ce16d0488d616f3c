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
#include "shell/emit_queue.h"
#include "shell/event_sink.h"
#include "shell/services.h"
#include "shell/win32/com.h"
#include "shell/window.h"

namespace shell::win32 {

// Runs a function on the main thread; false when it could not be handed over (the loop's
// window is gone), and the function was dropped.
using PostToMain = std::function<bool(std::function<void()>)>;

// Delivers events to the listening web views on the main thread, one web message per web view
// and batch. Emitting threads other than the main one wait while more than the high watermark
// of bytes is unacknowledged by the pages, until it falls to the low watermark; once the loop
// has ended or no web view listens, events are dropped and nobody waits.
class Win32EventSink final : public EventSink, public std::enable_shared_from_this<Win32EventSink> {
 public:
  static std::shared_ptr<Win32EventSink> create(DWORD main_thread, PostToMain post);

  os::Result<void> emit(std::string_view event, std::string payload_json) override;
  os::Result<void> emit_to(std::string_view label, std::string_view event, std::string payload);

  // Main thread: the web views that events go to, and their pages' handlers.
  void add_view(const std::string& label, ComPtr<ICoreWebView2> view);
  void remove_view(const std::string& label);
  void listen(std::string_view label, std::string_view event, uint64_t id);
  void unlisten(std::string_view label, std::string_view event, uint64_t id);
  // A new document in the web view: the old page's handlers are gone with it.
  void forget_listeners(std::string_view label);
  // The page in the web view has run batch `batch`.
  void acknowledged(std::string_view label, uint64_t batch);

  // The loop has ended: drop everything from now on and release waiting emitters.
  void close();

 private:
  struct Target {
    std::string label;
    ComPtr<ICoreWebView2> view;
  };
  // A delivered batch: released once every web view it went to has acknowledged it.
  struct Outstanding {
    size_t cost = 0;
    uint64_t epoch = 0;
    std::set<std::string, std::less<>> waiting;
  };

  Win32EventSink(DWORD main_thread, PostToMain post);
  bool anyone_listens(std::string_view label, std::string_view event) const;
  os::Result<void> push(std::string label, std::string_view event, std::string payload);
  void schedule();
  void deliver();
  void forget_outstanding();

  const DWORD main_thread_;
  const PostToMain post_;
  std::unique_ptr<EmitQueue> queue_;
  // Handler ids per web view label and event name; read from any thread.
  mutable std::mutex listeners_mutex_;
  std::map<std::string, std::map<std::string, std::set<uint64_t>, std::less<>>, std::less<>>
      listeners_;
  // Main thread only.
  std::vector<Target> targets_;
  std::map<uint64_t, Outstanding> outstanding_;
  uint64_t next_batch_ = 1;
};

struct WindowRecord;

}  // namespace shell::win32

namespace shell {

struct App::Impl final : AppCore, ShellBackend {
  std::shared_ptr<win32::Win32EventSink> sink;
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

// The page's web messages.
HRESULT on_web_message(const std::shared_ptr<WindowRecord>& record,
                       ICoreWebView2WebMessageReceivedEventArgs* args);

// Requests at the local application origin, answered from the AssetTable.
HRESULT serve_resource_request(WindowRecord& record,
                               ICoreWebView2WebResourceRequestedEventArgs* args);

}  // namespace win32
}  // namespace shell
