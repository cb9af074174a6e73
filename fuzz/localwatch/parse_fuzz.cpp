// Arbitrary bytes as a spreadsheet file. The first byte chooses the extension (.csv, .tsv,
// .xlsx, .xlsm); the rest is the file. A parse either fails with an error or gives a snapshot
// that keeps the package's bounds and writes as JSON.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "frontend/desktop/localwatch/internal.h"

namespace localwatch = tessaron::localwatch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr const char* kPaths[] = {"/f/Data.csv", "/f/Data.tsv", "/f/Book.xlsx",
                                           "/f/Book.xlsm"};
  const char* path = kPaths[data[0] % 4];
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  localwatch::Options opts;
  opts.MaxPreviewRows = 5;
  auto first = localwatch::parseFileBytes(path, bytes, nullptr, opts);
  if (!first.ok()) return 0;
  const localwatch::DashboardSnapshot& s = *first;
  if (s.KPIs->size() > 6 || s.Series->size() > 2 || s.Table.Rows->size() > 5) std::abort();
  for (const auto& series : *s.Series) {
    if (series.Values->size() > 24 || series.Values->size() != series.Categories->size()) {
      std::abort();
    }
  }
  if (!localwatch::SnapshotJSON(s).ok()) std::abort();
  // A second parse against the first exercises the cell diffs.
  auto second = localwatch::parseFileBytes(path, bytes, &s, opts);
  if (!second.ok() || second->Version != 2 || !second->ChangedCells.empty()) std::abort();
  localwatch::DashboardSnapshot copy = localwatch::cloneSnapshot(*second);
  if (copy.Version != 2) std::abort();
  return 0;
}
