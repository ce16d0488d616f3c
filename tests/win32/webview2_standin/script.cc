/*
 * Turns the script file into a Script: setting lines fill its fields as soon as they are read, and
 * every other non-blank line that is not a '#' comment becomes a Step, kept in file order with its
 * 1-based line number for later playing. A missing file is logged and gives the same empty script
 * as an empty path.
 */
#include "script.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "log.h"

namespace standin {

Script read_script(const std::string& path) {
  Script script;
  if (path.empty()) return script;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    log_line("script-missing", {{"path", path}});
    return script;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Drops the '\r' of CRLF files so it cannot end up in a step's word or argument.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    line = line.substr(start);
    const size_t space = line.find(' ');
    Step step{number, line.substr(0, space),
              space == std::string::npos ? "" : line.substr(space + 1)};
    if (step.word == "no-ack") {
      script.acknowledge = false;
    } else if (step.word == "fail") {
      std::istringstream words(step.arg);
      std::string what, code;
      words >> what >> code;
      // Base 0 takes decimal, 0x hex or octal; a missing or unreadable code gives 0, and the
      // unsigned value is reinterpreted as the signed HRESULT.
      const HRESULT hr = static_cast<HRESULT>(std::strtoul(code.c_str(), nullptr, 0));
      if (what == "environment") {
        script.fail_environment = hr;
      } else if (what == "environment-at-once") {
        script.fail_environment_at_once = hr;
      } else if (what == "controller") {
        script.fail_controller = hr;
      } else {
        log_line("script-error", {{"line", number}, {"text", line}});
      }
    } else {
      script.steps.push_back(std::move(step));
    }
  }
  return script;
}

}  // namespace standin
