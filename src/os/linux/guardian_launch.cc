/*
 * Encodes the host launch as a decimal argument count, then the program, arguments and
 * environment, each as a NUL-terminated word, the form the guardian decodes.
 */
#include "os/linux/guardian_launch.h"

#include <string_view>

namespace os::linux_backend {

std::string encode_host_launch(const HostLaunch& launch) {
  std::string out = std::to_string(launch.args.size());
  out += '\0';
  const auto word = [&out](const std::string& s) {
    out += std::string_view(s.c_str());
    out += '\0';
  };
  word(launch.program);
  for (const std::string& a : launch.args) word(a);
  for (const std::string& e : launch.env) word(e);
  return out;
}

}  // namespace os::linux_backend
