// Text tokens with stop words and light stemming.
#include <algorithm>

#include "backend/platform/discovery/internal.h"
#include "backend/platform/discovery/text.h"
#include "core/strings.h"

namespace tessaron::discovery {

std::string lightStem(std::string_view token) {
  if (token.size() <= 4) return std::string(token);
  static constexpr std::array<std::string_view, 10> kSuffixes = {
      "ingly", "edly", "ment", "tion", "ing", "ied", "ies", "ed", "es", "s"};
  for (std::string_view s : kSuffixes) {
    if (core::HasSuffix(token, s) && token.size() - s.size() >= 4)
      return std::string(token.substr(0, token.size() - s.size()));
  }
  return std::string(token);
}

std::vector<std::string> tokenizeText(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::string t = internal::Lower(text);
  // Each pattern needs a character most text lacks (a colon, a hyphen, a digit once the text is
  // lower case), so the searches run only where they can match.
  if (t.find(':') != std::string::npos)
    t = internal::ReplaceAll(internal::replyPrefixPattern(), t, " ");
  if (t.find('-') != std::string::npos) t = internal::ReplaceAll(internal::uuidPattern(), t, " ");
  if (internal::ContainsASCIIDigit(t)) t = internal::ReplaceAll(internal::workIDPattern(), t, " ");
  // The words: maximal runs of at least three ASCII lower-case letters.
  std::string_view rest = t;
  size_t i = 0;
  while (i < rest.size()) {
    if (rest[i] < 'a' || rest[i] > 'z') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < rest.size() && rest[j] >= 'a' && rest[j] <= 'z') ++j;
    std::string_view w = rest.substr(i, j - i);
    i = j;
    if (w.size() < 3) continue;
    if (std::find(stopWords.begin(), stopWords.end(), w) != stopWords.end()) continue;
    out.push_back(lightStem(w));
  }
  return out;
}

}  // namespace tessaron::discovery
