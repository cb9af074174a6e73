// Session transcripts as the desktop reads them back: the listed parts, fetched in list order,
// joined into one text with a visible marker wherever parts are missing, and whether the
// transcript is complete (parts 1 to n without a gap, part n final). Pure, thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/services/terminal/api/terminal.pb.h"

namespace tessaron::terminalapi {

namespace v1 = ::tessaron::terminal::v1;

inline constexpr size_t kMaxTranscriptPartBytes = 1048576;
inline constexpr uint32_t kMaxRunningParts = 8;  // full parts while the session runs
inline constexpr uint32_t kMaxTranscriptParts = 9;

// One fetched part.
struct TranscriptPiece {
  uint32_t part = 0;
  bool final = false;
  std::string content;
};

struct Transcript {
  std::string text;
  bool complete = false;
};

// "[transcript part 3 missing]" or "[transcript parts 3-5 missing]" on a line of its own.
std::string TranscriptGapMarker(uint32_t first, uint32_t last);
// Ends a transcript whose final part has not arrived.
inline constexpr std::string_view kTranscriptUnfinishedMarker = "[transcript continues]";

// Joins the pieces in ascending part order. A number below 1, a repeated number or parts after
// the final one make the transcript incomplete (a repeated part is used once); each run of
// missing numbers before a listed part gets a gap marker; a transcript without its final part
// ends with kTranscriptUnfinishedMarker.
Transcript AssembleTranscript(std::vector<TranscriptPiece> pieces);

// Completeness from a listing alone.
bool TranscriptComplete(const v1::ListTranscriptPartsResponse& listing);

}  // namespace tessaron::terminalapi
