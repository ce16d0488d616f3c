#pragma once
// The page key: a secret of each web view that only its top-frame documents from the asset
// scheme receive (by a user script limited to that scheme) and that the page API sends with
// every call. The web view's address alone cannot tell who is calling: a frame of another
// origin inside a local page reaches the same message channel, and so does, for a moment, the
// document that a navigation to the local page replaces. A call without the key is treated
// as content of another origin.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace shell::gtk {

// A new key: 128 random bits as hexadecimal text.
std::string new_page_key();

// The user script that hands the key to the document (as `window.__desktopShellKey`, which
// the page API takes and removes before the page's own scripts run), limited to top-frame
// documents of the asset scheme.
WebKitUserScript* page_key_script(const std::string& key);

// The web view keeps its key.
void attach_page_key(WebKitWebView* view, const std::string& key);

// Whether `key` is the web view's key.
bool page_key_matches(WebKitWebView* view, std::string_view key);

}  // namespace shell::gtk
