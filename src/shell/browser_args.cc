/*
 * Finds the remote-debugging port in a window's browser arguments by scanning white-space
 * separated words, and picks either the window's arguments or the default.
 */
#include "shell/browser_args.h"

namespace shell {
namespace {

constexpr std::string_view kSwitch = "--remote-debugging-port=";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::optional<uint16_t> port_value(std::string_view digits) {
  // More than five digits is refused before reading, so value stays well within uint32_t; 99999 is
  // read and then refused as above 65535.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace

std::optional<uint16_t> remote_debugging_port(std::string_view browser_args) {
  std::optional<uint16_t> port;
  size_t i = 0;
  while (i < browser_args.size()) {
    while (i < browser_args.size() && is_space(browser_args[i])) ++i;
    size_t end = i;
    while (end < browser_args.size() && !is_space(browser_args[end])) ++end;
    std::string_view word = browser_args.substr(i, end - i);
    // A later switch overrides an earlier one even when its value is invalid:
    // --remote-debugging-port=9222 --remote-debugging-port=x gives none.
    if (word.starts_with(kSwitch)) port = port_value(word.substr(kSwitch.size()));
    i = end;
  }
  return port;
}

std::string browser_args_or_default(const std::optional<std::string>& window_args) {
  return window_args ? *window_args : std::string(kDefaultBrowserArgs);
}

}  // namespace shell
