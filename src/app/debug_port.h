#pragma once
// The web view's remote-debugging port, from TAMBLIX_TERMINAL_DEBUG_PORT.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "shell/browser_args.h"

namespace app {

inline constexpr std::size_t DEBUG_PORT_MAX_DIGITS = 5;
inline constexpr const char* kDebugPortVariable = "TAMBLIX_TERMINAL_DEBUG_PORT";
// The 87 bytes in front of the port's digits. Given browser arguments replace the shell's
// default switch whole, so the debug text starts with it.
inline constexpr std::string_view kDebugArgsPrefix =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --remote-debugging-port=";
static_assert(kDebugArgsPrefix.starts_with(shell::kDefaultBrowserArgs));

// Present, valid UTF-8, 1 to DEBUG_PORT_MAX_DIGITS bytes, each an ASCII digit. Not trimmed; the
// number itself is not checked. A Windows value with an unpaired surrogate reads as WTF-8, which
// is not valid UTF-8, so it is refused.
bool debug_port_accepted(std::optional<std::string_view> value);

// kDebugArgsPrefix followed by the value unchanged, when the value is accepted.
std::optional<std::string> debug_browser_args(std::optional<std::string_view> value);

}  // namespace app
