#include "shell/args.h"

#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace shell {
namespace {

using nlohmann::json;

// What was found in place of the expected value, for the refusal's description: the kind of
// value, named from its first character (the text is known to be one JSON value, so a refusal
// never reads a long string or array through), or a number as the JSON reader writes it.
std::string found(std::string_view text) {
  switch (text.front()) {
    case '"':
      return "a string";
    case 't':
    case 'f':
      return "a boolean";
    case 'n':
      return "null";
    case '[':
      return "an array";
    case '{':
      return "an object";
    default:
      return json::parse(text).dump();
  }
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

// A number's tree; anything else is no number, whatever it holds.
std::optional<json> number(std::string_view text) {
  if (text.front() != '-' && (text.front() < '0' || text.front() > '9')) return std::nullopt;
  return json::parse(text);
}

// An integer from 0 to max as the page wrote it, from the value's text.
std::optional<uint64_t> read_small_unsigned(std::string_view text, uint64_t max) {
  std::optional<json> value = number(text);
  return value ? small_unsigned(*value, max) : std::nullopt;
}

// An element of a byte array: plain digits are read in place, anything else through the JSON
// reader's number.
std::optional<uint8_t> byte_element(std::string_view text) {
  if (text.size() <= 3 && text.front() >= '0' && text.front() <= '9') {
    unsigned v = 0;
    bool digits = true;
    for (char c : text) {
      digits = digits && c >= '0' && c <= '9';
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (digits && v <= 255) return static_cast<uint8_t>(v);
  }
  if (auto v = read_small_unsigned(text, 255)) return static_cast<uint8_t>(*v);
  return std::nullopt;
}

}  // namespace

os::Result<uint16_t> arg_u16(const Invocation& call, std::string_view key) {
  auto text = lookup(call, key);
  if (!text) return std::move(text).take_error();
  if (auto v = read_small_unsigned(*text, 65535)) return static_cast<uint16_t>(*v);
  return os::error(rejection::invalid_argument(
      call.command, key, "expected an integer from 0 to 65535, found " + found(*text)));
}

os::Result<std::vector<uint8_t>> arg_bytes(const Invocation& call, std::string_view key) {
  auto text = lookup(call, key);
  if (!text) return std::move(text).take_error();
  if (text->front() != '[') {
    return os::error(rejection::invalid_argument(
        call.command, key, "expected an array of integers from 0 to 255, found " + found(*text)));
  }
  std::vector<uint8_t> bytes;
  // At least two characters per element but the last: room enough without growing. Pages that
  // are never touched cost no memory.
  bytes.reserve(text->size() / 2);
  ArrayElements elements(*text);
  for (size_t i = 0;; ++i) {
    auto element = elements.next();
    if (!element) break;
    auto v = byte_element(*element);
    if (!v) {
      return os::error(rejection::invalid_argument(call.command, key,
                                                   "expected an integer from 0 to 255 at index " +
                                                       std::to_string(i) + ", found " +
                                                       found(*element)));
    }
    bytes.push_back(*v);
  }
  return bytes;
}

os::Result<std::string> arg_string(const Invocation& call, std::string_view key) {
  auto text = lookup(call, key);
  if (!text) return std::move(text).take_error();
  if (text->front() != '"') {
    return os::error(
        rejection::invalid_argument(call.command, key, "expected a string, found " + found(*text)));
  }
  json value = json::parse(*text);
  return std::move(value.get_ref<std::string&>());
}

os::Result<nlohmann::json> arg_json(const Invocation& call, std::string_view key) {
  auto text = lookup(call, key);
  if (!text) return std::move(text).take_error();
  return json::parse(*text);
}

}  // namespace shell
