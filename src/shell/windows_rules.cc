/*
 * Implements the WebView2 backend's pure rules: the start address of a page, matching addresses at
 * either local application origin, and the status, headers and physical sizes for served files and
 * windows. One helper matches the origin for both address checks.
 */
#include "shell/windows_rules.h"

#include <cmath>

#include "shell/origins.h"

namespace shell::webview2 {
namespace {

// The rest of the address after a local application origin, starting at its path ('/'); or
// nothing when the address is not at one.
std::optional<std::string_view> after_local_origin(std::string_view uri) {
  for (std::string_view origin : {kLocalAppOrigin, kLocalAppSecureOrigin}) {
    // The character after the origin must be '/', so a longer host name or a port does not match.
    // The returned rest starts at that slash.
    if (uri.size() > origin.size() && uri.starts_with(origin) && uri[origin.size()] == '/') {
      return uri.substr(origin.size());
    }
  }
  return std::nullopt;
}

}  // namespace

std::string start_address(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  std::string address(kLocalAppOrigin);
  address += '/';
  address += page;
  return address;
}

bool is_local_document(std::string_view uri) {
  return after_local_origin(uri).has_value();
}

std::optional<std::string> local_asset_path(std::string_view uri) {
  auto path = after_local_origin(uri);
  if (!path) return std::nullopt;
  return std::string(*path);
}

std::string_view status_reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    // Any status other than 200 and 404 gets this phrase.
    default:
      return "Internal Server Error";
  }
}

std::string response_headers(const AssetResponse& response) {
  std::string headers = "Content-Type: ";
  headers += response.content_type();
  if (response.csp) {
    headers += "\r\nContent-Security-Policy: ";
    headers += *response.csp;
  }
  return headers;
}

int physical_pixels(double logical, unsigned dpi) {
  // At 144 DPI, 100 logical pixels become 100*144/96 = 150. Halves round away from zero.
  return static_cast<int>(std::lround(logical * dpi / 96.0));
}

}  // namespace shell::webview2
