#pragma once
// The shell's own rejection texts for page calls. Stable: pages and tests may match them.

#include <string>
#include <string_view>

namespace shell::rejection {

// A call whose arguments (or byte payload) could not be read: absent, not well-formed text, or
// not one JSON value.
std::string unreadable_call();
// A call that no handler took.
std::string command_not_found(std::string_view command);
// An argument key absent from the JSON object (or the arguments are not an object).
std::string missing_argument(std::string_view command, std::string_view key);
// A JSON argument asked of a call that carried a raw byte payload.
std::string byte_payload(std::string_view command, std::string_view key);
// A value that the argument's reader refused, with the reader's description of the fault.
std::string invalid_argument(std::string_view command, std::string_view key,
                             std::string_view description);
// Managed state that the store does not hold.
std::string state_not_managed(std::string_view command, std::string_view key);
// A window operation on a label that names no open window.
std::string window_not_found(std::string_view label);
// A shell operation that access control does not allow.
std::string not_allowed(std::string_view command);

}  // namespace shell::rejection
