// Arbitrary bytes as the harvested signals of a run, against one flagged workbook and a builder
// with a repository: the proposals are at most six, each carries a specification of version 1,
// every draft ends on its bracketed approval line, and each proposal's JSON reads back to the
// same JSON.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "frontend/desktop/localengine/analysis/internal.h"

using namespace tessaron;
namespace le = tessaron::localengine;

namespace {

// Builds the fixed workbook each input is tested against, so only the harvested signals vary. The
// ID PO-1001 and the entity Acme stand both in the sheet's lists and in its one exception row;
// keep the two in step when changing either.
le::SheetIntel FlaggedSheet() {
  le::SheetIntel s;
  s.FilePath = "/work/Ops/PO_Tracker.xlsx";
  s.FileName = "PO_Tracker.xlsx";
  s.Snapshot.RowCount = 12;
  s.Snapshot.ColCount = 4;
  s.Snapshot.SheetName = "Orders";
  localwatch::KPICard card;
  card.Label = "Open orders";
  card.Value = "14";
  s.Snapshot.KPIs = std::vector<localwatch::KPICard>{card};
  s.IDs = {"PO-1001"};
  s.Entities = {"Acme"};
  s.Topics = {"freight", "vendor"};
  le::ExceptionRow row;
  row.RowIndex = 2;
  row.ID = "PO-1001";
  row.Entity = "Acme";
  row.Status = "Late";
  row.Summary = "PO-1001 · Acme · Late";
  s.Exceptions = {row};
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs over 65,536 bytes are skipped, not treated as failures.
  if (size > 1 << 16) return 0;
  auto read = le::ReadBrowserSignals(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!read.ok()) return 0;
  le::BrowserSignals signals = le::sanitizeSignals(*read);

  // Built once, on the first input that reads. The vector below holds its address, so it has to
  // outlive every use of that vector.
  static const le::SheetIntel sheet = FlaggedSheet();
  std::vector<const le::SheetIntel*> sheets = {&sheet};
  localfs::ScanResult scan;
  localfs::DashboardCandidate suggestion;
  suggestion.Title = "PO Tracker";
  suggestion.PrimaryFile = sheet.FilePath;
  suggestion.Confidence = 0.7;
  scan.Suggestions = {suggestion};
  le::CompanyHarness company;
  le::LocalRepoInfo repo;
  repo.Name = "api";
  repo.Path = "/src/api";
  company.LocalRepos = {repo};
  le::UserHarness user;
  user.RoleArchetype = "engineering_builder";

  // Both results feed the synthesis call, so they come first, and all three calls take the same
  // sanitised signals.
  auto behavioural = le::ExtractBehavioralSignals(sheets, company.LocalRepos, signals);
  auto matches = le::correlateThreads(sheets, signals);
  auto proposals =
      le::synthesizeProposals(sheets, matches, &company, &user, scan, signals, behavioural);
  if (proposals.size() > 6) std::abort();
  for (const auto& p : proposals) {
    if (!p.Spec || p.Spec->SchemaVersion != 1 || p.Spec->PrimarySignals.empty()) std::abort();
    if (!p.DraftPreview.empty()) {
      // For "Hi\n[Approve]" nl is 2 and last is "[Approve]". Without a newline nl + 1 wraps to 0,
      // so substr stays in range and the npos test aborts. A trailing newline leaves last empty,
      // which aborts too.
      size_t nl = p.DraftPreview.rfind('\n');
      std::string_view last = std::string_view(p.DraftPreview).substr(nl + 1);
      if (nl == std::string::npos || !last.starts_with("[") || !last.ends_with("]")) std::abort();
    }
    std::string text = core::WriteJsonOrNull(le::ToJson(p));
    auto json = core::ParseJson(text);
    le::WorkProposal back;
    // FromJson gives a true value on failure, hence no negation here.
    if (!json.ok() || le::FromJson(*json, &back, {.strict = true})) std::abort();
    if (core::WriteJsonOrNull(le::ToJson(back)) != text) std::abort();
  }
  return 0;
}
