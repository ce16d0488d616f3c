#pragma once
// Path handling for the session start: joining words onto a root, the file test, and the
// display form of a path.

#include <optional>
#include <string>
#include <string_view>

namespace os {

// Appends one path component. POSIX rules: after a '/', except when the path so far is empty or
// already ends in '/'.
std::string join_posix_path(std::string_view base, std::string_view word);
// The platform's join (on Windows join_windows_path, os/windows_rules.h).
std::string join_path(std::string_view base, std::string_view word);

// The parent directory of a path, or nothing when it has none.
std::optional<std::string> parent_directory(std::string_view path);

// True when the entry exists, its attributes can be read with links followed, and it is not a
// directory.
bool names_a_file(const std::string& path);

// The path as text, for messages only: the path itself is kept for use. Windows paths are WTF-8
// (os/windows_rules.h): each unpaired surrogate is shown as one U+FFFD. POSIX paths are bytes:
// each ill-formed part of them is shown as one U+FFFD.
std::string display_windows_path(std::string_view path);
std::string display_posix_path(std::string_view path);
// The platform's display form.
std::string display_path(std::string_view path);

}  // namespace os
