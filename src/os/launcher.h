#pragma once
// Starting a program that is not waited for (the web-link handler): null device for its three
// standard streams, no console window, forgotten once created (Linux: still reaped, so no
// zombie is left).

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace os {

// Finds a bare program name: the directory of the program's own executable, then the system
// directories (Windows: system directory, Windows directory), then PATH. Never the current
// directory.
std::optional<std::string> find_program(const std::string& name);

// Starts `program` (a full path) with args (args[0] included); Linux: the program's own
// environment. Windows: the command line is args[0] in quotes, then each further argument
// quoted as CommandLineToArgvW splits it back.
Result<void> launch_detached(const std::string& program, const std::vector<std::string>& args);

}  // namespace os
