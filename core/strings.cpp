/*
 * Small text helpers that keep no state between calls. Those that return a string_view hand back
 * slices of their argument, so the caller's text must outlive the result, while those that return
 * std::string own their bytes. PercentDecode relies on the -1 of HexDigitValue to spot a bad
 * escape.
 */
#include "core/strings.h"

#include <cstdlib>

#include "core/utf8.h"

namespace tessaron::core {

std::string nonEmptyString(std::string_view text, std::string_view fallback) {
  std::string_view t = TrimSpace(text);
  if (!t.empty()) return std::string(t);
  return std::string(fallback);
}

std::string clipString(std::string_view text, int n) {
  // Made valid before counting, so that an invalid byte counts as the character that replaces it.
  std::string t = ToValidUTF8(TrimSpace(text));
  if (n <= 0 || RuneCount(t) <= static_cast<size_t>(n)) return t;
  if (n == 1) return "…";
  // One of the n places is kept for the "…": ten letters with n = 9 give eight and the mark.
  std::string head = FirstRunes(t, static_cast<size_t>(n - 1));
  std::string out(TrimRightSpace(head));
  out += "…";
  return out;
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t i = s.find(sep, start);
    if (i == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, i - start));
    // After a separator at the very end, start equals s.size(); find then gives npos and substr
    // the last, empty part.
    start = i + 1;
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

std::string_view TrimLeft(std::string_view s, std::string_view cutset) {
  size_t b = s.find_first_not_of(cutset);
  return b == std::string_view::npos ? std::string_view() : s.substr(b);
}

std::string_view TrimRight(std::string_view s, std::string_view cutset) {
  size_t e = s.find_last_not_of(cutset);
  return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

std::string_view Trim(std::string_view s, std::string_view cutset) {
  return TrimRight(TrimLeft(s, cutset), cutset);
}

bool HasPrefix(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

bool HasSuffix(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool PercentDecode(std::string_view in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out->push_back(in[i]);
      continue;
    }
    // Both digits must lie inside the text: in "/bad%2" the escape starts at 4, and 4 + 2 reaches
    // the size of 6.
    if (i + 2 >= in.size()) return false;
    int hi = HexDigitValue(in[i + 1]), lo = HexDigitValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

std::string GetEnv(const char* name) {
  // getenv gives null for an unset name, and a std::string must not be built from null.
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool HasEnv(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace tessaron::core
