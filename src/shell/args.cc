#include "shell/args.h"

#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace shell {
namespace {

using nlohmann::json;

// What was found in place of the expected value, for the refusal's description.
std::string found(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    case json::value_t::binary:
      return "binary data";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return value.dump();
    case json::value_t::discarded:
      break;
  }
  return "nothing";
}

// An integer from 0 to max, written without decimal point or exponent. A float is refused even
// when whole: the number kinds tell how the page wrote it.
std::optional<uint64_t> small_unsigned(const json& value, uint64_t max) {
  if (value.is_number_unsigned()) {
    uint64_t v = value.get<uint64_t>();
    if (v <= max) return v;
  } else if (value.is_number_integer()) {
    int64_t v = value.get<int64_t>();
    if (v >= 0 && static_cast<uint64_t>(v) <= max) return static_cast<uint64_t>(v);
  }
  return std::nullopt;
}

// The value under `key`, or the rejection for an absent key or a byte payload.
os::Result<const json*> lookup(const Invocation& call, std::string_view key) {
  const auto* args = std::get_if<json>(&call.body);
  if (args == nullptr) return os::error(rejection::byte_payload(call.command, key));
  if (!args->is_object()) return os::error(rejection::missing_argument(call.command, key));
  auto it = args->find(key);
  if (it == args->end()) return os::error(rejection::missing_argument(call.command, key));
  return &*it;
}

}  // namespace

os::Result<uint16_t> arg_u16(const Invocation& call, std::string_view key) {
  auto value = lookup(call, key);
  if (!value) return std::move(value).take_error();
  if (auto v = small_unsigned(**value, 65535)) return static_cast<uint16_t>(*v);
  return os::error(rejection::invalid_argument(
      call.command, key, "expected an integer from 0 to 65535, found " + found(**value)));
}

os::Result<std::vector<uint8_t>> arg_bytes(const Invocation& call, std::string_view key) {
  auto value = lookup(call, key);
  if (!value) return std::move(value).take_error();
  const json& array = **value;
  if (!array.is_array()) {
    return os::error(rejection::invalid_argument(
        call.command, key, "expected an array of integers from 0 to 255, found " + found(array)));
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(array.size());
  for (size_t i = 0; i < array.size(); ++i) {
    auto v = small_unsigned(array[i], 255);
    if (!v) {
      return os::error(rejection::invalid_argument(call.command, key,
                                                   "expected an integer from 0 to 255 at index " +
                                                       std::to_string(i) + ", found " +
                                                       found(array[i])));
    }
    bytes.push_back(static_cast<uint8_t>(*v));
  }
  return bytes;
}

os::Result<std::string> arg_string(const Invocation& call, std::string_view key) {
  auto value = lookup(call, key);
  if (!value) return std::move(value).take_error();
  if (!(*value)->is_string()) {
    return os::error(rejection::invalid_argument(call.command, key,
                                                 "expected a string, found " + found(**value)));
  }
  return (*value)->get<std::string>();
}

}  // namespace shell
