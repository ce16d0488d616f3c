/*
 * Decides, from scheme and host alone, whether the main window's web view may navigate.
 */
#include "app/navigation.h"

#include "shell/origins.h"

namespace app {

bool allow_navigation(const shell::Url& url) {
  if (url.scheme.empty()) return false;
  if (url.scheme == shell::kAssetScheme) return true;
  if (url.scheme == "http" || url.scheme == "https") {
    // A hostless http or https URL is refused.
    return url.host.has_value() && *url.host == shell::kLocalAppHost;
  }
  return false;
}

}  // namespace app
