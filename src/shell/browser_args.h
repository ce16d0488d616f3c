#pragma once
// Reading the window's extra browser arguments. They are switches of another browser engine;
// the only one with a meaning here is the remote-debugging port, which turns on the engine's
// inspector server.

#include <cstdint>
#include <optional>
#include <string_view>

namespace shell {

// The port of the last "--remote-debugging-port=N" switch in the white-space separated
// arguments, when N is 1 to 5 ASCII digits naming a port from 1 to 65535. Port 0 and larger
// numbers cannot be listened on and turn nothing on.
std::optional<uint16_t> remote_debugging_port(std::string_view browser_args);

}  // namespace shell
