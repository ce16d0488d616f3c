#pragma once
// Reading the window's extra browser arguments. They are switches of another browser engine;
// the only one with a meaning here is the remote-debugging port, which turns on the engine's
// inspector server.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The port of the last "--remote-debugging-port=N" switch in the white-space separated
// arguments, when N is 1 to 5 ASCII digits naming a port from 1 to 65535. Port 0 and larger
// numbers cannot be listened on and turn nothing on.
std::optional<uint16_t> remote_debugging_port(std::string_view browser_args);

// The switch that the shell passes to a browser engine that takes switches (WebView2) when the
// window gives none.
inline constexpr std::string_view kDefaultBrowserArgs =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

// The window's arguments, which replace the default whole, or the default.
std::string browser_args_or_default(const std::optional<std::string>& window_args);

}  // namespace shell
