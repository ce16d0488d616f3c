// The window builder on Win32: a top-level window whose client area is one WebView2 controller
// on the local application origin, with the navigation handler, the page API script and the
// page-call channel. The builder waits for the runtime (environment and controller) in a
// nested message loop, so that a missing or failing runtime is the build's error, which the
// setup hook passes on and the shell reports before ending with status 101.

#include <shlobj.h>

#include <optional>
#include <string>

#include "os/environment.h"
#include "os/error.h"
#include "os/paths.h"
#include "shell/browser_args.h"
#include "shell/origins.h"
#include "shell/page_key.h"
#include "shell/url.h"
#include "shell/win32/environment_options.h"
#include "shell/win32/internal.h"
#include "shell/windows_rules.h"

namespace shell {
namespace {

using win32::ComPtr;
using win32::CoString;
using win32::make_handler;
using win32::narrow;
using win32::wide;
using win32::WindowRecord;

constexpr wchar_t kLoaderName[] = L"WebView2Loader.dll";

// The loader's entry point.
struct CreateEnvironment {
  HRESULT(STDAPICALLTYPE* call)
  (PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*) = nullptr;
};

std::string runtime_failure(std::string_view what, HRESULT hr) {
  return "the WebView2 runtime could not be started: " + std::string(what) + " (" +
         win32::hresult_text(hr) + ")";
}

// CreateCoreWebView2EnvironmentWithOptions of the loader beside the program, never one found
// elsewhere (the current directory is not searched).
os::Result<CreateEnvironment> environment_creator(App::Impl& app) {
  if (app.loader == nullptr) {
    os::Result<std::string> program = os::own_executable_path();
    if (!program)
      return os::error(
          runtime_failure("the program's own path is unknown: " + program.error(), E_FAIL));
    const std::optional<std::string> folder = os::parent_directory(*program);
    const std::wstring path = wide(folder ? *folder : std::string()) + L"\\" + kLoaderName;
    app.loader = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (app.loader == nullptr) {
      const DWORD code = GetLastError();
      return os::error(runtime_failure("its loader " + narrow(path) + " could not be loaded",
                                       HRESULT_FROM_WIN32(code)));
    }
  }
  FARPROC entry = GetProcAddress(app.loader, "CreateCoreWebView2EnvironmentWithOptions");
  if (entry == nullptr) {
    return os::error(runtime_failure("its loader has no CreateCoreWebView2EnvironmentWithOptions",
                                     HRESULT_FROM_WIN32(GetLastError())));
  }
  CreateEnvironment create;
  create.call = reinterpret_cast<decltype(create.call)>(reinterpret_cast<void (*)()>(entry));
  return create;
}

// The browser profile: the user's local application data, in a folder named after the
// application's identifier.
os::Result<std::wstring> user_data_folder(const AppContext& context) {
  PWSTR base = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base);
  std::wstring folder = SUCCEEDED(hr) && base != nullptr ? base : L"";
  CoTaskMemFree(base);
  if (FAILED(hr) || folder.empty()) {
    return os::error(runtime_failure("the local application data folder could not be found",
                                     FAILED(hr) ? hr : E_FAIL));
  }
  if (folder.back() != L'\\') folder += L'\\';
  folder += wide(profile_name(context.config));
  return folder;
}

// Runs the loop's messages until `done` says so. False when the loop was asked to end
// meanwhile; the request is passed on to the loop.
template <class Done>
bool pump_until(Done done) {
  MSG message{};
  while (!done()) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(message.wParam));
      return false;
    }
    if (got < 0) return false;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return true;
}

// One asynchronous start of the runtime (environment or controller), waited for.
template <class T>
struct Pending {
  bool done = false;
  std::string failure;
  ComPtr<T> result;

  void fail(std::string text) {
    if (done) return;
    done = true;
    failure = std::move(text);
  }
};

// The version of the runtime that the loader would start, or none when it finds none.
std::optional<std::string> available_runtime_version(HMODULE loader) {
  using GetVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
  const auto get = reinterpret_cast<GetVersion>(reinterpret_cast<void (*)()>(
      GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")));
  if (get == nullptr) return std::nullopt;
  CoString version;
  if (FAILED(get(nullptr, version.put())) || version.view().empty()) return std::nullopt;
  return narrow(version.view());
}

// A failed environment. The loader also answers "file not found" when a runtime it found
// failed to make the environment later and its search for another one found none; that
// runtime is named then.
std::string environment_failure(HRESULT hr, HMODULE loader) {
  if (hr != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
    return runtime_failure("the browser environment could not be created", hr);
  }
  if (std::optional<std::string> version = available_runtime_version(loader)) {
    return runtime_failure("the browser environment of runtime " + *version + " failed", hr);
  }
  return runtime_failure("no installed WebView2 runtime was found", hr);
}

// The environment, made before the window: a missing runtime then never shows one.
os::Result<ComPtr<ICoreWebView2Environment>> create_environment(App::Impl& app,
                                                                const WindowConfig& config) {
  os::Result<CreateEnvironment> create = environment_creator(app);
  if (!create) return std::move(create).take_error();
  os::Result<std::wstring> folder = user_data_folder(app.context);
  if (!folder) return std::move(folder).take_error();

  auto pending = std::make_shared<Pending<ICoreWebView2Environment>>();
  auto on_created = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [pending, loader = app.loader](HRESULT hr, ICoreWebView2Environment* environment) -> HRESULT {
        if (pending->done) return S_OK;
        if (FAILED(hr) || environment == nullptr) {
          pending->fail(environment_failure(FAILED(hr) ? hr : E_POINTER, loader));
          return S_OK;
        }
        pending->result = environment;
        pending->done = true;
        return S_OK;
      });
  auto options =
      win32::EnvironmentOptions::make(wide(browser_args_or_default(config.browser_args)));
  const HRESULT started = create->call(nullptr, folder->c_str(), options.Get(), on_created.Get());
  if (FAILED(started)) pending->fail(environment_failure(started, app.loader));
  if (!pump_until([&] { return pending->done; })) {
    pending->fail("the run loop ended before the web view was ready");
  }
  if (!pending->failure.empty()) return os::error(pending->failure);
  return pending->result;
}

// The window's controller and its web view.
os::Result<void> create_controller(WindowRecord& record) {
  auto pending = std::make_shared<Pending<ICoreWebView2Controller>>();
  auto on_created = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [pending](HRESULT hr, ICoreWebView2Controller* controller) -> HRESULT {
        if (pending->done) return S_OK;
        if (FAILED(hr) || controller == nullptr) {
          pending->fail(runtime_failure("the web view's controller could not be created",
                                        FAILED(hr) ? hr : E_POINTER));
          return S_OK;
        }
        pending->result = controller;
        pending->done = true;
        return S_OK;
      });
  const HRESULT made =
      record.environment->CreateCoreWebView2Controller(record.hwnd, on_created.Get());
  if (FAILED(made)) {
    pending->fail(runtime_failure("the web view's controller could not be created", made));
  }
  if (!pump_until([&] { return pending->done || record.destroyed_while_starting; })) {
    pending->fail("the run loop ended before the web view was ready");
  }
  if (record.destroyed_while_starting) {
    pending->fail("the window was closed before its web view was ready");
  }
  if (!pending->failure.empty()) {
    if (pending->result) pending->result->Close();
    return os::error(pending->failure);
  }
  record.controller = pending->result;
  ComPtr<ICoreWebView2> webview;
  const HRESULT got = record.controller->get_CoreWebView2(&webview);
  if (FAILED(got) || !webview) {
    return os::error(
        runtime_failure("the web view could not be reached", FAILED(got) ? got : E_POINTER));
  }
  record.webview = webview;
  return {};
}

// A permission request names the origin of the content that asks as an address, its path
// empty or "/".
bool at_local_origin(std::wstring_view uri) {
  std::string address = narrow(uri);
  if (!address.empty() && address.back() != '/') address += '/';
  return webview2::is_local_document(address);
}

// What of the engine a failure of one of its processes takes with it: the page, for the
// browser process and the page's own renderer. Nothing for the rest: the runtime starts its
// GPU and utility processes again by itself, a frame's renderer leaves the page standing, and
// an unresponsive renderer may recover.
const char* page_lost_with(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      return "its browser process exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      return "the render process of its page exited";
    default:
      return nullptr;
  }
}

bool navigation_allowed(const WindowRecord& record, std::wstring_view uri) {
  auto url = parse_url(narrow(uri));
  if (!url) return false;
  return !record.navigation || record.navigation(*url);
}

os::Result<void> configure_settings(ICoreWebView2& webview, bool devtools) {
  ComPtr<ICoreWebView2Settings> settings;
  const HRESULT hr = webview.get_Settings(&settings);
  if (FAILED(hr) || !settings) {
    return os::error(
        runtime_failure("the web view's settings could not be read", FAILED(hr) ? hr : E_POINTER));
  }
  settings->put_IsScriptEnabled(TRUE);
  settings->put_IsWebMessageEnabled(TRUE);
  // A page's alert, confirm or prompt is dismissed at once (ScriptDialogOpening answers none).
  settings->put_AreDefaultScriptDialogsEnabled(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_AreDevToolsEnabled(devtools ? TRUE : FALSE);
  return {};
}

HRESULT check(HRESULT hr, std::string_view what, std::string& failure) {
  if (FAILED(hr) && failure.empty()) failure = runtime_failure(what, hr);
  return hr;
}

// The web view's events: navigation filter, new windows, dialogs, documents, page messages
// and our origin's resources. Every handler holds the window only weakly.
os::Result<void> connect_events(const std::shared_ptr<WindowRecord>& record) {
  ICoreWebView2& webview = *record->webview.Get();
  std::weak_ptr<WindowRecord> weak = record;
  EventRegistrationToken token{};
  std::string failure;

  auto on_navigation = make_handler<ICoreWebView2NavigationStartingEventHandler>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
        auto window = weak.lock();
        CoString uri;
        if (FAILED(args->get_Uri(uri.put())) || !window ||
            !navigation_allowed(*window, uri.view())) {
          args->put_Cancel(TRUE);
        }
        return S_OK;
      });
  check(webview.add_NavigationStarting(on_navigation.Get(), &token),
        "navigations cannot be watched", failure);
  check(webview.add_FrameNavigationStarting(on_navigation.Get(), &token),
        "frame navigations cannot be watched", failure);

  // window.open and target=_blank: put to the handler like every navigation, and never opened.
  auto on_new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
      IID_ICoreWebView2NewWindowRequestedEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
        CoString uri;
        if (auto window = weak.lock(); window && SUCCEEDED(args->get_Uri(uri.put()))) {
          navigation_allowed(*window, uri.view());
        }
        args->put_Handled(TRUE);
        return S_OK;
      });
  check(webview.add_NewWindowRequested(on_new_window.Get(), &token),
        "new windows cannot be refused", failure);

  auto on_dialog = make_handler<ICoreWebView2ScriptDialogOpeningEventHandler>(
      IID_ICoreWebView2ScriptDialogOpeningEventHandler,
      [](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs*) -> HRESULT { return S_OK; });
  check(webview.add_ScriptDialogOpening(on_dialog.Get(), &token),
        "script dialogs cannot be refused", failure);

  // The clipboard read of our own page (a right-click pastes) is the one permission given, to
  // content of our origin while the top-level document is ours too. Every other request is
  // refused, never put to the user.
  auto on_permission = make_handler<ICoreWebView2PermissionRequestedEventHandler>(
      IID_ICoreWebView2PermissionRequestedEventHandler,
      [](ICoreWebView2* sender, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
        COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
        CoString uri, top;
        const bool granted = SUCCEEDED(args->get_PermissionKind(&kind)) &&
                             kind == COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ &&
                             SUCCEEDED(args->get_Uri(uri.put())) && at_local_origin(uri.view()) &&
                             sender != nullptr && SUCCEEDED(sender->get_Source(top.put())) &&
                             webview2::is_local_document(narrow(top.view()));
        return args->put_State(granted ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                       : COREWEBVIEW2_PERMISSION_STATE_DENY);
      });
  check(webview.add_PermissionRequested(on_permission.Get(), &token),
        "permission requests cannot be answered", failure);

  // The page is gone with the process that drew it: the windows are hidden and the loop ends
  // as on a close, with the engine's own status.
  auto on_process_failed = make_handler<ICoreWebView2ProcessFailedEventHandler>(
      IID_ICoreWebView2ProcessFailedEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
        auto window = weak.lock();
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        if (!window || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
        const char* what = page_lost_with(kind);
        App::Impl& app = *window->app;
        if (what == nullptr || app.engine_ended || app.loop_ended) return S_OK;
        app.engine_process_ended(window->label, what);
        for (const auto& shown : app.windows) {
          if (shown->hwnd != nullptr) ShowWindow(shown->hwnd, SW_HIDE);
        }
        PostQuitMessage(app.exit_status);
        return S_OK;
      });
  check(webview.add_ProcessFailed(on_process_failed.Get(), &token),
        "the engine's processes cannot be watched", failure);

  auto on_document = make_handler<ICoreWebView2ContentLoadingEventHandler>(
      IID_ICoreWebView2ContentLoadingEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
        if (auto window = weak.lock()) {
          ++window->document;
          window->app->sink->forget_listeners(window->label);
        }
        return S_OK;
      });
  check(webview.add_ContentLoading(on_document.Get(), &token), "documents cannot be watched",
        failure);

  auto on_message = make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
      IID_ICoreWebView2WebMessageReceivedEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
        if (auto window = weak.lock()) return win32::on_web_message(window, args);
        return S_OK;
      });
  check(webview.add_WebMessageReceived(on_message.Get(), &token),
        "page messages cannot be received", failure);

  auto on_resource = make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
      IID_ICoreWebView2WebResourceRequestedEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
        if (auto window = weak.lock()) return win32::serve_resource_request(*window, args);
        return S_OK;
      });
  check(webview.add_WebResourceRequested(on_resource.Get(), &token),
        "the page's files cannot be served", failure);
  // Every address at the local application origins.
  for (std::string_view origin : {kLocalAppOrigin, kLocalAppSecureOrigin}) {
    const std::wstring filter = wide(std::string(origin) + "/*");
    check(webview.AddWebResourceRequestedFilter(filter.c_str(),
                                                COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
          "the page's files cannot be served", failure);
  }
  if (!failure.empty()) return os::error(failure);
  return {};
}

// window.print() opens the engine's print preview, which holds the page as a modal dialog
// does until it is dismissed, and the runtime has no event or setting to refuse it (script
// dialogs have ScriptDialogOpening; printing has nothing alike). The documents' print is made
// to do nothing before their own scripts run.
constexpr std::string_view kRefusePrintScript = "window.print = function print() {};";

// The print refusal, then the label and page API scripts, in this order, at every document's
// start; waited for, so that no document of the window runs without them.
os::Result<void> add_page_scripts(const App::Impl& app, WindowRecord& record) {
  std::vector<std::string> sources = document_start_scripts(app.context, record.label);
  sources.insert(sources.begin(), std::string(kRefusePrintScript));
  auto state = std::make_shared<std::pair<size_t, HRESULT>>(sources.size(), S_OK);
  for (const std::string& source : sources) {
    auto on_added = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
        [state](HRESULT hr, LPCWSTR) -> HRESULT {
          if (FAILED(hr) && SUCCEEDED(state->second)) state->second = hr;
          --state->first;
          return S_OK;
        });
    const HRESULT hr =
        record.webview->AddScriptToExecuteOnDocumentCreated(wide(source).c_str(), on_added.Get());
    if (FAILED(hr)) {
      return os::error(runtime_failure("the page API script could not be added", hr));
    }
  }
  if (!pump_until([&] { return state->first == 0 || record.destroyed_while_starting; }) ||
      record.destroyed_while_starting) {
    return os::error("the window was closed before its web view was ready");
  }
  if (FAILED(state->second)) {
    return os::error(runtime_failure("the page API script could not be added", state->second));
  }
  return {};
}

void fit_web_view(WindowRecord& record) {
  if (!record.controller || record.hwnd == nullptr) return;
  RECT client{};
  GetClientRect(record.hwnd, &client);
  record.controller->put_Bounds(client);
}

// The window's outer size for a client area of `inner` logical pixels at its DPI.
SIZE outer_size(HWND hwnd, LogicalSize inner) {
  const UINT dpi = GetDpiForWindow(hwnd);
  RECT rect{0, 0, webview2::physical_pixels(inner.width, dpi),
            webview2::physical_pixels(inner.height, dpi)};
  AdjustWindowRectExForDpi(&rect, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)), dpi);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

namespace win32 {

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  auto* record = reinterpret_cast<WindowRecord*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (record == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  switch (message) {
    case WM_SIZE:
      if (record->controller) {
        // A minimised window's web view may rest.
        record->controller->put_IsVisible(wparam == SIZE_MINIMIZED ? FALSE : TRUE);
        if (wparam != SIZE_MINIMIZED) fit_web_view(*record);
      }
      return 0;
    case WM_MOVE:
      if (record->controller) record->controller->NotifyParentWindowPositionChanged();
      return 0;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_GETMINMAXINFO:
      if (record->min_inner_size) {
        const SIZE least = outer_size(hwnd, *record->min_inner_size);
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        info->ptMinTrackSize.x = least.cx;
        info->ptMinTrackSize.y = least.cy;
        return 0;
      }
      break;
    case WM_SETFOCUS:
      // The window's focus belongs to its web view.
      if (record->controller) {
        record->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      }
      return 0;
    case WM_DESTROY:
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      record->app->window_destroyed(record);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace win32

os::Result<Window> WindowBuilder::build() {
  App::Impl& app = app_.impl();
  if (GetCurrentThreadId() != app.main_thread) {
    return os::error("windows are built on the main thread");
  }
  if (auto label = check_new_window_label(config_.label, app.find_window(config_.label) != nullptr);
      !label) {
    return std::move(label).take_error();
  }
  const std::optional<uint16_t> debug_port =
      config_.browser_args ? remote_debugging_port(*config_.browser_args) : std::nullopt;

  auto record = std::make_shared<WindowRecord>();
  record->app = &app;
  record->label = config_.label;
  record->navigation = config_.navigation;
  record->min_inner_size = config_.min_inner_size;
  record->page_key = new_page_key();

  os::Result<ComPtr<ICoreWebView2Environment>> environment = create_environment(app, config_);
  if (!environment) return std::move(environment).take_error();
  record->environment = std::move(environment).value();

  // Hidden until its web view is there: a runtime that fails leaves no window behind.
  HWND hwnd =
      CreateWindowExW(0, win32::kWindowClass, wide(config_.title).c_str(), WS_OVERLAPPEDWINDOW,
                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                      GetModuleHandleW(nullptr), record.get());
  if (hwnd == nullptr)
    return os::error("the window could not be created: " + os::last_error_text());
  record->hwnd = hwnd;
  if (app.icon != nullptr) {
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(app.icon));
  }
  if (config_.inner_size) {
    const SIZE size = outer_size(hwnd, *config_.inner_size);
    SetWindowPos(hwnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  os::Result<void> ready = create_controller(*record);
  if (ready) ready = configure_settings(*record->webview.Get(), debug_port.has_value());
  if (ready) ready = connect_events(record);
  if (ready) ready = add_page_scripts(app, *record);
  if (ready) {
    const HRESULT navigated =
        record->webview->Navigate(wide(webview2::start_address(config_.page)).c_str());
    if (FAILED(navigated)) {
      ready = os::error(runtime_failure("the page could not be opened", navigated));
    }
  }
  if (!ready) {
    if (record->hwnd != nullptr) DestroyWindow(record->hwnd);
    return std::move(ready).take_error();
  }

  record->registered = true;
  app.windows.push_back(record);
  app.sink->add_view(record->label);
  record->controller->put_IsVisible(TRUE);
  ShowWindow(hwnd, SW_SHOWDEFAULT);
  fit_web_view(*record);
  UpdateWindow(hwnd);
  return Window{config_.label};
}

}  // namespace shell
