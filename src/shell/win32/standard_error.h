#pragma once
// Start-up failures told to a user who may have no standard error: a GUI program started from
// the desktop has none.

#include <windows.h>

#include <cstdio>
#include <string>

#include "os/utf8.h"

namespace shell::win32 {

// Whether the program has a standard error at all. A GUI program started from the desktop has
// none: no handle, or a handle value that names no object (a parent's handle it did not let the
// program inherit). Any stream that whoever started it gave it (a console, a file, a pipe) is
// one, whatever its type.
inline bool has_standard_error() {
  HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  ::SetLastError(NO_ERROR);
  return ::GetFileType(handle) != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR;
}

// Writes `text` to standard error or, when the program has none, shows it in a message box. A
// caller that gives the program a standard error (a script, a test) gets no box to wait on.
inline void report_startup_failure(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  if (!has_standard_error()) {
    ::MessageBoxW(nullptr, os::win32::wide(text).c_str(), L"Tamblix", MB_OK | MB_ICONERROR);
  }
}

}  // namespace shell::win32
