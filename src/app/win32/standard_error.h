#pragma once
// Whether the process's standard error reaches anyone: a fatal message that nobody would see
// there is shown in a message box instead.

#include <windows.h>

namespace app {

// False for a GUI program started from the desktop: it has no standard error, or one that goes
// nowhere. True when whoever started it gave it one (a console, a file, a pipe).
inline bool standard_error_is_seen() {
  HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace app
