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

std::wstring wide(std::string_view wtf8) {
  const std::u16string s = wtf8_to_utf16(wtf8);
  return std::wstring(s.begin(), s.end());
}

std::string narrow(std::wstring_view text) {
  return utf16_to_wtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

}  // namespace win32

}  // namespace os
