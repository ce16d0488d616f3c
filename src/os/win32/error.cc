#include "os/error.h"

#include <windows.h>

#include "os/windows_rules.h"

namespace os {

int last_error_code() {
  return static_cast<int>(::GetLastError());
}

std::string error_text(int code) {
  wchar_t* message = nullptr;
  // The system's message table only, no inserts, the system's own choice of language.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text = "Unknown error";
  // Shown to the user: text, never WTF-8.
  if (length > 0 && message != nullptr) {
    text = utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(message), length));
  }
  if (message != nullptr) ::LocalFree(message);
  return format_error_text(text, code);
}

std::string last_error_text() {
  return error_text(last_error_code());
}

}  // namespace os
