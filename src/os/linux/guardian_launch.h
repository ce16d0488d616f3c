#pragma once
// The program's side of the guardian (os/linux/guardian.h): the host launch it sends.

#include <string>
#include <vector>

namespace os::linux_backend {

// What the guardian starts.
struct HostLaunch {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> env;  // "NAME=value"
  bool operator==(const HostLaunch&) const = default;
};

// The encoding decode_host_launch reads. Each string is cut at its first NUL, as exec would see
// it.
std::string encode_host_launch(const HostLaunch& launch);

}  // namespace os::linux_backend
