#pragma once
// The options of the web view's environment, as the loader and the runtime read them: the
// extra browser arguments and the runtime version this program was built against. The SDK's
// own options class needs WRL's implementation templates, which mingw lacks.

#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <string>

#include "shell/win32/com.h"

namespace shell::win32 {

// The runtime version that the SDK in use targets (its package 1.0.2903.40).
inline constexpr wchar_t kTargetBrowserVersion[] = L"131.0.2903.40";

// COM interfaces are released through Release, never deleted through a base pointer; their
// declarations have no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions {
 public:
  explicit EnvironmentOptions(std::wstring browser_args);
  EnvironmentOptions(const EnvironmentOptions&) = delete;
  EnvironmentOptions& operator=(const EnvironmentOptions&) = delete;
  virtual ~EnvironmentOptions() = default;

  // A new object holding its first reference.
  static ComPtr<ICoreWebView2EnvironmentOptions> make(std::wstring browser_args);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override;
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override;

 private:
  std::atomic<ULONG> count_{1};
  std::wstring browser_args_;
  std::wstring language_;  // empty: the system's
  std::wstring target_version_ = kTargetBrowserVersion;
  BOOL single_sign_on_ = FALSE;
};
#pragma GCC diagnostic pop

}  // namespace shell::win32
