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
    start = i + 1;
  }
}

std::string_view TrimLeftBytes(std::string_view s, std::string_view cutset) {
  size_t b = s.find_first_not_of(cutset);
  return b == std::string_view::npos ? std::string_view() : s.substr(b);
}

std::string_view TrimRightBytes(std::string_view s, std::string_view cutset) {
  size_t e = s.find_last_not_of(cutset);
  return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

std::string_view TrimBytes(std::string_view s, std::string_view cutset) {
  return TrimRightBytes(TrimLeftBytes(s, cutset), cutset);
}

bool IsBlank(std::string_view s) { return core::TrimSpace(s).empty(); }

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

}  // namespace tessaron::emaildraft::internal
