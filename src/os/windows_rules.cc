#include "os/windows_rules.h"

#include <algorithm>
#include <cstdint>

#include "os/paths.h"
#include "os/utf8.h"

namespace os {

namespace {

// Upper-case fold of one UTF-16 code unit, the way an ordinal ignore-case comparison folds:
// ASCII, Latin-1, Greek and Cyrillic letters; everything else stays.
char16_t fold_upper(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c < 0x80) return c;
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  return c;
}

std::u16string folded(std::string_view name) {
  std::u16string s = wtf8_to_utf16(name);
  for (char16_t& c : s) c = fold_upper(c);
  return s;
}

}  // namespace

std::string quote_windows_arg(std::string_view arg) {
  const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  out.reserve(arg.size() + 2);
  if (quote) out += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // The backslashes before a quote are doubled and the quote itself escaped.
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    out += c;
    backslashes = 0;
  }
  if (quote) {
    // Doubled, so the closing quote is not taken as an escaped one.
    out.append(2 * backslashes, '\\');
    out += '"';
  } else {
    out.append(backslashes, '\\');
  }
  return out;
}

std::string build_windows_command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i == 0) {
      // The program name is split by its own rule (up to the next quote, no escapes), so it is
      // only enclosed in quotes.
      line += '"';
      line += argv[0];
      line += '"';
    } else {
      line += ' ';
      line += quote_windows_arg(argv[i]);
    }
  }
  return line;
}

std::vector<EnvVar> apply_env_overrides(const std::vector<EnvVar>& inherited,
                                        const std::vector<EnvVar>& overrides, EnvNameCase names) {
  std::vector<EnvVar> env = inherited;
  for (const EnvVar& set : overrides) {
    // Byte for byte where case counts: Linux names need not be text at all.
    const std::u16string key = names == EnvNameCase::kIgnored ? folded(set.name) : u"";
    const auto same_name = [&](const EnvVar& v) {
      return names == EnvNameCase::kIgnored ? folded(v.name) == key : v.name == set.name;
    };
    bool placed = false;
    for (auto it = env.begin(); it != env.end();) {
      if (!same_name(*it)) {
        ++it;
      } else if (!placed) {
        *it = set;
        placed = true;
        ++it;
      } else {
        it = env.erase(it);
      }
    }
    if (!placed) env.push_back(set);
  }
  return env;
}

std::u16string build_windows_environment_block(const std::vector<EnvVar>& env) {
  struct Entry {
    std::u16string key;
    const EnvVar* var;
  };
  std::vector<Entry> entries;
  entries.reserve(env.size());
  for (const EnvVar& v : env) entries.push_back({folded(v.name), &v});
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::u16string block;
  for (const Entry& e : entries) {
    block += wtf8_to_utf16(e.var->name);
    block += u'=';
    block += wtf8_to_utf16(e.var->value);
    block += u'\0';
  }
  // An empty block still needs its two terminating zeros.
  if (entries.empty()) block += u'\0';
  block += u'\0';
  return block;
}

std::string join_windows_path(std::string_view base, std::string_view word) {
  std::string path(base);
  const bool bare_drive =
      base.size() == 2 && base[1] == ':' &&
      ((base[0] >= 'A' && base[0] <= 'Z') || (base[0] >= 'a' && base[0] <= 'z'));
  if (!base.empty() && base.back() != '\\' && base.back() != '/' && !bare_drive) path += '\\';
  path += word;
  return path;
}

}  // namespace os
