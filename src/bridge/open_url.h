#pragma once
// Opening a web link in the user's default browser.

#include <cstddef>
#include <string>
#include <string_view>

#include "bridge/command_result.h"

namespace bridge {

inline constexpr size_t MAX_URL_BYTES = 4096;

// "https://" or "http://" (lower case), at most MAX_URL_BYTES, valid UTF-8 without C0, C1,
// DEL or the double quote.
bool is_openable_web_link(std::string_view url);

CommandResult open_url(std::string url);

}  // namespace bridge
