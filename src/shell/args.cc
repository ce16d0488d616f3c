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

// The text of the value under `key`, or the rejection for an absent key or a byte payload.
os::Result<std::string_view> lookup(const Invocation& call, std::string_view key) {
  const auto* args = std::get_if<JsonArgs>(&call.body);
  if (args == nullptr) return os::error(rejection::byte_payload(call.command, key));
  auto value = args->member(key);
  if (!value) return os::error(rejection::missing_argument(call.command, key));
  return *value;
}

// A value that a number or string reader takes in: scalars as their tree, arrays and objects as
// empty ones, since their kind is all that a refusal names (and a large one would cost its
// tree).
json scalar(std::string_view text) {
  if (text.front() == '[') return json::array();
  if (text.front() == '{') return json::object();
  return json::parse(text);
}

// An element of a byte array: plain digits are read in place, anything else as a scalar.
std::optional<uint8_t> byte_element(std::string_view text, json& refused) {
  if (text.size() <= 3 && text.front() >= '0' && text.front() <= '9') {
    unsigned v = 0;
    bool digits = true;
    for (char c : text) {
      digits = digits && c >= '0' && c <= '9';
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (digits && v <= 255) return static_cast<uint8_t>(v);
  }
  json value = scalar(text);
  if (auto v = small_unsigned(value, 255)) return static_cast<uint8_t>(*v);
  refused = std::move(value);
  return std::nullopt;
}

}  // namespace

os::Result<uint16_t> arg_u16(const Invocation& call, std::string_view key) {
  auto text = lookup(call, key);
  if (!text) return std::move(text).take_error();
  const json value = scalar(*text);
  if (auto v = small_unsigned(value, 65535)) return static_cast<uint16_t>(*v);
  return os::error(rejection::invalid_argument(
      call.command, key, "expected an integer from 0 to 65535, found " + found(value)));
}

os::Result<std::vector<uint8_t>> arg_bytes(const Invocation& call, std::string_view key) {
  auto text = lookup(call, key);
  if (!text) return std::move(text).take_error();
  if (text->front() != '[') {
    return os::error(rejection::invalid_argument(
        call.command, key,
        "expected an array of integers from 0 to 255, found " + found(scalar(*text))));
  }
  std::vector<uint8_t> bytes;
  // At least two characters per element but the last: room enough without growing. Pages that
  // are never touched cost no memory.
  bytes.reserve(text->size() / 2);
  ArrayElements elements(*text);
  json refused;
  for (size_t i = 0;; ++i) {
    auto element = elements.next();
    if (!element) break;
    auto v = byte_element(*element, refused);
    if (!v) {
      return os::error(rejection::invalid_argument(call.command, key,
                                                   "expected an integer from 0 to 255 at index " +
                                                       std::to_string(i) + ", found " +
                                                       found(refused)));
    }
    bytes.push_back(*v);
  }
  return bytes;
}

os::Result<std::string> arg_string(const Invocation& call, std::string_view key) {
  auto text = lookup(call, key);
  if (!text) return std::move(text).take_error();
  json value = scalar(*text);
  if (!value.is_string()) {
    return os::error(
        rejection::invalid_argument(call.command, key, "expected a string, found " + found(value)));
  }
  return std::move(value.get_ref<std::string&>());
}

os::Result<nlohmann::json> arg_json(const Invocation& call, std::string_view key) {
  auto text = lookup(call, key);
  if (!text) return std::move(text).take_error();
  return json::parse(*text);
}

}  // namespace shell
