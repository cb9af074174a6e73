// Arbitrary bytes as the synthesis model's answer, read and then held to a fixed run's
// evidence. An accepted answer keeps two to four proposals, each on a file the run scanned (or
// none), at most five inbox items none aimed at a protected main branch, and every kept text is
// valid UTF-8 within its cap.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"
#include "frontend/desktop/localengine/synthesis/internal.h"

using namespace tessaron;
namespace le = tessaron::localengine;

namespace {

// These paths serve both as evidence and as the accepted primary files in the harness below, so a
// change here reaches both sides.
constexpr const char* kPipeline = "/home/u/Reports/Q3_Sales_Pipeline_FINAL.xlsx";
constexpr const char* kInvoices = "/home/u/Finance/Vendor_Invoices.xlsx";
constexpr const char* kPlan = "/home/u/Ops/Headcount Plan.csv";

// The fixed run an answer is held against. sheets points at this object's own members, so a copy
// would still point into the original; the harness keeps one static instance and passes it by
// reference.
struct Evidence {
  localfs::ScanResult scan;
  le::SheetIntel pipeline, invoices;
  std::vector<const le::SheetIntel*> sheets;
  le::BrowserSignals signals;
  std::vector<le::ExtractedSignal> behavioural;
  le::JobProfile profile;
  std::vector<le::WorkProposal> rules;
  le::CompanyHarness company;

  Evidence() {
    // The fourth path is scanned like the others but is missing from the harness's known set, so a
    // proposal that names it aborts.
    for (const char* p : {kPipeline, kInvoices, kPlan, "/home/u/.ssh/Secret Ledger.xlsx"}) {
      localfs::FileEntry f;
      f.Path = p;
      scan.Spreadsheets.push_back(f);
    }
    pipeline.FilePath = kPipeline;
    pipeline.FileName = "Q3_Sales_Pipeline_FINAL.xlsx";
    invoices.FilePath = kInvoices;
    invoices.FileName = "Vendor_Invoices.xlsx";
    // The plan file is scanned but has no sheet record, so the evidence covers a file known by
    // path alone.
    sheets = {&pipeline, &invoices};
    for (int i = 0; i < 5; ++i) {
      le::ExtractedSignal s;
      s.ID = "sig_" + std::to_string(i);
      // Even i gives toil_complaint and odd i routine_chain: sig_0, sig_2 and sig_4 against sig_1
      // and sig_3.
      s.SignalKind = i % 2 == 0 ? "toil_complaint" : "routine_chain";
      s.SourceKind = "email";
      s.VerbatimQuote = "please resend the invoice totals every Friday";
      behavioural.push_back(s);
    }
    le::WorkProposal dash;
    dash.Kind = "live_dashboard";
    dash.Title = "Pipeline board";
    dash.PrimaryFile = kPipeline;
    rules.push_back(dash);
    // Values are matched to fields by position, so they must follow the record's field order. The
    // name is the one that meeting tickets are checked against below.
    company.LocalRepos = {{"billing-api",
                           "/home/u/code/billing-api",
                           "main",
                           "master",
                           {"main", "master", "staging", "develop"},
                           {},
                           {},
                           {}}};
  }
};

// Unlike assert, this still stops the run when NDEBUG is defined.
void Check(bool ok) {
  if (!ok) std::abort();
}

// Sizes are bytes, not characters: a cap of 48 lets through 47 + 3 = 50 bytes.
void Text(const std::string& s, size_t cap) {
  Check(core::ValidUTF8(s));
  // A clipped text is at most cap - 1 bytes and a three-byte ellipsis.
  Check(s.size() <= cap + 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 17) return 0;
  auto answer = le::parseLLMSynthJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!answer.ok()) return 0;
  // Constructed on the first answer that parses, then shared by later inputs; being const, it
  // gives each the same evidence.
  static const Evidence ev;
  auto g = le::validateAndGroundLLMOutput(*answer, ev.scan, ev.sheets, ev.signals, ev.behavioural,
                                          ev.profile, ev.rules, "model", &ev.company);
  // A refusal must be complete: no proposals or inbox items may be left in the result.
  if (!g.Accepted) {
    Check(g.Proposals.empty() && g.InboxItems.empty());
    return 0;
  }
  Check(g.Proposals.size() >= 2 && g.Proposals.size() <= 4);
  Text(g.Profile.RoleLabel, 48);
  Text(g.Profile.Summary, 320);
  static const std::set<std::string> known = {"", kPipeline, kInvoices, kPlan};
  for (const auto& p : g.Proposals) {
    Check(known.count(p.PrimaryFile) == 1);
    Text(p.Title, 84);
    Text(p.Summary, 260);
    Text(p.WhySpotted, 180);
    Text(p.ActionPrompt, 180);
    Text(p.SourceLabel, 48);
    // These two fields are held to valid UTF-8 only; no length is checked.
    Check(core::ValidUTF8(p.DraftPreview) && core::ValidUTF8(p.Cadence));
    Check(p.Receipts.size() <= 3 && p.Metrics.size() <= 3);
    for (const auto& m : p.Metrics) {
      Text(m.Label, 28);
      Text(m.Value, 24);
    }
    for (const auto& r : p.Receipts) {
      Check(core::ValidUTF8(r.Title) && core::ValidUTF8(r.Location) && core::ValidUTF8(r.Detail));
    }
  }
  Check(g.InboxItems.size() <= 5);
  for (const auto& item : g.InboxItems) {
    Check(!le::isProtectedMainBranch(item.StagingBranch));
    // Reads as an implication: a meeting_ticket must target billing-api, while other kinds pass
    // with any target.
    Check(item.Kind != "meeting_ticket" || item.TargetRepo == "billing-api");
    Text(item.Title, 92);
    Text(item.MeetingOrThread, 120);
    Text(item.Recipient, 96);
    Text(item.VerbatimQuote, 220);
    Text(item.ScopeOrDraft, 1200);
    Text(item.OnApprove, 180);
    Check(item.AcceptanceCriteria.size() <= 4);
    for (const auto& c : item.AcceptanceCriteria) Text(c, 160);
  }
  return 0;
}
