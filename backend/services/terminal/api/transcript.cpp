#include "backend/services/terminal/api/transcript.h"

#include <algorithm>

#include "core/format.h"

namespace tessaron::terminalapi {

std::string TranscriptGapMarker(uint32_t first, uint32_t last) {
  if (first == last) return core::Format("\n[transcript part %d missing]\n", first);
  return core::Format("\n[transcript parts %d-%d missing]\n", first, last);
}

namespace {

struct Shape {
  bool complete = true;
  bool has_final = false;
};

// Walks the part numbers in ascending order; `gap` sees each run of missing numbers and `use`
// each part that is taken.
template <typename Gap, typename Use>
Shape Walk(const std::vector<std::pair<uint32_t, bool>>& parts, Gap gap, Use use) {
  Shape s;
  uint32_t next = 1;
  for (size_t i = 0; i < parts.size(); ++i) {
    auto [part, final] = parts[i];
    if (part == 0 || part < next) {  // not a part number, or a repeat
      s.complete = false;
      continue;
    }
    if (s.has_final) s.complete = false;  // nothing may follow the final part
    if (part > next) {
      s.complete = false;
      gap(next, part - 1);
    }
    use(i);
    next = part + 1;
    if (final) s.has_final = true;
  }
  if (!s.has_final) s.complete = false;
  return s;
}

}  // namespace

Transcript AssembleTranscript(std::vector<TranscriptPiece> pieces) {
  std::stable_sort(
      pieces.begin(), pieces.end(),
      [](const TranscriptPiece& a, const TranscriptPiece& b) { return a.part < b.part; });
  std::vector<std::pair<uint32_t, bool>> parts;
  parts.reserve(pieces.size());
  for (const auto& p : pieces) parts.emplace_back(p.part, p.final);
  Transcript t;
  Shape s = Walk(
      parts, [&](uint32_t first, uint32_t last) { t.text += TranscriptGapMarker(first, last); },
      [&](size_t i) { t.text += pieces[i].content; });
  if (!s.has_final) {
    t.text += '\n';
    t.text += kTranscriptUnfinishedMarker;
    t.text += '\n';
  }
  t.complete = s.complete;
  return t;
}

bool TranscriptComplete(const v1::ListTranscriptPartsResponse& listing) {
  std::vector<std::pair<uint32_t, bool>> parts;
  for (const auto& p : listing.parts()) parts.emplace_back(p.part(), p.final());
  std::stable_sort(parts.begin(), parts.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return Walk(
             parts, [](uint32_t, uint32_t) {}, [](size_t) {})
      .complete;
}

}  // namespace tessaron::terminalapi
