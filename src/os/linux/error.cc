#include "os/error.h"

#include <cerrno>
#include <cstring>

namespace os {

namespace {

// strerror_r comes in two forms; both are handled so the choice of feature macros does not
// matter.
[[maybe_unused]] const char* message_of(int result, const char* buffer) {
  return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* message_of(const char* result, const char*) {
  return result;
}

}  // namespace

int last_error_code() {
  return errno;
}

std::string error_text(int code) {
  char buffer[256] = {};
  return format_error_text(message_of(::strerror_r(code, buffer, sizeof buffer), buffer), code);
}

std::string last_error_text() {
  return error_text(last_error_code());
}

}  // namespace os
