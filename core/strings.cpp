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

std::string GetEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool HasEnv(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace tessaron::core
