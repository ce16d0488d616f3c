/*
 * Splits a URL in one forward pass. It refuses white space and control bytes, checks and lowers
 * the scheme, then, when "//" follows, cuts the authority at the first path, query or fragment
 * delimiter and strips user information and port to leave the host. Nothing after the host is
 * read.
 */
#include "shell/url.h"

namespace shell {
namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The schemes whose authority may also end at a backslash, and which need a host.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return std::nullopt;
  }
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  for (size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  Url url;
  url.href = std::string(text);
  url.scheme = lowered(text.substr(0, colon));
  const bool special = is_special(url.scheme);

  std::string_view rest = text.substr(colon + 1);
  // For special schemes a backslash counts as a slash, so "http:\\host" also has an authority.
  const bool has_authority = rest.size() >= 2 && (rest[0] == '/' || (special && rest[0] == '\\')) &&
                             (rest[1] == '/' || (special && rest[1] == '\\'));
  if (!has_authority) {
    // Without "//" an http(s) URL has no host and is refused; "mailto:x" is returned with no host
    // at all.
    if (url.scheme == "http" || url.scheme == "https") return std::nullopt;
    return url;
  }
  rest.remove_prefix(2);
  const size_t end = rest.find_first_of(special ? "/?#\\" : "/?#");
  std::string_view authority = rest.substr(0, end);
  // The last '@' ends the user information, so "a@b@host" leaves "host".
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // An IPv6 literal keeps its brackets, and its inner colons are never taken for a port.
    host = authority.substr(0, close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty() && (url.scheme == "http" || url.scheme == "https")) return std::nullopt;
  url.host = lowered(host);
  return url;
}

}  // namespace shell
