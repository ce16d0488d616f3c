#pragma once
// UTF-8 decoding shared by the path display and the UTF-16 conversions. Internal to src/os.

#include <cstddef>
#include <string>
#include <string_view>

namespace os::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the character that starts at s[pos] and advances pos past it. An ill-formed sequence
// gives U+FFFD and advances past its longest well-formed prefix (at least one byte), so every
// maximal invalid part becomes exactly one U+FFFD.
char32_t decode(std::string_view s, size_t& pos);

// Appends the UTF-8 form of a scalar value (surrogates and values above U+10FFFF as U+FFFD).
void append(std::string& out, char32_t c);

// The text with every ill-formed part replaced by U+FFFD.
std::string make_valid(std::string_view s);

}  // namespace os::utf8
