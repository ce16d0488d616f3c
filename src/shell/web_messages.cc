#include "shell/web_messages.h"

#include <map>
#include <utility>

#include "os/utf8.h"
#include "shell/json_text.h"
#include "shell/page_call.h"

namespace shell::webview2 {
namespace {

// A JSON value as far as the envelope needs it: strings kept as UTF-16 code units (so a byte
// payload and ill-formed text are judged on what the page sent), integers as written.
struct Value {
  enum class Type { kString, kNumber, kOther } type = Type::kOther;
  std::u16string units;  // string
  std::string number;    // number, as written
};

// Reads JSON text (RFC 8259) without turning strings into UTF-8, so that nothing is lost or
// refused before the envelope has been looked at.
class Reader {
 public:
  explicit Reader(std::u16string_view text) : text_(text) {}

  // The top-level object's members; nothing when the text is not one JSON object.
  std::optional<std::map<std::u16string, Value>> object() {
    std::map<std::u16string, Value> members;
    space();
    if (!take(u'{')) return std::nullopt;
    space();
    if (!take(u'}')) {
      for (;;) {
        space();
        std::u16string name;
        if (!string(name)) return std::nullopt;
        space();
        if (!take(u':')) return std::nullopt;
        Value value;
        if (!this->value(value, 1)) return std::nullopt;
        members[std::move(name)] = std::move(value);  // the last of equal names, as JSON.parse
        space();
        if (take(u'}')) break;
        if (!take(u',')) return std::nullopt;
      }
    }
    space();
    if (pos_ != text_.size()) return std::nullopt;
    return members;
  }

 private:
  static constexpr int kMaxDepth = 64;

  bool at_end() const { return pos_ >= text_.size(); }
  char16_t peek() const { return at_end() ? u'\0' : text_[pos_]; }
  bool take(char16_t c) {
    if (at_end() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool take_word(std::u16string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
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

  bool string(std::u16string& out) {
    if (!take(u'"')) return false;
    for (;;) {
      if (at_end()) return false;
      const char16_t c = text_[pos_++];
      if (c == u'"') return true;
      if (c < 0x20) return false;
      if (c != u'\\') {
        out.push_back(c);
        continue;
      }
      if (at_end()) return false;
      const char16_t e = text_[pos_++];
      switch (e) {
        case u'"':
          out.push_back(u'"');
          break;
        case u'\\':
          out.push_back(u'\\');
          break;
        case u'/':
          out.push_back(u'/');
          break;
        case u'b':
          out.push_back(u'\b');
          break;
        case u'f':
          out.push_back(u'\f');
          break;
        case u'n':
          out.push_back(u'\n');
          break;
        case u'r':
          out.push_back(u'\r');
          break;
        case u't':
          out.push_back(u'\t');
          break;
        case u'u': {
          if (pos_ + 4 > text_.size()) return false;
          unsigned unit = 0;
          for (int i = 0; i < 4; ++i) {
            const int digit = hex(text_[pos_++]);
            if (digit < 0) return false;
            unit = unit * 16 + static_cast<unsigned>(digit);
          }
          out.push_back(static_cast<char16_t>(unit));
          break;
        }
        default:
          return false;
      }
    }
  }

  bool number(std::string& out) {
    const size_t start = pos_;
    take(u'-');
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
      if (!take(u'+')) take(u'-');
      if (!(peek() >= u'0' && peek() <= u'9')) return false;
      while (peek() >= u'0' && peek() <= u'9') ++pos_;
    }
    for (size_t i = start; i < pos_; ++i) out.push_back(static_cast<char>(text_[i]));
    return true;
  }

  bool value(Value& out, int depth) {
    if (depth > kMaxDepth) return false;
    space();
    const char16_t c = peek();
    if (c == u'"') {
      out.type = Value::Type::kString;
      return string(out.units);
    }
    if (c == u'-' || (c >= u'0' && c <= u'9')) {
      out.type = Value::Type::kNumber;
      return number(out.number);
    }
    out.type = Value::Type::kOther;
    if (take_word(u"true") || take_word(u"false") || take_word(u"null")) return true;
    if (take(u'[')) {
      space();
      if (take(u']')) return true;
      for (;;) {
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
        std::u16string name;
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

// UTF-8 of UTF-16 code units; each unpaired surrogate becomes U+FFFD and clears `well_formed`.
std::string to_utf8(std::u16string_view units, bool& well_formed) {
  PageText text = page_text_from_utf16(units);
  well_formed = text.well_formed;
  return std::move(text.text);
}

// A non-negative integer written without sign, fraction or exponent, that fits.
std::optional<uint64_t> whole_number(const Value& value) {
  if (value.type != Value::Type::kNumber || value.number.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : value.number) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

const Value* member(const std::map<std::u16string, Value>& members, std::u16string_view name,
                    Value::Type type) {
  auto it = members.find(std::u16string(name));
  if (it == members.end() || it->second.type != type) return nullptr;
  return &it->second;
}

std::string key_of(const std::map<std::u16string, Value>& members) {
  const Value* key = member(members, u"key", Value::Type::kString);
  if (key == nullptr) return {};
  bool well_formed = true;
  return to_utf8(key->units, well_formed);
}

CallMessage read_call(const std::map<std::u16string, Value>& members, uint64_t id) {
  CallMessage call;
  call.id = id;
  call.key = key_of(members);
  const Value* command = member(members, u"cmd", Value::Type::kString);
  if (command == nullptr) return call;
  call.command = to_utf8(command->units, call.command_well_formed);
  if (const Value* args = member(members, u"args", Value::Type::kString)) {
    bool well_formed = true;
    const std::string text = to_utf8(args->units, well_formed);
    if (!well_formed) return call;
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) return call;
    call.body = std::move(json);
    call.readable = true;
    return call;
  }
  if (const Value* bytes = member(members, u"bytes", Value::Type::kString)) {
    std::vector<uint8_t> out;
    out.reserve(bytes->units.size());
    for (char16_t unit : bytes->units) {
      if (unit > 0xFF) return call;
      out.push_back(static_cast<uint8_t>(unit));
    }
    call.body = std::move(out);
    call.readable = true;
  }
  return call;
}

}  // namespace

std::optional<PageMessage> read_page_message(std::u16string_view json_text) {
  auto members = Reader(json_text).object();
  if (!members) return std::nullopt;
  const Value* kind = member(*members, u"kind", Value::Type::kString);
  if (kind == nullptr) return std::nullopt;
  if (kind->units == u"hello") return PageMessage(HelloMessage{});
  if (kind->units == u"call") {
    const Value* id = member(*members, u"id", Value::Type::kNumber);
    std::optional<uint64_t> number = id != nullptr ? whole_number(*id) : std::nullopt;
    if (!number) return std::nullopt;
    return PageMessage(read_call(*members, *number));
  }
  if (kind->units == u"pull") {
    const Value* max = member(*members, u"max", Value::Type::kNumber);
    std::optional<uint64_t> number = max != nullptr ? whole_number(*max) : std::nullopt;
    if (!number) return std::nullopt;
    return PageMessage(PullMessage{*number, key_of(*members)});
  }
  return std::nullopt;
}

std::string key_message(std::string_view key) {
  std::string out = R"({"kind":"key","key":)";
  append_json_string(out, os::utf8::is_valid(key) ? key : std::string_view());
  out += '}';
  return out;
}

std::string reply_message(uint64_t id, bool ok, std::string_view value_json) {
  std::string out = R"({"kind":"reply","id":)" + std::to_string(id);
  if (os::utf8::is_valid(value_json) && nlohmann::json::accept(value_json)) {
    out += ok ? R"(,"ok":true,"value":)" : R"(,"ok":false,"value":)";
    out += value_json;
  } else {
    out += R"(,"ok":false,"value":"the answer to the call was not JSON text")";
  }
  out += '}';
  return out;
}

std::string dropped_message() {
  return R"({"kind":"dropped"})";
}

}  // namespace shell::webview2
