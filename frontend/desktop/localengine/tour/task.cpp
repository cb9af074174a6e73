// The tour's task sample: one piece of the user's real work shown as a one-off request and then
// as a recurring task. The strongest workflow proposal is preferred; without one, a spreadsheet
// with flagged rows or key figures, and in a workspace without spreadsheets the latest meeting.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/format.h"
#include "core/utf8.h"
#include "frontend/desktop/localengine/tour/internal.h"

namespace tessaron::localengine {

namespace {

std::string pathKey(std::string_view path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  return core::ToLower(p);
}

int proposalRank(std::string_view kind) {
  if (kind == "recurring_task") return 30;
  if (kind == "live_dashboard") return 20;
  if (kind == "reply_watch") return 10;
  return -1;
}

bool usableProposal(const WorkProposal& p) {
  if (p.Kind == "scheduled_brief" || isUnsolicitedBriefProposal(p.Kind, p.Title, p.Summary)) {
    return false;
  }
  if (IsNonWorkPersonalOrAutomated(p.Title, p.Summary, p.WhySpotted) ||
      hasTourSecretToken(p.Title + " " + p.Summary + " " + p.ActionPrompt)) {
    return false;
  }
  return proposalRank(p.Kind) >= 0;
}

// "Spotted ID (status)" from the sheet's first flagged row, else "Read label at value".
std::string sheetFinding(const SheetIntel& sheet) {
  if (!sheet.Exceptions.empty()) {
    const ExceptionRow& r = sheet.Exceptions.front();
    return core::Format("Spotted %s (%s)", firstNonEmpty({r.ID, r.Entity, "flagged item"}),
                        core::ToLower(r.Status));
  }
  auto kpis = SelectMeaningfulKPIs(sheet.Snapshot);
  if (!kpis.empty()) return core::Format("Read %s at %s", kpis.front().Label, kpis.front().Value);
  return "";
}

std::optional<TourTaskSample> fromProposal(
    const WorkProposal& p, const std::unordered_map<std::string, const SheetIntel*>& byPath,
    const std::vector<InboxApprovalItem>& inbox) {
  const bool withFile = !core::TrimSpace(p.PrimaryFile).empty();
  const SheetIntel* sheet = nullptr;
  if (withFile) {
    if (auto it = byPath.find(pathKey(p.PrimaryFile)); it != byPath.end()) sheet = it->second;
  }
  const std::string base = withFile ? cleanBaseFileName(p.PrimaryFile) : "";
  const std::string sourceName = cleanTourText(withFile ? base : p.SourceLabel, 48);

  TourTaskSample t;
  t.RecurringTitle = cleanTourText(p.Title, 56);
  if (t.RecurringTitle.empty()) t.RecurringTitle = "Track workspace updates";
  t.OneOffPrompt = cleanTourText(p.ActionPrompt, 76);
  if (t.OneOffPrompt.empty()) {
    t.OneOffPrompt =
        withFile
            ? cleanTourText(core::Format("Check %s in %s", HumanizeWorkbookTitle(base), base), 76)
            : t.RecurringTitle;
  }
  t.CadenceLabel = humanizeTourCadence(p.Cadence, p.Kind, withFile);
  t.SourceLabel = sourceName.empty() ? "Workspace signals" : sourceName;

  std::string checked;
  if (withFile) {
    checked = base;
  } else if (!p.Receipts.empty() && !core::TrimSpace(p.Receipts.front().Title).empty()) {
    checked = cleanTourText(p.Receipts.front().Title, 44);
  }
  if (checked.empty()) checked = t.SourceLabel;
  std::string first = core::Format("Checked %s", checked);

  std::string second;
  if (sheet != nullptr && !sheet->Exceptions.empty()) {
    second = sheetFinding(*sheet);
  } else if (auto kpis = sheet != nullptr ? SelectMeaningfulKPIs(sheet->Snapshot)
                                          : std::vector<localwatch::KPICard>{};
             !kpis.empty()) {
    second = core::Format("Read %s at %s", kpis.front().Label, kpis.front().Value);
  } else if (!p.Metrics.empty()) {
    second = core::Format("Read %s: %s", p.Metrics.front().Label, p.Metrics.front().Value);
  } else if (!p.Receipts.empty() && !core::TrimSpace(p.Receipts.front().Detail).empty()) {
    second = core::Format("Spotted %s", cleanTourText(p.Receipts.front().Detail, 56));
  } else {
    second = cleanTourText(firstNonEmpty({p.WhySpotted, p.Summary}), 64);
  }

  std::string third;
  if (p.Spec && p.Spec->Known.OutputArtifact == "codebase_ticket_pr_to_staging") {
    third = "Queued scoped ticket in Inbox — held for your OK";
  } else if (p.Kind == "live_dashboard") {
    third = "Updated live summary — raw file stays private";
  } else {
    for (const auto& item : inbox) {
      if (item.Kind != "inbound_reply" || core::TrimSpace(item.Recipient).empty()) continue;
      std::string display = cleanRecipientDisplay(item.Recipient);
      if (display.empty()) continue;
      third = core::Format("Drafted note to %s — held in Inbox for your OK", firstName(display));
      break;
    }
    if (third.empty()) third = "Drafted follow-up — held in Inbox for your OK";
  }

  t.OutcomeLine = cleanTourText(p.Summary, 110);
  if (t.OutcomeLine.empty()) t.OutcomeLine = cleanTourText(second, 110);
  t.Steps = {cleanTourText(first, 78), cleanTourText(second, 78), cleanTourText(third, 78)};
  return t;
}

}  // namespace

std::string humanizeTourCadence(std::string_view cadence, std::string_view kind, bool withFile) {
  const std::string c = core::ToLower(core::TrimSpace(cadence));
  if (c == "live" || c == "on_change") return "Check on file save";
  if (c == "daily") return "Run every morning";
  if (c == "weekly") return "Run every Monday";
  if (c == "monthly") return "Run every month";
  if (c == "on_meeting_end") return "Run after meetings";
  if (c == "event" || c == "continuous") {
    return withFile ? "Check on file save" : "Check when messages arrive";
  }
  if (withFile || kind == "live_dashboard") return "Check on file save";
  if (kind == "reply_watch") return "Check when messages arrive";
  return "Run every Monday";
}

std::optional<TourTaskSample> buildTourTaskSample(const std::vector<const SheetIntel*>& sheets,
                                                  const std::vector<WorkProposal>& proposals,
                                                  const localfs::ScanResult& scan,
                                                  const BrowserSignals& signals,
                                                  const std::vector<InboxApprovalItem>& inbox) {
  std::unordered_map<std::string, const SheetIntel*> byPath;
  for (const SheetIntel* s : sheets) {
    if (s != nullptr) byPath.emplace(pathKey(s->FilePath), s);
  }

  const WorkProposal* chosen = nullptr;
  int best = -1;
  for (const WorkProposal& p : proposals) {
    if (!usableProposal(p)) continue;
    int value = proposalRank(p.Kind) + (core::TrimSpace(p.PrimaryFile).empty() ? 0 : 8) +
                (p.Metrics.empty() ? 0 : 4);
    if (value > best) {
      best = value;
      chosen = &p;
    }
  }
  if (chosen != nullptr) return fromProposal(*chosen, byPath, inbox);

  for (const SheetIntel* s : sheets) {
    if (s == nullptr || IsNonWorkPersonalOrAutomated(s->FileName, s->Snapshot.SheetName, "")) {
      continue;
    }
    std::string finding = sheetFinding(*s);
    if (finding.empty()) continue;
    const std::string base = cleanBaseFileName(firstNonEmpty({s->FileName, s->FilePath}));
    const std::string title = HumanizeWorkbookTitle(base);
    TourTaskSample t;
    t.OneOffPrompt = cleanTourText(core::Format("Check %s in %s", title, base), 76);
    t.RecurringTitle = cleanTourText(core::Format("Watch %s updates", title), 56);
    t.SourceLabel = cleanTourText(base, 48);
    t.CadenceLabel = "Check on file save";
    t.Steps = {cleanTourText(core::Format("Checked %s", base), 78), cleanTourText(finding, 78),
               "Drafted summary — held in Inbox for your OK"};
    t.OutcomeLine = cleanTourText(core::Format("%s checked — %s", base, finding), 110);
    return t;
  }

  if (signals.Meetings.empty() || (signals.Emails.empty() && signals.Chats.empty()) ||
      !scan.Spreadsheets.empty()) {
    return std::nullopt;
  }
  const MeetingSignal& m = signals.Meetings.front();
  const std::string name =
      cleanTourText(core::TrimSpace(m.Title).empty() ? "Recent call" : m.Title, 48);
  std::string finding;
  for (const auto& a : m.ActionItems) {
    finding = cleanTourText(a, 58);
    break;
  }
  if (m.ActionItems.empty()) finding = name;
  TourTaskSample t;
  t.OneOffPrompt = cleanTourText(core::Format("Summarize follow-ups from %s", name), 76);
  t.RecurringTitle = cleanTourText(core::Format("Track follow-ups from %s", name), 56);
  t.SourceLabel = cleanTourText(formatProviderName(m.Provider, "meeting"), 48);
  t.CadenceLabel = "Run after meetings";
  t.Steps = {cleanTourText(core::Format("Reviewed %s", name), 78),
             cleanTourText(core::Format("Spotted %s", finding), 78),
             "Drafted follow-up — held in Inbox for your OK"};
  t.OutcomeLine = cleanTourText(core::Format("Follow-up from %s ready for your OK", name), 110);
  return t;
}

}  // namespace tessaron::localengine
