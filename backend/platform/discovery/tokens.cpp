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
  t = internal::ReplaceAll(internal::replyPrefixPattern(), t, " ");
  t = internal::ReplaceAll(internal::uuidPattern(), t, " ");
  t = internal::ReplaceAll(internal::workIDPattern(), t, " ");
  for (std::string_view w : internal::FindAll(internal::wordPattern(), t)) {
    if (std::find(stopWords.begin(), stopWords.end(), w) != stopWords.end()) continue;
    out.push_back(lightStem(w));
  }
  return out;
}

}  // namespace tessaron::discovery
