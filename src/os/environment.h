#pragma once
// The program's environment and command line, as the session start reads them. Every name,
// value, argument and path is carried unchanged: bytes on Linux, WTF-8 on Windows
// (os/windows_rules.h), so neither is necessarily valid UTF-8; text shown or sent to the page
// goes through a display form first.

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "os/process.h"

namespace os {

// The value of a variable of the program's environment, or nothing when it is not set.
std::optional<std::string> get_env(const std::string& name);

// The program's whole environment at this moment, in the order the system keeps it.
std::vector<EnvVar> environment_snapshot();

// Records the program's command line once at start (Linux: argc/argv of main; Windows:
// ignored, GetCommandLineW is read instead).
void save_program_args(int argc, char** argv);

// The program's arguments after its own name, split by the platform's rules (on Windows by
// CommandLineToArgvW's rules). Read anew on each call.
std::vector<std::string> program_args();

// Full path of the program's own executable file.
Result<std::string> own_executable_path();

}  // namespace os
