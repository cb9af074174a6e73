#include <cmath>
#include <map>
#include <set>

#include "core/utf8.h"
#include "frontend/desktop/localwatch/internal.h"

namespace tessaron::localwatch {

namespace {
constexpr size_t kMaxDiffs = 50;

// The cell address of a reference, without its sheet ("'Q1 Sales'!D14" gives "D14").
std::string_view cellPart(std::string_view ref) {
  size_t bang = ref.rfind('!');
  return bang == std::string_view::npos ? ref : ref.substr(bang + 1);
}
}  // namespace

std::vector<CellDiff> computeCellDiffs(const DashboardSnapshot* previous,
                                       const DashboardSnapshot& current,
                                       const std::vector<int>& previewRows,
                                       const std::vector<int>& activeCols) {
  std::vector<CellDiff> out;
  if (previous == nullptr) return out;
  static const std::vector<KPICard> kNoCards;
  const std::vector<KPICard>& prevCards = previous->KPIs ? *previous->KPIs : kNoCards;
  const std::vector<KPICard>& curCards = current.KPIs ? *current.KPIs : kNoCards;

  std::map<std::string, const KPICard*> byRef;
  std::map<std::string, const KPICard*> byID;
  for (const KPICard& c : prevCards) {
    if (!c.CellRef.empty()) byRef[c.CellRef] = &c;
    if (!c.ID.empty()) byID[c.ID] = &c;
  }
  // A card found by id that now reads another cell (a "latest value" card after a row was
  // appended) is no counterpart: its old value was another cell's, and reporting it under the
  // new cell would show a value that cell never held. The preview comparison reports that cell
  // with its real old text instead. The same cell of a renamed sheet still counts.
  auto counterpart = [&](const KPICard& c) -> const KPICard* {
    auto r = byRef.find(c.CellRef);
    if (r != byRef.end()) return r->second;
    auto i = byID.find(c.ID);
    if (i == byID.end() || cellPart(i->second->CellRef) != cellPart(c.CellRef)) return nullptr;
    return i->second;
  };
  std::set<std::string> reported;

  for (const KPICard& c : curCards) {
    if (out.size() >= kMaxDiffs) return out;
    const KPICard* p = counterpart(c);
    if (p == nullptr || p->Value == c.Value) continue;
    out.push_back(CellDiff{c.Sheet, c.CellRef, c.Label, p->Value, c.Value});
    reported.insert(c.CellRef);
  }

  const TablePreview& pt = previous->Table;
  const TablePreview& ct = current.Table;
  size_t headerCount = ct.Headers ? ct.Headers->size() : 0;
  if (pt.Sheet == ct.Sheet && headerCount == activeCols.size() && ct.Rows) {
    static const std::vector<std::vector<std::string>> kNoRows;
    const auto& prevRows = pt.Rows ? *pt.Rows : kNoRows;
    const auto& curRows = *ct.Rows;
    for (size_t j = 0; j < curRows.size() && j < previewRows.size(); ++j) {
      const std::vector<std::string>& row = curRows[j];
      for (size_t k = 0; k < row.size() && k < activeCols.size(); ++k) {
        static const std::string kEmpty;
        const std::string& old =
            j < prevRows.size() && k < prevRows[j].size() ? prevRows[j][k] : kEmpty;
        if (old == row[k]) continue;
        std::string ref = sheetCellRef(ct.Sheet, makeA1Ref(activeCols[k], previewRows[j]));
        if (reported.count(ref) != 0) continue;
        if (out.size() >= kMaxDiffs) return out;
        std::string rowLabel = row.empty() ? std::string() : std::string(trimSpace(row[0]));
        const std::string& header = (*ct.Headers)[k];
        std::string label;
        if (k > 0 && !rowLabel.empty() && !header.empty()) {
          label = rowLabel + " \u00B7 " + header;
        } else {
          label = !header.empty() ? header : rowLabel;
        }
        out.push_back(CellDiff{ct.Sheet, ref, label, old, row[k]});
        reported.insert(std::move(ref));
      }
    }
  }

  for (const KPICard& c : curCards) {
    if (out.size() >= kMaxDiffs) return out;
    if (reported.count(c.CellRef) != 0 || !c.NumericValue) continue;
    const KPICard* p = counterpart(c);
    if (p == nullptr || !p->NumericValue) continue;
    if (std::fabs(*p->NumericValue - *c.NumericValue) <= 0.000000001) continue;
    out.push_back(CellDiff{c.Sheet, c.CellRef, c.Label, formatWithCommas(2, *p->NumericValue),
                           formatWithCommas(2, *c.NumericValue)});
    reported.insert(c.CellRef);
  }
  return out;
}

}  // namespace tessaron::localwatch
