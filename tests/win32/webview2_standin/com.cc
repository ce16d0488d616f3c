#include "com.h"

#include <array>
#include <utility>
#include <vector>

#include "log.h"

namespace standin {

const char* event_name(Event e) {
  static const char* const names[] = {"NavigationStarting",
                                      "FrameNavigationStarting",
                                      "ContentLoading",
                                      "SourceChanged",
                                      "HistoryChanged",
                                      "NavigationCompleted",
                                      "FrameNavigationCompleted",
                                      "DOMContentLoaded",
                                      "ScriptDialogOpening",
                                      "PermissionRequested",
                                      "ProcessFailed",
                                      "WebMessageReceived",
                                      "NewWindowRequested",
                                      "DocumentTitleChanged",
                                      "ContainsFullScreenElementChanged",
                                      "WebResourceRequested",
                                      "WindowCloseRequested",
                                      "ZoomFactorChanged",
                                      "MoveFocusRequested",
                                      "GotFocus",
                                      "LostFocus",
                                      "AcceleratorKeyPressed",
                                      "RasterizationScaleChanged",
                                      "NewBrowserVersionAvailable",
                                      "BrowserProcessExited",
                                      "ProcessInfosChanged"};
  // Ties the table to the enum: an Event added without a name here fails to compile, so indexing
  // by the enum value stays in range.
  static_assert(std::size(names) == static_cast<size_t>(Event::kCount));
  return names[static_cast<int>(e)];
}

HRESULT STDMETHODCALLTYPE query_interface(void* self, REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  Object* object = static_cast<Object*>(self);
  bool known = IsEqualIID(riid, IID_IUnknown);
  // IUnknown is answered for every object; the loop then walks the object's null-terminated iids
  // list until a match or the terminating null.
  for (const IID* const* iid = object->iids; !known && *iid != nullptr; ++iid) {
    known = IsEqualIID(riid, **iid);
  }
  if (!known) {
    *out = nullptr;
    wchar_t text[64] = {};
    StringFromGUID2(riid, text, 64);
    log_line("no-interface", {{"object", object->name}, {"iid", narrow(text)}});
    return E_NOINTERFACE;
  }
  // A successful query hands out a new reference, so the caller must Release it.
  add_ref(self);
  *out = self;
  return S_OK;
}

ULONG STDMETHODCALLTYPE add_ref(void* self) {
  return ++static_cast<Object*>(self)->refs;
}

ULONG STDMETHODCALLTYPE release(void* self) {
  Object* object = static_cast<Object*>(self);
  const ULONG left = --object->refs;
  // With destroy cleared, the object outlives its last reference; otherwise every kept handler is
  // released and each list emptied before destroy runs.
  if (left == 0 && object->destroy != nullptr) {
    for (auto& list : object->handlers) {
      for (auto& [token, handler] : list) handler->lpVtbl->Release(handler);
      list.clear();
    }
    object->destroy(object);
  }
  return left;
}

namespace {

// Each instantiation knows its own slot index I, so the log names the vtable slot that was called
// even though all stubs share one body.
template <size_t I>
HRESULT STDMETHODCALLTYPE unimplemented(void* self) {
  log_line("unimplemented", {{"object", static_cast<Object*>(self)->name}, {"slot", I}});
  return E_NOTIMPL;
}

template <size_t... I>
std::array<Slot, kMaxSlots> make_stubs(std::index_sequence<I...>) {
  return {reinterpret_cast<Slot>(&unimplemented<I>)...};
}

const std::array<Slot, kMaxSlots> kStubs = make_stubs(std::make_index_sequence<kMaxSlots>());

}  // namespace

// stub_vtable copies from this table, so slot i of any vtable starts as unimplemented<i>.
const Slot* const kUnimplementedTable = kStubs.data();

HRESULT add_handler_to(Object* object, Event e, IUnknown* handler, EventRegistrationToken* token) {
  if (handler == nullptr || token == nullptr) return E_POINTER;
  handler->lpVtbl->AddRef(handler);
  // Tokens start at 1 and grow per object across all its events, so each registration on an object
  // gets a distinct value.
  const INT64 value = object->next_token++;
  object->handlers[static_cast<int>(e)][value] = handler;
  token->value = value;
  log_line("subscribe", {{"object", object->name}, {"event", event_name(e)}});
  return S_OK;
}

HRESULT remove_handler_from(Object* object, Event e, EventRegistrationToken token) {
  auto& list = object->handlers[static_cast<int>(e)];
  auto found = list.find(token.value);
  if (found == list.end()) return S_OK;  // as the runtime: an unknown token is no error
  IUnknown* handler = found->second;
  list.erase(found);
  // The reference taken in add_handler_to is dropped only after the entry has left the map.
  handler->lpVtbl->Release(handler);
  log_line("unsubscribe", {{"object", object->name}, {"event", event_name(e)}});
  return S_OK;
}

namespace {

// Every handler interface: IUnknown, then Invoke with two arguments.
struct HandlerVtbl {
  void* query_interface;
  void* add_ref;
  void* release;
  HRESULT(STDMETHODCALLTYPE* invoke)(void* self, const void* a, const void* b);
};
struct Handler {
  const HandlerVtbl* vtbl;
};

}  // namespace

// The handler's real interface type is not known here; reading it as HandlerVtbl works because
// each handler interface puts Invoke fourth, right after the three IUnknown slots.
HRESULT invoke_handler(IUnknown* handler, const void* a, const void* b) {
  Handler* h = reinterpret_cast<Handler*>(handler);
  return h->vtbl->invoke(h, a, b);
}

// Completion handlers take an HRESULT first instead of a sender pointer, so they get their own
// vtable shape with the same slot order.
HRESULT invoke_completion(IUnknown* handler, HRESULT code, const void* result) {
  struct CompletionVtbl {
    void* query_interface;
    void* add_ref;
    void* release;
    HRESULT(STDMETHODCALLTYPE* invoke)(void* self, HRESULT code, const void* result);
  };
  struct Completion {
    const CompletionVtbl* vtbl;
  };
  Completion* h = reinterpret_cast<Completion*>(handler);
  return h->vtbl->invoke(h, code, result);
}

int raise(Object* object, Event e, void* sender, void* args) {
  // A copy: a handler may remove itself (or others) while it runs.
  std::vector<IUnknown*> list;
  // Each handler is AddRef'd into the snapshot, so it stays alive through its own Invoke even if
  // it is removed from the map meanwhile.
  for (auto& [token, handler] : object->handlers[static_cast<int>(e)]) {
    handler->lpVtbl->AddRef(handler);
    list.push_back(handler);
  }
  for (IUnknown* handler : list) {
    invoke_handler(handler, sender, args);
    handler->lpVtbl->Release(handler);
  }
  return static_cast<int>(list.size());
}

LPWSTR co_string(std::wstring_view s) {
  // One extra wchar_t for the terminator: a 5-character string takes 12 bytes.
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (out == nullptr) return nullptr;
  std::copy(s.begin(), s.end(), out);
  out[s.size()] = L'\0';
  return out;
}

HRESULT out_string(LPWSTR* out, std::wstring_view s) {
  if (out == nullptr) return E_POINTER;
  *out = co_string(s);
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

std::string narrow(std::wstring_view s) {
  if (s.empty()) return {};
  // The first call, with a null buffer, returns the byte count; the second fills a string of
  // exactly that size.
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

namespace {

const IID* const kDeferralIids[] = {&IID_ICoreWebView2Deferral, nullptr};

struct Deferral : Object {
  std::function<void()> complete;
  // Makes Complete one-shot: the first call runs complete, and any later call returns
  // E_UNEXPECTED.
  bool done = false;
};

}  // namespace

ICoreWebView2Deferral* make_deferral(std::function<void()> complete) {
  // Built once, on the first make_deferral, and shared by every deferral; only Complete is filled
  // beyond IUnknown.
  static const ICoreWebView2DeferralVtbl vtbl = [] {
    auto v = stub_vtable<ICoreWebView2DeferralVtbl>();
    set(
        v.Complete, +[](void* self) -> HRESULT {
          Deferral* d = self_as<Deferral>(self);
          if (d->done) return E_UNEXPECTED;
          d->done = true;
          if (d->complete) d->complete();
          return S_OK;
        });
    return v;
  }();
  // make_object starts refs at 1 with a destroy that deletes the Deferral, so the reference
  // returned is the caller's to Release.
  Deferral* d = make_object<Deferral>(&vtbl, "Deferral", kDeferralIids);
  d->complete = std::move(complete);
  // The cast goes through Object, so the pointer is the Object header, whose first member is the
  // vtable pointer COM reads.
  return reinterpret_cast<ICoreWebView2Deferral*>(static_cast<Object*>(d));
}

}  // namespace standin
