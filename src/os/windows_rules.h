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
// given order where they replace or at the end. Names and values are WTF-8 (below).
std::vector<EnvVar> apply_env_overrides(const std::vector<EnvVar>& inherited,
                                        const std::vector<EnvVar>& overrides);

// The UTF-16 environment block from WTF-8 names and values: "NAME=value\0" entries sorted by
// name without regard to case (upper-case ordinal fold), then a final "\0".
std::u16string build_windows_environment_block(const std::vector<EnvVar>& env);

// What the Windows backend hands out and takes in as std::string (environment names and values,
// command-line arguments, paths) is WTF-8: UTF-8 that also carries unpaired UTF-16 surrogates, in
// their three-byte form (ED A0..BF 80..BF). It is lossless both ways for any UTF-16, so such
// values go to a child or the file system unchanged; valid UTF-8 reads the same as WTF-8. Other
// ill-formed bytes become U+FFFD. A lead and a trail surrogate written one after the other give
// the pair they form in UTF-16.
//   UTF-16            WTF-8
//   a U+00E9          61 C3 A9
//   U+1F600           F0 9F 98 80
//   D800 'x'          ED A0 80 78
//   DFFF              ED BF BF
//   DC00 D800         ED B0 80 ED A0 80
std::u16string wtf8_to_utf16(std::string_view s);
std::string utf16_to_wtf8(std::u16string_view s);

// UTF-8 <-> UTF-16 conversions of text (messages, anything shown or sent to the page): invalid
// UTF-8 and unpaired surrogates become U+FFFD, so the result is always valid.
std::u16string utf8_to_utf16(std::string_view s);
std::string utf16_to_utf8(std::u16string_view s);

}  // namespace os
