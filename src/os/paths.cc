// The portable path rules; the file test is in the backends.
#include "os/paths.h"

#include "os/utf8.h"
#include "os/windows_rules.h"

namespace os {

namespace {

#ifdef _WIN32
bool is_separator(char c) {
  return c == '\\' || c == '/';
}
// "C:" at the start of a path: the drive prefix, which no parent strips.
size_t prefix_length(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' ? 2 : 0;
}
#else
bool is_separator(char c) {
  return c == '/';
}
size_t prefix_length(std::string_view) {
  return 0;
}
#endif

}  // namespace

std::string join_posix_path(std::string_view base, std::string_view word) {
  std::string path(base);
  if (!base.empty() && base.back() != '/') path += '/';
  path += word;
  return path;
}

std::string join_path(std::string_view base, std::string_view word) {
#ifdef _WIN32
  return join_windows_path(base, word);
#else
  return join_posix_path(base, word);
#endif
}

std::optional<std::string> parent_directory(std::string_view path) {
  const size_t prefix = prefix_length(path);
  size_t end = path.size();
  while (end > prefix && is_separator(path[end - 1])) --end;
  if (end == prefix) return std::nullopt;  // empty, a root or a bare drive: no parent
  size_t start = end;
  while (start > prefix && !is_separator(path[start - 1])) --start;
  // A single relative word: its parent is the current directory, written as the empty path
  // (or the bare drive).
  if (start == prefix) return std::string(path.substr(0, prefix));
  size_t parent_end = start;
  while (parent_end > prefix && is_separator(path[parent_end - 1])) --parent_end;
  if (parent_end == prefix) return std::string(path.substr(0, prefix + 1));  // the root
  return std::string(path.substr(0, parent_end));
}

std::string display_windows_path(std::string_view path) {
  return utf16_to_utf8(wtf8_to_utf16(path));
}

std::string display_posix_path(std::string_view path) {
  return utf8::make_valid(path);
}

std::string display_path(std::string_view path) {
#ifdef _WIN32
  return display_windows_path(path);
#else
  return display_posix_path(path);
#endif
}

}  // namespace os
