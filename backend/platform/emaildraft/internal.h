// Helpers shared by the package's own files; not part of its public surface.
#pragma once

#include <re2/re2.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"

namespace tessaron::emaildraft::internal {

// Unicode trim and lower-case, as owned text.
inline std::string Trim(std::string_view s) { return std::string(core::TrimSpace(s)); }
inline std::string TrimLower(std::string_view s) { return core::ToLower(core::TrimSpace(s)); }

// A pattern compiled once; a pattern that does not compile is a programming error.
inline RE2::Options PatternOptions() {
  RE2::Options o;
  o.set_log_errors(false);
  return o;
}

// Whether re matches anywhere in text.
inline bool Contains(const RE2& re, std::string_view text) {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

// The number of non-overlapping matches, leftmost first, with word boundaries seen in context.
int CountMatches(const RE2& re, std::string_view text);

// Deletes every match of re.
std::string DeleteMatches(const RE2& re, std::string_view text);

bool IsBlank(std::string_view s);

}  // namespace tessaron::emaildraft::internal

namespace tessaron::emaildraft::internal {

// A stable merge sort that stays well-defined with a comparator that is not a strict weak order
// (the thread-order sort treats an undated sample as equal to every other).
template <typename T, typename Less>
void StableMergeSort(std::vector<T>& v, Less less) {
  if (v.size() < 2) return;
  std::vector<T> buf(v.size());
  for (size_t width = 1; width < v.size(); width *= 2) {
    for (size_t lo = 0; lo < v.size(); lo += 2 * width) {
      size_t mid = std::min(lo + width, v.size());
      size_t hi = std::min(lo + 2 * width, v.size());
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) buf[k++] = less(v[j], v[i]) ? v[j++] : v[i++];
      while (i < mid) buf[k++] = v[i++];
      while (j < hi) buf[k++] = v[j++];
    }
    v.swap(buf);
  }
}

}  // namespace tessaron::emaildraft::internal
