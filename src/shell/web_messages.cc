/*
 * Reads the page's UTF-16 JSON messages and writes the shell's answers. read_page_message runs
 * Reader over the whole text to get the top-level object's members, keeping the content only of
 * strings and numbers; nested arrays and objects are checked for syntax and thrown away. It then
 * chooses the message by its "kind" member and takes the id, size, key, command and body out with
 * member, whole_number and read_call. The writers put literal JSON around values that are checked
 * first: a key that is not UTF-8 is sent empty, and an answer that is not JSON becomes a
 * rejection.
 */
#include "shell/web_messages.h"

#include <algorithm>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "os/utf8.h"
#include "shell/json_text.h"
#include "shell/page_call.h"

namespace shell::webview2 {
namespace {

// A JSON value as far as the envelope needs it: strings read straight into UTF-8 (so a paste's
// arguments are held once, at their own size, never as UTF-16 beside it), and integers as
// written.
struct Value {
  // Set before the value is parsed, so kOther also marks literals, arrays and objects, whose
  // content is not kept.
  enum class Type { kString, kNumber, kOther } type = Type::kOther;
  // Holds the decoded text and whether the UTF-16 was well formed, as filled in by string().
  PageText string;     // string
  std::string number;  // number, as written
};

// Reads JSON text (RFC 8259), its strings as PageTexts: ill-formed text is replaced and
// remembered rather than refused, so that nothing is lost before the envelope has been looked
// at.
class Reader {
 public:
  // Holds only a view, so the text must outlive the reader; reading starts at the first unit.
  explicit Reader(std::u16string_view text) : text_(text) {}

  // The top-level object's members; nothing when the text is not one JSON object.
  std::optional<std::map<std::string, Value, std::less<>>> object() {
    // The comparator std::less<> lets member() look names up by string_view without building a
    // string.
    std::map<std::string, Value, std::less<>> members;
    space();
    // A top-level array, string or literal gives nothing, as does empty text.
    if (!take(u'{')) return std::nullopt;
    space();
    if (!take(u'}')) {
      for (;;) {
        space();
        PageText name;
        if (!string(name)) return std::nullopt;
        space();
        if (!take(u':')) return std::nullopt;
        Value value;
        // Depth starts at 1 for members; each nested array or object adds one, so recursion stops
        // after kMaxDepth levels.
        if (!this->value(value, 1)) return std::nullopt;
        members[std::move(name.text)] = std::move(value);  // the last of equal names, as JSON.parse
        space();
        if (take(u'}')) break;
        if (!take(u',')) return std::nullopt;
      }
    }
    space();
    // Anything after the closing brace but white space, such as "{}x", refuses the whole message.
    if (pos_ != text_.size()) return std::nullopt;
    return members;
  }

 private:
  static constexpr int kMaxDepth = 64;

  bool at_end() const { return pos_ >= text_.size(); }
  // Returns NUL at the end, which is no digit, so the digit loops in number() stop without their
  // own end checks.
  char16_t peek() const { return at_end() ? u'\0' : text_[pos_]; }
  bool take(char16_t c) {
    if (at_end() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  // substr shortens at the end, so a word cut off by the end of the text never matches.
  bool take_word(std::u16string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  // Only the four white-space characters of JSON are skipped; any other space character is a
  // syntax error.
  void space() {
    while (!at_end() && (text_[pos_] == u' ' || text_[pos_] == u'\t' || text_[pos_] == u'\n' ||
                         text_[pos_] == u'\r')) {
      ++pos_;
    }
  }

  static int hex(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  }

  // The units up to the closing quote bound the string's length: its UTF-8 is at most three
  // bytes a unit, and room reserved but never written costs no memory.
  size_t units_to_closing_quote() const {
    // An escape skips two units, so an escaped quote does not end the count: for ab\"c" the count
    // is 5, and 15 bytes are reserved.
    size_t at = pos_;
    while (at < text_.size() && text_[at] != u'"') at += text_[at] == u'\\' ? 2 : 1;
    // A backslash as the last unit pushes the position one past the end, so it is clamped to the
    // text's size.
    return std::min(at, text_.size()) - pos_;
  }

  bool string(PageText& out) {
    if (!take(u'"')) return false;
    out.text.reserve(3 * units_to_closing_quote());
    PageTextWriter writer(out);
    for (;;) {
      if (at_end()) return false;
      const char16_t c = text_[pos_++];
      if (c == u'"') return true;
      // JSON forbids raw control characters in strings, so an unescaped newline makes the whole
      // string fail.
      if (c < 0x20) return false;
      if (c != u'\\') {
        // Units go to the writer one at a time, which handles the surrogates and replaces lone
        // ones.
        writer.put(c);
        continue;
      }
      if (at_end()) return false;
      const char16_t e = text_[pos_++];
      switch (e) {
        case u'"':
        case u'\\':
        case u'/':
          writer.put(e);
          break;
        case u'b':
          writer.put(u'\b');
          break;
        case u'f':
          writer.put(u'\f');
          break;
        case u'n':
          writer.put(u'\n');
          break;
        case u'r':
          writer.put(u'\r');
          break;
        case u't':
          writer.put(u'\t');
          break;
        case u'u': {
          // Checks that four units remain before they are read, so the loop never runs past the
          // end.
          if (pos_ + 4 > text_.size()) return false;
          unsigned unit = 0;
          for (int i = 0; i < 4; ++i) {
            const int digit = hex(text_[pos_++]);
            if (digit < 0) return false;
            unit = unit * 16 + static_cast<unsigned>(digit);
          }
          // The escaped unit goes to the writer as it is, so the writer joins a pair written as
          // two escapes.
          writer.put(static_cast<char16_t>(unit));
          break;
        }
        default:
          return false;
      }
    }
  }

  // Keeps the JSON number grammar: "-0.5e+3" is taken; "1." and "1e" fail; in "01" only the "0" is
  // taken, and the "1" then breaks the enclosing object.
  bool number(std::string& out) {
    const size_t start = pos_;
    take(u'-');
    // A leading zero takes no more digits.
    if (take(u'0')) {
    } else if (peek() >= u'1' && peek() <= u'9') {
      while (peek() >= u'0' && peek() <= u'9') ++pos_;
    } else {
      return false;
    }
    if (take(u'.')) {
      if (!(peek() >= u'0' && peek() <= u'9')) return false;
      while (peek() >= u'0' && peek() <= u'9') ++pos_;
    }
    if (take(u'e') || take(u'E')) {
      // The exponent's sign is optional: '+' or '-' is taken, not both.
      if (!take(u'+')) take(u'-');
      if (!(peek() >= u'0' && peek() <= u'9')) return false;
      while (peek() >= u'0' && peek() <= u'9') ++pos_;
    }
    // Every unit taken is an ASCII digit, sign, point or exponent letter, so narrowing each to
    // char keeps it unchanged.
    for (size_t i = start; i < pos_; ++i) out.push_back(static_cast<char>(text_[i]));
    return true;
  }

  bool value(Value& out, int depth) {
    // Bounds the recursion, so a deeply nested message is refused instead of exhausting the stack.
    if (depth > kMaxDepth) return false;
    space();
    const char16_t c = peek();
    if (c == u'"') {
      out.type = Value::Type::kString;
      return string(out.string);
    }
    // Only the first unit chooses a number; number() checks the rest and can still fail.
    if (c == u'-' || (c >= u'0' && c <= u'9')) {
      out.type = Value::Type::kNumber;
      return number(out.number);
    }
    out.type = Value::Type::kOther;
    // A literal is not checked for what follows, so "truex" fails only where the enclosing array
    // or object expects ',' or its closing bracket.
    if (take_word(u"true") || take_word(u"false") || take_word(u"null")) return true;
    if (take(u'[')) {
      space();
      if (take(u']')) return true;
      for (;;) {
        // Items and nested members are parsed for syntax only and dropped when the loop goes on.
        Value item;
        if (!value(item, depth + 1)) return false;
        space();
        if (take(u']')) return true;
        if (!take(u',')) return false;
      }
    }
    if (take(u'{')) {
      space();
      if (take(u'}')) return true;
      for (;;) {
        space();
        PageText name;
        if (!string(name)) return false;
        space();
        if (!take(u':')) return false;
        Value item;
        if (!value(item, depth + 1)) return false;
        space();
        if (take(u'}')) return true;
        if (!take(u',')) return false;
      }
    }
    return false;
  }

  std::u16string_view text_;
  size_t pos_ = 0;
};

// A non-negative integer written without sign, fraction or exponent, that fits.
std::optional<uint64_t> whole_number(const Value& value) {
  // Any sign, point or exponent is refused, so "-0", "1.0" and "1e3" give nothing.
  if (value.type != Value::Type::kNumber || value.number.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : value.number) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Checks before multiplying: with 1844674407370955161 read, a last digit of 5 still gives
    // UINT64_MAX, but 6 fails because n exceeds (UINT64_MAX-6)/10.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

using Members = std::map<std::string, Value, std::less<>>;

// A member with the name but of another type counts as absent, so "id":"1" is treated like a
// missing id.
Value* member(Members& members, std::string_view name, Value::Type type) {
  auto it = members.find(name);
  if (it == members.end() || it->second.type != type) return nullptr;
  return &it->second;
}

// An absent key, or one that is not a string, gives the empty key.
std::string key_of(Members& members) {
  const Value* key = member(members, "key", Value::Type::kString);
  return key != nullptr ? key->string.text : std::string();
}

CallMessage read_call(Members& members, uint64_t id) {
  CallMessage out;
  out.id = id;
  out.key = key_of(members);
  const Value* command = member(members, "cmd", Value::Type::kString);
  // Without a string command the message still carries its id and key, but no command or body, so
  // the call can be answered with a rejection.
  if (command == nullptr) return out;
  out.call.command = {command->string.text, command->string.well_formed};
  // When "args" is a string, "bytes" is never read, even if the arguments were ill formed and left
  // the body empty.
  if (Value* args = member(members, "args", Value::Type::kString)) {
    // Handed on as text, not copied: a paste's arguments are the whole message.
    if (args->string.well_formed) out.call.body = SharedText(std::move(args->string.text));
    // Ill-formed argument text leaves no body rather than a body with replacements.
    return out;
  }
  if (const Value* bytes = member(members, "bytes", Value::Type::kString)) {
    // One character per byte; a replaced surrogate is refused with the rest above U+00FF.
    if (auto raw = bytes_from_byte_string(bytes->string.text)) out.call.body = std::move(*raw);
  }
  return out;
}

}  // namespace

std::optional<PageMessage> read_page_message(std::u16string_view json_text) {
  // Any syntax error anywhere in the text refuses the whole message.
  auto members = Reader(json_text).object();
  if (!members) return std::nullopt;
  const Value* kind = member(*members, "kind", Value::Type::kString);
  if (kind == nullptr) return std::nullopt;
  if (kind->string.text == "hello") return PageMessage(HelloMessage{});
  if (kind->string.text == "call") {
    const Value* id = member(*members, "id", Value::Type::kNumber);
    // The id must be a whole number; without one the call cannot be answered, so the message is
    // ignored.
    std::optional<uint64_t> number = id != nullptr ? whole_number(*id) : std::nullopt;
    if (!number) return std::nullopt;
    return PageMessage(read_call(*members, *number));
  }
  if (kind->string.text == "pull") {
    const Value* max = member(*members, "max", Value::Type::kNumber);
    std::optional<uint64_t> number = max != nullptr ? whole_number(*max) : std::nullopt;
    if (!number) return std::nullopt;
    // The pull's size is read like a call's id; a pull without a usable size is ignored.
    return PageMessage(PullMessage{*number, key_of(*members)});
  }
  // An unknown kind, or a kind that is not a string, is ignored.
  return std::nullopt;
}

std::string key_message(std::string_view key) {
  std::string out = R"({"kind":"key","key":)";
  // A key that is not valid UTF-8 is sent as the empty string, so the message stays valid JSON.
  append_json_string(out, os::utf8::is_valid(key) ? key : std::string_view());
  out += '}';
  return out;
}

std::string no_key_message() {
  return R"({"kind":"key","key":null})";
}

std::string reply_message(uint64_t id, bool ok, std::string_view value_json) {
  std::string out = R"({"kind":"reply","id":)" + std::to_string(id);
  // The value is placed in the envelope unescaped, so it must be valid UTF-8 and accepted by
  // nlohmann's JSON parser first.
  if (os::utf8::is_valid(value_json) && nlohmann::json::accept(value_json)) {
    out += ok ? R"(,"ok":true,"value":)" : R"(,"ok":false,"value":)";
    out += value_json;
  } else {
    // The call is rejected but still answered with its id, so the page's waiting call ends.
    out += R"(,"ok":false,"value":"the answer to the call was not JSON text")";
  }
  out += '}';
  return out;
}

// The page reads this as an answer to the pull under way: no events will come for it.
std::string dropped_message() {
  return R"({"kind":"dropped"})";
}

}  // namespace shell::webview2
