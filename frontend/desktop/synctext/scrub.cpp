// The one-line cleaning of observed and synced text.
#include <string>

#include "core/utf8.h"
#include "frontend/desktop/synctext/synctext.h"

namespace tessaron::synctext {

std::string sanitizeObservedText(std::string_view text, int n) {
  std::string valid = core::ToValidUTF8(core::TrimSpace(text));
  std::string words;
  words.reserve(valid.size());
  bool pending = false;
  size_t runes = 0;
  for (size_t i = 0; i < valid.size();) {
    // Most observed text is ASCII: its bytes need no decoding. Every white-space character of
    // ASCII is at or below the space, among the control characters.
    auto c = static_cast<unsigned char>(valid[i]);
    if (c < 0x80) {
      if (c <= 0x20 || c == 0x7f) {
        pending = !words.empty();
      } else {
        if (pending) {
          words.push_back(' ');
          ++runes;
        }
        pending = false;
        words.push_back(static_cast<char>(c));
        ++runes;
      }
      ++i;
      continue;
    }
    size_t len = 0;
    char32_t r = core::DecodeRune(std::string_view(valid).substr(i), &len);
    if (len == 0) len = 1;
    if (r < 0x20 || r == 0x7f || core::IsSpaceRune(r)) {
      pending = !words.empty();
    } else {
      if (pending) {
        words.push_back(' ');
        ++runes;
      }
      pending = false;
      words.append(valid, i, len);
      ++runes;
    }
    i += len;
  }
  if (words.empty()) return {};
  if (re2::RE2::PartialMatch(words, observedSecretPattern())) return {};
  if (n > 1 && runes > static_cast<size_t>(n)) {
    std::string clipped(core::TrimRightSpace(core::FirstRunes(words, static_cast<size_t>(n - 1))));
    return clipped + "…";
  }
  return words;
}

std::string scrubSyncText(std::string_view text, int n) {
  // A credential anywhere refuses the whole text, even one in a line the markdown step would
  // drop, such as a bold "**password:**" that reads like a speaker's name.
  if (holdsSyncSecret(text)) return {};
  std::string clean = sanitizeObservedText(stripSyncMarkdown(text), n);
  // Clipping can end a key id at a word boundary it did not have ("AKIA" and 17 characters).
  if (clean.empty() || re2::RE2::PartialMatch(clean, syncStrictSecretPattern())) return {};
  return clean;
}

}  // namespace tessaron::synctext
