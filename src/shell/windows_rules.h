#pragma once
// The WebView2 backend's pure rules, apart from the system calls so that they are tested on
// every platform: where the page is served, the answer headers of a served file, and window
// sizes at a display's DPI.

#include <optional>
#include <string>
#include <string_view>

#include "shell/assets.h"

namespace shell::webview2 {

// The address of one of the application's pages ("index.html") at the local application
// origin: "http://shellapp.localhost/index.html".
std::string start_address(std::string_view page);

// Whether a document's address (the engine's canonical form) is at a local application
// origin: scheme http or https, host exactly the local application host, no port and no user
// information.
bool is_local_document(std::string_view uri);

// The asset path ("/index.html", query and fragment kept for the asset server to drop) of a
// request at a local application origin; nothing for any other address.
std::optional<std::string> local_asset_path(std::string_view uri);

// The reason phrase of a served file's status.
std::string_view status_reason(int status);

// The answer's headers as the engine takes them: "Name: value" lines joined by CR LF, the
// content type and, for documents, the content security policy.
std::string response_headers(const AssetResponse& response);

// Logical pixels at a DPI (96 is a scale of 1) as whole physical pixels, rounded.
int physical_pixels(double logical, unsigned dpi);

}  // namespace shell::webview2
