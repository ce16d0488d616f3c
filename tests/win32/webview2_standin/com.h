#pragma once
// The COM plumbing of the stand-in runtime. The stand-in is written against the SDK header's C
// interface definitions (CINTERFACE): an object is a struct whose first member points at the
// interface's vtable struct, so every slot has its name and the SDK's exact order, and a slot
// the shell does not use keeps a stub that answers E_NOTIMPL (and logs which slot it was).

#define CINTERFACE
#include <windows.h>
// after windows.h
#include <WebView2.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace standin {

// The events an object keeps handlers of (each add_X / remove_X pair of slots).
enum class Event {
  kNavigationStarting,
  kFrameNavigationStarting,
  kContentLoading,
  kSourceChanged,
  kHistoryChanged,
  kNavigationCompleted,
  kFrameNavigationCompleted,
  kDomContentLoaded,
  kScriptDialogOpening,
  kPermissionRequested,
  kProcessFailed,
  kWebMessageReceived,
  kNewWindowRequested,
  kDocumentTitleChanged,
  kContainsFullScreenElementChanged,
  kWebResourceRequested,
  kWindowCloseRequested,
  // the controller's
  kZoomFactorChanged,
  kMoveFocusRequested,
  kGotFocus,
  kLostFocus,
  kAcceleratorKeyPressed,
  kRasterizationScaleChanged,
  // the environment's
  kNewBrowserVersionAvailable,
  kBrowserProcessExited,
  kProcessInfosChanged,
  kCount
};

const char* event_name(Event e);

// What every stand-in object begins with. No virtual functions: the first word must be the C
// vtable pointer.
struct Object {
  const void* vtbl;
  std::atomic<ULONG> refs{1};
  const char* name;                    // for the log
  const IID* const* iids;              // the interfaces it answers, null-terminated
  void (*destroy)(Object*) = nullptr;  // when the last reference goes
  std::map<INT64, IUnknown*> handlers[static_cast<int>(Event::kCount)];
  INT64 next_token = 1;
};

template <class T>
T* self_as(void* self) {
  return static_cast<T*>(static_cast<Object*>(self));
}

// IUnknown for every object.
HRESULT STDMETHODCALLTYPE query_interface(void* self, REFIID riid, void** out);
ULONG STDMETHODCALLTYPE add_ref(void* self);
ULONG STDMETHODCALLTYPE release(void* self);

// A slot's stub: logs "unimplemented" with the object and slot, answers E_NOTIMPL. Safe for any
// slot's signature on x64, where the caller owns the arguments.
constexpr size_t kMaxSlots = 256;
using Slot = void (*)();
extern const Slot* const kUnimplementedTable;

template <class SlotT, class Fn>
void set(SlotT& slot, Fn fn) {
  slot = reinterpret_cast<SlotT>(reinterpret_cast<Slot>(fn));
}

// A vtable struct with every slot a stub, then IUnknown filled in.
template <class Vtbl>
Vtbl stub_vtable() {
  static_assert(sizeof(Vtbl) % sizeof(void*) == 0 && sizeof(Vtbl) / sizeof(void*) <= kMaxSlots);
  Vtbl v;
  Slot* slots = reinterpret_cast<Slot*>(&v);
  for (size_t i = 0; i < sizeof(Vtbl) / sizeof(void*); ++i) slots[i] = kUnimplementedTable[i];
  set(v.QueryInterface, &query_interface);
  set(v.AddRef, &add_ref);
  set(v.Release, &release);
  return v;
}

// A new object of type T (an Object) with its vtable, log name and interfaces; deleted when the
// last reference goes, unless the caller clears `destroy`.
template <class T>
T* make_object(const void* vtbl, const char* name, const IID* const* iids) {
  T* object = new T;
  object->vtbl = vtbl;
  object->name = name;
  object->iids = iids;
  object->destroy = [](Object* o) { delete static_cast<T*>(o); };
  return object;
}

// Slots that only read or write one member of the object, or answer a fixed value.
template <auto Member>
struct MemberOf;
template <class T, class V, V T::*Member>
struct MemberOf<Member> {
  using Owner = T;
  using Value = V;
};

template <auto Member>
HRESULT STDMETHODCALLTYPE get_member(void* self, typename MemberOf<Member>::Value* out) {
  if (out == nullptr) return E_POINTER;
  *out = self_as<typename MemberOf<Member>::Owner>(self)->*Member;
  return S_OK;
}

template <auto Member>
HRESULT STDMETHODCALLTYPE put_member(void* self, typename MemberOf<Member>::Value value) {
  self_as<typename MemberOf<Member>::Owner>(self)->*Member = value;
  return S_OK;
}

// A std::wstring member as a COM string.
template <auto Member>
HRESULT STDMETHODCALLTYPE get_text(void* self, LPWSTR* out);

// A std::wstring member from a COM string; null stands for the empty text.
template <auto Member>
HRESULT STDMETHODCALLTYPE put_text(void* self, LPCWSTR value) {
  self_as<typename MemberOf<Member>::Owner>(self)->*Member = value ? value : L"";
  return S_OK;
}

template <class V, V Value>
HRESULT STDMETHODCALLTYPE get_constant(void*, V* out) {
  if (out == nullptr) return E_POINTER;
  *out = Value;
  return S_OK;
}

// The add_X / remove_X slots of an event: the handler kept (AddRef) under a new token.
HRESULT add_handler_to(Object* object, Event e, IUnknown* handler, EventRegistrationToken* token);
HRESULT remove_handler_from(Object* object, Event e, EventRegistrationToken token);

template <Event E>
HRESULT STDMETHODCALLTYPE add_handler(void* self, IUnknown* handler,
                                      EventRegistrationToken* token) {
  return add_handler_to(static_cast<Object*>(self), E, handler, token);
}
template <Event E>
HRESULT STDMETHODCALLTYPE remove_handler(void* self, EventRegistrationToken token) {
  return remove_handler_from(static_cast<Object*>(self), E, token);
}

// The add_NAME / remove_NAME slots of the vtable `v` for the event E.
#define TAMBLIX_EVENT_SLOTS(v, NAME, E)        \
  set((v).add_##NAME, &add_handler<Event::E>); \
  set((v).remove_##NAME, &remove_handler<Event::E>)

// Calls Invoke(sender, args) of every handler of the event (all handler interfaces share that
// shape); returns how many were called.
int raise(Object* object, Event e, void* sender, void* args);

// Calls Invoke(a, b) of one handler (completion handlers: (HRESULT, result)).
HRESULT invoke_handler(IUnknown* handler, const void* a, const void* b);
HRESULT invoke_completion(IUnknown* handler, HRESULT code, const void* result);

// Strings as COM hands them out (CoTaskMemAlloc).
LPWSTR co_string(std::wstring_view s);
HRESULT out_string(LPWSTR* out, std::wstring_view s);

template <auto Member>
HRESULT STDMETHODCALLTYPE get_text(void* self, LPWSTR* out) {
  return out_string(out, self_as<typename MemberOf<Member>::Owner>(self)->*Member);
}
std::string narrow(std::wstring_view s);
std::wstring widen(std::string_view s);

// A deferral: Complete() runs `complete` once (from the message loop).
ICoreWebView2Deferral* make_deferral(std::function<void()> complete);

// Event arguments whose event the shell may defer: once the deferral is completed,
// `deferral_done` runs from the message loop.
struct Deferrable : Object {
  bool deferred = false;
  std::function<void()> deferral_done;
};

// The GetDeferral slot of such arguments; logs "deferral" with the event's name.
HRESULT defer(Deferrable* args, const char* event, ICoreWebView2Deferral** out);

// Calls a completion handler later from the message loop, holding a reference until then.
void complete_later(IUnknown* handler, std::function<void(IUnknown*)> complete);

}  // namespace standin
