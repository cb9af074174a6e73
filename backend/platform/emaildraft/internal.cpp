/*
 * Walks RE2 matches by hand over the whole text, since matching from an offset keeps earlier
 * characters visible to word boundaries.
 */
#include "backend/platform/emaildraft/internal.h"

namespace tessaron::emaildraft::internal {

int CountMatches(const RE2& re, std::string_view text) {
  re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece m;
  size_t pos = 0;
  int n = 0;
  while (pos <= text.size() && re.Match(whole, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
    ++n;
    size_t end = static_cast<size_t>(m.data() - text.data()) + m.size();
    // An empty match would be found again at the same offset, so the search steps one byte past
    // it.
    pos = m.empty() ? end + 1 : end;
  }
  return n;
}

std::string DeleteMatches(const RE2& re, std::string_view text) {
  std::string out;
  re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece m;
  size_t pos = 0;
  while (pos <= text.size() && re.Match(whole, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
    size_t start = static_cast<size_t>(m.data() - text.data());
    out.append(text.substr(pos, start - pos));
    size_t end = start + m.size();
    // An empty match removes nothing, so the byte it sits before is copied before stepping over
    // it.
    if (m.empty()) {
      if (end < text.size()) out.push_back(text[end]);
      pos = end + 1;
    } else {
      pos = end;
    }
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

bool IsBlank(std::string_view s) { return core::TrimSpace(s).empty(); }

}  // namespace tessaron::emaildraft::internal
