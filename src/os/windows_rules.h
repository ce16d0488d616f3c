#pragma once
// The Windows rules for starting a process, as pure functions so they are tested on every
// platform; the Win32 backend only calls them.

#include <string>
#include <string_view>
#include <vector>

#include "os/process.h"

namespace os {

// One argument quoted so that CommandLineToArgvW gives it back unchanged:
//   input            output
//   abc              abc
//   (empty)          ""
//   a b              "a b"
//   a\tb             "a\tb"
//   a"b              a\"b
//   a\"b             a\\\"b
//   a b\             "a b\\"
//   a\\b             a\\b        (backslashes not before a quote stay as they are)
std::string quote_windows_arg(std::string_view arg);

// The whole command line: program quoted always, then each further argument after one space,
// quoted by quote_windows_arg. `args` are the arguments after the program (not argv[0]).
std::string build_windows_command_line(std::string_view program,
                                       const std::vector<std::string>& args);

// The environment with `overrides` set: an inherited variable whose name differs only in case
// from an override is replaced by it. Order of the rest is kept; overrides come in their
// given order where they replace or at the end.
std::vector<EnvVar> apply_env_overrides(const std::vector<EnvVar>& inherited,
                                        const std::vector<EnvVar>& overrides);

// The UTF-16 environment block: "NAME=value\0" entries sorted by name without regard to case
// (upper-case ordinal fold), then a final "\0".
std::u16string build_windows_environment_block(const std::vector<EnvVar>& env);

// UTF-8 <-> UTF-16 conversions; invalid UTF-8 becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view s);
std::string utf16_to_utf8(std::u16string_view s);

}  // namespace os
