#pragma once
// The parts of a navigation URL that the shell hands to a navigation handler.

#include <optional>
#include <string>
#include <string_view>

namespace shell {

// A URL in the engine's canonical form, split into the parts that navigation decisions read.
// Scheme and host are lower case; the host has no port and no user information.
struct Url {
  std::string href;
  std::string scheme;
  // Present when the URL has an authority ("scheme://..."); may then be empty ("file:///x").
  std::optional<std::string> host;
};

// Splits a URL. Refuses (nothing) what is not a URL: no scheme, a scheme that is not a letter
// followed by letters, digits, '+', '-' or '.', white space or control characters anywhere, an
// unterminated IPv6 literal, or an http(s) URL without a host. Only the scheme and the host are
// looked at; percent escapes in the host stay as they are (so they never match a plain name).
std::optional<Url> parse_url(std::string_view text);

}  // namespace shell
