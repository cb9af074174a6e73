// Small string helpers shared by every package.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaron::core {

// The text trimmed of white space when that is not empty; otherwise the fallback, unchanged.
std::string nonEmptyString(std::string_view text, std::string_view fallback);

// At most n characters in all: the trimmed text when it fits, else its first n - 1 characters
// with trailing white space removed and "…" after them. n of 1 gives "…"; n <= 0 never cuts.
// Invalid UTF-8 bytes become U+FFFD.
std::string clipString(std::string_view text, int n);

// Splits at every occurrence of sep (Go's strings.Split): n separators give n + 1 parts, so ""
// gives one empty part.
std::vector<std::string_view> Split(std::string_view s, char sep);
// The parts joined with sep between them (Go's strings.Join).
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

// The text without the given bytes at both ends, at the start, or at the end (Go's strings.Trim,
// TrimLeft and TrimRight with a cutset of ASCII bytes).
std::string_view Trim(std::string_view s, std::string_view cutset);
std::string_view TrimLeft(std::string_view s, std::string_view cutset);
std::string_view TrimRight(std::string_view s, std::string_view cutset);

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
