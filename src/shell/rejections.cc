/*
 * Builds each rejection text by joining fixed phrases with a command, argument key or window
 * label, each one wrapped in backticks by quoted, e.g. command `shell:window|title` not found.
 */
#include "shell/rejections.h"

#include <string>

namespace shell::rejection {
namespace {
// Only adds the backticks. The text inside is not escaped, so a name that holds a backtick is
// shown as it is.
std::string quoted(std::string_view s) {
  return "`" + std::string(s) + "`";
}
}  // namespace

std::string unreadable_call() {
  return "the page's call could not be read";
}

std::string command_not_found(std::string_view command) {
  return "command " + quoted(command) + " not found";
}

std::string missing_argument(std::string_view command, std::string_view key) {
  return "command " + quoted(command) + ": missing argument " + quoted(key);
}

std::string byte_payload(std::string_view command, std::string_view key) {
  // Tells a handler that asked for a JSON argument that the call's body was a raw byte payload
  // instead.
  return "command " + quoted(command) + ": argument " + quoted(key) +
         " cannot be read: the call carried a byte payload, not JSON arguments";
}

std::string invalid_argument(std::string_view command, std::string_view key,
                             std::string_view description) {
  return "command " + quoted(command) + ": invalid argument " + quoted(key) + ": " +
         std::string(description);
}

std::string state_not_managed(std::string_view command, std::string_view key) {
  return "command " + quoted(command) + ": state for argument " + quoted(key) + " is not managed";
}

std::string window_not_found(std::string_view label) {
  return "window " + quoted(label) + " not found";
}

std::string not_allowed(std::string_view command) {
  return "command " + quoted(command) + " is not allowed by access control";
}

}  // namespace shell::rejection
