#pragma once
// The program's one UTF-8 module: checking, decoding and repairing UTF-8 and WTF-8, and the
// conversions to and from UTF-16.

#include <cstddef>
#include <optional>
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

// True for well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid(std::string_view s);

// The text's length in UTF-16 units when it is well-formed UTF-8, else nothing. One pass over
// the bytes without decoding: it runs over every output event on its way to the page.
std::optional<size_t> utf16_length(std::string_view s);

}  // namespace os::utf8

namespace os {

// What the Windows backend hands out and takes in as std::string (environment names and values,
// command-line arguments, paths) is WTF-8: UTF-8 that also carries unpaired UTF-16 surrogates, in
// their three-byte form (ED A0..BF 80..BF). It is lossless both ways for any UTF-16, so such
// values go to a child or the file system unchanged; valid UTF-8 reads the same as WTF-8. Other
// ill-formed bytes become U+FFFD. A lead and a trail surrogate written one after the other give
// the pair they form in UTF-16.
//   UTF-16            WTF-8
//   a U+00E9          61 C3 A9
//   U+1F600           F0 9F 98 80
//   D800 'x'          ED A0 80 78
//   DFFF              ED BF BF
//   DC00 D800         ED B0 80 ED A0 80
std::u16string wtf8_to_utf16(std::string_view s);
std::string utf16_to_wtf8(std::u16string_view s);

// UTF-8 <-> UTF-16 conversions of text (messages, anything shown or sent to the page): invalid
// UTF-8 and unpaired surrogates become U+FFFD, so the result is always valid.
std::u16string utf8_to_utf16(std::string_view s);
std::string utf16_to_utf8(std::u16string_view s);

}  // namespace os

#ifdef _WIN32
namespace os::win32 {

// A WTF-8 string as a NUL-terminated wide string for the W functions.
std::wstring wide(std::string_view wtf8);
// Text (as utf8_to_utf16 reads it) as a NUL-terminated wide string.
std::wstring wide_text(std::string_view utf8);
// A wide string from the system as WTF-8, unpaired surrogates kept.
std::string narrow(std::wstring_view text);

}  // namespace os::win32
#endif
