// The application on Win32: COM and the message loop on the thread that started the process,
// the loop's run events, the shell's own window services, and the end of the process.

#include <windows.h>
// after windows.h
#include <shellscalingapi.h>

#include <cstdio>
#include <memory>
#include <type_traits>
#include <utility>

#include "os/error.h"
#include "shell/rejections.h"
#include "shell/win32/icon.h"
#include "shell/win32/internal.h"
#include "shell/win32/standard_error.h"

namespace shell {
namespace {

using win32::WindowRecord;

// A function of a system library, looked up: where the system lacks it, null.
template <class Function>
Function system_function(HMODULE library, const char* name) {
  if (library == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

// Makes the process per-monitor DPI aware: the shell sizes its windows in logical pixels at
// each monitor's DPI itself, so the system must not stretch them into a blur. Version 2 (which
// also scales the window frames and the system's dialogs) where the system has it, else the
// first version. A refusal (the awareness was set before, by a compatibility setting for
// instance) leaves the process as it is.
void make_process_dpi_aware() {
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  if (auto set = system_function<SetContext>(GetModuleHandleW(L"user32.dll"),
                                             "SetProcessDpiAwarenessContext")) {
    // A system that has the call but not version 2 (Wine) refuses it as an invalid value.
    if (!set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) &&
        GetLastError() == ERROR_INVALID_PARAMETER) {
      set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
    }
    return;
  }
  using SetAwareness = HRESULT(WINAPI*)(PROCESS_DPI_AWARENESS);
  const std::unique_ptr<std::remove_pointer_t<HMODULE>, decltype(&FreeLibrary)> shcore(
      LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), &FreeLibrary);
  if (auto set = system_function<SetAwareness>(shcore.get(), "SetProcessDpiAwareness")) {
    set(PROCESS_PER_MONITOR_DPI_AWARE);
  }
}

// The shell's start-up, run by static initialisation on the thread that started the process,
// before main: the process made DPI aware before anything reads a system metric (the default
// window icon's size) or makes a window, and that thread recorded.
DWORD start_process() {
  make_process_dpi_aware();
  return GetCurrentThreadId();
}

// The thread that started the process.
const DWORD kProcessStartThread = start_process();

constexpr wchar_t kMessageWindowClass[] = L"TamblixShellMessages";

LRESULT CALLBACK message_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* app = reinterpret_cast<App*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == win32::kRunTaskMessage) {
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    if (task && *task) (*task)();
    return 0;
  }
  if (message == win32::kRunReadyMessage && app != nullptr) {
    // The loop's first pass: the setup hook, then the ready event.
    if (!app->impl().first_pass(*app)) PostQuitMessage(kStartupFailureExitStatus);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

os::Result<void> register_classes(HINSTANCE instance, HICON icon) {
  WNDCLASSEXW messages{};
  messages.cbSize = sizeof messages;
  messages.lpfnWndProc = message_procedure;
  messages.hInstance = instance;
  messages.lpszClassName = kMessageWindowClass;
  if (RegisterClassExW(&messages) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return os::error("the message window class could not be registered: " + os::last_error_text());
  }
  WNDCLASSEXW windows{};
  windows.cbSize = sizeof windows;
  windows.style = CS_HREDRAW | CS_VREDRAW;
  windows.lpfnWndProc = win32::window_procedure;
  windows.hInstance = instance;
  windows.hIcon = icon;
  windows.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  windows.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windows.lpszClassName = win32::kWindowClass;
  if (RegisterClassExW(&windows) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return os::error("the window class could not be registered: " + os::last_error_text());
  }
  return {};
}

}  // namespace

// ---- the builder

os::Result<App> Builder::build(AppContext context) && {
  // The loop runs on the thread that builds the application, which must be the first one.
  if (GetCurrentThreadId() != kProcessStartThread) {
    return os::error("the run loop must be made on the thread that started the process");
  }
  // The web view needs a single-threaded apartment on the loop's thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) {
    return os::error("COM could not be started on the main thread (" + win32::hresult_text(com) +
                     ")");
  }
  auto impl = std::make_unique<App::Impl>();
  impl->main_thread = GetCurrentThreadId();
  if (context.default_window_icon)
    impl->icon = win32::icon_from_image(*context.default_window_icon);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (auto registered = register_classes(instance, impl->icon); !registered) {
    return std::move(registered).take_error();
  }
  impl->message_window = CreateWindowExW(0, kMessageWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                         nullptr, instance, nullptr);
  if (impl->message_window == nullptr) {
    return os::error("the message window could not be created: " + os::last_error_text());
  }
  hand_over(*impl, std::move(context));
  App::Impl* raw = impl.get();
  impl->sink = win32::make_event_sink(
      impl->main_thread, [raw](std::function<void()> task) { return raw->post(std::move(task)); });
  impl->handle = std::make_unique<AppHandle>(impl->sink, impl->store);
  return App(std::move(impl));
}

// ---- the application

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

AppHandle App::handle() const {
  return *impl_->handle;
}
const AppContext& App::context() const {
  return impl_->context;
}

void App::run(RunEventCallback on_event) {
  Impl& app = *impl_;
  app.on_event = std::move(on_event);
  SetWindowLongPtrW(app.message_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  PostMessageW(app.message_window, win32::kRunReadyMessage, 0, 0);

  MSG message{};
  BOOL got = 0;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  app.loop_ended = true;
  if (got == 0 && !app.setup_error) app.exit_status = static_cast<int>(message.wParam);

  if (app.setup_error) {
    win32::report_startup_failure(setup_failure_text(*app.setup_error));
    end_process(kStartupFailureExitStatus);
  }
  // The exit event: the shell's own services first (nothing more is delivered to pages, and
  // emitters waiting for the loop are let go), then the program.
  app.sink->close();
  app.deliver_exit();
  while (!app.windows.empty()) {
    std::shared_ptr<WindowRecord> record = app.windows.back();
    if (record->hwnd != nullptr) {
      DestroyWindow(record->hwnd);  // closes its controller and leaves the list
    } else {
      app.windows.pop_back();
    }
  }
  end_process(app.exit_status);
}

// ---- the main thread

bool App::Impl::post(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  if (PostMessageW(message_window, win32::kRunTaskMessage, 0, reinterpret_cast<LPARAM>(boxed))) {
    return true;
  }
  delete boxed;
  return false;
}

void App::Impl::run_on_main(std::function<void()> task) {
  if (GetCurrentThreadId() == main_thread) {
    task();
  } else {
    post(std::move(task));
  }
}

// ---- windows

WindowRecord* App::Impl::find_window(std::string_view label) {
  return find_by_label(windows, label);
}

void App::Impl::window_destroyed(WindowRecord* record) {
  if (record->controller) record->controller->Close();
  record->controller.Reset();
  record->webview.Reset();
  record->hwnd = nullptr;
  if (!record->registered) {
    record->destroyed_while_starting = true;
    return;
  }
  sink->remove_view(record->label);
  std::shared_ptr<WindowRecord> keep;
  for (auto it = windows.begin(); it != windows.end(); ++it) {
    if (it->get() == record) {
      keep = *it;
      windows.erase(it);
      break;
    }
  }
  if (!windows.empty() || loop_ended) return;
  last_window_closed();
  PostQuitMessage(exit_status);
}

void App::Impl::listen(std::string_view webview, std::string_view event, uint64_t id) {
  sink->listen(webview, event, id);
}

void App::Impl::unlisten(std::string_view webview, std::string_view event, uint64_t id) {
  sink->unlisten(webview, event, id);
}

os::Result<void> App::Impl::emit_to(std::string_view target, std::string_view event,
                                    std::string payload_json) {
  return sink->emit_to(target, event, std::move(payload_json));
}

std::optional<WindowInfo> App::Impl::window_info(std::string_view label) {
  WindowRecord* record = find_window(label);
  if (record == nullptr || record->hwnd == nullptr) return std::nullopt;
  HWND hwnd = record->hwnd;
  WindowInfo info;
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring title(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
  title.resize(static_cast<size_t>(GetWindowTextW(hwnd, title.data(), length + 1)));
  info.title = win32::narrow(title);
  const UINT dpi = GetDpiForWindow(hwnd);
  info.scale_factor = dpi != 0 ? dpi / 96.0 : 1.0;
  RECT client{}, frame{};
  GetClientRect(hwnd, &client);
  GetWindowRect(hwnd, &frame);
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  info.inner_width = client.right - client.left;
  info.inner_height = client.bottom - client.top;
  info.inner_x = origin.x;
  info.inner_y = origin.y;
  info.outer_width = frame.right - frame.left;
  info.outer_height = frame.bottom - frame.top;
  info.outer_x = frame.left;
  info.outer_y = frame.top;
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  info.focused = GetForegroundWindow() == hwnd;
  info.visible = IsWindowVisible(hwnd) != FALSE;
  info.maximized = IsZoomed(hwnd) != FALSE;
  info.minimized = IsIconic(hwnd) != FALSE;
  info.decorated = (style & WS_CAPTION) == WS_CAPTION;
  info.resizable = (style & WS_THICKFRAME) != 0;
  return info;
}

os::Result<void> App::Impl::set_title(std::string_view label, std::string title) {
  WindowRecord* record = find_window(label);
  if (record == nullptr || record->hwnd == nullptr) {
    return os::error(rejection::window_not_found(label));
  }
  if (!SetWindowTextW(record->hwnd, win32::wide(title).c_str())) {
    return os::error("the title could not be set: " + os::last_error_text());
  }
  return {};
}

os::Result<void> App::Impl::close(std::string_view label) {
  WindowRecord* record = find_window(label);
  if (record == nullptr || record->hwnd == nullptr) {
    return os::error(rejection::window_not_found(label));
  }
  // After the call's answer has gone out; as a user's close.
  if (!PostMessageW(record->hwnd, WM_CLOSE, 0, 0)) {
    return os::error("the window could not be closed: " + os::last_error_text());
  }
  return {};
}

}  // namespace shell
