#include "os/handle.h"

#include <windows.h>

#include <string>
#include <string_view>

#include "os/win32/process_handles.h"
#include "os/windows_rules.h"

namespace os {

void FileHandle::reset(NativeHandle h) {
  // A null handle is what some calls return for "none"; it is never closed.
  if (h_ != invalid() && h_ != nullptr) ::CloseHandle(h_);
  h_ = h;
}

namespace win32 {

std::wstring wide(std::string_view utf8) {
  const std::u16string s = utf8_to_utf16(utf8);
  return std::wstring(s.begin(), s.end());
}

std::string narrow(std::wstring_view text) {
  return utf16_to_utf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

bool is_valid_utf16(std::wstring_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace win32

}  // namespace os
