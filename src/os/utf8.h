#pragma once
// UTF-8 and WTF-8 decoding shared by the path display and the UTF-16 conversions. Internal to
// src/os.

#include <cstddef>
#include <string>
#include <string_view>

namespace os::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the character that starts at s[pos] and advances pos past it. An ill-formed sequence
// gives U+FFFD and advances past its longest well-formed prefix (at least one byte), so every
// maximal invalid part becomes exactly one U+FFFD.
char32_t decode(std::string_view s, size_t& pos);

// As decode, but the three-byte forms of U+D800..U+DFFF (ED A0..BF 80..BF) are taken too and
// give the surrogate itself: WTF-8, the form in which unpaired UTF-16 surrogates travel.
char32_t decode_wtf8(std::string_view s, size_t& pos);

// Appends the UTF-8 form of a scalar value (surrogates and values above U+10FFFF as U+FFFD).
void append(std::string& out, char32_t c);

// As append, but a surrogate is written in its three-byte form (WTF-8).
void append_wtf8(std::string& out, char32_t c);

// The text with every ill-formed part replaced by U+FFFD.
std::string make_valid(std::string_view s);

}  // namespace os::utf8
