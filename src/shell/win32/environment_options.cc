/*
 * Implements the environment options object for the WebView2 loader as a reference-counted COM
 * object that holds three texts and a flag. Getters hand out fresh CoTaskMemAlloc copies through
 * copy_out, and setters overwrite the stored text through copy_in. make returns the new object
 * with its starting count of one, and the last Release deletes it.
 */
#include "shell/win32/environment_options.h"

#include <cstring>
#include <utility>

namespace shell::win32 {
namespace {

// A copy the caller frees with CoTaskMemFree; null for an empty text (the runtime's default).
HRESULT copy_out(const std::wstring& text, LPWSTR* value) {
  if (value == nullptr) return E_POINTER;
  *value = nullptr;
  // Empty text gives S_OK with a null result, so the caller has nothing to free.
  if (text.empty()) return S_OK;
  // The count includes the terminator, which memcpy copies too: with two-byte wchar_t, L"ab" takes
  // (2+1)*2 = 6 bytes.
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, text.c_str(), bytes);
  *value = copy;
  return S_OK;
}

HRESULT copy_in(LPCWSTR value, std::wstring& text) {
  text = value != nullptr ? value : L"";
  return S_OK;
}

}  // namespace

EnvironmentOptions::EnvironmentOptions(std::wstring browser_args)
    : browser_args_(std::move(browser_args)) {}

ComPtr<ICoreWebView2EnvironmentOptions> EnvironmentOptions::make(std::wstring browser_args) {
  ComPtr<ICoreWebView2EnvironmentOptions> options;
  // Attach takes the constructor's reference without an AddRef, which would leave the count at
  // two.
  options.Attach(new EnvironmentOptions(std::move(browser_args)));
  return options;
}

HRESULT EnvironmentOptions::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions)) {
    *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG EnvironmentOptions::AddRef() {
  return ++count_;
}

ULONG EnvironmentOptions::Release() {
  // The count is read into left before delete, so the return touches no freed member.
  const ULONG left = --count_;
  if (left == 0) delete this;
  return left;
}

HRESULT EnvironmentOptions::get_AdditionalBrowserArguments(LPWSTR* value) {
  return copy_out(browser_args_, value);
}
HRESULT EnvironmentOptions::put_AdditionalBrowserArguments(LPCWSTR value) {
  // A null value stores empty text, which the getter then reports as null.
  return copy_in(value, browser_args_);
}
HRESULT EnvironmentOptions::get_Language(LPWSTR* value) {
  return copy_out(language_, value);
}
HRESULT EnvironmentOptions::put_Language(LPCWSTR value) {
  return copy_in(value, language_);
}
HRESULT EnvironmentOptions::get_TargetCompatibleBrowserVersion(LPWSTR* value) {
  return copy_out(target_version_, value);
}
HRESULT EnvironmentOptions::put_TargetCompatibleBrowserVersion(LPCWSTR value) {
  return copy_in(value, target_version_);
}
HRESULT EnvironmentOptions::get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) {
  if (allow == nullptr) return E_POINTER;
  *allow = single_sign_on_;
  return S_OK;
}
HRESULT EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) {
  single_sign_on_ = allow;
  return S_OK;
}

}  // namespace shell::win32
