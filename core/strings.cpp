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
  std::string t = ToValidUTF8(TrimSpace(text));
  if (n <= 0 || RuneCount(t) <= static_cast<size_t>(n)) return t;
  if (n == 1) return "…";
  std::string head = FirstRunes(t, static_cast<size_t>(n - 1));
  std::string out(TrimRightSpace(head));
  out += "…";
  return out;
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
    if (i + 2 >= in.size()) return false;
    int hi = HexDigitValue(in[i + 1]), lo = HexDigitValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

std::string GetEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool HasEnv(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace tessaron::core
