// UTF-8 helpers. Text is UTF-8 in std::string; counts and cuts are by code point and never split
// a character. An invalid byte counts as one character and reads as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaron::core {

inline constexpr char32_t kRuneError = 0xFFFD;

// Decodes the first code point of s. *len receives the bytes consumed (1 for an invalid byte,
// 0 for empty input). Surrogates and overlong forms are invalid.
char32_t DecodeRune(std::string_view s, size_t* len);
void AppendRune(std::string* out, char32_t r);

// The byte length (2 to 4) of the valid character that starts s, whose first byte is not
// ASCII, or 0 when DecodeRune would read that byte as one invalid byte. Inline for the loops
// over text that pass valid characters on as they are.
inline size_t MultiByteRuneLen(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  const unsigned char b0 = p[0];
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) return n >= 2 && cont(p[1]) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (n < 3) return 0;
    // E0 below A0 is an overlong form, ED above 9F a surrogate.
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
    return p[1] >= lo && p[1] <= hi && cont(p[2]) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (n < 4) return 0;
    // F0 below 90 is an overlong form, F4 above 8F past U+10FFFF.
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= lo && p[1] <= hi && cont(p[2]) && cont(p[3]) ? 4 : 0;
  }
  return 0;
}

bool ValidUTF8(std::string_view s);
// Each invalid byte replaced by U+FFFD.
std::string ToValidUTF8(std::string_view s);
size_t RuneCount(std::string_view s);
// The first n code points (the whole text when shorter); invalid bytes become U+FFFD.
std::string FirstRunes(std::string_view s, size_t n);
// The byte length of the longest prefix of at most max_bytes that ends on a character boundary.
size_t PrefixBytes(std::string_view s, size_t max_bytes);

// Unicode white space as Go's unicode.IsSpace sees it.
bool IsSpaceRune(char32_t r);
// Trims Unicode white space from both ends (Go's strings.TrimSpace).
std::string_view TrimSpace(std::string_view s);
std::string_view TrimRightSpace(std::string_view s);

// The text as one line: every control character (C0, DEL, C1) and the line and paragraph
// separators U+2028 and U+2029 become a blank each; invalid bytes become U+FFFD. For a value
// written into a line-based format (a header line, a record of lines), where a line break in it
// would start a line of its own.
std::string OneLine(std::string_view s);

// Unicode simple case mapping, through utf8proc. Invalid bytes pass through unchanged.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
// Go's strings.EqualFold: equal under simple Unicode case folding.
bool EqualFold(std::string_view a, std::string_view b);
bool IsLetterRune(char32_t r);
bool IsDigitRune(char32_t r);  // Unicode decimal digit (Nd)
// Go's unicode.IsPrint: letters, marks, numbers, punctuation, symbols (categories L, M, N, P,
// S) and U+0020. Spaces other than U+0020, controls, format characters (U+200B, U+FEFF, the
// tag characters), surrogates, private use and unassigned code points are not printable.
// Categories come from utf8proc's tables (Unicode 15.0.0 with utf8proc 2.8), so a character
// assigned in a later Unicode version counts as unassigned.
bool IsPrintRune(char32_t r);
// The Unicode version of those tables, "15.0.0".
const char* UnicodeVersion();

}  // namespace tessaron::core
