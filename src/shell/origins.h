#pragma once
// The names under which our shell serves the page and receives its calls.

#include <string_view>

namespace shell {

// Custom URI scheme of the compiled-in page: "shellapp://localhost/index.html".
inline constexpr std::string_view kAssetScheme = "shellapp";
// Host name of the local application origin over http(s).
inline constexpr std::string_view kLocalAppHost = "shellapp.localhost";
// The local application origins, where engines without custom schemes (WebView2) get the page.
inline constexpr std::string_view kLocalAppOrigin = "http://shellapp.localhost";
inline constexpr std::string_view kLocalAppSecureOrigin = "https://shellapp.localhost";
// Scheme through which the page's calls reach the shell.
inline constexpr std::string_view kIpcScheme = "shellipc";
// The local IPC origin, an http origin.
inline constexpr std::string_view kLocalIpcOrigin = "http://shellipc.localhost";

}  // namespace shell
