#include "os/paths.h"

#include <windows.h>

#include "os/utf8.h"
#include "os/win32/process_handles.h"

namespace os {

bool names_a_file(const std::string& path) {
  // Opened for attributes only, links followed (no FILE_FLAG_OPEN_REPARSE_POINT); backup
  // semantics so that a directory opens too and is then told apart.
  HANDLE h = ::CreateFileW(win32::wide(path).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FileHandle file(h);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return false;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace os
