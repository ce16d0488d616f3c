#pragma once
// The page key on WebKitGTK (see shell/page_key.h): only top-frame documents of the asset scheme
// receive it, by a user script limited to that scheme; the web view keeps it.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace shell::gtk {

// The user script that hands the key to the document (as `window.__desktopShellKey`, which
// the page API takes and removes before the page's own scripts run), limited to top-frame
// documents of the asset scheme.
WebKitUserScript* page_key_script(const std::string& key);

// The web view keeps its key.
void attach_page_key(WebKitWebView* view, const std::string& key);

// Whether `key` is the web view's key.
bool page_key_matches(WebKitWebView* view, std::string_view key);

}  // namespace shell::gtk
