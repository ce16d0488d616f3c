#pragma once
// Writing JSON text by hand on the event paths, where building a JSON value first would copy
// every payload once more.

#include <string>
#include <string_view>

namespace shell {

// Appends the text as a JSON string, which is also a script string literal. The text must be
// valid UTF-8, so only quotes, backslashes and control characters need escapes.
void append_json_string(std::string& out, std::string_view text);

}  // namespace shell
