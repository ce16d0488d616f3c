/*
 * Builds the shared error text and the Error values that carry it with its code.
 */
#include <string>
#include <string_view>

#include "os/error.h"

namespace os {

std::string format_error_text(std::string_view system_message, int code) {
  size_t end = system_message.size();
  // Trims only trailing white space; e.g. "Access is denied.\r\n" with code 5 becomes "Access is
  // denied. (os error 5)".
  while (end > 0) {
    char c = system_message[end - 1];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\v' && c != '\f') break;
    --end;
  }
  std::string text(system_message.substr(0, end));
  text += " (os error ";
  text += std::to_string(code);
  text += ')';
  return text;
}

Error os_error(int code) {
  return error(error_text(code), code);
}

Error last_os_error() {
  return os_error(last_error_code());
}

}  // namespace os
