#pragma once
// Start-up failures told to a user who may have no standard error: a GUI program started from
// the desktop has none, or one that goes nowhere.

#include <windows.h>

#include <cstdio>
#include <string>

#include "os/utf8.h"

namespace shell::win32 {

// False for a GUI program started from the desktop: it has no standard error, or one that goes
// nowhere. True when whoever started it gave it one (a console, a file, a pipe).
inline bool standard_error_is_seen() {
  HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// Writes `text` to standard error and, when nobody would see it there, shows it in a message
// box too. A caller that redirects standard error (a script, a test) gets no box to wait on.
inline void report_startup_failure(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  if (!standard_error_is_seen()) {
    ::MessageBoxW(nullptr, os::win32::wide(text).c_str(), L"Tamblix", MB_OK | MB_ICONERROR);
  }
}

}  // namespace shell::win32
