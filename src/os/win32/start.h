#pragma once
// CreateProcessW with an explicit list of inherited handles, shared by the host start and the
// detached launcher.

#include <windows.h>

#include <string>
#include <vector>

#include "base/result.h"

namespace os::win32 {

struct StartRequest {
  std::string program;       // full path, run as given (no search)
  std::string command_line;  // the whole command line, already quoted
  // The UTF-16 environment block; null for the program's own environment.
  const std::u16string* environment = nullptr;
  // The child's standard streams; these three alone are inherited.
  HANDLE std_input = nullptr;
  HANDLE std_output = nullptr;
  HANDLE std_error = nullptr;
  // CREATE_SUSPENDED as well: the main thread waits for ResumeThread.
  bool suspended = false;
};

// Starts the process with CREATE_NO_WINDOW, suspended only when asked. The caller owns both handles
// of the result. The three handles are made inheritable only for the moment of the start.
Result<PROCESS_INFORMATION> start_process(const StartRequest& request);

// The command line of a start: the arguments quoted, or, without arguments, the program's path
// as the name written first.
std::string command_line_of(const std::string& program, const std::vector<std::string>& args);

}  // namespace os::win32
