#pragma once
// Reading a command's arguments from its call, key by key. Failures carry the shell's
// rejection text for that key.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/invocation.h"
#include "shell/rejections.h"

namespace shell {

// A JSON number written as an integer (no decimal point, no exponent) from 0 to 65535.
os::Result<uint16_t> arg_u16(const Invocation& call, std::string_view key);
// A JSON array of integers 0..255.
os::Result<std::vector<uint8_t>> arg_bytes(const Invocation& call, std::string_view key);
// A JSON string, escapes resolved.
os::Result<std::string> arg_string(const Invocation& call, std::string_view key);
// Any JSON value, as a tree.
os::Result<nlohmann::json> arg_json(const Invocation& call, std::string_view key);

// Managed state of type T, from the store of the call's application.
template <class T>
os::Result<T*> arg_state(const Invocation& call, std::string_view key) {
  if (T* value = call.app.try_state<T>()) return value;
  return os::error(rejection::state_not_managed(call.command, key));
}

}  // namespace shell
