#pragma once
// The Windows rules for starting a process, as pure functions so they are tested on every
// platform; the Win32 backend only calls them. The environment overrides take the platform's
// rule for names as an argument, so that both rules are tested everywhere too.

#include <string>
#include <string_view>
#include <vector>

#include "os/process.h"
#include "os/utf8.h"  // the WTF-8 and UTF-16 conversions these rules use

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

// The whole command line of argv (argv[0] included): argv[0], the program's name, quoted
// always, then each further argument after one space, quoted by quote_windows_arg.
std::string build_windows_command_line(const std::vector<std::string>& argv);

// How the system compares environment names: Windows without regard to case (the fold of
// build_windows_environment_block), Linux byte for byte.
enum class EnvNameCase { kIgnored, kSignificant };
#ifdef _WIN32
inline constexpr EnvNameCase kPlatformEnvNameCase = EnvNameCase::kIgnored;
#else
inline constexpr EnvNameCase kPlatformEnvNameCase = EnvNameCase::kSignificant;
#endif

// The environment with `overrides` set: an inherited variable whose name is the same as an
// override's, by the given rule, is replaced by it (further ones of that name are dropped).
// Order of the rest is kept; overrides come in their given order where they replace or at the
// end. Names and values are WTF-8 (below).
std::vector<EnvVar> apply_env_overrides(const std::vector<EnvVar>& inherited,
                                        const std::vector<EnvVar>& overrides,
                                        EnvNameCase names = kPlatformEnvNameCase);

// The UTF-16 environment block from WTF-8 names and values: "NAME=value\0" entries sorted by
// name without regard to case (upper-case ordinal fold), then a final "\0".
std::u16string build_windows_environment_block(const std::vector<EnvVar>& env);

// Appends one path component. Windows rules: after a backslash, except when the path so far
// is empty, already ends in '\\' or '/', or is a bare drive name ("C:").
std::string join_windows_path(std::string_view base, std::string_view word);

}  // namespace os
