#pragma once
// The page key: a secret of each web view that only its own top-level documents of the shell's
// origin receive, and that the page API sends with every call. The web view's address alone
// cannot tell who is calling: a frame of another origin inside a local page reaches the same
// message channel, and so does, for a moment, the document that a navigation to the local page
// replaces. A call without the key counts as content of another origin. How the key reaches the
// document is the backend's.

#include <string>
#include <string_view>

namespace shell {

// A new key: 128 random bits as hexadecimal text.
std::string new_page_key();

// Whether `key` is `expected`, compared in full whatever the first difference; an empty
// expected key matches nothing.
bool page_key_matches(std::string_view expected, std::string_view key);

}  // namespace shell
