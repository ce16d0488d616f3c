#pragma once
// Operating-system error texts: the system's message for the number, trailing white space and
// line breaks removed, then " (os error N)".

#include <string>
#include <string_view>

#include "base/result.h"

namespace os {

// The error number of the calling thread's last failed call (errno / GetLastError()).
int last_error_code();

// "TEXT (os error N)" for the given error number.
std::string error_text(int code);

// error_text(last_error_code()), read before anything else can change it.
std::string last_error_text();

// The failure of a system call: its text and its code.
Error os_error(int code);
// os_error(last_error_code()).
Error last_os_error();

// Pure helper used by both backends: strips trailing white space and line breaks from the
// system's message and appends " (os error N)".
std::string format_error_text(std::string_view system_message, int code);

}  // namespace os
