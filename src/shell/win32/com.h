#pragma once
// Small COM helpers of the WebView2 backend: event and completion handlers made from
// lambdas, strings that the engine hands out, text conversions and HRESULT texts.

#include <windows.h>

#include <WebView2.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "os/utf8.h"
#include "os/windows_rules.h"

namespace shell::win32 {

using Microsoft::WRL::ComPtr;

// One WebView2 handler interface (a single Invoke) implemented by a function. The engine holds
// it by reference count; the last Release deletes it.
template <class Interface, class Method>
class Handler;

// COM interfaces are released through Release, never deleted through a base pointer; their
// declarations have no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Interface, class... Args>
class Handler<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final
    : public Interface {
 public:
  using Fn = std::function<HRESULT(Args...)>;
  Handler(const IID& iid, Fn fn) : iid_(iid), fn_(std::move(fn)) {}
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;
  virtual ~Handler() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  const IID iid_;
  Fn fn_;
  std::atomic<ULONG> count_{1};
};
#pragma GCC diagnostic pop

// A handler of `Interface` (whose IID is `iid`) running `fn`; the caller holds the first
// reference.
template <class Interface, class Fn>
ComPtr<Interface> make_handler(const IID& iid, Fn fn) {
  ComPtr<Interface> handler;
  handler.Attach(new Handler<Interface, decltype(&Interface::Invoke)>(iid, std::move(fn)));
  return handler;
}

// A string that the engine allocated with CoTaskMemAlloc.
class CoString {
 public:
  CoString() = default;
  CoString(const CoString&) = delete;
  CoString& operator=(const CoString&) = delete;
  ~CoString() { CoTaskMemFree(text_); }
  LPWSTR* put() { return &text_; }
  std::wstring_view view() const { return text_ != nullptr ? std::wstring_view(text_) : L""; }

 private:
  LPWSTR text_ = nullptr;
};

inline std::wstring wide(std::string_view utf8) {
  return os::win32::wide_text(utf8);
}

// UTF-8 of system text; unpaired surrogates as U+FFFD.
inline std::string narrow(std::wstring_view text) {
  return os::utf16_to_utf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

inline std::u16string_view utf16(std::wstring_view text) {
  return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}

// "0x80070002"
inline std::string hresult_text(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

}  // namespace shell::win32
