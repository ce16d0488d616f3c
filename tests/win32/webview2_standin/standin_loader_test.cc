// The stand-in runtime behind the SDK's real WebView2Loader.dll, without the program: the loader
// finds it through WEBVIEW2_BROWSER_EXECUTABLE_FOLDER and reads its version; an environment, a
// controller in a window and a navigation then reach it, and its scripted page reaches this
// test's handlers. The program's own tests rely on all of that.

// First: the stand-in's plumbing sets the C form of the COM interfaces for every header.
#include "com.h"
// after com.h
#include <gtest/gtest.h>
#include <shlwapi.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "log.h"

namespace standin {
// This test program logs nothing of its own.
void log_line(std::string_view, const nlohmann::json&) {}
}  // namespace standin

namespace {

using nlohmann::json;
using namespace standin;

// "Z:\..." for a path of the Linux file system (as Wine maps it).
std::wstring windows_path(const std::string& unix_path) {
  // Wine shows the Linux root as drive Z:, so "/tmp/a" becomes "Z:\tmp\a".
  std::wstring out = L"Z:" + widen(unix_path);
  for (wchar_t& c : out) {
    if (c == L'/') c = L'\\';
  }
  return out;
}

// A handler object whose Invoke(a, b) runs a function (every handler interface has that shape).
struct Callback : Object {
  // Receives Invoke's two arguments uncast; each caller casts them to what its interface passes.
  std::function<HRESULT(const void*, const void*)> invoke;
};

// Stored in every Callback's iids; the nullptr marks the end of the list.
const IID* const callback_iids[] = {&IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                    &IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                    &IID_ICoreWebView2WebResourceRequestedEventHandler,
                                    &IID_ICoreWebView2WebMessageReceivedEventHandler,
                                    &IID_ICoreWebView2NavigationStartingEventHandler,
                                    nullptr};

template <class I>
I* callback(std::function<HRESULT(const void*, const void*)> invoke) {
  // A static local of a template, so it is built once per handler type I; the WebMessageReceived
  // layout stands in for every handler because all of them share the QueryInterface, AddRef,
  // Release, Invoke(a, b) shape.
  static const ICoreWebView2WebMessageReceivedEventHandlerVtbl vtbl = [] {
    auto v = stub_vtable<ICoreWebView2WebMessageReceivedEventHandlerVtbl>();
    set(
        v.Invoke, +[](void* self, const void* a, const void* b) -> HRESULT {
          return self_as<Callback>(self)->invoke(a, b);
        });
    return v;
  }();
  // Made with new and freed only through destroy below, never deleted here.
  Callback* c = new Callback;
  c->vtbl = &vtbl;
  c->name = "Callback";
  c->iids = callback_iids;
  c->destroy = [](Object* o) { delete static_cast<Callback*>(o); };
  c->invoke = std::move(invoke);
  return reinterpret_cast<I*>(static_cast<Object*>(c));
}

// Takes ownership of a string the runtime allocated with CoTaskMemAlloc: it is freed after
// narrowing, and a null string gives "".
std::string take(LPWSTR s) {
  std::string out = narrow(s ? s : L"");
  CoTaskMemFree(s);
  return out;
}

// Each log line is a name, one space, then its JSON fields, so `resource {"status":200}` gives the
// pair ("resource", {"status":200}).
std::vector<std::pair<std::string, json>> read_log(const std::string& path) {
  std::vector<std::pair<std::string, json>> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    lines.emplace_back(line.substr(0, space), json::parse(line.substr(space + 1)));
  }
  return lines;
}

// The fields of every entry named `name`, in the order they were logged.
std::vector<json> entries(const std::vector<std::pair<std::string, json>>& log,
                          const std::string& name) {
  std::vector<json> out;
  for (auto& [n, fields] : log) {
    if (n == name) out.push_back(fields);
  }
  return out;
}

using CreateEnvironment = HRESULT(STDMETHODCALLTYPE*)(
    PCWSTR, PCWSTR, void*, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using GetVersion = HRESULT(STDMETHODCALLTYPE*)(PCWSTR, LPWSTR*);

// Destroying the probe window ends the message loop with exit code 0, which the test later tells
// apart from the timer's 1.
LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(window, message, wparam, lparam);
}

TEST(StandInRuntime, LoaderFindsItAndItsPageReachesTheHandlers) {
  // Named after the process id so concurrent runs do not share a log, script or profile.
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() /
      ("tamblix-standin-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(scratch);
  const std::string log = (scratch / "standin.log").string();
  const std::string script = (scratch / "script.txt").string();
  // Plays a hello, one echo call, a navigation the handler below cancels, then closes the window,
  // which ends the loop.
  std::ofstream(script) << "hello\n"
                           "call echo {\"a\":1}\n"
                           "navigate https://refused.example/\n"
                           "close-window\n";
  SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                          windows_path(TAMBLIX_STANDIN_RUNTIME_DIR).c_str());
  SetEnvironmentVariableW(L"TAMBLIX_STANDIN_LOG", widen(log).c_str());
  SetEnvironmentVariableW(L"TAMBLIX_STANDIN_SCRIPT", widen(script).c_str());

  HMODULE loader = LoadLibraryW(windows_path(TAMBLIX_WEBVIEW2_LOADER).c_str());
  ASSERT_NE(loader, nullptr);
  auto get_version = reinterpret_cast<GetVersion>(reinterpret_cast<void (*)()>(
      GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")));
  auto create = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void (*)()>(
      GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  ASSERT_TRUE(get_version && create);
  LPWSTR version = nullptr;
  ASSERT_EQ(get_version(nullptr, &version), S_OK);
  EXPECT_EQ(take(version), TAMBLIX_STANDIN_VERSION);

  WNDCLASSW wc{};
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"StandInProbe";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"Probe", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480,
                                nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(window, nullptr);

  ICoreWebView2Environment* environment = nullptr;
  ICoreWebView2Controller* controller = nullptr;
  ICoreWebView2* webview = nullptr;
  std::vector<std::string> messages;
  std::vector<std::string> navigations;

  // Completes the chain begun by create: environment ready, then on_environment asks for a
  // controller, then this registers the handlers and starts the first navigation.
  auto on_controller = [&](const void* code, const void* result) -> HRESULT {
    // The completion's error code arrives in the first pointer-sized argument and is cast back to
    // an HRESULT.
    EXPECT_EQ(static_cast<HRESULT>(reinterpret_cast<intptr_t>(code)), S_OK);
    controller = static_cast<ICoreWebView2Controller*>(const_cast<void*>(result));
    // The handler is only lent `result`, so a reference is added to keep the controller after
    // Invoke returns.
    controller->lpVtbl->AddRef(controller);
    controller->lpVtbl->get_CoreWebView2(controller, &webview);
    RECT bounds{0, 0, 600, 400};
    controller->lpVtbl->put_Bounds(controller, bounds);
    // One token serves all three registrations because no handler is ever removed.
    EventRegistrationToken token;
    webview->lpVtbl->AddWebResourceRequestedFilter(webview, L"http://probe.example/*",
                                                   COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    webview->lpVtbl->add_WebResourceRequested(
        webview,
        callback<ICoreWebView2WebResourceRequestedEventHandler>([&](const void*, const void* a) {
          auto* args =
              static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(const_cast<void*>(a));
          ICoreWebView2WebResourceRequest* request = nullptr;
          args->lpVtbl->get_Request(args, &request);
          LPWSTR uri = nullptr;
          request->lpVtbl->get_Uri(request, &uri);
          // Only index.html gets a body with 200 OK; any other URI gets 404 with a null stream.
          const bool index = take(uri) == "http://probe.example/index.html";
          request->lpVtbl->Release(request);
          const char body[] = "<p>probe</p>";
          IStream* stream =
              index ? SHCreateMemStream(reinterpret_cast<const BYTE*>(body), sizeof body - 1)
                    : nullptr;
          ICoreWebView2WebResourceResponse* response = nullptr;
          environment->lpVtbl->CreateWebResourceResponse(
              environment, stream, index ? 200 : 404, index ? L"OK" : L"Not Found",
              L"Content-Type: text/html\r\nX-Probe: 1", &response);
          args->lpVtbl->put_Response(args, response);
          response->lpVtbl->Release(response);
          // Drops the references this handler took; the args keep what put_Response was given.
          if (stream) stream->lpVtbl->Release(stream);
          return S_OK;
        }),
        &token);
    webview->lpVtbl->add_WebMessageReceived(
        webview,
        callback<ICoreWebView2WebMessageReceivedEventHandler>([&](const void*, const void* a) {
          auto* args = static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(const_cast<void*>(a));
          LPWSTR text = nullptr;
          args->lpVtbl->get_WebMessageAsJson(args, &text);
          const json message = json::parse(take(text));
          messages.push_back(message.dump());
          // A hello is answered with key k1; a call is echoed, so `call echo {"a":1}` carries the
          // args text "{\"a\":1}" and its reply value is the object {"a":1}.
          if (message["kind"] == "hello") {
            webview->lpVtbl->PostWebMessageAsJson(webview, L"{\"kind\":\"key\",\"key\":\"k1\"}");
          } else if (message["kind"] == "call") {
            const json reply = {{"kind", "reply"},
                                {"id", message["id"]},
                                {"ok", true},
                                {"value", json::parse(message["args"].get<std::string>())}};
            webview->lpVtbl->PostWebMessageAsJson(webview, widen(reply.dump()).c_str());
          }
          return S_OK;
        }),
        &token);
    webview->lpVtbl->add_NavigationStarting(
        webview,
        callback<ICoreWebView2NavigationStartingEventHandler>([&](const void*, const void* a) {
          auto* args = static_cast<ICoreWebView2NavigationStartingEventArgs*>(const_cast<void*>(a));
          LPWSTR uri = nullptr;
          args->lpVtbl->get_Uri(args, &uri);
          navigations.push_back(take(uri));
          if (navigations.back().rfind("https://refused.example/", 0) == 0) {
            args->lpVtbl->put_Cancel(args, TRUE);
          }
          return S_OK;
        }),
        &token);
    // The first navigation; its document comes from the resource handler above, and its load is
    // what starts the script.
    return webview->lpVtbl->Navigate(webview, L"http://probe.example/index.html");
  };
  auto on_environment = [&](const void* code, const void* result) -> HRESULT {
    EXPECT_EQ(static_cast<HRESULT>(reinterpret_cast<intptr_t>(code)), S_OK);
    environment = static_cast<ICoreWebView2Environment*>(const_cast<void*>(result));
    environment->lpVtbl->AddRef(environment);
    // The handler returns the controller creation's result, so a refusal reaches the runtime that
    // invoked it.
    return environment->lpVtbl->CreateCoreWebView2Controller(
        environment, window,
        callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(on_controller));
  };
  const std::wstring user_data = windows_path((scratch / "profile").string());
  // S_OK only means creation started; the environment arrives later through the message loop
  // below.
  ASSERT_EQ(
      create(nullptr, user_data.c_str(), nullptr,
             callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(on_environment)),
      S_OK);

  // The script ends by closing the window; a timer bounds the loop if it never does.
  SetTimer(nullptr, 0, 60000, [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(1); });
  // Every handler runs from inside this loop, dispatched on the thread that made the environment.
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // 0 comes from WM_DESTROY after the script's close-window; 1 means the 60 s timer fired first.
  EXPECT_EQ(msg.wParam, 0u) << "the script did not close the window in time";

  const auto lines = read_log(log);
  ASSERT_FALSE(entries(lines, "environment").empty());
  EXPECT_EQ(entries(lines, "environment")[0]["user_data_folder"], narrow(user_data));
  const auto resources = entries(lines, "resource");
  // Exactly one request, index.html, shows the filter let through only the probe's document and
  // nothing was fetched twice.
  ASSERT_EQ(resources.size(), 1u);
  EXPECT_EQ(resources[0]["uri"], "http://probe.example/index.html");
  EXPECT_EQ(resources[0]["status"], 200);
  EXPECT_EQ(resources[0]["headers"]["X-Probe"], "1");
  EXPECT_EQ(resources[0]["body_base64"], "PHA+cHJvYmU8L3A+");  // <p>probe</p>
  // The hello and then the echo call, which carries the key k1 the hello handler sent back.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], R"({"kind":"hello"})");
  EXPECT_EQ(json::parse(messages[1])["key"], "k1");
  ASSERT_EQ(entries(lines, "reply").size(), 1u);
  EXPECT_EQ(entries(lines, "reply")[0]["value"], json({{"a", 1}}));
  // Both navigations reached the handler, the cancelled one included.
  EXPECT_EQ(navigations, (std::vector<std::string>{"http://probe.example/index.html",
                                                   "https://refused.example/"}));
  const auto starting = entries(lines, "navigation-starting");
  ASSERT_EQ(starting.size(), 2u);
  EXPECT_FALSE(starting[0]["cancelled"]);
  EXPECT_TRUE(starting[1]["cancelled"]);
  EXPECT_TRUE(entries(lines, "script-end").size() == 1u);
  EXPECT_TRUE(entries(lines, "unimplemented").empty());
  EXPECT_TRUE(entries(lines, "wrong-thread").empty());

  std::error_code ignored;
  // Cleanup failures are ignored so they cannot fail a test that has already passed.
  std::filesystem::remove_all(scratch, ignored);
}

}  // namespace
