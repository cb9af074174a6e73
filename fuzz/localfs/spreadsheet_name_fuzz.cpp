// Arbitrary bytes as a spreadsheet's file name and folder cluster (split at the first newline),
// through the name parser and the ranking. Neither may crash; parsing is deterministic; ranks are
// never negative; every matched keyword is one of the pattern key's tokens; and three editions
// of the name rank into at most one series and at most three candidates.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/desktop/localfs/rank.h"
#include "frontend/desktop/localfs/walk.h"

using namespace tessaron;
using namespace tessaron::localfs;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t nl = text.find('\n');
  std::string_view name = text.substr(0, nl);
  std::string_view dir = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);

  ParsedFilename p = parseSpreadsheetName(name, dir);
  ParsedFilename again = parseSpreadsheetName(name, dir);
  if (p.patternKey != again.patternKey || p.periodRank != again.periodRank ||
      p.displayName != again.displayName || p.cadenceHint != again.cadenceHint) {
    std::abort();
  }
  if (p.periodRank < 0) std::abort();
  if (!p.displayName.empty() && p.patternKey.empty()) std::abort();
  for (const auto& k : p.matchedKeywords) {
    std::string key = "_" + p.patternKey + "_";
    if (key.find("_" + k + "_") == std::string::npos) std::abort();
  }

  const core::Time now = core::Time(std::chrono::seconds(1'767'225'600));
  std::vector<FileEntry> files;
  for (int i = 0; i < 3; ++i) {
    FileEntry f;
    f.Name = std::string(name);
    f.Path = "/r/" + std::to_string(i) + "/" + f.Name;
    f.DirCluster = std::string(dir);
    f.Ext = ".xlsx";
    f.IsSpreadsheet = true;
    f.Size = 100 + i;
    f.ModTime = now - std::chrono::hours(24 * 7 * i);
    f.RecencyScore = computeRecencyScore(now, f.ModTime);
    files.push_back(std::move(f));
  }
  RankResult r = rankSpreadsheets(files, now);
  if (r.clusters.size() > 1 || r.suggestions.size() > 3) std::abort();
  for (const auto& c : r.clusters) {
    if (c.FileCount != static_cast<int64_t>(c.Files.size()) || c.FileCount < 2) std::abort();
  }
  for (const auto& s : r.suggestions) {
    if (s.Confidence < 0.35 || s.Confidence > 0.99 || s.Score < 1) std::abort();
  }
  return 0;
}
