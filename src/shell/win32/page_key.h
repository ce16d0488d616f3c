#pragma once
// The page key: a secret of each web view that only top-level documents of the local
// application origin receive (in answer to their "hello" web message, which the shell reads
// only from the top-level document and only when that document is of our origin), and that
// the page API sends with every call. A call without it counts as content of another origin.

#include <string>
#include <string_view>

namespace shell::win32 {

// A new key: 128 random bits as hexadecimal text.
std::string new_page_key();

// Whether `key` is `expected`, compared in full whatever the first difference; an empty
// expected key matches nothing.
bool page_key_matches(std::string_view expected, std::string_view key);

}  // namespace shell::win32
