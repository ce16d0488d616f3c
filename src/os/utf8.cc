/*
 * Decodes, checks, repairs and re-encodes UTF-8 and WTF-8, and converts both to and from UTF-16.
 * decode_any is the one decoder: the lead byte picks the length and the allowed range of the
 * second byte, and decode and decode_wtf8 differ only in whether ED A0..BF (surrogates) passes.
 * append_any writes any value up to 21 bits, so append and append_wtf8 first turn values they
 * refuse into U+FFFD. utf16_length applies the same byte rules without building values, and
 * is_valid rests on it. The templates split and join surrogate pairs around these decoders and
 * appenders.
 */
#include "os/utf8.h"

#include <cstdint>
#include <optional>

namespace os::utf8 {

namespace {

// Requires pos < s.size(). On a bad byte pos stops at it, so that byte starts the next decode: E0
// 80 gives U+FFFD with pos on 80, which then gives a second U+FFFD.
char32_t decode_any(std::string_view s, size_t& pos, bool surrogates) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  size_t len = 0;
  char32_t c = 0;
  // The allowed range of the second byte narrows for E0, ED, F0 and F4 (no overlongs, no
  // surrogates unless asked for, nothing above U+10FFFF); later continuation bytes are 80..BF.
  uint8_t lo = 0x80, hi = 0xBF;
  // C0, C1 and F5..FF reach the else branch: C0 and C1 could only start overlong two-byte forms.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED && !surrogates) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return kReplacement;
  }
  size_t i = pos + 1;
  for (size_t k = 1; k < len; ++k, ++i) {
    if (i >= s.size()) {
      pos = i;
      return kReplacement;
    }
    const uint8_t b = byte(i);
    if (b < lo || b > hi) {
      pos = i;
      return kReplacement;
    }
    lo = 0x80;
    hi = 0xBF;
    // E2 82 AC: c is 0x2, then 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
    c = (c << 6) | (b & 0x3F);
  }
  pos = i;
  return c;
}

void append_any(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // Values up to 0x1FFFFF fit these four bytes; the public appenders cap input at U+10FFFF
    // first.
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

char32_t decode(std::string_view s, size_t& pos) {
  return decode_any(s, pos, false);
}

char32_t decode_wtf8(std::string_view s, size_t& pos) {
  return decode_any(s, pos, true);
}

void append(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
  append_any(out, c);
}

void append_wtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF) c = kReplacement;
  append_any(out, c);
}

std::string make_valid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t start = pos;
    const char32_t c = decode(s, pos);
    // A valid character is copied as it stands; a literal U+FFFD comes out the same.
    if (c == kReplacement) {
      append(out, c);
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  return out;
}

std::optional<size_t> utf16_length(std::string_view text) {
  size_t units = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      ++units;
      continue;
    }
    size_t length = 0;
    unsigned low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return std::nullopt;
    }
    // A sequence cut short by the end of the text makes the whole text invalid.
    if (static_cast<size_t>(end - p) < length) return std::nullopt;
    // Only the second byte has a narrowed range; these are decode's rules with surrogates refused.
    if (p[1] < low || p[1] > high) return std::nullopt;
    for (size_t i = 2; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return std::nullopt;
    }
    p += length;
    // Four-byte sequences encode U+10000 and above, which need a surrogate pair.
    units += length == 4 ? 2 : 1;
  }
  return units;
}

bool is_valid(std::string_view s) {
  return utf16_length(s).has_value();
}

}  // namespace os::utf8

namespace os {

namespace {

// Out: std::u16string, or std::wstring on Windows (whose wchar_t is a UTF-16 unit), built
// directly rather than copied from the other.
template <char32_t (*decode)(std::string_view, size_t&), class Out = std::u16string>
Out to_utf16(std::string_view s) {
  using Unit = typename Out::value_type;
  Out out;
  // The unit count never exceeds the byte count: each unit needs at least one byte, and two units
  // need four.
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    char32_t c = decode(s, pos);
    if (c < 0x10000) {
      out += static_cast<Unit>(c);  // a surrogate only from WTF-8: kept as it is
    } else {
      // U+1F600 becomes 0xF600, then D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
      c -= 0x10000;
      out += static_cast<Unit>(0xD800 + (c >> 10));
      out += static_cast<Unit>(0xDC00 + (c & 0x3FF));
    }
  }
  return out;
}

template <void (*append)(std::string&, char32_t)>
std::string from_utf16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A lead surrogate is joined only with a trail directly after it: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600. A lone lead or trail goes to append by itself.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    append(out, c);  // an unpaired surrogate: U+FFFD in UTF-8, its own form in WTF-8
  }
  return out;
}

}  // namespace

std::u16string wtf8_to_utf16(std::string_view s) {
  return to_utf16<utf8::decode_wtf8>(s);
}

std::string utf16_to_wtf8(std::u16string_view s) {
  return from_utf16<utf8::append_wtf8>(s);
}

std::u16string utf8_to_utf16(std::string_view s) {
  return to_utf16<utf8::decode>(s);
}

std::string utf16_to_utf8(std::u16string_view s) {
  return from_utf16<utf8::append>(s);
}

}  // namespace os

#ifdef _WIN32
namespace os::win32 {

std::wstring wide(std::string_view wtf8) {
  return to_utf16<utf8::decode_wtf8, std::wstring>(wtf8);
}

std::wstring wide_text(std::string_view utf8) {
  return to_utf16<utf8::decode, std::wstring>(utf8);
}

std::string narrow(std::wstring_view text) {
  return utf16_to_wtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

}  // namespace os::win32
#endif
