// The stand-in WebView2 runtime: a test double of the runtime's EmbeddedBrowserWebView.dll
// that the SDK's WebView2Loader.dll loads from a fixed-version runtime folder. It implements
// what the shell calls of the environment, controller, web view and settings, answers E_NOTIMPL
// for the rest, and logs (log.h) every call, answer and message. Its page is the real one, in
// Debian's Chromium behind the relay (relay_link.h, browser_relay.mjs): every request, document
// script, navigation, web message, dialog and new window of that browser goes through the
// shell's handlers, and its frames are painted into the web view's window. Or it plays a
// scripted page (script.h) whose documents do not render, for what the real page cannot raise.

#include "runtime.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <utility>

#include "log.h"

namespace standin {

using nlohmann::json;

// ---- log ----

namespace {

// Reads an environment variable through a buffer of 32768 wide characters. Both an unset variable
// (the call returns 0) and one too long for the buffer (the call then returns the size it would
// need, at least 32768) come back as an empty string, so callers cannot tell the two apart.
std::string env_text(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
  if (n == 0 || n >= 32768) return {};
  return narrow(std::wstring_view(buffer, n));
}

}  // namespace

// Appends one line, the name, a space and the fields as compact JSON, to the file named by
// TAMBLIX_STANDIN_LOG. Without that variable every call returns at once. The file is opened,
// written and closed for each line with read and write sharing, so other processes can read or
// append to it meanwhile. The static mutex keeps each line from this process whole when threads
// log at once.
void log_line(std::string_view name, const json& fields) {
  static std::mutex lock;
  // Read once, at the first call, and kept for the life of the process: setting the variable later
  // changes nothing.
  static const std::wstring path = widen(env_text(L"TAMBLIX_STANDIN_LOG"));
  if (path.empty()) return;
  std::string line(name);
  line += ' ';
  // The error handler `replace` turns invalid UTF-8 in a field into a replacement character
  // instead of throwing, so a stray byte from a narrowed string cannot stop the log.
  line += fields.dump(-1, ' ', false, json::error_handler_t::replace);
  line += '\n';
  std::lock_guard<std::mutex> guard(lock);
  HANDLE f = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A log that cannot be opened drops the line silently; the caller is never told.
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(f);
}

// ---- the loop ----

Runtime& runtime() {
  // A function-local static, so there is one Runtime per process, built on first use and shared by
  // every object, callback and task in this file.
  static Runtime r;
  return r;
}

namespace {

// The message that tells the loop window to run the front task of the queue; values from WM_APP up
// stay clear of the system's own messages.
constexpr UINT kRunTask = WM_APP + 1;
// The timer id the player arms while it waits on a condition; loop_proc sends each tick to
// player_advance.
constexpr UINT_PTR kDeadlineTimer = 1;

// The handle of this DLL rather than of the host executable, found from the address of one of its
// own functions. UNCHANGED_REFCOUNT means no FreeLibrary is owed. It serves as hInstance for both
// window classes.
HINSTANCE own_module() {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&own_module), &module);
  return module;
}

void player_advance();

// Window procedure of the hidden loop window. Each kRunTask message pops exactly one task under
// tasks_lock and runs it after the lock is let go. post adds one task per message, so the counts
// match; an empty queue is still tolerated and does nothing.
LRESULT CALLBACK loop_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunTask) {
    std::function<void()> task;
    {
      Runtime& r = runtime();
      std::lock_guard<std::mutex> guard(r.tasks_lock);
      if (r.tasks.empty()) return 0;
      task = std::move(r.tasks.front());
      r.tasks.pop_front();
    }
    // Outside the lock on purpose: tasks call post, which takes tasks_lock again, and would
    // deadlock if it were still held.
    task();
    return 0;
  }
  // Every 200 ms while a step waits, the player re-checks its condition and its deadline, even if
  // no other message arrives.
  if (message == WM_TIMER && wparam == kDeadlineTimer) {
    player_advance();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Makes, once, the message-only window through which the task queue and the deadline timer run,
// and records the calling thread as the UI thread. It must run on the thread whose message loop
// the shell pumps, before any post; later calls return early and keep the first thread.
void make_loop_window() {
  Runtime& r = runtime();
  if (r.loop_window != nullptr) return;
  WNDCLASSW wc{};
  wc.lpfnWndProc = loop_proc;
  wc.hInstance = own_module();
  wc.lpszClassName = L"TamblixStandInLoop";
  RegisterClassW(&wc);
  // HWND_MESSAGE gives a window with no size or display that only receives messages.
  r.loop_window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  wc.hInstance, nullptr);
  // on_ui_thread compares every guarded call against this id.
  r.ui_thread = GetCurrentThreadId();
}

}  // namespace

// Queues a task for the UI thread from any thread. The task is pushed under the lock before the
// message is posted, so the handler always finds it; tasks run one per message, in the order they
// were posted.
void post(std::function<void()> task) {
  Runtime& r = runtime();
  {
    std::lock_guard<std::mutex> guard(r.tasks_lock);
    r.tasks.push_back(std::move(task));
  }
  PostMessageW(r.loop_window, kRunTask, 0, 0);
}

// Here rather than in com.cc: they run their work from the loop.
HRESULT defer(Deferrable* args, const char* event, ICoreWebView2Deferral** out) {
  // A null out pointer is refused before the args are marked deferred, so a failed GetDeferral
  // leaves the event undeferred.
  if (out == nullptr) return E_POINTER;
  // The code that raised the event reads this right after raise returns and then stores its
  // continuation in deferral_done instead of running it at once.
  args->deferred = true;
  // Keeps the args alive after the raiser's own release until the posted completion task has run
  // and released this reference.
  add_ref(args);
  *out = make_deferral([args] {
    // Completion never runs the continuation inside the handler's call to Complete: it is posted,
    // so it runs later from the loop, and deferral_done, set after raise returned, is in place by
    // then.
    post([args] {
      // Empty when nobody set a continuation; the task then only drops the reference.
      if (args->deferral_done) args->deferral_done();
      release(args);
    });
  });
  log_line("deferral", {{"event", event}});
  return S_OK;
}

// Keeps the handler alive with AddRef until the posted task has called it, so completion handlers
// always run from the message loop after the API call has returned, never inside it.
void complete_later(IUnknown* handler, std::function<void(IUnknown*)> complete) {
  handler->lpVtbl->AddRef(handler);
  post([handler, complete = std::move(complete)] {
    complete(handler);
    handler->lpVtbl->Release(handler);
  });
}

// True only on the thread recorded by make_loop_window; any other thread is logged with the
// method's name, and the callers answer RPC_E_WRONG_THREAD.
bool on_ui_thread(const char* method) {
  if (GetCurrentThreadId() == runtime().ui_thread) return true;
  log_line("wrong-thread", {{"method", method}});
  return false;
}

// ---- objects ----

namespace {

#ifndef TAMBLIX_STANDIN_VERSION
#error "TAMBLIX_STANDIN_VERSION: the version that the resource also carries"
#endif
// Placing L"" before the macro's narrow literal makes the whole concatenated literal wide, so the
// version builds as a wchar_t array.
constexpr wchar_t kVersion[] = L"" TAMBLIX_STANDIN_VERSION;

// The interface pointer handed out is the object's own address, cast first to its Object base so
// that a derived struct converts to Object before the reinterpretation.
template <class I, class T>
I* as(T* object) {
  return reinterpret_cast<I*>(static_cast<Object*>(object));
}

// Decodes standard base64, skipping every character outside the alphabet, padding and line breaks
// included. Bits gather six at a time and a byte is emitted whenever eight are pending. For
// "TWE=": T=19 and W=22 give 12 bits and byte 77 ('M'); E=4 brings 10 bits and byte 97 ('a'); '='
// is skipped, giving "Ma".
std::string base64_decode(std::string_view in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : in) {
    const int v = value(c);
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      // Only the lowest `count` pending bits are still unread; higher bits shifted out of `bits`
      // were already emitted.
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

// Encodes each three bytes as four digits; one or two trailing bytes become two or three digits
// padded with '=' to four. For "Ma" (0x4D, 0x61): n = 0x4D6100, whose six-bit groups are 19, 22
// and 4, so the result is "TWE=".
std::string base64_encode(std::string_view in) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned n =
        (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += digits[n >> 18];
    out += digits[(n >> 12) & 63];
    out += digits[(n >> 6) & 63];
    out += digits[n & 63];
  }
  if (i < in.size()) {
    unsigned n = (unsigned char)in[i] << 16;
    if (i + 1 < in.size()) n |= (unsigned char)in[i + 1] << 8;
    out += digits[n >> 18];
    out += digits[(n >> 12) & 63];
    // With one trailing byte both last places are '='; with two, only the last.
    out += i + 1 < in.size() ? digits[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// -- settings --

// The boolean settings in slot order, with the runtime's defaults.
struct BoolSetting {
  const char* name;
  BOOL initial;
};
// The order is the slot index K used in make_settings, where a static_assert checks each name, so
// a new setting goes at the same index in both places.
constexpr BoolSetting kBoolSettings[] = {
    {"IsScriptEnabled", TRUE},
    {"IsWebMessageEnabled", TRUE},
    {"AreDefaultScriptDialogsEnabled", TRUE},
    {"IsStatusBarEnabled", TRUE},
    {"AreDevToolsEnabled", TRUE},
    {"AreDefaultContextMenusEnabled", TRUE},
    {"AreHostObjectsAllowed", TRUE},
    {"IsZoomControlEnabled", TRUE},
    {"IsBuiltInErrorPageEnabled", TRUE},
    {"AreBrowserAcceleratorKeysEnabled", TRUE},
    {"IsPasswordAutosaveEnabled", FALSE},
    {"IsGeneralAutofillEnabled", TRUE},
    {"IsPinchZoomEnabled", TRUE},
    {"IsSwipeNavigationEnabled", TRUE},
    {"IsReputationCheckingRequired", TRUE},
    {"IsNonClientRegionSupportEnabled", FALSE},
};
// Sizes Settings::values, so the array always has one slot per table entry.
constexpr size_t kBoolSettingCount = std::size(kBoolSettings);

struct Settings : Object {
  // Indexed like kBoolSettings and filled from its initial values when the object is made.
  BOOL values[kBoolSettingCount];
};

// One getter per slot, instantiated for each K by the TAMBLIX_SETTING macro below.
template <size_t K>
HRESULT STDMETHODCALLTYPE get_bool_setting(void* self, BOOL* out) {
  if (out == nullptr) return E_POINTER;
  *out = self_as<Settings>(self)->values[K];
  return S_OK;
}

template <size_t K>
HRESULT STDMETHODCALLTYPE put_bool_setting(void* self, BOOL value) {
  // Stores any BOOL as given and logs it as a plain boolean under the slot's name.
  self_as<Settings>(self)->values[K] = value;
  log_line("setting", {{"name", kBoolSettings[K].name}, {"value", value != FALSE}});
  return S_OK;
}

// Finds a setting by its table name with a linear search; a name not in the table reads as FALSE.
BOOL setting(const Settings* s, std::string_view name) {
  for (size_t k = 0; k < kBoolSettingCount; ++k) {
    if (name == kBoolSettings[k].name) return s->values[k];
  }
  return FALSE;
}

// The interfaces this object is made with, ending in nullptr; one Settings9 vtable serves all
// nine, as each version extends the one before it.
const IID* const kSettingsIids[] = {&IID_ICoreWebView2Settings,  &IID_ICoreWebView2Settings2,
                                    &IID_ICoreWebView2Settings3, &IID_ICoreWebView2Settings4,
                                    &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6,
                                    &IID_ICoreWebView2Settings7, &IID_ICoreWebView2Settings8,
                                    &IID_ICoreWebView2Settings9, nullptr};

// Builds a Settings object on one vtable shared by every instance and made only at the first call;
// slots not set here keep what stub_vtable gave them.
Settings* make_settings() {
  static const ICoreWebView2Settings9Vtbl vtbl = [] {
    auto v = stub_vtable<ICoreWebView2Settings9Vtbl>();
// Wires slot K's getter and setter into the vtable fields named after NAME, and stops the build if
// kBoolSettings[K] carries another name, so the table and the vtable cannot drift apart.
#define TAMBLIX_SETTING(K, NAME)           \
  set(v.get_##NAME, &get_bool_setting<K>); \
  set(v.put_##NAME, &put_bool_setting<K>); \
  static_assert(std::string_view(kBoolSettings[K].name) == #NAME)
    TAMBLIX_SETTING(0, IsScriptEnabled);
    TAMBLIX_SETTING(1, IsWebMessageEnabled);
    TAMBLIX_SETTING(2, AreDefaultScriptDialogsEnabled);
    TAMBLIX_SETTING(3, IsStatusBarEnabled);
    TAMBLIX_SETTING(4, AreDevToolsEnabled);
    TAMBLIX_SETTING(5, AreDefaultContextMenusEnabled);
    TAMBLIX_SETTING(6, AreHostObjectsAllowed);
    TAMBLIX_SETTING(7, IsZoomControlEnabled);
    TAMBLIX_SETTING(8, IsBuiltInErrorPageEnabled);
    TAMBLIX_SETTING(9, AreBrowserAcceleratorKeysEnabled);
    TAMBLIX_SETTING(10, IsPasswordAutosaveEnabled);
    TAMBLIX_SETTING(11, IsGeneralAutofillEnabled);
    TAMBLIX_SETTING(12, IsPinchZoomEnabled);
    TAMBLIX_SETTING(13, IsSwipeNavigationEnabled);
    TAMBLIX_SETTING(14, IsReputationCheckingRequired);
    TAMBLIX_SETTING(15, IsNonClientRegionSupportEnabled);
#undef TAMBLIX_SETTING
    set(
        v.get_UserAgent, +[](void*, LPWSTR* out) -> HRESULT {
          // A fixed string: put_UserAgent below only logs, so every read returns this value
          // whatever was put.
          return out_string(out, L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) TamblixStandIn");
        });
    set(
        v.put_UserAgent, +[](void*, LPCWSTR value) -> HRESULT {
          log_line("setting", {{"name", "UserAgent"}, {"value", narrow(value ? value : L"")}});
          return S_OK;
        });
    return v;
  }();
  Settings* s = make_object<Settings>(&vtbl, "Settings", kSettingsIids);
  s->destroy = nullptr;  // lives as long as the web view
  // Every boolean setting starts at the default listed in kBoolSettings.
  for (size_t k = 0; k < kBoolSettingCount; ++k) s->values[k] = kBoolSettings[k].initial;
  return s;
}

// -- resource requests and responses --

struct Request : Object {
  std::wstring uri;
  // Every request made here keeps GET: nothing in this file changes the method.
  std::wstring method = L"GET";
};

const IID* const kRequestIids[] = {&IID_ICoreWebView2WebResourceRequest, nullptr};

// A request carries only its URI; get_Content answers a null stream with S_OK, so requests have no
// body.
Request* make_request(std::wstring uri) {
  static const ICoreWebView2WebResourceRequestVtbl vtbl = [] {
    auto v = stub_vtable<ICoreWebView2WebResourceRequestVtbl>();
    set(v.get_Uri, &get_text<&Request::uri>);
    set(v.get_Method, &get_text<&Request::method>);
    set(
        v.get_Content, +[](void*, IStream** out) -> HRESULT {
          if (out == nullptr) return E_POINTER;
          *out = nullptr;
          return S_OK;
        });
    return v;
  }();
  Request* r = make_object<Request>(&vtbl, "WebResourceRequest", kRequestIids);
  r->uri = std::move(uri);
  return r;
}

struct Response : Object {
  // Holds one reference on the stream, taken in make_response or put_Content and given back on
  // replacement or destruction.
  IStream* content = nullptr;
  int status = 0;
  std::wstring reason;
  // The header text is the one store: AppendHeader adds a line to it and the readers parse it
  // afresh on every call.
  std::wstring headers;  // "Name: value" lines joined by CR LF
};

struct ResponseHeaders : Object {
  // A view onto a Response that holds a reference to it, so headers appended through the view
  // change the response they came from.
  Response* response;
};

// Splits CRLF-separated "Name: value" lines into pairs in their order, duplicates kept, with the
// spaces before each value removed. A line without a colon becomes a name with an empty value;
// empty lines are skipped. For "A: 1\r\nB:2" the result is ("A","1"), ("B","2").
std::vector<std::pair<std::string, std::string>> parse_headers(std::wstring_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string all = narrow(text);
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find("\r\n", start);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(start, end - start);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      // A value of spaces only finds no other character, and erasing up to npos leaves it empty.
      value.erase(0, value.find_first_not_of(' '));
      out.emplace_back(line.substr(0, colon), value);
    } else if (!line.empty()) {
      out.emplace_back(line, "");
    }
    // Skips the CRLF; after the last line this passes the end of the text and ends the loop.
    start = end + 2;
  }
  return out;
}

std::string lower(std::string s) {
  // tolower takes the character as unsigned char, so bytes above 127 are not passed as negative
  // values.
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

const IID* const kResponseHeadersIids[] = {&IID_ICoreWebView2HttpResponseHeaders, nullptr};

// Wraps a response's header text: AppendHeader adds a "Name: value" line, Contains and GetHeader
// compare names without regard to ASCII case, and GetHeader gives the first match or
// ERROR_NOT_FOUND.
ResponseHeaders* make_response_headers(Response* response) {
  static const ICoreWebView2HttpResponseHeadersVtbl vtbl = [] {
    auto v = stub_vtable<ICoreWebView2HttpResponseHeadersVtbl>();
    set(
        v.AppendHeader, +[](void* self, LPCWSTR name, LPCWSTR value) -> HRESULT {
          Response* r = self_as<ResponseHeaders>(self)->response;
          if (!r->headers.empty()) r->headers += L"\r\n";
          r->headers += std::wstring(name ? name : L"") + L": " + (value ? value : L"");
          return S_OK;
        });
    set(
        v.Contains, +[](void* self, LPCWSTR name, BOOL* out) -> HRESULT {
          if (out == nullptr) return E_POINTER;
          *out = FALSE;
          for (auto& [n, value] :
               parse_headers(self_as<ResponseHeaders>(self)->response->headers)) {
            if (lower(n) == lower(narrow(name ? name : L""))) *out = TRUE;
          }
          return S_OK;
        });
    set(
        v.GetHeader, +[](void* self, LPCWSTR name, LPWSTR* out) -> HRESULT {
          for (auto& [n, value] :
               parse_headers(self_as<ResponseHeaders>(self)->response->headers)) {
            if (lower(n) == lower(narrow(name ? name : L""))) return out_string(out, widen(value));
          }
          return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        });
    return v;
  }();
  ResponseHeaders* h =
      make_object<ResponseHeaders>(&vtbl, "HttpResponseHeaders", kResponseHeadersIids);
  // The view keeps its response alive; the destroy hook below gives this reference back.
  add_ref(response);
  h->response = response;
  h->destroy = [](Object* o) {
    auto* self = static_cast<ResponseHeaders*>(o);
    release(self->response);
    delete self;
  };
  return h;
}

const IID* const kResponseIids[] = {&IID_ICoreWebView2WebResourceResponse, nullptr};

Response* make_response(IStream* content, int status, LPCWSTR reason, LPCWSTR headers) {
  static const ICoreWebView2WebResourceResponseVtbl vtbl = [] {
    auto v = stub_vtable<ICoreWebView2WebResourceResponseVtbl>();
    set(
        v.get_Content, +[](void* self, IStream** out) -> HRESULT {
          // The stream goes out with a reference of its own, or null when the response has no
          // content.
          if (out == nullptr) return E_POINTER;
          *out = self_as<Response>(self)->content;
          if (*out != nullptr) (*out)->lpVtbl->AddRef(*out);
          return S_OK;
        });
    set(
        v.put_Content, +[](void* self, IStream* stream) -> HRESULT {
          Response* r = self_as<Response>(self);
          // The new stream gains its reference before the old one is released, so putting the same
          // stream again does not free it in between.
          if (stream != nullptr) stream->lpVtbl->AddRef(stream);
          if (r->content != nullptr) r->content->lpVtbl->Release(r->content);
          r->content = stream;
          return S_OK;
        });
    set(
        v.get_Headers, +[](void* self, ICoreWebView2HttpResponseHeaders** out) -> HRESULT {
          // Each call makes a new header view; all of them share the response's one header text.
          if (out == nullptr) return E_POINTER;
          *out =
              as<ICoreWebView2HttpResponseHeaders>(make_response_headers(self_as<Response>(self)));
          return S_OK;
        });
    set(v.get_StatusCode, &get_member<&Response::status>);
    set(v.put_StatusCode, &put_member<&Response::status>);
    set(v.get_ReasonPhrase, &get_text<&Response::reason>);
    set(v.put_ReasonPhrase, &put_text<&Response::reason>);
    return v;
  }();
  Response* r = make_object<Response>(&vtbl, "WebResourceResponse", kResponseIids);
  r->destroy = [](Object* o) {
    auto* self = static_cast<Response*>(o);
    if (self->content != nullptr) self->content->lpVtbl->Release(self->content);
    delete self;
  };
  // The caller keeps its own reference to the stream; the response takes one more.
  if (content != nullptr) content->lpVtbl->AddRef(content);
  r->content = content;
  r->status = status;
  r->reason = reason ? reason : L"";
  r->headers = headers ? headers : L"";
  return r;
}

// Reads a stream from its current position to its end in 64 KiB chunks; a read that fails, returns
// S_FALSE or brings no bytes ends the loop after keeping what it did bring. A null stream gives an
// empty string.
std::string read_stream(IStream* stream) {
  std::string out;
  if (stream == nullptr) return out;
  char buffer[65536];
  for (;;) {
    ULONG n = 0;
    const HRESULT hr = stream->lpVtbl->Read(stream, buffer, sizeof buffer, &n);
    out.append(buffer, n);
    if (FAILED(hr) || hr == S_FALSE || n == 0) break;
  }
  return out;
}

// -- event arguments --

struct ResourceArgs : Deferrable {
  // Holds a reference on the request and, once a handler has put one, on the response; both are
  // released when the args are destroyed.
  Request* request;
  Response* response = nullptr;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
};

const IID* const kResourceArgsIids[] = {&IID_ICoreWebView2WebResourceRequestedEventArgs,
                                        &IID_ICoreWebView2WebResourceRequestedEventArgs2, nullptr};

ResourceArgs* make_resource_args(Request* request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  static const ICoreWebView2WebResourceRequestedEventArgs2Vtbl vtbl = [] {
    auto v = stub_vtable<ICoreWebView2WebResourceRequestedEventArgs2Vtbl>();
    set(
        v.get_Request, +[](void* self, ICoreWebView2WebResourceRequest** out) -> HRESULT {
          if (out == nullptr) return E_POINTER;
          Request* r = self_as<ResourceArgs>(self)->request;
          add_ref(r);
          *out = as<ICoreWebView2WebResourceRequest>(r);
          return S_OK;
        });
    set(
        v.get_Response, +[](void* self, ICoreWebView2WebResourceResponse** out) -> HRESULT {
          if (out == nullptr) return E_POINTER;
          Response* r = self_as<ResourceArgs>(self)->response;
          if (r != nullptr) add_ref(r);
          *out = as<ICoreWebView2WebResourceResponse>(r);
          return S_OK;
        });
    set(
        v.put_Response, +[](void* self, ICoreWebView2WebResourceResponse* response) -> HRESULT {
          ResourceArgs* a = self_as<ResourceArgs>(self);
          // A null response is refused, so once a handler has put a response no later handler can
          // clear it.
          if (response == nullptr) return E_INVALIDARG;
          // Only our own responses (from CreateWebResourceResponse) can be read.
          add_ref(response);
          // The new response is referenced before the old one is released, so putting the same
          // response twice keeps it alive.
          if (a->response != nullptr) release(a->response);
          a->response = self_as<Response>(response);
          return S_OK;
        });
    set(
        v.GetDeferral, +[](void* self, ICoreWebView2Deferral** out) -> HRESULT {
          return defer(self_as<ResourceArgs>(self), "WebResourceRequested", out);
        });
    set(v.get_ResourceContext, &get_member<&ResourceArgs::context>);
    set(
        v.get_RequestedSourceKind,
        +[](void*, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* out) -> HRESULT {
          if (out == nullptr) return E_POINTER;
          *out = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
          return S_OK;
        });
    return v;
  }();
  ResourceArgs* a =
      make_object<ResourceArgs>(&vtbl, "WebResourceRequestedEventArgs", kResourceArgsIids);
  // The args take their own reference, so the caller may release the request straight after this
  // call.
  add_ref(request);
  a->request = request;
  a->context = context;
  a->destroy = [](Object* o) {
    auto* self = static_cast<ResourceArgs*>(o);
    release(self->request);
    if (self->response != nullptr) release(self->response);
    delete self;
  };
  return a;
}

// Handlers may set cancel; the code that raised NavigationStarting reads it back afterwards to
// decide whether the navigation goes on.
struct NavigationArgs : Object {
  std::wstring uri;
  BOOL user_initiated = FALSE;
  UINT64 id = 0;
  BOOL cancel = FALSE;
};

const IID* const kNavigationArgsIids[] = {&IID_ICoreWebView2NavigationStartingEventArgs,
                                          &IID_ICoreWebView2NavigationStartingEventArgs2,
                                          &IID_ICoreWebView2NavigationStartingEventArgs3, nullptr};

NavigationArgs* make_navigation_args(std::wstring uri, BOOL user_initiated, UINT64 id) {
  static const ICoreWebView2NavigationStartingEventArgs3Vtbl vtbl = [] {
    auto v = stub_vtable<ICoreWebView2NavigationStartingEventArgs3Vtbl>();
    set(v.get_Uri, &get_text<&NavigationArgs::uri>);
    set(v.get_IsUserInitiated, &get_member<&NavigationArgs::user_initiated>);
    set(v.get_IsRedirected, &get_constant<BOOL, FALSE>);
    set(v.get_Cancel, &get_member<&NavigationArgs::cancel>);
    set(v.put_Cancel, &put_member<&NavigationArgs::cancel>);
    set(v.get_NavigationId, &get_member<&NavigationArgs::id>);
    set(v.get_NavigationKind,
        &get_constant<COREWEBVIEW2_NAVIGATION_KIND, COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT>);
    return v;
  }();
  NavigationArgs* a =
      make_object<NavigationArgs>(&vtbl, "NavigationStartingEventArgs", kNavigationArgsIids);
  a->uri = std::move(uri);
  a->user_initiated = user_initiated;
  a->id = id;
  return a;
}

// Records only whether a handler supplied a web view; that web view itself is not kept, and
// get_NewWindow always answers null.
struct NewWindowArgs : Deferrable {
  std::wstring uri;
  BOOL handled = FALSE;
  bool new_window = false;
};

const IID* const kNewWindowArgsIids[] = {&IID_ICoreWebView2NewWindowRequestedEventArgs,
                                         &IID_ICoreWebView2NewWindowRequestedEventArgs2, nullptr};

NewWindowArgs* make_new_window_args(std::wstring uri) {
  static const ICoreWebView2NewWindowRequestedEventArgs2Vtbl vtbl = [] {
    auto v = stub_vtable<ICoreWebView2NewWindowRequestedEventArgs2Vtbl>();
    set(v.get_Uri, &get_text<&NewWindowArgs::uri>);
    set(
        v.put_NewWindow, +[](void* self, ICoreWebView2* window) -> HRESULT {
          self_as<NewWindowArgs>(self)->new_window = window != nullptr;
          return S_OK;
        });
    set(
        v.get_NewWindow, +[](void*, ICoreWebView2** out) -> HRESULT {
          if (out == nullptr) return E_POINTER;
          *out = nullptr;
          return S_OK;
        });
    set(v.put_Handled, &put_member<&NewWindowArgs::handled>);
    set(v.get_Handled, &get_member<&NewWindowArgs::handled>);
    set(v.get_IsUserInitiated, &get_constant<BOOL, TRUE>);
    set(
        v.GetDeferral, +[](void* self, ICoreWebView2Deferral** out) -> HRESULT {
          return defer(self_as<NewWindowArgs>(self), "NewWindowRequested", out);
        });
    set(
        v.get_Name, +[](void*, LPWSTR* out) -> HRESULT { return out_string(out, L""); });
    return v;
  }();
  NewWindowArgs* a =
      make_object<NewWindowArgs>(&vtbl, "NewWindowRequestedEventArgs", kNewWindowArgsIids);
  a->uri = std::move(uri);
  return a;
}

// A handler calls Accept and may put a result text; page_dialog reads both once every handler, or
// the deferral, has finished.
struct DialogArgs : Deferrable {
  std::wstring uri;
  COREWEBVIEW2_SCRIPT_DIALOG_KIND kind;
  std::wstring message;
  std::wstring result;
  bool accepted = false;
};

const IID* const kDialogArgsIids[] = {&IID_ICoreWebView2ScriptDialogOpeningEventArgs, nullptr};

DialogArgs* make_dialog_args(std::wstring uri, COREWEBVIEW2_SCRIPT_DIALOG_KIND kind,
                             std::wstring message) {
  static const ICoreWebView2ScriptDialogOpeningEventArgsVtbl vtbl = [] {
    auto v = stub_vtable<ICoreWebView2ScriptDialogOpeningEventArgsVtbl>();
    set(v.get_Uri, &get_text<&DialogArgs::uri>);
    set(v.get_Kind, &get_member<&DialogArgs::kind>);
    set(v.get_Message, &get_text<&DialogArgs::message>);
    set(
        v.Accept, +[](void* self) -> HRESULT {
          self_as<DialogArgs>(self)->accepted = true;
          return S_OK;
        });
    set(
        v.get_DefaultText, +[](void*, LPWSTR* out) -> HRESULT { return out_string(out, L""); });
    set(v.get_ResultText, &get_text<&DialogArgs::result>);
    set(v.put_ResultText, &put_text<&DialogArgs::result>);
    set(
        v.GetDeferral, +[](void* self, ICoreWebView2Deferral** out) -> HRESULT {
          return defer(self_as<DialogArgs>(self), "ScriptDialogOpening", out);
        });
    return v;
  }();
  DialogArgs* a = make_object<DialogArgs>(&vtbl, "ScriptDialogOpeningEventArgs", kDialogArgsIids);
  a->uri = std::move(uri);
  a->kind = kind;
  a->message = std::move(message);
  return a;
}

struct PermissionArgs : Deferrable {
  std::wstring uri;
  COREWEBVIEW2_PERMISSION_KIND kind;
  BOOL user_initiated;
  // Starts at DEFAULT; a handler that puts nothing leaves it there and the log shows "default".
  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

const IID* const kPermissionArgsIids[] = {&IID_ICoreWebView2PermissionRequestedEventArgs, nullptr};

PermissionArgs* make_permission_args(std::wstring uri, COREWEBVIEW2_PERMISSION_KIND kind,
                                     BOOL user_initiated) {
  static const ICoreWebView2PermissionRequestedEventArgsVtbl vtbl = [] {
    auto v = stub_vtable<ICoreWebView2PermissionRequestedEventArgsVtbl>();
    set(v.get_Uri, &get_text<&PermissionArgs::uri>);
    set(v.get_PermissionKind, &get_member<&PermissionArgs::kind>);
    set(v.get_IsUserInitiated, &get_member<&PermissionArgs::user_initiated>);
    set(v.get_State, &get_member<&PermissionArgs::state>);
    set(v.put_State, &put_member<&PermissionArgs::state>);
    set(
        v.GetDeferral, +[](void* self, ICoreWebView2Deferral** out) -> HRESULT {
          return defer(self_as<PermissionArgs>(self), "PermissionRequested", out);
        });
    return v;
  }();
  PermissionArgs* a =
      make_object<PermissionArgs>(&vtbl, "PermissionRequestedEventArgs", kPermissionArgsIids);
  a->uri = std::move(uri);
  a->kind = kind;
  a->user_initiated = user_initiated;
  return a;
}

struct ProcessFailedArgs : Object {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
};

const IID* const kProcessFailedArgsIids[] = {&IID_ICoreWebView2ProcessFailedEventArgs, nullptr};

ProcessFailedArgs* make_process_failed_args(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  static const ICoreWebView2ProcessFailedEventArgsVtbl vtbl = [] {
    auto v = stub_vtable<ICoreWebView2ProcessFailedEventArgsVtbl>();
    set(v.get_ProcessFailedKind, &get_member<&ProcessFailedArgs::kind>);
    return v;
  }();
  ProcessFailedArgs* a =
      make_object<ProcessFailedArgs>(&vtbl, "ProcessFailedEventArgs", kProcessFailedArgsIids);
  a->kind = kind;
  return a;
}

// `string` is set only when the message's JSON is a string, so TryGetWebMessageAsString fails with
// E_INVALIDARG for any other JSON.
struct MessageArgs : Object {
  std::wstring source;
  std::wstring json_text;
  std::optional<std::wstring> string;
};

const IID* const kMessageArgsIids[] = {&IID_ICoreWebView2WebMessageReceivedEventArgs, nullptr};

MessageArgs* make_message_args(std::wstring source, std::string json_text) {
  static const ICoreWebView2WebMessageReceivedEventArgsVtbl vtbl = [] {
    auto v = stub_vtable<ICoreWebView2WebMessageReceivedEventArgsVtbl>();
    set(v.get_Source, &get_text<&MessageArgs::source>);
    set(v.get_WebMessageAsJson, &get_text<&MessageArgs::json_text>);
    set(
        v.TryGetWebMessageAsString, +[](void* self, LPWSTR* out) -> HRESULT {
          MessageArgs* a = self_as<MessageArgs>(self);
          if (out == nullptr) return E_POINTER;
          if (!a->string) {
            *out = nullptr;
            return E_INVALIDARG;
          }
          return out_string(out, *a->string);
        });
    return v;
  }();
  MessageArgs* a = make_object<MessageArgs>(&vtbl, "WebMessageReceivedEventArgs", kMessageArgsIids);
  a->source = std::move(source);
  a->json_text = widen(json_text);
  // Parsed with exceptions off; invalid JSON gives a discarded value, which is not a string. For
  // "\"hi\"" the string is "hi"; for "{}" there is none.
  const json parsed = json::parse(json_text, nullptr, false);
  if (parsed.is_string()) a->string = widen(parsed.get<std::string>());
  return a;
}

struct ContentLoadingArgs : Object {
  // Matches the NavigationStarting id of the same navigation, so handlers can pair the two events.
  UINT64 id = 0;
};

const IID* const kContentLoadingIids[] = {&IID_ICoreWebView2ContentLoadingEventArgs, nullptr};

ContentLoadingArgs* make_content_loading_args(UINT64 id) {
  static const ICoreWebView2ContentLoadingEventArgsVtbl vtbl = [] {
    auto v = stub_vtable<ICoreWebView2ContentLoadingEventArgsVtbl>();
    set(v.get_IsErrorPage, &get_constant<BOOL, FALSE>);
    set(v.get_NavigationId, &get_member<&ContentLoadingArgs::id>);
    return v;
  }();
  ContentLoadingArgs* a =
      make_object<ContentLoadingArgs>(&vtbl, "ContentLoadingEventArgs", kContentLoadingIids);
  a->id = id;
  return a;
}

struct CompletedArgs : Object {
  // The id of the navigation this completes, matching the one its NavigationStarting carried.
  UINT64 id = 0;
  BOOL success = FALSE;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  int http_status = 0;
};

const IID* const kCompletedIids[] = {&IID_ICoreWebView2NavigationCompletedEventArgs,
                                     &IID_ICoreWebView2NavigationCompletedEventArgs2, nullptr};

CompletedArgs* make_completed_args(UINT64 id, BOOL success, COREWEBVIEW2_WEB_ERROR_STATUS status,
                                   int http_status) {
  static const ICoreWebView2NavigationCompletedEventArgs2Vtbl vtbl = [] {
    auto v = stub_vtable<ICoreWebView2NavigationCompletedEventArgs2Vtbl>();
    set(v.get_IsSuccess, &get_member<&CompletedArgs::success>);
    set(v.get_WebErrorStatus, &get_member<&CompletedArgs::status>);
    set(v.get_NavigationId, &get_member<&CompletedArgs::id>);
    set(v.get_HttpStatusCode, &get_member<&CompletedArgs::http_status>);
    return v;
  }();
  CompletedArgs* a =
      make_object<CompletedArgs>(&vtbl, "NavigationCompletedEventArgs", kCompletedIids);
  a->id = id;
  a->success = success;
  a->status = status;
  a->http_status = http_status;
  return a;
}

}  // namespace

// -- the environment, controller and web view --

struct Filter {
  // One AddWebResourceRequestedFilter call: a '*' pattern and the resource context it applies to,
  // where the ALL context matches every request.
  std::wstring pattern;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
};

struct Environment : Object {
  std::wstring user_data_folder;
  std::string browser_arguments;
};

struct WebView : Object {
  Settings* settings = nullptr;
  std::vector<Filter> filters;
  // Zero-padded ids make the map's string order the order in which scripts were added.
  std::map<std::wstring, std::wstring> document_scripts;  // id -> script, in order of ids
  int next_script_id = 1;
  std::wstring source = L"about:blank";
  UINT64 next_navigation_id = 1;
  // Set when a top-level navigation starts in the relayed page; the later "document" and "loaded"
  // messages report this id.
  UINT64 top_navigation_id = 0;  // of the document that loads now
  bool first_document_loaded = false;
  // what the page was sent
  int posts = 0;
  // Given by the scripted page's "key" message; pulls and calls carry it once set, and with_key
  // puts it into script text.
  std::optional<std::string> key;
  // Replies of the scripted page by call id; a "call" step waits until its id appears here.
  std::map<long long, json> replies;
  // Every event the program delivered to the scripted page, as its name and text; "wait-event"
  // searches them.
  std::vector<std::pair<std::string, std::string>> events;  // name, text
  // The page pulls events once it has listened; one pull at a time, until one is dropped.
  bool listening = false;
  // True from the moment a pull is posted until a batch of events or a "dropped" message arrives.
  bool pulling = false;
};

struct Controller : Object {
  HWND parent = nullptr;
  HWND child = nullptr;
  RECT bounds{};
  BOOL visible = TRUE;
  double zoom = 1.0;
  // Set by Close; later calls to Close do nothing, and the relay's closing is then not taken for a
  // failed browser.
  bool closed = false;
};

namespace {

const wchar_t kChildClass[] = L"TamblixStandInWebView";

// The newest frame of the real page, 1:1 from the top left corner; false when there is none.
bool paint_frame(HWND window, HDC dc) {
  // Without a relay there is never a frame, and paint falls back to its text.
  Runtime& r = runtime();
  if (!r.relay) return false;
  bool painted = false;
  // The frame's lock is held for the whole copy, so a frame arriving from the relay cannot change
  // the pixels mid-draw.
  r.relay->with_frame([&](const Frame& frame) {
    if (frame.pixels.empty()) return;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = frame.width;
    // A negative height tells GDI the rows run from top to bottom, as the relay sends them.
    info.bmiHeader.biHeight = -frame.height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    RECT client;
    GetClientRect(window, &client);
    // What the frame does not cover yet (the view grew since it was drawn) in the page's colour
    // of nothing: the engine's default white.
    HBRUSH blank = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    // For a frame of 800 by 600 in a client of 1000 by 700, this strip is x 800 to 1000 over the
    // full height and `below` is y 600 to 700 under the frame's width.
    RECT right{frame.width, 0, client.right, client.bottom};
    RECT below{0, frame.height, std::min<LONG>(frame.width, client.right), client.bottom};
    FillRect(dc, &right, blank);
    FillRect(dc, &below, blank);
    // Copies every row of the frame to the window's top-left corner at its own size, with no
    // scaling to the view.
    SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(frame.width), static_cast<DWORD>(frame.height),
                      0, 0, 0, static_cast<UINT>(frame.height), frame.pixels.data(), &info,
                      DIB_RGB_COLORS);
    painted = true;
  });
  return painted;
}

// Paints the newest frame when there is one; otherwise a filled, framed panel with the document's
// URI, the posts count and the number of events delivered. The brushes are made and deleted each
// time, so nothing is left over.
void paint(HWND window, HDC dc) {
  if (paint_frame(window, dc)) return;
  RECT client;
  GetClientRect(window, &client);
  HBRUSH background = CreateSolidBrush(RGB(0x1e, 0x1e, 0x2e));
  FillRect(dc, &client, background);
  DeleteObject(background);
  HBRUSH edge = CreateSolidBrush(RGB(0x89, 0xb4, 0xfa));
  FrameRect(dc, &client, edge);
  DeleteObject(edge);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0xcd, 0xd6, 0xf4));
  SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  // The web view may not exist yet when the window first paints; the text then shows "(none)" and
  // zero counts.
  WebView* w = runtime().webview;
  std::wstring text = L"WebView2 stand-in: pages do not render\n\ndocument: ";
  text += w ? w->source : L"(none)";
  text += L"\nmessages posted to the page: " + std::to_wstring(w ? w->posts : 0);
  text += L"\nevents delivered: " + std::to_wstring(w ? w->events.size() : 0);
  RECT area = client;
  InflateRect(&area, -16, -16);
  DrawTextW(dc, text.c_str(), -1, &area, DT_LEFT | DT_TOP | DT_WORDBREAK);
}

// The web view's child window: WM_PRINTCLIENT paints into the caller's DC just as WM_PAINT does,
// so captures of the window get the same picture.
LRESULT CALLBACK child_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    paint(window, dc);
    EndPaint(window, &ps);
    return 0;
  }
  if (message == WM_PRINTCLIENT) {
    paint(window, reinterpret_cast<HDC>(wparam));
    return 0;
  }
  // Returning 1 says the background is erased, skipping the default erase, since the paint covers
  // the whole client and erasing first would flicker.
  if (message == WM_ERASEBKGND) return 1;  // the paint covers it all
  return DefWindowProcW(window, message, wparam, lparam);
}

// Called when the relay delivers a frame and after changes to the scripted page; it asks for a
// paint and does nothing before the controller has a child window.
void repaint() {
  Controller* c = runtime().controller;
  if (c != nullptr && c->child != nullptr) InvalidateRect(c->child, nullptr, TRUE);
}

// The class is registered by the first call only, through a static initializer. The window starts
// at zero size and gets its place and size from put_Bounds.
HWND make_child_window(HWND parent) {
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = child_proc;
    wc.hInstance = own_module();
    wc.hCursor = LoadCursorW(nullptr, IDC_IBEAM);
    wc.lpszClassName = kChildClass;
    return RegisterClassW(&wc) != 0;
  }();
  (void)registered;
  return CreateWindowExW(0, kChildClass, L"stand-in web view", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0,
                         parent, nullptr, own_module(), nullptr);
}

json rect_json(const RECT& r) {
  // Width and height come from the edges: {10, 20, 110, 70} gives x 10, y 20, width 100, height
  // 50.
  return {{"x", r.left}, {"y", r.top}, {"width", r.right - r.left}, {"height", r.bottom - r.top}};
}

// Matches case-sensitively, with '*' the only wildcard. After a mismatch it retries from the last
// star, letting that star take one more character. "a*c" on "abbc": 'a' matches, '*' is marked at
// text 1, 'c' fails on both 'b's as the star grows, then matches at text 3, so the result is true.
// Trailing stars match nothing, and an empty pattern matches only empty text.
bool glob_match(std::wstring_view pattern, std::wstring_view text) {
  // '*' matches any run of characters (the runtime's filter wildcard).
  size_t p = 0, t = 0, star = std::wstring_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      mark = t;
    } else if (star != std::wstring_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

// -- the scripted page --

struct Served {
  // False when no filter matched, when no handler put a response, or when no handler ran; the
  // other fields then stay at their defaults.
  bool handled = false;  // a filter matched and the shell answered
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Asks the shell for `uri` through its WebResourceRequested handlers when a filter matches;
// logs the answer and passes it on.
void request_resource(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                      std::function<void(Served)> done) {
  // No matching filter means no handler is asked and `done` runs at once with a default Served.
  WebView* w = runtime().webview;
  const bool filtered = std::any_of(w->filters.begin(), w->filters.end(), [&](const Filter& f) {
    return glob_match(f.pattern, uri) &&
           (f.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || f.context == context);
  });
  if (!filtered) {
    log_line("resource", {{"uri", narrow(uri)}, {"filtered", false}});
    done({});
    return;
  }
  Request* request = make_request(uri);
  ResourceArgs* args = make_resource_args(request, context);
  // The args now hold their own reference to the request.
  release(request);
  // The args stay alive for this lambda: either it runs below before the release at the end, or
  // defer's extra reference keeps them until the posted deferral task has called it.
  auto finish = [uri, args, done] {
    Served served;
    json entry = {{"uri", narrow(uri)}, {"filtered", true}, {"deferred", args->deferred}};
    if (args->response == nullptr) {
      entry["response"] = nullptr;
    } else {
      Response* r = args->response;
      // The body is read from the stream's current position; the log carries it as base64 so
      // binary bodies survive as JSON text.
      const std::string body = read_stream(r->content);
      json headers = json::object();
      for (auto& [name, value] : parse_headers(r->headers)) headers[name] = value;
      entry["status"] = r->status;
      entry["reason"] = narrow(r->reason);
      entry["headers_text"] = narrow(r->headers);
      entry["headers"] = headers;
      entry["body_size"] = body.size();
      entry["body_base64"] = base64_encode(body);
      // Served takes copies of everything it needs, so the args and response may go once this
      // returns.
      served = {true, r->status, narrow(r->reason), parse_headers(r->headers), body};
    }
    log_line("resource", entry);
    done(served);
  };
  const int called = raise(w, Event::kWebResourceRequested, w, args);
  if (called == 0) {
    log_line("resource", {{"uri", narrow(uri)}, {"filtered", true}, {"handlers", 0}});
  }
  // A deferred event finishes when the handler completes its deferral, later from the loop;
  // otherwise at once, before this returns.
  if (args->deferred) {
    args->deferral_done = finish;
  } else {
    finish();
  }
  release(args);
}

void start_player();

// A navigation of the top document (or of a frame): NavigationStarting, then, unless it was
// cancelled, the document fetched, ContentLoading, the document's scripts, NavigationCompleted.
void navigate(const std::wstring& uri, bool frame, BOOL user_initiated,
              std::function<void()> done) {
  // Used only by the scripted page: the relayed page reports its navigations through page_request
  // and from_page instead.
  WebView* w = runtime().webview;
  const UINT64 id = w->next_navigation_id++;
  NavigationArgs* args = make_navigation_args(uri, user_initiated, id);
  const int called =
      raise(w, frame ? Event::kFrameNavigationStarting : Event::kNavigationStarting, w, args);
  // Handlers have run by now, so the flag holds whatever the last of them put.
  const bool cancelled = args->cancel != FALSE;
  release(args);
  log_line(
      "navigation-starting",
      {{"uri", narrow(uri)}, {"frame", frame}, {"handlers", called}, {"cancelled", cancelled}});
  const Event completed_event =
      frame ? Event::kFrameNavigationCompleted : Event::kNavigationCompleted;
  // A cancelled navigation fetches nothing and leaves the source unchanged; it completes as failed
  // with OPERATION_CANCELED and HTTP status 0.
  if (cancelled) {
    CompletedArgs* c =
        make_completed_args(id, FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0);
    raise(w, completed_event, w, c);
    release(c);
    done();
    return;
  }
  request_resource(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT,
                   [uri, frame, id, completed_event, done](Served served) {
                     WebView* view = runtime().webview;
                     // Frame navigations neither change the web view's source nor raise
                     // ContentLoading.
                     if (!frame) {
                       view->source = uri;
                       ContentLoadingArgs* loading = make_content_loading_args(id);
                       raise(view, Event::kContentLoading, view, loading);
                       release(loading);
                       json scripts = json::array();
                       for (auto& [sid, script] : view->document_scripts)
                         scripts.push_back(sid.size());
                       log_line("document", {{"uri", narrow(uri)},
                                             {"served", served.handled},
                                             {"status", served.status},
                                             {"scripts_run", view->document_scripts.size()}});
                       repaint();
                     }
                     // A document no handler answered counts as 200; an answered one succeeds
                     // below 400, so a handler's 404 gives IsSuccess FALSE with HttpStatusCode
                     // 404.
                     const int http = served.handled ? served.status : 200;
                     CompletedArgs* c =
                         make_completed_args(id, http < 400,
                                             http < 400 ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
                                                        : COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN,
                                             http);
                     raise(view, completed_event, view, c);
                     release(c);
                     done();
                   });
}

// A web message from a document at `source`.
void send_message(const std::wstring& source, const std::string& json_text) {
  // Both the scripted page and the relay's page messages arrive here. With IsWebMessageEnabled off
  // the message reaches no handler and is only logged.
  WebView* w = runtime().webview;
  if (!setting(w->settings, "IsWebMessageEnabled")) {
    log_line("message-dropped", {{"source", narrow(source)}, {"reason", "web messages disabled"}});
    return;
  }
  MessageArgs* args = make_message_args(source, json_text);
  const int called = raise(w, Event::kWebMessageReceived, w, args);
  release(args);
  log_line("message", {{"source", narrow(source)}, {"json", json_text}, {"handlers", called}});
}

// Asks for the next events when the page listens and no pull is under way.
void pull_events() {
  // Asks only while the page listens, holds a key, has no pull under way and the script asks for
  // acknowledgement; the `pulling` flag keeps at most one pull outstanding.
  WebView* w = runtime().webview;
  if (!w->listening || w->pulling || !w->key || !runtime().script.acknowledge) return;
  w->pulling = true;
  // Sent from the loop after the current task returns, with the source and key as they are by
  // then.
  post([] {
    WebView* view = runtime().webview;
    // 1 << 20 asks for up to 1048576 in a single batch.
    json pull = {{"kind", "pull"}, {"max", 1 << 20}};
    if (view->key) pull["key"] = *view->key;
    send_message(view->source, pull.dump());
  });
}

// A batch of events the program posted as a string: a JSON line of [name, length, kind], then
// the texts, `length` UTF-16 units each (kind 1: the text is the value; 0: it is JSON).
void events_received(std::wstring_view batch) {
  // A batch such as `[["a",2,1],["b",2,0]]\nhi{}` holds two texts: "hi", taken as a value, becomes
  // the payload "\"hi\"", while "{}", taken as JSON, stays as it is.
  WebView* w = runtime().webview;
  ++w->posts;
  // A batch answers the outstanding pull, so another may be asked for below.
  w->pulling = false;
  const size_t end = batch.find(L'\n');
  const json entries = json::parse(narrow(batch.substr(0, end)), nullptr, false);
  size_t at = end == std::wstring_view::npos ? batch.size() : end + 1;
  if (entries.is_array()) {
    for (const json& e : entries) {
      // The first entry that is not a triple ends the batch; later entries are ignored.
      if (!e.is_array() || e.size() != 3) break;
      const std::string name = e[0].get<std::string>();
      const size_t length = e[1].get<size_t>();
      // A start past the end is clamped to it, so a length that runs over the batch gives a
      // shorter or empty text.
      const std::string text = narrow(batch.substr(std::min(at, batch.size()), length));
      at += length;
      const std::string payload = e[2] == 1 ? json(text).dump() : text;
      std::string text_of = payload;
      // This event's payload is a JSON string of base64 data; the decoded bytes become its text,
      // which is what wait-event searches.
      if (name == "term:output") {
        const json p = json::parse(payload, nullptr, false);
        if (p.is_string()) text_of = base64_decode(p.get<std::string>());
      }
      log_line("event", {{"name", name}, {"payload", payload}, {"text", text_of}});
      w->events.emplace_back(name, text_of);
    }
  }
  pull_events();
  repaint();
  // Each batch lets the player re-check a step waiting for an event.
  post(player_advance);
}

// What the program posted to the page.
void page_received(const std::string& text) {
  // What the program posts as JSON to the scripted page; with a relay such posts go to the browser
  // instead and never reach this.
  WebView* w = runtime().webview;
  ++w->posts;
  const json message = json::parse(text, nullptr, false);
  if (message.is_object()) {
    const std::string kind = message.value("kind", "");
    if (kind == "key" && message.contains("key") && message["key"].is_string()) {
      w->key = message["key"].get<std::string>();
    } else if (kind == "reply" && message.contains("id") && message["id"].is_number_integer()) {
      // A later reply with the same id overwrites the earlier one; a waiting call step finds it on
      // the next advance.
      w->replies[message["id"].get<long long>()] = message;
    } else if (kind == "dropped") {
      // The page stops listening, so pull_events asks nothing more until a new listen call sets
      // the flag again.
      w->pulling = false;
      w->listening = false;
    }
  }
  pull_events();
  repaint();
  post(player_advance);
}

// -- the player --

struct Player {
  // Index of the next step to run; steps run once each, in script order.
  size_t next = 0;
  bool started = false;
  // Set while player_advance is inside its loop; a nested call only sets `again`, and the outer
  // loop runs once more.
  bool running = false;
  bool again = false;
  // Set at the script's end or at a timeout; every later advance returns at once.
  bool ended = false;
  // Null when no step is waiting; checked before the next step is run.
  std::function<bool()> waiting;  // the condition the current step waits for
  std::chrono::steady_clock::time_point deadline;
  // The script line of the step being waited on, for the timeout log.
  int step_line = 0;
  long long next_call_id = 1;
};

Player& player() {
  static Player p;
  return p;
}

// One minute per waiting step; past it the whole script ends.
constexpr auto kWaitLimit = std::chrono::seconds(60);

// Replaces any earlier condition and restarts the deadline. The 200 ms timer makes the deadline
// noticed even when nothing else posts player_advance.
void wait_for(std::function<bool()> condition) {
  Player& p = player();
  p.waiting = std::move(condition);
  p.deadline = std::chrono::steady_clock::now() + kWaitLimit;
  SetTimer(runtime().loop_window, kDeadlineTimer, 200, nullptr);
}

// A step that completes later (an event's deferral, a navigation): the player waits for it.
std::function<void()> hold() {
  // Shared by the condition and the returned callback, so it outlives whichever of them goes last.
  auto done = std::make_shared<bool>(false);
  wait_for([done] { return *done; });
  return [done] {
    *done = true;
    // Calling the callback only marks the step done; the next step starts from the loop after the
    // caller returns.
    post(player_advance);
  };
}

HWND top_window() {
  // The root of the controller's parent window, or null before a controller exists or without a
  // parent.
  Controller* c = runtime().controller;
  if (c == nullptr || c->parent == nullptr) return nullptr;
  return GetAncestor(c->parent, GA_ROOT);
}

// Answers the icon's size as [width, height], or null. A colour icon uses its colour bitmap; a
// monochrome one has only the mask, which holds two images stacked, so a 32 by 64 mask gives [32,
// 32]. GetIconInfo makes copies of both bitmaps, which are deleted here.
json icon_size(HICON icon) {
  if (icon == nullptr) return nullptr;
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return nullptr;
  BITMAP bm{};
  json size;
  if (info.hbmColor != nullptr && GetObjectW(info.hbmColor, sizeof bm, &bm)) {
    size = {bm.bmWidth, bm.bmHeight};
  } else if (info.hbmMask != nullptr && GetObjectW(info.hbmMask, sizeof bm, &bm)) {
    size = {bm.bmWidth, bm.bmHeight / 2};
  }
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return size;
}

// The DPI awareness that a window was made with.
const char* dpi_awareness_name(DPI_AWARENESS_CONTEXT context) {
  // Any awareness beyond the three named ones, the invalid one included, logs as "unknown".
  switch (GetAwarenessFromDpiAwarenessContext(context)) {
    case DPI_AWARENESS_UNAWARE:
      return "unaware";
    case DPI_AWARENESS_SYSTEM_AWARE:
      return "system";
    case DPI_AWARENESS_PER_MONITOR_AWARE:
      return "per-monitor";
    default:
      return "unknown";
  }
}

// Logs the top window's title, class, DPI, icons, minimum track size and the placement of the web
// view in its client area, for checks by a script's window-info step.
void log_window_info() {
  HWND top = top_window();
  if (top == nullptr) {
    log_line("window", {{"error", "no controller window"}});
    return;
  }
  wchar_t title[512] = {};
  GetWindowTextW(top, title, 512);
  wchar_t class_name[256] = {};
  GetClassNameW(top, class_name, 256);
  RECT client{};
  GetClientRect(top, &client);
  const UINT dpi = GetDpiForWindow(top);
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(top, GWL_STYLE));
  const DWORD ex_style = static_cast<DWORD>(GetWindowLongPtrW(top, GWL_EXSTYLE));
  MINMAXINFO mmi{};
  // The window's own WM_GETMINMAXINFO handler fills the struct; fields it leaves alone stay zero,
  // as it starts zeroed.
  SendMessageW(top, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  RECT frame{0, 0, 0, 0};
  // Applied to an empty rectangle, this gives the non-client frame's total width and height, so a
  // minimum track size of 400 by 300 with a frame of 16 by 39 yields a minimum client size of 384
  // by 261.
  AdjustWindowRectExForDpi(&frame, style, GetMenu(top) != nullptr, ex_style, dpi);
  const int frame_w = frame.right - frame.left, frame_h = frame.bottom - frame.top;
  HICON big = reinterpret_cast<HICON>(SendMessageW(top, WM_GETICON, ICON_BIG, 0));
  // Without an icon sent to the window itself, the class's icon is reported.
  if (big == nullptr) big = reinterpret_cast<HICON>(GetClassLongPtrW(top, GCLP_HICON));
  HICON small = reinterpret_cast<HICON>(SendMessageW(top, WM_GETICON, ICON_SMALL, 0));
  if (small == nullptr) small = reinterpret_cast<HICON>(GetClassLongPtrW(top, GCLP_HICONSM));
  json info = {{"title", narrow(title)},
               {"class", narrow(class_name)},
               {"top_level", GetParent(top) == nullptr && (style & WS_CHILD) == 0},
               {"visible", IsWindowVisible(top) != FALSE},
               {"dpi", dpi},
               {"dpi_awareness", dpi_awareness_name(GetWindowDpiAwarenessContext(top))},
               {"client", {client.right - client.left, client.bottom - client.top}},
               {"min_track", {mmi.ptMinTrackSize.x, mmi.ptMinTrackSize.y}},
               {"min_client", {mmi.ptMinTrackSize.x - frame_w, mmi.ptMinTrackSize.y - frame_h}},
               {"icon_big", icon_size(big)},
               {"icon_small", icon_size(small)},
               {"system_icon_size", {GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)}}};
  Controller* c = runtime().controller;
  // The controller exists here, since top_window returned a window only through it.
  if (c->child != nullptr) {
    RECT r{};
    GetWindowRect(c->child, &r);
    // Maps both corners of the rectangle from the screen to the top window's client coordinates.
    MapWindowPoints(nullptr, top, reinterpret_cast<POINT*>(&r), 2);
    info["webview_in_client"] = rect_json(r);
    info["webview_parent_is_top"] = c->parent == top;
  }
  log_line("window", info);
}

// Any word not listed, the empty one included, gives an alert.
COREWEBVIEW2_SCRIPT_DIALOG_KIND dialog_kind(const std::string& word) {
  if (word == "confirm") return COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM;
  if (word == "prompt") return COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT;
  if (word == "beforeunload") return COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD;
  return COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
}

// The runtime's names of its permission kinds and of the kinds of process failure, as its
// documentation spells them, in lower case with dashes.
constexpr const char* kPermissionKinds[] = {
    "unknown-permission", "microphone",    "camera",         "geolocation",
    "notifications",      "other-sensors", "clipboard-read", "multiple-automatic-downloads",
    "file-read-write",    "autoplay",      "local-fonts",    "midi-system-exclusive-messages",
    "window-management"};
// Ties the table's length to the enum's last value, so a kind's index in the table is its enum
// value.
static_assert(std::size(kPermissionKinds) == COREWEBVIEW2_PERMISSION_KIND_WINDOW_MANAGEMENT + 1);

constexpr const char* kProcessFailedKinds[] = {
    "browser-process-exited",      "render-process-exited",       "render-process-unresponsive",
    "frame-render-process-exited", "utility-process-exited",      "sandbox-helper-process-exited",
    "gpu-process-exited",          "ppapi-plugin-process-exited", "ppapi-broker-process-exited",
    "unknown-process-exited"};
static_assert(std::size(kProcessFailedKinds) ==
              COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED + 1);

template <size_t N>
std::optional<int> kind_named(const char* const (&names)[N], const std::string& word) {
  for (size_t k = 0; k < N; ++k) {
    if (word == names[k]) return static_cast<int>(k);
  }
  return std::nullopt;
}

const char* permission_state_name(COREWEBVIEW2_PERMISSION_STATE state) {
  switch (state) {
    case COREWEBVIEW2_PERMISSION_STATE_ALLOW:
      return "allow";
    case COREWEBVIEW2_PERMISSION_STATE_DENY:
      return "deny";
    default:
      return "default";
  }
}

// Splits at the first space only: "a b c" gives "a" and "b c"; a text without a space gives itself
// and "".
std::pair<std::string, std::string> split_word(const std::string& text) {
  const size_t space = text.find(' ');
  if (space == std::string::npos) return {text, ""};
  return {text.substr(0, space), text.substr(space + 1)};
}

std::string with_key(std::string text) {
  // Without a key, each "$KEY" is replaced by an empty string.
  const std::string key = runtime().webview->key.value_or("");
  for (size_t at = text.find("$KEY"); at != std::string::npos; at = text.find("$KEY", at)) {
    text.replace(at, 4, key);
    // The search resumes after the inserted key, so a key that itself contains "$KEY" is not
    // replaced again. With key k1, {"key":"$KEY"} becomes {"key":"k1"}.
    at += key.size();
  }
  return text;
}

// Runs one step; a step that must wait sets the player's condition.
void run_step(const Step& step) {
  // Steps that answer at once (message, process-failed, window-info, close-window) leave no
  // condition, and the player goes straight on to the next step.
  WebView* w = runtime().webview;
  log_line("step", {{"line", step.line}, {"word", step.word}, {"arg", step.arg}});
  const std::string& word = step.word;
  if (word == "hello") {
    send_message(w->source, R"({"kind":"hello"})");
    // The step waits until page_received stores the key the program sends in answer.
    wait_for([w] { return w->key.has_value(); });
  } else if (word == "call" || word == "call-from") {
    std::wstring source = w->source;
    std::string rest = step.arg;
    if (word == "call-from") {
      auto [from, after] = split_word(rest);
      source = widen(from);
      rest = after;
    }
    auto [cmd, args] = split_word(rest);
    // The arguments travel as one string in the call, "{}" when the step gives none.
    if (args.empty()) args = "{}";
    const long long id = player().next_call_id++;
    json call = {{"kind", "call"}, {"id", id}, {"cmd", cmd}, {"args", args}};
    // Marked before the call is sent, so pull_events may begin pulling as soon as the reply
    // arrives.
    if (cmd == "shell:events|listen") w->listening = true;
    if (w->key) call["key"] = *w->key;
    send_message(source, call.dump());
    // Logs the reply once: the first time the condition is true the player clears it.
    wait_for([w, id] {
      auto found = w->replies.find(id);
      if (found == w->replies.end()) return false;
      log_line("reply", found->second);
      return true;
    });
  } else if (word == "message") {
    auto [source, text] = split_word(step.arg);
    send_message(widen(source), with_key(text));
  } else if (word == "wait-event") {
    auto [name, text] = split_word(step.arg);
    // Met by any event of that name whose text contains the rest of the argument; an empty rest
    // matches any event of the name.
    wait_for([w, name = name, text = text] {
      return std::any_of(w->events.begin(), w->events.end(), [&](const auto& e) {
        return e.first == name && e.second.find(text) != std::string::npos;
      });
    });
  } else if (word == "navigate" || word == "frame-navigate") {
    // hold() arms the wait before the navigation starts; navigate's `done` releases it once
    // NavigationCompleted is raised.
    navigate(widen(step.arg), word == "frame-navigate", TRUE, hold());
  } else if (word == "permission") {
    std::istringstream words(step.arg);
    std::string kind_word, uri, initiated;
    words >> kind_word >> uri >> initiated;
    const std::optional<int> kind = kind_named(kPermissionKinds, kind_word);
    if (!kind || uri.empty() || (initiated != "user" && initiated != "script")) {
      log_line("script-error", {{"line", step.line}, {"word", word}, {"arg", step.arg}});
      return;
    }
    PermissionArgs* args = make_permission_args(
        widen(uri), static_cast<COREWEBVIEW2_PERMISSION_KIND>(*kind), initiated == "user");
    const int called = raise(w, Event::kPermissionRequested, w, args);
    // hold() runs as the lambda is made, so the player waits even when finish runs at once, and
    // then finds the condition already met.
    auto finish = [args, called, kind_word = kind_word, uri = uri, done = hold()] {
      // A request left at its default state is put to the user by the runtime's own prompt.
      log_line("permission", {{"kind", kind_word},
                              {"uri", uri},
                              {"user_initiated", args->user_initiated != FALSE},
                              {"handlers", called},
                              {"state", permission_state_name(args->state)}});
      done();
    };
    if (args->deferred) {
      args->deferral_done = finish;
    } else {
      finish();
    }
    release(args);
  } else if (word == "process-failed") {
    const std::optional<int> kind = kind_named(kProcessFailedKinds, step.arg);
    if (!kind) {
      log_line("script-error", {{"line", step.line}, {"word", word}, {"arg", step.arg}});
      return;
    }
    ProcessFailedArgs* args =
        make_process_failed_args(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(*kind));
    const int called = raise(w, Event::kProcessFailed, w, args);
    release(args);
    log_line("process-failed", {{"kind", step.arg}, {"handlers", called}});
  } else if (word == "window-info") {
    log_window_info();
  } else if (word == "close-window") {
    // Only posted, so the shell's handling of WM_CLOSE runs from its loop after this step has
    // returned.
    PostMessageW(top_window(), WM_CLOSE, 0, 0);
  } else {
    log_line("script-error", {{"line", step.line}, {"word", word}});
  }
}

// Runs steps until one must wait, the script ends or a wait times out. Each pass checks the
// waiting condition first: still false, it checks the deadline and stops; true, it clears the
// condition and timer and runs the next step. A call made while already running only sets `again`,
// and the outer loop goes round once more.
void player_advance() {
  Player& p = player();
  if (!p.started || p.ended) return;
  if (p.running) {
    p.again = true;
    return;
  }
  p.running = true;
  const std::vector<Step>& steps = runtime().script.steps;
  do {
    p.again = false;
    for (;;) {
      if (p.waiting) {
        if (!p.waiting()) {
          // A timeout ends the script for good; only the timer ticks checked it while nothing else
          // advanced.
          if (std::chrono::steady_clock::now() >= p.deadline) {
            log_line("script-timeout", {{"line", p.step_line}});
            p.ended = true;
            KillTimer(runtime().loop_window, kDeadlineTimer);
          }
          break;
        }
        p.waiting = nullptr;
        KillTimer(runtime().loop_window, kDeadlineTimer);
      }
      if (p.next >= steps.size()) {
        p.ended = true;
        log_line("script-end");
        break;
      }
      const Step& step = steps[p.next++];
      p.step_line = step.line;
      // A step that sets a condition makes the next turn of this loop check it at once, so a
      // condition already met does not wait for a message.
      run_step(step);
    }
  } while (p.again && !p.ended);
  p.running = false;
}

// Starts the player once, from the loop; Navigate's completion calls it when the first document
// has loaded.
void start_player() {
  Player& p = player();
  if (p.started) return;
  p.started = true;
  post(player_advance);
}

// -- the real page, in the relay's browser --

void tell_relay(const json& message) {
  // Without a relay, messages for the browser are dropped.
  if (runtime().relay) runtime().relay->send(message);
}

COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_named(const std::string& name) {
  static const std::map<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT> contexts = {
      {"document", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT},
      {"stylesheet", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET},
      {"image", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE},
      {"media", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA},
      {"font", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT},
      {"script", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT},
      {"xml_http_request", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST},
      {"fetch", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH},
      {"text_track", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_TEXT_TRACK},
      {"event_source", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE},
      {"websocket", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET},
      {"manifest", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST},
      {"signed_exchange", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SIGNED_EXCHANGE},
      {"ping", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_PING},
      {"csp_violation_report", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_CSP_VIOLATION_REPORT},
  };
  auto found = contexts.find(name);
  // A context name not in the table counts as OTHER.
  return found == contexts.end() ? COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER : found->second;
}

// The Linux path of a folder of the Wine prefix, for the browser that runs on Linux; the folder
// is made first, as the runtime makes its user-data folder (Wine converts existing paths).
std::string unix_path(const std::wstring& path) {
  // An error making the folder is ignored; the path is still converted.
  std::error_code ignored;
  std::filesystem::create_directories(path, ignored);
  using Convert = char*(CDECL*)(LPCWSTR);
  // Found at run time, so the same DLL loads where Wine's export is absent; the Windows path is
  // then passed on as it stands.
  const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* converted = convert ? convert(path.c_str()) : nullptr;
  if (converted == nullptr) return narrow(path);
  std::string out = converted;
  // Wine's converted name comes from the process heap and is freed there after copying.
  HeapFree(GetProcessHeap(), 0, converted);
  return out;
}

// A request of the page: a document's is a navigation, put to NavigationStarting first; then,
// as for every request, the shell's WebResourceRequested handlers when a filter matches.
void page_request(const json& m) {
  // A "request" from the relay: its id is echoed in the answer so the relay can match it to the
  // request it holds.
  WebView* w = runtime().webview;
  const long long id = m.value("id", 0LL);
  const std::string uri = m.value("uri", "");
  const std::string navigation =
      m["navigation"].is_string() ? m["navigation"].get<std::string>() : "";
  // Only requests that open a document carry `navigation`, either "frame" or a top-level kind; any
  // other resource goes straight to the filters.
  if (!navigation.empty()) {
    const bool frame = navigation == "frame";
    const UINT64 navigation_id = w->next_navigation_id++;
    NavigationArgs* args = make_navigation_args(widen(uri), FALSE, navigation_id);
    const int called =
        raise(w, frame ? Event::kFrameNavigationStarting : Event::kNavigationStarting, w, args);
    const bool cancelled = args->cancel != FALSE;
    release(args);
    log_line("navigation-starting",
             {{"uri", uri}, {"frame", frame}, {"handlers", called}, {"cancelled", cancelled}});
    if (cancelled) {
      // The relay is told of the cancel before NavigationCompleted is raised here.
      tell_relay({{"kind", "response"}, {"id", id}, {"uri", uri}, {"cancelled", true}});
      CompletedArgs* c = make_completed_args(navigation_id, FALSE,
                                             COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0);
      raise(w, frame ? Event::kFrameNavigationCompleted : Event::kNavigationCompleted, w, c);
      release(c);
      return;
    }
    // Later "document" and "loaded" messages report this id, so only top-level navigations change
    // it.
    if (!frame) w->top_navigation_id = navigation_id;
  }
  request_resource(
      widen(uri), context_named(m.value("context", "other")), [id, uri](Served served) {
        // An unanswered request carries only handled false, with no status, headers or body.
        json answer = {{"kind", "response"}, {"id", id}, {"uri", uri}, {"handled", served.handled}};
        if (served.handled) {
          json headers = json::array();
          for (auto& [name, value] : served.headers) headers.push_back({name, value});
          answer["status"] = served.status;
          answer["reason"] = served.reason;
          answer["headers"] = headers;
          // The body goes as base64 since the answer travels as JSON text.
          answer["body"] = base64_encode(served.body);
        }
        tell_relay(answer);
      });
}

void page_new_window(const json& m) {
  // The relay is answered only whether a handler marked the request handled, once the handlers or
  // the deferral have finished.
  WebView* w = runtime().webview;
  NewWindowArgs* args = make_new_window_args(widen(m.value("uri", "")));
  const int called = raise(w, Event::kNewWindowRequested, w, args);
  auto finish = [args, called] {
    log_line("new-window", {{"uri", narrow(args->uri)},
                            {"handlers", called},
                            {"handled", args->handled != FALSE},
                            {"new_window", args->new_window},
                            {"opened", args->handled == FALSE && !args->new_window}});
    tell_relay({{"kind", "new-window-answer"}, {"handled", args->handled != FALSE}});
  };
  if (args->deferred) {
    args->deferral_done = finish;
  } else {
    finish();
  }
  release(args);
}

void page_dialog(const json& m) {
  WebView* w = runtime().webview;
  const std::string kind = m.value("dialog_kind", "alert");
  // With default dialogs enabled no handler is raised and the dialog is dismissed as not accepted.
  if (setting(w->settings, "AreDefaultScriptDialogsEnabled")) {
    // The runtime would show its own dialog; this one has none to show and dismisses it.
    log_line("dialog", {{"kind", kind}, {"default_dialog", true}});
    tell_relay({{"kind", "dialog-answer"}, {"accept", false}});
    return;
  }
  DialogArgs* args =
      make_dialog_args(widen(m.value("uri", "")), dialog_kind(kind), widen(m.value("message", "")));
  const int called = raise(w, Event::kScriptDialogOpening, w, args);
  auto finish = [args, called, kind] {
    log_line("dialog", {{"kind", kind},
                        {"default_dialog", false},
                        {"handlers", called},
                        {"accepted", args->accepted},
                        {"result_text", narrow(args->result)}});
    // The result text is sent even for dialog kinds that have no input.
    tell_relay(
        {{"kind", "dialog-answer"}, {"accept", args->accepted}, {"text", narrow(args->result)}});
  };
  if (args->deferred) {
    args->deferral_done = finish;
  } else {
    finish();
  }
  release(args);
}

// What the relay tells of the page, on the UI thread in the order it happened.
void from_page(json m) {
  // Every kind of relay message is dispatched here; an unknown kind is ignored.
  Runtime& r = runtime();
  WebView* w = r.webview;
  const std::string kind = m.value("kind", "");
  if (kind == "request") {
    page_request(m);
  } else if (kind == "document") {
    // A new top-level document: the web view's source from now on.
    w->source = widen(m.value("uri", ""));
    // Uses the id of the last top-level navigation that started, 0 before any did.
    ContentLoadingArgs* loading = make_content_loading_args(w->top_navigation_id);
    raise(w, Event::kContentLoading, w, loading);
    release(loading);
    log_line("document", {{"uri", m.value("uri", "")}, {"scripts", w->document_scripts.size()}});
  } else if (kind == "loaded") {
    // Every "loaded" counts as a success with HTTP status 200.
    CompletedArgs* c =
        make_completed_args(w->top_navigation_id, TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 200);
    raise(w, Event::kNavigationCompleted, w, c);
    release(c);
  } else if (kind == "message") {
    // A message without JSON is passed on as the text "null".
    send_message(widen(m.value("source", "")), m.value("json", "null"));
  } else if (kind == "new-window") {
    page_new_window(m);
  } else if (kind == "dialog") {
    page_dialog(m);
  } else if (kind == "script-added") {
    const std::string id = m.value("id", "");
    // Each id completes once, as it is erased here; an unknown id, or a script added with no
    // handler, is ignored.
    auto found = r.script_handlers.find(id);
    if (found == r.script_handlers.end()) return;
    IUnknown* handler = found->second;
    r.script_handlers.erase(found);
    // The wide copy of the id lives until the end of this statement, through the handler's call.
    invoke_completion(handler, S_OK, widen(id).c_str());
    // Gives back the reference taken when the script was added.
    handler->lpVtbl->Release(handler);
  }
}

// The link to the relay, made with the controller; false when the relay cannot be reached.
bool connect_relay(HWND parent) {
  // Frames from the relay only ask for a repaint; painting reads the newest frame under the link's
  // lock.
  Runtime& r = runtime();
  auto link = std::make_unique<RelayLink>(r.relay_port, from_page, repaint, [] {
    // The browser went without being closed: to the host, its browser process failed.
    Runtime& now = runtime();
    // A closing after Controller::Close, or before any controller exists, is only logged and
    // raises no ProcessFailed.
    const bool closed = now.controller == nullptr || now.controller->closed;
    log_line("relay-closed", {{"closed", closed}});
    if (closed || now.webview == nullptr) return;
    ProcessFailedArgs* args =
        make_process_failed_args(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    const int called = raise(now.webview, Event::kProcessFailed, now.webview, args);
    release(args);
    log_line("process-failed", {{"kind", "browser-process-exited"}, {"handlers", called}});
  });
  // The unconnected link is destroyed on return, so r.relay stays null and the caller reports the
  // failure.
  if (!link->connected()) {
    log_line("relay-unreachable", {{"port", r.relay_port}});
    return false;
  }
  r.relay = std::move(link);
  RECT client{};
  GetClientRect(parent, &client);
  // The browser starts at the parent's client size; later put_Bounds calls send the web view's own
  // size.
  r.relay->send({{"kind", "start"},
                 {"arguments", r.environment->browser_arguments},
                 {"user_data_folder", unix_path(r.environment->user_data_folder + L"\\EBWebView")},
                 {"width", client.right},
                 {"height", client.bottom}});
  return true;
}

// -- the objects' vtables --

const IID* const kEnvironmentIids[] = {&IID_ICoreWebView2Environment,
                                       &IID_ICoreWebView2Environment2,
                                       &IID_ICoreWebView2Environment3,
                                       &IID_ICoreWebView2Environment4,
                                       &IID_ICoreWebView2Environment5,
                                       &IID_ICoreWebView2Environment6,
                                       &IID_ICoreWebView2Environment7,
                                       &IID_ICoreWebView2Environment8,
                                       &IID_ICoreWebView2Environment9,
                                       &IID_ICoreWebView2Environment10,
                                       &IID_ICoreWebView2Environment11,
                                       &IID_ICoreWebView2Environment12,
                                       &IID_ICoreWebView2Environment13,
                                       &IID_ICoreWebView2Environment14,
                                       nullptr};

const IID* const kControllerIids[] = {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2,
                                      &IID_ICoreWebView2Controller3, &IID_ICoreWebView2Controller4,
                                      nullptr};

const IID* const kWebviewIids[] = {
    &IID_ICoreWebView2,    &IID_ICoreWebView2_2,  &IID_ICoreWebView2_3,  &IID_ICoreWebView2_4,
    &IID_ICoreWebView2_5,  &IID_ICoreWebView2_6,  &IID_ICoreWebView2_7,  &IID_ICoreWebView2_8,
    &IID_ICoreWebView2_9,  &IID_ICoreWebView2_10, &IID_ICoreWebView2_11, &IID_ICoreWebView2_12,
    &IID_ICoreWebView2_13, &IID_ICoreWebView2_14, &IID_ICoreWebView2_15, &IID_ICoreWebView2_16,
    &IID_ICoreWebView2_17, &IID_ICoreWebView2_18, &IID_ICoreWebView2_19, &IID_ICoreWebView2_20,
    &IID_ICoreWebView2_21, &IID_ICoreWebView2_22, &IID_ICoreWebView2_23, &IID_ICoreWebView2_24,
    &IID_ICoreWebView2_25, &IID_ICoreWebView2_26, &IID_ICoreWebView2_27, nullptr};

// Shared by both ways of adding a filter; every call adds an entry, duplicates included.
HRESULT add_filter(void* self, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  if (!on_ui_thread("AddWebResourceRequestedFilter")) return RPC_E_WRONG_THREAD;
  WebView* w = self_as<WebView>(self);
  w->filters.push_back({uri ? uri : L"", context});
  log_line("filter", {{"uri", narrow(uri ? uri : L"")}, {"context", static_cast<int>(context)}});
  return S_OK;
}

// The vtable is built once and shared; the only web view is made by CreateCoreWebView2Controller
// and kept in the runtime.
WebView* make_webview() {
  static const ICoreWebView2_27Vtbl vtbl = [] {
    auto v = stub_vtable<ICoreWebView2_27Vtbl>();
    set(
        v.get_Settings, +[](void* self, ICoreWebView2Settings** out) -> HRESULT {
          if (out == nullptr) return E_POINTER;
          Settings* s = self_as<WebView>(self)->settings;
          add_ref(s);
          *out = as<ICoreWebView2Settings>(s);
          return S_OK;
        });
    set(v.get_Source, &get_text<&WebView::source>);
    set(
        v.Navigate, +[](void*, LPCWSTR uri) -> HRESULT {
          if (!on_ui_thread("Navigate")) return RPC_E_WRONG_THREAD;
          if (uri == nullptr) return E_INVALIDARG;
          const std::wstring target = uri;
          log_line("navigate", {{"uri", narrow(target)}});
          // With a relay the browser navigates itself, and the events come back through
          // page_request and from_page.
          if (runtime().relay) {
            tell_relay({{"kind", "navigate"}, {"uri", narrow(target)}});
            return S_OK;
          }
          // Posted, so Navigate returns before NavigationStarting is raised, even for the scripted
          // page.
          post([target] {
            navigate(target, false, FALSE, [] {
              WebView* w = runtime().webview;
              // The first document loaded starts the scripted player; each later completion lets
              // it go on.
              if (!w->first_document_loaded) {
                w->first_document_loaded = true;
                start_player();
              }
              post(player_advance);
            });
          });
          return S_OK;
        });
    TAMBLIX_EVENT_SLOTS(v, NavigationStarting, kNavigationStarting);
    TAMBLIX_EVENT_SLOTS(v, ContentLoading, kContentLoading);
    TAMBLIX_EVENT_SLOTS(v, SourceChanged, kSourceChanged);
    TAMBLIX_EVENT_SLOTS(v, HistoryChanged, kHistoryChanged);
    TAMBLIX_EVENT_SLOTS(v, NavigationCompleted, kNavigationCompleted);
    TAMBLIX_EVENT_SLOTS(v, FrameNavigationStarting, kFrameNavigationStarting);
    TAMBLIX_EVENT_SLOTS(v, FrameNavigationCompleted, kFrameNavigationCompleted);
    TAMBLIX_EVENT_SLOTS(v, ScriptDialogOpening, kScriptDialogOpening);
    TAMBLIX_EVENT_SLOTS(v, PermissionRequested, kPermissionRequested);
    TAMBLIX_EVENT_SLOTS(v, ProcessFailed, kProcessFailed);
    TAMBLIX_EVENT_SLOTS(v, WebMessageReceived, kWebMessageReceived);
    TAMBLIX_EVENT_SLOTS(v, NewWindowRequested, kNewWindowRequested);
    TAMBLIX_EVENT_SLOTS(v, DocumentTitleChanged, kDocumentTitleChanged);
    TAMBLIX_EVENT_SLOTS(v, ContainsFullScreenElementChanged, kContainsFullScreenElementChanged);
    TAMBLIX_EVENT_SLOTS(v, WebResourceRequested, kWebResourceRequested);
    TAMBLIX_EVENT_SLOTS(v, WindowCloseRequested, kWindowCloseRequested);
    TAMBLIX_EVENT_SLOTS(v, DOMContentLoaded, kDomContentLoaded);
    set(
        v.AddScriptToExecuteOnDocumentCreated,
        +[](void* self, LPCWSTR script, IUnknown* handler) -> HRESULT {
          if (!on_ui_thread("AddScriptToExecuteOnDocumentCreated")) return RPC_E_WRONG_THREAD;
          if (script == nullptr) return E_INVALIDARG;
          WebView* w = self_as<WebView>(self);
          // Ids that sort in the order the scripts were added.
          wchar_t id[32];
          // Id 1 becomes "00000001", so ids sort in the order scripts were added up to 99999999.
          swprintf(id, 32, L"%08d", w->next_script_id++);
          w->document_scripts[id] = script;
          log_line("add-script", {{"id", narrow(id)}, {"script", narrow(script)}});
          if (runtime().relay) {
            // Completed once the browser has it for every document from the next one on.
            if (handler != nullptr) {
              handler->lpVtbl->AddRef(handler);
              runtime().script_handlers[narrow(id)] = handler;
            }
            tell_relay({{"kind", "script"}, {"id", narrow(id)}, {"source", narrow(script)}});
            return S_OK;
          }
          // Without a relay the script is only stored; the handler completes from the loop with
          // its id.
          if (handler != nullptr) {
            complete_later(handler, [result = std::wstring(id)](IUnknown* h) {
              invoke_completion(h, S_OK, result.c_str());
            });
          }
          return S_OK;
        });
    set(
        v.RemoveScriptToExecuteOnDocumentCreated, +[](void* self, LPCWSTR id) -> HRESULT {
          // Erased by id; an unknown id does nothing.
          if (id != nullptr) self_as<WebView>(self)->document_scripts.erase(id);
          log_line("remove-script", {{"id", narrow(id ? id : L"")}});
          return S_OK;
        });
    set(
        v.ExecuteScript, +[](void*, LPCWSTR script, IUnknown* handler) -> HRESULT {
          if (!on_ui_thread("ExecuteScript")) return RPC_E_WRONG_THREAD;
          log_line("execute-script", {{"script", narrow(script ? script : L"")}});
          if (handler != nullptr) {
            // No script is run anywhere; the handler always completes with the JSON "null".
            complete_later(handler, [](IUnknown* h) { invoke_completion(h, S_OK, L"null"); });
          }
          return S_OK;
        });
    set(
        v.PostWebMessageAsJson, +[](void*, LPCWSTR text) -> HRESULT {
          if (!on_ui_thread("PostWebMessageAsJson")) return RPC_E_WRONG_THREAD;
          if (text == nullptr) return E_INVALIDARG;
          const std::string message = narrow(text);
          log_line("post-json", {{"json", message}});
          if (runtime().relay) {
            // Counted here since page_received, which counts the other posts, never runs when
            // there is a relay.
            ++runtime().webview->posts;
            tell_relay({{"kind", "post"}, {"json", message}});
            return S_OK;
          }
          post([message] { page_received(message); });
          return S_OK;
        });
    set(
        v.PostWebMessageAsString, +[](void*, LPCWSTR text) -> HRESULT {
          if (!on_ui_thread("PostWebMessageAsString")) return RPC_E_WRONG_THREAD;
          if (text == nullptr) return E_INVALIDARG;
          const std::string message = narrow(text);
          log_line("post-string", {{"text", message}});
          if (runtime().relay) {
            ++runtime().webview->posts;
            tell_relay({{"kind", "post"}, {"string", message}});
            return S_OK;
          }
          // In scripted mode a string post is a batch of events for the page.
          post([batch = std::wstring(text)] { events_received(batch); });
          return S_OK;
        });
    set(
        v.get_BrowserProcessId, +[](void*, UINT32* out) -> HRESULT {
          if (out == nullptr) return E_POINTER;
          *out = GetCurrentProcessId();
          return S_OK;
        });
    set(
        v.Stop, +[](void*) -> HRESULT {
          log_line("stop");
          return S_OK;
        });
    set(
        v.get_DocumentTitle, +[](void*, LPWSTR* out) -> HRESULT { return out_string(out, L""); });
    set(v.AddWebResourceRequestedFilter, &add_filter);
    set(
        v.RemoveWebResourceRequestedFilter,
        +[](void* self, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) -> HRESULT {
          auto& filters = self_as<WebView>(self)->filters;
          const std::wstring pattern = uri ? uri : L"";
          // Removes every filter with exactly this pattern and context; the pattern is compared as
          // written, not matched as a wildcard.
          filters.erase(std::remove_if(filters.begin(), filters.end(),
                                       [&](const Filter& f) {
                                         return f.pattern == pattern && f.context == context;
                                       }),
                        filters.end());
          return S_OK;
        });
    set(
        v.AddWebResourceRequestedFilterWithRequestSourceKinds,
        +[](void* self, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
            COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS) -> HRESULT {
          // The request source kinds are ignored, and the filter is added as any other.
          return add_filter(self, uri, context);
        });
    set(
        v.get_Environment, +[](void*, ICoreWebView2Environment** out) -> HRESULT {
          if (out == nullptr) return E_POINTER;
          Environment* e = runtime().environment;
          add_ref(e);
          *out = as<ICoreWebView2Environment>(e);
          return S_OK;
        });
    return v;
  }();
  WebView* w = make_object<WebView>(&vtbl, "CoreWebView2", kWebviewIids);
  w->destroy = nullptr;  // kept by the runtime until the process ends
  w->settings = make_settings();
  return w;
}

// Made once per process by CreateCoreWebView2Controller with the parent it was given; the child
// window is attached afterwards by the caller.
Controller* make_controller(HWND parent) {
  static const ICoreWebView2Controller4Vtbl vtbl = [] {
    auto v = stub_vtable<ICoreWebView2Controller4Vtbl>();
    set(v.get_IsVisible, &get_member<&Controller::visible>);
    set(
        v.put_IsVisible, +[](void* self, BOOL visible) -> HRESULT {
          Controller* c = self_as<Controller>(self);
          c->visible = visible;
          // SW_SHOWNA shows the window without activating it, so showing the view does not steal
          // focus from the shell.
          if (c->child) ShowWindow(c->child, visible ? SW_SHOWNA : SW_HIDE);
          log_line("visible", {{"value", visible != FALSE}});
          tell_relay({{"kind", "visible"}, {"value", visible != FALSE}});
          return S_OK;
        });
    set(v.get_Bounds, &get_member<&Controller::bounds>);
    set(
        v.put_Bounds, +[](void* self, RECT bounds) -> HRESULT {
          if (!on_ui_thread("put_Bounds")) return RPC_E_WRONG_THREAD;
          Controller* c = self_as<Controller>(self);
          c->bounds = bounds;
          if (c->child) {
            // Bounds are in the parent's client coordinates and the window repaints at its new
            // size.
            MoveWindow(c->child, bounds.left, bounds.top, bounds.right - bounds.left,
                       bounds.bottom - bounds.top, TRUE);
          }
          log_line("bounds", rect_json(bounds));
          tell_relay({{"kind", "bounds"},
                      {"width", bounds.right - bounds.left},
                      {"height", bounds.bottom - bounds.top}});
          // A step that waits on layout re-checks its condition once the bounds have changed.
          post(player_advance);
          return S_OK;
        });
    set(v.get_ZoomFactor, &get_member<&Controller::zoom>);
    set(
        v.put_ZoomFactor, +[](void* self, double zoom) -> HRESULT {
          self_as<Controller>(self)->zoom = zoom;
          log_line("zoom", {{"value", zoom}});
          return S_OK;
        });
    TAMBLIX_EVENT_SLOTS(v, ZoomFactorChanged, kZoomFactorChanged);
    set(
        v.MoveFocus, +[](void* self, COREWEBVIEW2_MOVE_FOCUS_REASON reason) -> HRESULT {
          Controller* c = self_as<Controller>(self);
          if (c->child) SetFocus(c->child);
          log_line("move-focus", {{"reason", static_cast<int>(reason)}});
          return S_OK;
        });
    TAMBLIX_EVENT_SLOTS(v, MoveFocusRequested, kMoveFocusRequested);
    TAMBLIX_EVENT_SLOTS(v, GotFocus, kGotFocus);
    TAMBLIX_EVENT_SLOTS(v, LostFocus, kLostFocus);
    TAMBLIX_EVENT_SLOTS(v, AcceleratorKeyPressed, kAcceleratorKeyPressed);
    set(v.get_ParentWindow, &get_member<&Controller::parent>);
    set(
        v.put_ParentWindow, +[](void* self, HWND window) -> HRESULT {
          Controller* c = self_as<Controller>(self);
          c->parent = window;
          // The child moves to the new parent; with no child window only the stored parent
          // changes.
          if (c->child) SetParent(c->child, window);
          log_line("parent-window", {{"is_window", IsWindow(window) != FALSE}});
          return S_OK;
        });
    set(
        v.NotifyParentWindowPositionChanged, +[](void*) -> HRESULT { return S_OK; });
    set(
        v.Close, +[](void* self) -> HRESULT {
          Controller* c = self_as<Controller>(self);
          // Closing twice does nothing; after the first close the child window is gone and the
          // relay was told.
          if (c->closed) return S_OK;
          c->closed = true;
          if (c->child) DestroyWindow(c->child);
          c->child = nullptr;
          tell_relay({{"kind", "close"}});
          log_line("controller-close");
          return S_OK;
        });
    set(
        v.get_CoreWebView2, +[](void*, ICoreWebView2** out) -> HRESULT {
          if (out == nullptr) return E_POINTER;
          WebView* w = runtime().webview;
          add_ref(w);
          *out = as<ICoreWebView2>(w);
          return S_OK;
        });
    set(
        v.put_DefaultBackgroundColor, +[](void*, COREWEBVIEW2_COLOR color) -> HRESULT {
          // The colour is only logged; the child window keeps its own painting.
          log_line("background", {{"a", color.A}, {"r", color.R}, {"g", color.G}, {"b", color.B}});
          return S_OK;
        });
    set(v.get_RasterizationScale, &get_constant<double, 1.0>);
    set(
        v.put_RasterizationScale, +[](void*, double scale) -> HRESULT {
          log_line("rasterization-scale", {{"value", scale}});
          return S_OK;
        });
    set(
        v.put_ShouldDetectMonitorScaleChanges, +[](void*, BOOL value) -> HRESULT {
          log_line("detect-monitor-scale", {{"value", value != FALSE}});
          return S_OK;
        });
    TAMBLIX_EVENT_SLOTS(v, RasterizationScaleChanged, kRasterizationScaleChanged);
    return v;
  }();
  Controller* c = make_object<Controller>(&vtbl, "CoreWebView2Controller", kControllerIids);
  c->destroy = nullptr;  // kept by the runtime until the process ends
  c->parent = parent;
  return c;
}

Environment* make_environment(std::wstring user_data_folder) {
  static const ICoreWebView2Environment14Vtbl vtbl = [] {
    auto v = stub_vtable<ICoreWebView2Environment14Vtbl>();
    set(
        v.CreateCoreWebView2Controller, +[](void*, HWND parent, IUnknown* handler) -> HRESULT {
          if (!on_ui_thread("CreateCoreWebView2Controller")) return RPC_E_WRONG_THREAD;
          if (handler == nullptr) return E_POINTER;
          Runtime& r = runtime();
          wchar_t title[256] = {};
          GetWindowTextW(parent, title, 256);
          log_line("create-controller", {{"parent_is_window", IsWindow(parent) != FALSE},
                                         {"parent_title", narrow(title)}});
          if (r.script.fail_controller || !IsWindow(parent)) {
            // A script's failure code wins; otherwise a parent that is not a window fails with
            // E_INVALIDARG.
            const HRESULT code = r.script.fail_controller.value_or(E_INVALIDARG);
            complete_later(handler, [code](IUnknown* h) {
              log_line("controller-failed", {{"hresult", static_cast<unsigned long>(code)}});
              invoke_completion(h, code, nullptr);
            });
            return S_OK;
          }
          if (r.controller == nullptr) {
            // A nonzero relay port means the real page. When its relay cannot be reached nothing
            // is made, so a later call tries to connect again.
            if (r.relay_port != 0 && !connect_relay(parent)) {
              complete_later(handler, [](IUnknown* h) {
                invoke_completion(h, HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED), nullptr);
              });
              return S_OK;
            }
            r.webview = make_webview();
            r.controller = make_controller(parent);
            // The child window is made on the parent given here and gets its size only from
            // put_Bounds.
            r.controller->child = make_child_window(parent);
          }
          Controller* c = r.controller;
          complete_later(handler, [c](IUnknown* h) {
            log_line("controller-created");
            // The controller goes to the handler as is: it was made with destroy null and is kept
            // by the runtime.
            invoke_completion(h, S_OK, as<ICoreWebView2Controller>(c));
          });
          return S_OK;
        });
    set(
        v.CreateWebResourceResponse,
        +[](void*, IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
            ICoreWebView2WebResourceResponse** out) -> HRESULT {
          if (out == nullptr) return E_POINTER;
          *out =
              as<ICoreWebView2WebResourceResponse>(make_response(content, status, reason, headers));
          return S_OK;
        });
    set(
        v.get_BrowserVersionString,
        +[](void*, LPWSTR* out) -> HRESULT { return out_string(out, kVersion); });
    TAMBLIX_EVENT_SLOTS(v, NewBrowserVersionAvailable, kNewBrowserVersionAvailable);
    TAMBLIX_EVENT_SLOTS(v, BrowserProcessExited, kBrowserProcessExited);
    set(v.get_UserDataFolder, &get_text<&Environment::user_data_folder>);
    TAMBLIX_EVENT_SLOTS(v, ProcessInfosChanged, kProcessInfosChanged);
    return v;
  }();
  Environment* e = make_object<Environment>(&vtbl, "CoreWebView2Environment", kEnvironmentIids);
  e->destroy = nullptr;  // kept by the runtime until the process ends
  e->user_data_folder = std::move(user_data_folder);
  return e;
}

json read_options(IUnknown* options) {
  // Null when the shell gave no options, a string when they lack the options interface, otherwise
  // an object whose fields are null where a getter failed.
  if (options == nullptr) return nullptr;
  ICoreWebView2EnvironmentOptions* o = nullptr;
  if (FAILED(options->lpVtbl->QueryInterface(options, IID_ICoreWebView2EnvironmentOptions,
                                             reinterpret_cast<void**>(&o))) ||
      o == nullptr) {
    return "no ICoreWebView2EnvironmentOptions";
  }
  auto text = [](HRESULT hr, LPWSTR s) -> json {
    if (FAILED(hr)) return nullptr;
    std::string out = narrow(s ? s : L"");
    // The strings come from the getters as COM task memory, freed here once copied.
    CoTaskMemFree(s);
    return out;
  };
  json result;
  LPWSTR s = nullptr;
  HRESULT hr = o->lpVtbl->get_AdditionalBrowserArguments(o, &s);
  result["additional_browser_arguments"] = text(hr, s);
  s = nullptr;
  hr = o->lpVtbl->get_Language(o, &s);
  result["language"] = text(hr, s);
  s = nullptr;
  hr = o->lpVtbl->get_TargetCompatibleBrowserVersion(o, &s);
  result["target_compatible_browser_version"] = text(hr, s);
  BOOL sso = FALSE;
  hr = o->lpVtbl->get_AllowSingleSignOnUsingOSPrimaryAccount(o, &sso);
  // The boolean only when the getter succeeded; null otherwise.
  result["allow_single_sign_on"] = SUCCEEDED(hr) ? json(sso != FALSE) : json(nullptr);
  o->lpVtbl->Release(o);
  return result;
}

}  // namespace

}  // namespace standin

// The entry the loader calls (seen in the loader's exports and under Wine): the environment
// made for the user-data folder and options, its completion handler called later from the
// calling thread's message loop.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool check_only, int runtime_type,
                                                PCWSTR user_data_folder, IUnknown* options,
                                                IUnknown* handler) {
  using namespace standin;
  Runtime& r = runtime();
  // Runs first so the thread that asks for the environment becomes the UI thread, before anything
  // is posted.
  make_loop_window();
  // A script with steps means the scripted page and leaves the relay port at 0; otherwise the port
  // comes from TAMBLIX_STANDIN_RELAY, where an empty or non-numeric value also gives 0.
  r.script = read_script(env_text(L"TAMBLIX_STANDIN_SCRIPT"));
  if (r.script.steps.empty()) r.relay_port = atoi(env_text(L"TAMBLIX_STANDIN_RELAY").c_str());
  const std::wstring folder = user_data_folder ? user_data_folder : L"";
  const json read = read_options(options);
  log_line("environment", {{"check_only", check_only},
                           {"runtime_type", runtime_type},
                           {"user_data_folder", narrow(folder)},
                           {"options", read},
                           {"version", narrow(kVersion)},
                           {"real_page", r.relay_port != 0}});
  // Checked after the log line, so even a call without a handler is recorded.
  if (handler == nullptr) return E_POINTER;
  if (r.script.fail_environment_at_once) {
    // This failure returns at once, and the handler is never called.
    const HRESULT code = *r.script.fail_environment_at_once;
    log_line("environment-failed",
             {{"hresult", static_cast<unsigned long>(code)}, {"at_once", true}});
    return code;
  }
  if (r.script.fail_environment) {
    const HRESULT code = *r.script.fail_environment;
    // This failure reaches the handler from the loop after the call has returned S_OK.
    complete_later(handler, [code](IUnknown* h) {
      log_line("environment-failed", {{"hresult", static_cast<unsigned long>(code)},
                                      {"handler", reinterpret_cast<uintptr_t>(h)}});
      invoke_completion(h, code, nullptr);
    });
    return S_OK;
  }
  // The environment is made once; later calls reuse the first folder and browser arguments and
  // ignore new ones.
  if (r.environment == nullptr) {
    r.environment = make_environment(folder);
    if (read.is_object() && read["additional_browser_arguments"].is_string()) {
      r.environment->browser_arguments = read["additional_browser_arguments"].get<std::string>();
    }
  }
  Environment* e = r.environment;
  complete_later(handler, [e](IUnknown* h) {
    log_line("environment-created");
    // The same cast as `as` uses: the interface pointer is the object's Object base.
    invoke_completion(h, S_OK,
                      reinterpret_cast<ICoreWebView2Environment*>(static_cast<Object*>(e)));
  });
  return S_OK;
}
