// The model's answer held to the run's evidence. Taken whole or not at all: a work profile and
// two to four proposals, each text display-scrubbed, clipped and passed through the non-work
// filter, each file one this run scanned, each cited signal one this run extracted, and every
// kind forced onto the fixed vocabularies.
#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/format.h"
#include "core/utf8.h"
#include "frontend/desktop/localengine/synthesis/internal.h"

namespace tessaron::localengine {

namespace {

constexpr size_t kMaxProposals = 4;
constexpr size_t kMinProposals = 2;
constexpr size_t kMaxReceipts = 3;
constexpr size_t kMaxOpenSlots = 3;
constexpr size_t kMaxSlotOptions = 4;

std::string Lower(std::string_view s) { return core::ToLower(core::TrimSpace(s)); }

std::string PathKey(std::string_view path) {
  std::string s(path);
  std::replace(s.begin(), s.end(), '\\', '/');
  return core::ToLower(s);
}

bool OneOf(std::string_view v, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), v) != words.end();
}

// The files of this run a proposal may name, under three spellings of their name.
class KnownFiles {
 public:
  void Add(std::string_view raw) {
    std::string path(core::TrimSpace(raw));
    if (path.empty() || localfs::IsDeniedPath(path) || isCloudStubName(path)) return;
    byPath_[PathKey(path)] = path;
    std::string base = pathBaseName(path);
    byBase_.emplace(core::ToLower(base), path);
    std::string title = core::ToLower(HumanizeWorkbookTitle(base));
    if (!title.empty() && titleSeen_.insert(title).second) byTitle_.emplace_back(title, path);
  }

  // By full path, then base name; else the first workbook whose readable title (six bytes at
  // least) the proposal's own text mentions, earlier sources first so the choice is stable.
  std::string Ground(std::string_view primary, std::string_view text) const {
    std::string p(core::TrimSpace(primary));
    if (!p.empty()) {
      if (auto it = byPath_.find(PathKey(p)); it != byPath_.end()) return it->second;
      if (auto it = byBase_.find(core::ToLower(pathBaseName(p))); it != byBase_.end()) {
        return it->second;
      }
    }
    std::string hay = core::ToLower(text);
    for (const auto& [title, path] : byTitle_) {
      if (title.size() >= 6 && hay.find(title) != std::string::npos) return path;
    }
    return "";
  }

 private:
  std::unordered_map<std::string, std::string> byPath_;
  std::unordered_map<std::string, std::string> byBase_;
  std::set<std::string> titleSeen_;
  std::vector<std::pair<std::string, std::string>> byTitle_;
};

std::string CutSuffix(std::string s, std::string_view suffix) {
  if (s.size() >= suffix.size() && std::string_view(s).substr(s.size() - suffix.size()) == suffix) {
    s.erase(s.size() - suffix.size());
  }
  return s;
}

std::vector<Receipt> GroundReceipts(const std::vector<Receipt>& model, const std::string& file,
                                    const std::string& sourceLabel, const std::string& why,
                                    const std::string& summary) {
  std::vector<Receipt> out;
  for (const auto& r : model) {
    if (out.size() >= kMaxReceipts) break;
    Receipt g;
    g.Title = scrubLLMDisplayCopy(r.Title);
    std::string location = scrubLLMDisplayCopy(r.Location);
    g.Detail = scrubLLMDisplayCopy(r.Detail);
    if (g.Title.empty() && g.Detail.empty()) continue;
    if (IsNonWorkPersonalOrAutomated(g.Title, location, g.Detail)) continue;
    std::string kind = Lower(r.Kind);
    g.Kind = OneOf(kind, {"file", "meeting", "email", "chat"}) ? kind
             : file.empty()                                    ? "email"
                                                               : "file";
    g.Location = g.Kind == "file" && !file.empty() ? file : location;
    if (g.Title.empty()) g.Title = sourceLabel;
    if (g.Location.empty()) g.Location = sourceLabel;
    out.push_back(std::move(g));
  }
  if (!out.empty()) return out;
  if (!file.empty()) {
    out.push_back({"file", HumanizeWorkbookTitle(pathBaseName(file)), file, sourceLabel});
  } else {
    out.push_back({"email", sourceLabel, sourceLabel, nonEmpty(why, summary)});
  }
  return out;
}

std::string DefaultCadence(const std::string& kind) {
  if (kind == "reply_watch") return "continuous";
  if (kind == "live_dashboard") return "live";
  return "weekly";
}

}  // namespace

std::string normalizeProposalKind(std::string_view kind) {
  std::string k = Lower(kind);
  if (OneOf(k, {"brief", "digest", "scheduled_brief"})) return "scheduled_brief";
  if (OneOf(k, {"reply", "inbox_watch", "reply_watch"})) return "reply_watch";
  if (OneOf(k, {"dashboard", "live_dashboard"})) return "live_dashboard";
  return "recurring_task";
}

std::string normalizeOutputArtifact(std::string_view artifact, std::string_view kind) {
  std::string a = Lower(artifact);
  if (OneOf(a, {"reply_draft", "live_dashboard", "action_item_draft",
                "codebase_ticket_pr_to_staging"})) {
    return a;
  }
  std::string k = normalizeProposalKind(kind);
  if (k == "reply_watch") return "reply_draft";
  if (k == "live_dashboard") return "live_dashboard";
  return "action_item_draft";
}

std::vector<ProposalMetric> filterCleanProposalMetrics(const std::vector<ProposalMetric>& metrics,
                                                       int limit) {
  std::vector<ProposalMetric> out;
  if (limit < 1) return out;
  for (const auto& m : metrics) {
    if (out.size() >= static_cast<size_t>(limit)) break;
    std::string label = clipText(scrubLLMDisplayCopy(m.Label), 28);
    std::string value = clipText(scrubLLMDisplayCopy(m.Value), 24);
    if (label.size() < 2 || value.empty()) continue;
    bool unit = value.find_first_of("%$") != std::string::npos ||
                value.find("€") != std::string::npos || value.find("£") != std::string::npos;
    // A bare 0 or 1 is a flag column or an empty total, not a figure worth showing.
    if (!unit && OneOf(value, {"0", "1", "0.0", "1.0"})) continue;
    out.push_back({std::move(label), std::move(value)});
  }
  return out;
}

std::vector<OpenSlot> sanitizeLLMOpenSlots(const std::vector<OpenSlot>& slots,
                                           const std::vector<SignalReceipt>& receipts) {
  std::vector<OpenSlot> out;
  if (slots.empty()) return out;
  std::vector<std::string> evidence;
  for (const auto& r : receipts) evidence.push_back(r.ID);
  std::set<std::string> ids;
  for (size_t i = 0; i < slots.size() && out.size() < kMaxOpenSlots; ++i) {
    const OpenSlot& in = slots[i];
    OpenSlot s;
    s.Question = clipText(scrubLLMDisplayCopy(in.Question), 160);
    if (s.Question.size() < 8 || IsNonWorkPersonalOrAutomated(s.Question, in.DefaultValue, "")) {
      continue;
    }
    s.ID = std::string(core::TrimSpace(in.ID));
    if (s.ID.empty()) s.ID = core::Format("slot-%d", static_cast<int>(i + 1));
    if (ids.count(s.ID) != 0) continue;
    std::string kind = Lower(in.Kind);
    s.Kind = OneOf(kind, {"cadence", "recipient", "source_binding", "approval_boundary",
                          "rule_threshold", "edge_case", "repo_target"})
                 ? kind
                 : "rule_threshold";
    std::string status = Lower(in.Status);
    s.Status = OneOf(status, {"open", "assumed", "resolved"}) ? status
               : in.Blocking                                  ? "open"
                                                              : "assumed";
    std::set<std::string> seenOptions;
    for (const auto& o : in.Options) {
      if (s.Options.size() >= kMaxSlotOptions) break;
      std::string opt = clipText(scrubLLMDisplayCopy(o), 96);
      if (opt.empty() || !seenOptions.insert(core::ToLower(opt)).second) continue;
      s.Options.push_back(std::move(opt));
    }
    s.DefaultValue = clipText(scrubLLMDisplayCopy(in.DefaultValue), 96);
    if (s.DefaultValue.empty() && !s.Options.empty()) s.DefaultValue = s.Options.front();
    if (s.Options.size() < 2 && !s.DefaultValue.empty()) {
      s.Options = {s.DefaultValue, "Ask me in Work Chat"};
    }
    s.Blocking = in.Blocking;
    s.EvidenceIDs = evidence;
    ids.insert(s.ID);
    out.push_back(std::move(s));
  }
  return out;
}

GroundedSynthesis validateAndGroundLLMOutput(
    const LLMSynthResponse& answer, const localfs::ScanResult& scan,
    const std::vector<const SheetIntel*>& sheets, const BrowserSignals& signals,
    const std::vector<ExtractedSignal>& behavioural, const JobProfile& ruleProfile,
    const std::vector<WorkProposal>& ruleProposals, std::string_view modelLabel,
    const CompanyHarness* company) {
  GroundedSynthesis rejected;
  KnownFiles files;
  for (const SheetIntel* s : sheets) {
    if (s != nullptr) files.Add(s->FilePath);
  }
  for (const auto& c : scan.Suggestions) files.Add(c.PrimaryFile);
  for (const auto& f : scan.Spreadsheets) {
    if (!f.CloudOnly) files.Add(f.Path);
  }
  std::unordered_map<std::string, const ExtractedSignal*> signalByID;
  for (const auto& s : behavioural) {
    if (!s.ID.empty()) signalByID[s.ID] = &s;
  }

  std::string role = scrubLLMDisplayCopy(answer.Profile.RoleLabel);
  std::string summary = scrubLLMDisplayCopy(answer.Profile.Summary);
  if (role.empty() || summary.empty() || IsNonWorkPersonalOrAutomated(role, summary, "")) {
    return rejected;
  }
  GroundedSynthesis out;
  out.Profile = ruleProfile;
  out.Profile.RoleLabel = clipText(role, 48);
  out.Profile.Summary = clipText(summary, 320);
  out.Profile.GeneratedByLLM = true;
  out.Profile.Model = std::string(modelLabel);

  static const std::vector<LocalRepoInfo> kNoRepos;
  const auto& repos = company != nullptr ? company->LocalRepos : kNoRepos;
  std::set<std::string> titles;
  bool haveDashboard = false;
  for (size_t k = 0; k < answer.Proposals.size() && out.Proposals.size() < kMaxProposals; ++k) {
    const LLMSynthProposal& p = answer.Proposals[k];
    std::string title = scrubLLMDisplayCopy(p.Title);
    title = CutSuffix(CutSuffix(std::move(title), " — Live Dashboard"), " - Live Dashboard");
    std::string sum = scrubLLMDisplayCopy(p.Summary);
    std::string why = scrubLLMDisplayCopy(p.WhySpotted);
    std::string draft(core::TrimSpace(p.DraftPreview));
    std::string kind = normalizeProposalKind(p.Kind);
    if (title.empty() || sum.empty() ||
        IsNonWorkPersonalOrAutomated(title, sum, why + " " + draft) ||
        isUnsolicitedBriefProposal(p.Kind, title, sum) || titles.count(core::ToLower(title)) != 0 ||
        kind == "scheduled_brief") {
      continue;
    }
    std::string file = files.Ground(p.PrimaryFile, title + " " + sum);
    if (kind == "live_dashboard" && file.empty()) {
      if (sheets.empty() || sheets.front() == nullptr || haveDashboard) {
        kind = "recurring_task";
      } else {
        file = sheets.front()->FilePath;
      }
    }
    std::string label = clipText(scrubLLMDisplayCopy(p.SourceLabel), 48);
    if (label.empty()) {
      label = file.empty() ? clipText(out.Profile.RoleLabel, 48)
                           : clipText(HumanizeWorkbookTitle(pathBaseName(file)), 48);
    }

    WorkProposal w;
    w.ID = stableProposalID(kind, core::Format("llm|%d|%s|%s", static_cast<int>(k), file, title));
    w.Kind = kind;
    w.Title = clipText(title, 84);
    w.Summary = clipText(sum, 260);
    w.WhySpotted = clipText(nonEmpty(why, label), 180);
    w.Cadence = Lower(p.Cadence);
    if (w.Cadence.empty()) w.Cadence = DefaultCadence(kind);
    w.ActionPrompt = clipText(nonEmpty(scrubLLMDisplayCopy(p.ActionPrompt), title), 180);
    w.DraftPreview = draft;
    w.PrimaryFile = file;
    w.SourceLabel = label;
    w.Metrics = filterCleanProposalMetrics(p.Metrics, 3);
    w.Receipts = GroundReceipts(p.Receipts, file, label, why, sum);
    w.Score = 98 - 2 * static_cast<double>(k);
    w.Confidence = 0.94;

    std::vector<ExtractedSignal> cited;
    for (const auto& id : p.CitedSignalIDs) {
      auto it = signalByID.find(std::string(core::TrimSpace(id)));
      if (it != signalByID.end()) cited.push_back(*it->second);
    }
    AttachMendableSpec(&w, normalizeOutputArtifact(p.OutputArtifact, kind),
                       cited.empty() ? behavioural : cited, repos, sheets, signals);
    if (w.Spec) {
      auto slots = sanitizeLLMOpenSlots(p.OpenSlots, w.Spec->SignalReceipts);
      if (!slots.empty()) {
        bool blocking = std::any_of(slots.begin(), slots.end(), [](const OpenSlot& s) {
          return s.Blocking && s.Status != "resolved";
        });
        w.Spec->OpenSlots = std::move(slots);
        w.Spec->Maturity = blocking ? "draft" : "learning";
      }
    }
    titles.insert(core::ToLower(title));
    if (kind == "live_dashboard") haveDashboard = true;
    out.Proposals.push_back(std::move(w));
  }
  if (out.Proposals.size() < kMinProposals) return rejected;

  if (!haveDashboard && !sheets.empty()) {
    auto it = std::find_if(ruleProposals.begin(), ruleProposals.end(), [](const WorkProposal& r) {
      return r.Kind == "live_dashboard" && !r.PrimaryFile.empty();
    });
    if (it != ruleProposals.end()) {
      if (out.Proposals.size() < kMaxProposals) {
        out.Proposals.push_back(*it);
      } else {
        out.Proposals.back() = *it;
      }
    }
  }
  out.InboxItems = validateAndGroundInboxItems(answer.InboxApprovalItems, company);
  out.Tour = CloneTourPersonalization(answer.Tour);
  out.Accepted = true;
  return out;
}

}  // namespace tessaron::localengine
