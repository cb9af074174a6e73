// The one-line cleaning of observed and synced text.
#include <string>

#include "core/utf8.h"
#include "frontend/desktop/synctext/synctext.h"

namespace tessaron::synctext {
namespace {

bool found(std::string_view text, const re2::RE2& re) {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

// The words of text on one line, each run of white space and control characters one blank,
// invalid bytes as U+FFFD, and how many code points they hold. Not yet tested for credentials
// nor clipped.
std::string oneLine(std::string_view text, size_t* runeCount) {
  std::string_view t = core::TrimSpace(text);
  std::string words;
  words.reserve(t.size());
  bool pending = false;
  size_t runes = 0;
  auto startWord = [&] {
    if (pending) {
      words.push_back(' ');
      ++runes;
    }
    pending = false;
  };
  for (size_t i = 0; i < t.size();) {
    // Most observed text is ASCII: its bytes need no decoding, and a run of them that holds no
    // white space goes over whole. Every white-space character of ASCII is at or below the
    // space, among the control characters.
    auto c = static_cast<unsigned char>(t[i]);
    if (c < 0x80) {
      if (c <= 0x20 || c == 0x7f) {
        pending = !words.empty();
        ++i;
        continue;
      }
      size_t end = i + 1;
      while (end < t.size()) {
        auto b = static_cast<unsigned char>(t[end]);
        if (b <= 0x20 || b >= 0x7f) break;
        ++end;
      }
      startWord();
      words.append(t, i, end - i);
      runes += end - i;
      i = end;
      continue;
    }
    size_t len = 0;
    char32_t r = core::DecodeRune(t.substr(i), &len);
    if (len == 0) len = 1;
    if (r == core::kRuneError && len == 1) {
      startWord();
      words.append("\xEF\xBF\xBD");
      ++runes;
    } else if (r < 0x20 || r == 0x7f || core::IsSpaceRune(r)) {
      pending = !words.empty();
    } else {
      startWord();
      words.append(t, i, len);
      ++runes;
    }
    i += len;
  }
  *runeCount = runes;
  return words;
}

std::string clipped(const std::string& words, int n) {
  std::string out(core::TrimRightSpace(core::FirstRunes(words, static_cast<size_t>(n - 1))));
  return out + "…";
}

bool needsClip(size_t runes, int n) { return n > 1 && runes > static_cast<size_t>(n); }

}  // namespace

std::string sanitizeObservedText(std::string_view text, int n) {
  size_t runes = 0;
  std::string words = oneLine(text, &runes);
  if (words.empty() || found(words, observedSecretPattern())) return {};
  if (needsClip(runes, n)) return clipped(words, n);
  return words;
}

std::string scrubSyncText(std::string_view text, int n) {
  // A credential anywhere refuses the whole text, even one in a line the markdown step would
  // drop, such as a bold "**password:**" that reads like a speaker's name.
  if (holdsSyncSecret(text)) return {};
  size_t runes = 0;
  std::string words = oneLine(stripSyncMarkdown(text), &runes);
  if (words.empty()) return {};
  // Most lines come out of the cleaning as they went in (one plain line, single blanks); the
  // test of the text just made covers those words, under both patterns. Otherwise the words are
  // tested here, under both at once where no clip follows.
  bool unchanged = words == text;
  if (!needsClip(runes, n)) {
    if (!unchanged && found(words, anySyncSecretPattern())) return {};
    return words;
  }
  if (!unchanged && found(words, observedSecretPattern())) return {};
  // Clipping can end a key id at a word boundary it did not have ("AKIA" and 17 characters).
  std::string clean = clipped(words, n);
  if (found(clean, syncStrictSecretPattern())) return {};
  return clean;
}

}  // namespace tessaron::synctext
