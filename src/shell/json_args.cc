#include "shell/json_args.h"

#include <utility>

namespace shell {
namespace {

using nlohmann::json;

// The scanning below runs on text that has been checked as JSON, so it only finds where tokens
// end; a text cut short ends every token at its end.

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

size_t skip_space(std::string_view t, size_t i) {
  while (i < t.size() && is_space(t[i])) ++i;
  return i;
}

// The end of the string token that starts at t[i], a quotation mark.
size_t string_end(std::string_view t, size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return t.size();
}

// The end of the value that starts at t[i].
size_t value_end(std::string_view t, size_t i) {
  if (i >= t.size()) return i;
  if (t[i] == '"') return string_end(t, i);
  if (t[i] == '[' || t[i] == '{') {
    size_t depth = 0;
    while (i < t.size()) {
      const char c = t[i];
      if (c == '"') {
        i = string_end(t, i);
        continue;
      }
      if (c == '[' || c == '{') {
        ++depth;
      } else if ((c == ']' || c == '}') && --depth == 0) {
        return i + 1;
      }
      ++i;
    }
    return t.size();
  }
  // A number or a literal.
  while (i < t.size() && !is_space(t[i]) && t[i] != ',' && t[i] != ']' && t[i] != '}') ++i;
  return i;
}

// Whether the string token (quotes included) names `key`.
bool key_is(std::string_view token, std::string_view key) {
  const std::string_view raw = token.substr(1, token.size() >= 2 ? token.size() - 2 : 0);
  if (raw.find('\\') == std::string_view::npos) return raw == key;
  return json::parse(token).get_ref<const std::string&>() == key;
}

}  // namespace

SharedText::SharedText(std::string text) {
  auto owned = std::make_shared<const std::string>(std::move(text));
  view_ = *owned;
  owner_ = std::move(owned);
}

JsonArgs::JsonArgs() : text_(std::string("null")) {}

JsonArgs::JsonArgs(const json& value) : text_(value.dump()) {}

std::optional<JsonArgs> JsonArgs::from_text(SharedText text) {
  if (!json::accept(text.view())) return std::nullopt;
  return JsonArgs(std::move(text));
}

std::optional<std::string_view> JsonArgs::member(std::string_view key) const {
  const std::string_view t = text();
  // The JSON reader passes over a leading byte order mark; so does this.
  size_t i = skip_space(t, t.starts_with("\xEF\xBB\xBF") ? 3 : 0);
  if (i >= t.size() || t[i] != '{') return std::nullopt;
  i = skip_space(t, i + 1);
  std::optional<std::string_view> found;
  while (i < t.size() && t[i] == '"') {
    const size_t key_end = string_end(t, i);
    const bool match = key_is(t.substr(i, key_end - i), key);
    i = skip_space(t, skip_space(t, key_end) + 1);  // past the colon
    const size_t end = value_end(t, i);
    if (match) found = t.substr(i, end - i);
    i = skip_space(t, end);
    if (i >= t.size() || t[i] != ',') break;
    i = skip_space(t, i + 1);
  }
  return found;
}

json JsonArgs::tree() const {
  return json::parse(text());
}

ArrayElements::ArrayElements(std::string_view array) : text_(array), pos_(skip_space(array, 1)) {}

std::optional<std::string_view> ArrayElements::next() {
  if (pos_ >= text_.size() || text_[pos_] == ']') return std::nullopt;
  const size_t start = pos_;
  const size_t end = value_end(text_, start);
  pos_ = skip_space(text_, end);
  if (pos_ < text_.size() && text_[pos_] == ',') pos_ = skip_space(text_, pos_ + 1);
  return text_.substr(start, end - start);
}

}  // namespace shell
