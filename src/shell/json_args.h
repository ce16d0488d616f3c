#pragma once
// The JSON arguments of a page call, kept as the text that the page sent. A reader parses only
// the member that it asks for, and reads a byte array element by element: a large paste made
// into one JSON tree (a node per byte) would cost about 70 times its size.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

// Text in a buffer that its owner keeps alive, so that a backend can hand over the buffer it
// read the page's text into without another copy; copies share the buffer.
class SharedText {
 public:
  SharedText() = default;
  explicit SharedText(std::string text);
  SharedText(std::shared_ptr<const void> owner, std::string_view text)
      : owner_(std::move(owner)), view_(text) {}

  std::string_view view() const { return view_; }

 private:
  std::shared_ptr<const void> owner_;
  std::string_view view_;
};

class JsonArgs {
 public:
  // JSON null, as a call without arguments.
  JsonArgs();
  // Arguments built in code. Not explicit, so that a JSON tree given as a call's body is
  // ambiguous (a tree also converts to a byte vector) rather than quietly taken as bytes.
  JsonArgs(const nlohmann::json& value);  // NOLINT(google-explicit-constructor)
  // The page's text when it is one JSON value (RFC 8259, UTF-8, surrounding white space
  // allowed); nothing otherwise. Checking it builds no tree.
  static std::optional<JsonArgs> from_text(SharedText text);

  std::string_view text() const { return text_.view(); }

  // The text of the value of the top-level object's member `key`, at its last occurrence (as a
  // JSON reader keeps duplicate keys); nothing when the key is absent or the arguments are not
  // an object. Keys compare after their escapes are resolved.
  std::optional<std::string_view> member(std::string_view key) const;

  // The whole arguments as a JSON tree.
  nlohmann::json tree() const;

 private:
  explicit JsonArgs(SharedText text) : text_(std::move(text)) {}
  SharedText text_;
};

// The elements of a JSON array, one at a time, from text that is known to be JSON.
class ArrayElements {
 public:
  // `array`: the text of one JSON array, from its '['.
  explicit ArrayElements(std::string_view array);
  // The next element's text, or nothing after the last.
  std::optional<std::string_view> next();

 private:
  std::string_view text_;
  size_t pos_;
};

}  // namespace shell
