// Small string helpers shared by every package.
#pragma once

#include <string>
#include <string_view>

namespace tessaron::core {

// The text trimmed of white space when that is not empty; otherwise the fallback, unchanged.
std::string nonEmptyString(std::string_view text, std::string_view fallback);

// At most n characters in all: the trimmed text when it fits, else its first n - 1 characters
// with trailing white space removed and "…" after them. n of 1 gives "…"; n <= 0 never cuts.
// Invalid UTF-8 bytes become U+FFFD.
std::string clipString(std::string_view text, int n);

bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);

// The value of one hexadecimal digit, or -1.
int HexDigitValue(char c);

// Decodes %XX escapes (as in a URL path; "+" stays "+"). False on a malformed escape.
bool PercentDecode(std::string_view in, std::string* out);

// The process environment value, or empty when unset.
std::string GetEnv(const char* name);
// Whether the variable exists at all (even with an empty value).
bool HasEnv(const char* name);

}  // namespace tessaron::core
