#pragma once
// The navigation filter of the main window: keeps the web view on the compiled-in page.

#include "shell/url.h"

namespace app {

// Allows the asset scheme with any host, and http/https only on exactly the local application
// host; refuses everything else. Pure: reads only the scheme and the host.
bool allow_navigation(const shell::Url& url);

}  // namespace app
