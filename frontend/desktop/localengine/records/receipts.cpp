// The evidence lines a rule-based proposal carries (where it was spotted: a file, a flagged
// row, a message) and the reply draft a thread-driven proposal shows, grounded in the matched
// row or the workbook's latest figure. Pure text assembly.
#include <string>
#include <string_view>

#include "core/format.h"
#include "core/utf8.h"
#include "frontend/desktop/localengine/records/internal.h"

namespace tessaron::localengine {

namespace {

constexpr std::string_view kDraftOnly =
    "[Draft only \u2014 Tessaron never sends without your approval]";

const localwatch::KPICard* FirstKPI(const SheetIntel* sheet,
                                    std::vector<localwatch::KPICard>* keep) {
  if (sheet == nullptr) return nullptr;
  *keep = SelectMeaningfulKPIs(sheet->Snapshot);
  return keep->empty() ? nullptr : &keep->front();
}

}  // namespace

std::string pathBaseName(std::string_view path) {
  size_t sep = path.find_last_of("/\\");
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

std::string pathFolderName(std::string_view path) {
  size_t sep = path.find_last_of("/\\");
  if (sep == std::string_view::npos) return "";
  return pathBaseName(path.substr(0, sep));
}

Receipt buildFileReceipt(const SheetIntel* sheet, const localfs::DashboardCandidate& candidate) {
  Receipt r;
  r.Kind = "file";
  r.Title = HumanizeWorkbookTitle(pathBaseName(candidate.PrimaryFile));
  r.Location = candidate.PrimaryFile;
  if (sheet != nullptr) {
    r.Detail =
        core::Format("%d rows · %d cols", sheet->Snapshot.RowCount, sheet->Snapshot.ColCount);
    std::vector<localwatch::KPICard> kpis;
    if (const auto* kpi = FirstKPI(sheet, &kpis)) {
      r.Detail += " · " + core::Format("%s: %s", kpi->Label, kpi->Value);
    }
  } else {
    r.Detail = core::Format("%s cadence", nonEmpty(candidate.Cadence, "active"));
  }
  return r;
}

Receipt buildSheetExceptionReceipt(const SheetIntel& sheet, const ExceptionRow* row) {
  Receipt r;
  r.Kind = "file";
  r.Title = sheet.FileName;
  r.Location = sheet.FilePath;
  if (row != nullptr) {
    r.Detail = core::Format("Row %d (%s): %s", row->RowIndex,
                            nonEmpty(row->Sheet, sheet.Snapshot.SheetName), row->Summary);
  } else {
    r.Detail = core::Format("%d rows in %s", sheet.Snapshot.RowCount, sheet.Snapshot.SheetName);
  }
  return r;
}

Receipt buildThreadReceipt(const ThreadMatch& match) {
  return {match.Kind, match.DisplayTitle, match.DisplayLoc, match.DisplaySnippet};
}

std::string buildGroundedDraftPreview(const SheetIntel* sheet, const ThreadMatch& match) {
  std::string greet = "team";
  if (match.Email != nullptr && !match.Email->Sender.empty()) {
    greet = firstName(match.Email->Sender);
  } else if (match.Chat != nullptr && !match.Chat->Sender.empty()) {
    greet = firstName(match.Chat->Sender);
  }

  std::string out;
  if (match.Kind == "email" && match.Email != nullptr) {
    out = core::Format("Draft reply to %s (Re: %s):\n", nonEmpty(match.Email->Sender, "sender"),
                       match.Email->Subject);
  } else if (match.Kind == "chat" && match.Chat != nullptr) {
    out = core::Format("Draft reply in %s (%s):\n",
                       nonEmpty(match.Chat->Channel, match.ProviderLabel), match.ProviderLabel);
  } else {
    out = "Draft follow-up:\n";
  }

  std::vector<localwatch::KPICard> kpis;
  const localwatch::KPICard* kpi = match.MatchedRow == nullptr ? FirstKPI(sheet, &kpis) : nullptr;
  if (match.MatchedRow != nullptr && sheet != nullptr) {
    const ExceptionRow& row = *match.MatchedRow;
    out += core::Format("Hi %s — checked %s (row %d): %s is currently listed as %s", greet,
                        sheet->FileName, row.RowIndex,
                        firstNonEmpty({row.ID, row.Entity, "this item"}), row.Status);
    if (!row.Entity.empty() && !row.ID.empty()) out += core::Format(" for %s", row.Entity);
    if (!row.Amount.empty()) out += core::Format(" (%s)", row.Amount);
    out +=
        ". Flagging this now — please confirm the updated delivery date so I can update the "
        "tracker.\n";
  } else if (kpi != nullptr) {
    out += core::Format(
        "Hi %s — sharing the latest figure from %s: %s is at %s. Let me know if you want the "
        "full breakdown.\n",
        greet, HumanizeWorkbookTitle(sheet->FileName), kpi->Label, kpi->Value);
  } else if (!match.MatchedIDs.empty()) {
    out += core::Format(
        "Hi %s — following up on %s from your note. Pulling the latest status now and will "
        "confirm shortly.\n",
        greet, match.MatchedIDs.front());
  } else {
    out += core::Format(
        "Hi %s — received your note on %s. Putting together the current numbers for you now.\n",
        greet, nonEmpty(match.DisplayTitle, "this request"));
  }
  out += kDraftOnly;
  return out;
}

std::string buildCleanSourceLabel(std::string_view name, const SheetIntel* sheet) {
  if (sheet == nullptr || sheet->Snapshot.RowCount < 2) return clipText(name, 48);
  return clipText(core::Format("%s · %d rows", name, sheet->Snapshot.RowCount), 48);
}

}  // namespace tessaron::localengine
