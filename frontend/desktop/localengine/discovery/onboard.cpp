// The bridge between the run's activity events and work-pattern discovery: the policy a run
// uses, the call of discovery (or of the run's own stand-in), and the proposals made from the
// recurring tasks it finds, kept only where they add to the rule-based ones.
#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "backend/platform/discovery/discovery.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localengine/discovery/internal.h"

namespace tessaron::localengine {

namespace {

std::string SlashedLower(std::string_view path) {
  std::string k(path);
  std::replace(k.begin(), k.end(), '\\', '/');
  return core::ToLower(k);
}

// The forms under which a file is recognised again: its path, its name, its readable title.
std::vector<std::string> FileKeys(std::string_view rawPath) {
  std::string_view path = core::TrimSpace(rawPath);
  if (path.empty()) return {};
  std::vector<std::string> keys = {SlashedLower(path)};
  std::string base = pathBaseName(path);
  if (!base.empty()) {
    keys.push_back(core::ToLower(base));
    std::string human = core::ToLower(HumanizeWorkbookTitle(base));
    if (!human.empty() && human != "workbook") keys.push_back(human);
  }
  return keys;
}

void AddFileKeys(FileKeySet* set, std::string_view path) {
  for (auto& k : FileKeys(path)) set->insert(std::move(k));
}

std::set<std::string> TopicWords(std::string_view title) {
  std::set<std::string> words;
  addTopics(&words, title);
  return words;
}

// Two titles name the same work when their topic words overlap by three quarters or more.
bool OverlapsTopics(const std::set<std::string>& words,
                    const std::vector<std::set<std::string>>& known) {
  if (words.size() < 2) return false;
  for (const auto& other : known) {
    if (other.size() < 2) continue;
    size_t shared = 0;
    for (const auto& w : words) shared += other.count(w);
    if (shared < 2) continue;
    double jaccard =
        static_cast<double>(shared) / static_cast<double>(words.size() + other.size() - shared);
    if (jaccard >= 0.75) return true;
  }
  return false;
}

// What one call has already offered, filled from the existing proposals and then from each
// accepted discovered one.
struct DedupeState {
  std::unordered_set<std::string> ids, titles, seriesSet, templateKeys;
  FileKeySet dashboardFiles, otherFiles;
  std::vector<std::set<std::string>> topicSets;

  explicit DedupeState(const std::vector<WorkProposal>& existing) {
    for (const auto& p : existing) {
      if (!p.ID.empty()) ids.insert(p.ID);
      if (std::string t = normalizeDedupeTitle(p.Title); !t.empty()) titles.insert(t);
      bool dashboard = p.Kind == "live_dashboard";
      if (dashboard) {
        AddFileKeys(&dashboardFiles, p.PrimaryFile);
      } else {
        AddFileKeys(&otherFiles, p.PrimaryFile);
        for (const auto& r : p.Receipts) {
          if (r.Kind == "file") AddFileKeys(&otherFiles, r.Location);
        }
      }
      for (const auto& r : p.Receipts) {
        if (r.Kind != "meeting") continue;
        if (std::string s = extractCalendarSeriesFromLocation(r.Location); !s.empty()) {
          seriesSet.insert(s);
        }
      }
      if (!dashboard) {
        if (auto words = TopicWords(p.Title); words.size() >= 2) topicSets.push_back(words);
      }
    }
  }
};

double ProposalConfidence(double confidence, double score) {
  if (std::isfinite(confidence) && confidence > 0) return clampDiscoveredConfidence(confidence);
  return clampDiscoveredConfidence(0.7 + (score - 76) / 100);
}

}  // namespace

namespace {

std::vector<discovery::DiscoveredTask> RunOverEvents(
    std::string_view userEmail, const DiscoveryRunnerFunc& runner,
    std::vector<discovery::RawEvent> events, discovery::Policy policy,
    std::shared_ptr<void>* remains = nullptr, std::vector<discovery::EventRef> normalized = {}) {
  if (events.empty() && normalized.empty()) return {};
  std::string_view address = core::TrimSpace(userEmail);
  if (runner) return runner(events, address, policy);
  return discovery::RunOnboarding(std::move(events), std::move(normalized), address, policy,
                                  remains);
}

discovery::Policy UsablePolicy(discovery::Policy policy) {
  if (policy.PolicyID.empty() || discovery::Validate(policy)) return discovery::DefaultPolicy();
  return policy;
}

}  // namespace

std::vector<discovery::DiscoveredTask> runHybridOnboardingWithOptions(
    const localfs::ScanResult& scan, const BrowserSignals& signals, const AnalyzeOptions& opts,
    std::shared_ptr<void>* remains, ScanPrework::Prepared* prepared) {
  discovery::Policy policy =
      UsablePolicy(opts.DiscoveryPolicy ? *opts.DiscoveryPolicy : discovery::DefaultPolicy());
  // A stand-in for the onboarding run gets the events in time order, as BuildDiscoveryEvents
  // gives them; the run itself orders them anyway.
  const bool inTimeOrder = static_cast<bool>(opts.DiscoveryRunner);
  // The prework's file events, normalised for the address the run is handed, join the events
  // of the signals as they are.
  if (prepared != nullptr && prepared->fileEventsReady && !inTimeOrder &&
      prepared->userEmail == core::TrimSpace(opts.UserEmail)) {
    return RunOverEvents(opts.UserEmail, nullptr, buildSignalEvents(signals), std::move(policy),
                         remains, std::move(prepared->fileEvents));
  }
  return RunOverEvents(opts.UserEmail, opts.DiscoveryRunner,
                       buildDiscoveryEventsOfSanitizedScan(scan, signals, inTimeOrder),
                       std::move(policy), remains);
}

std::vector<discovery::DiscoveredTask> runOnboardingOverFileEvents(
    std::vector<discovery::RawEvent> fileEvents, const BrowserSignals& signals,
    const AnalyzeOptions& opts, std::shared_ptr<void>* remains) {
  discovery::Policy policy =
      UsablePolicy(opts.DiscoveryPolicy ? *opts.DiscoveryPolicy : discovery::DefaultPolicy());
  // The few events of the signals join the many of the files rather than the other way round.
  std::vector<discovery::RawEvent> events = std::move(fileEvents);
  std::vector<discovery::RawEvent> signalEvents = buildSignalEvents(signals);
  events.insert(events.end(), std::make_move_iterator(signalEvents.begin()),
                std::make_move_iterator(signalEvents.end()));
  return RunOverEvents(opts.UserEmail, nullptr, std::move(events), std::move(policy), remains);
}

std::vector<discovery::DiscoveredTask> runHybridOnboardingWith(std::string_view userEmail,
                                                               const DiscoveryRunnerFunc& runner,
                                                               const localfs::ScanResult& scan,
                                                               const BrowserSignals& signals,
                                                               discovery::Policy policy) {
  policy = UsablePolicy(std::move(policy));
  return RunOverEvents(userEmail, runner, BuildDiscoveryEvents(scan, signals), std::move(policy));
}

double mapOnboardScoreToProposalScore(double x) {
  if (!(x > 0)) return 76;
  if (std::isinf(x)) return 96;
  double score = std::round((76 + 20 * (1 - std::exp(-1.25 * x))) * 10) / 10;
  return std::clamp(score, 76.0, 96.0);
}

std::string normalizeDedupeTitle(std::string_view title) {
  std::string s = core::ToLower(core::TrimSpace(scrubLLMDisplayCopy(title)));
  for (std::string_view mark : {"·", "—"}) {
    for (size_t at = s.find(mark); at != std::string::npos; at = s.find(mark, at + 1)) {
      s.replace(at, mark.size(), " ");
    }
  }
  for (char& c : s) {
    if (c == '_' || c == '-' || c == ':') c = ' ';
  }
  return collapseSpace(s);
}

bool matchesFileKeySet(const FileKeySet& set, std::string_view path) {
  for (const auto& k : FileKeys(path)) {
    if (set.count(k)) return true;
  }
  return false;
}

std::string extractCalendarSeriesFromLocation(std::string_view location) {
  std::string s = core::ToLower(core::TrimSpace(location));
  constexpr std::string_view kPrefix = "calendar · ";
  if (!std::string_view(s).starts_with(kPrefix)) return "";
  return std::string(core::TrimSpace(std::string_view(s).substr(kPrefix.size())));
}

std::vector<WorkProposal> ProposalsFromDiscoveredTasks(
    const std::vector<discovery::DiscoveredTask>& tasks,
    const std::vector<WorkProposal>& existing) {
  if (tasks.empty()) return {};
  std::vector<const discovery::DiscoveredTask*> ordered;
  for (const auto& t : tasks) ordered.push_back(&t);
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
    if (a->OnboardScore != b->OnboardScore) return a->OnboardScore > b->OnboardScore;
    if (a->EpisodeCount != b->EpisodeCount) return a->EpisodeCount > b->EpisodeCount;
    if (a->Confidence != b->Confidence) return a->Confidence > b->Confidence;
    return a->ID < b->ID;
  });

  DedupeState known(existing);
  std::vector<WorkProposal> out;
  for (const auto* task : ordered) {
    if (task->State == "RETIRED") continue;
    DiscoveredTaskFacts f;
    f.task = task;
    f.files = sanitizeDiscoveredFiles(task->SampleFiles);
    f.templates = sanitizeDiscoveredURLs(task->SampleURLTemplates);
    f.steps = sanitizeDiscoveredSteps(task->CoreSteps);
    f.texts = sanitizeDiscoveredTexts(task->SampleSubjects);
    f.series = std::string(core::TrimSpace(task->CalendarSeriesID));
    if (IsDeniedDiscoveryText(f.series) || hasTourSecretToken(f.series)) f.series.clear();
    f.link = task->CalendarLink;
    f.title = deriveDiscoveredTaskTitle(f.texts, f.files, *task);
    if (f.title.empty() ||
        IsNonWorkPersonalOrAutomated(f.title, task->DeliverableTemplate,
                                     core::Join(f.texts, " ")) ||
        IsDeniedDiscoveryText(f.title) || hasTourSecretToken(f.title)) {
      continue;
    }
    f.cadence = deriveDiscoveryCadence(task->RRule, task->MedianCadence, f.series, f.link);
    std::vector<Receipt> receipts = buildDiscoveredTaskReceipts(f);
    if (receipts.empty()) continue;
    std::string primary = f.files.empty() ? "" : f.files.front();
    std::string id = stableProposalID(
        "recurring_task",
        "hybrid-onboard|" +
            firstNonEmpty({std::string(core::TrimSpace(task->ID)), f.series,
                           std::string(core::TrimSpace(task->DeliverableTemplate)), f.title}));

    std::string dedupeTitle = normalizeDedupeTitle(f.title);
    std::string seriesKey = core::ToLower(f.series);
    std::string templateKey = core::ToLower(core::TrimSpace(task->DeliverableTemplate));
    std::set<std::string> words = TopicWords(f.title);
    bool onlyDashboardFile = !primary.empty() && matchesFileKeySet(known.dashboardFiles, primary) &&
                             f.templates.empty() && f.steps.empty() && f.texts.empty() &&
                             f.series.empty();
    if (known.ids.count(id) || (!dedupeTitle.empty() && known.titles.count(dedupeTitle)) ||
        (!seriesKey.empty() && known.seriesSet.count(seriesKey)) ||
        (!primary.empty() && matchesFileKeySet(known.otherFiles, primary)) || onlyDashboardFile ||
        OverlapsTopics(words, known.topicSets) ||
        (!templateKey.empty() && known.templateKeys.count(templateKey))) {
      continue;
    }

    WorkProposal p;
    p.Kind = "recurring_task";
    p.ID = id;
    p.Title = clipText(f.title, 76);
    p.Summary = clipText(buildDiscoveredSummary(f), 240);
    p.WhySpotted = clipText(buildDiscoveredWhySpotted(f), 180);
    p.Cadence = f.cadence;
    p.ActionPrompt = clipText(
        core::Format("Prepare and review %s (%s) before I approve", f.title, f.cadence), 180);
    p.DraftPreview = buildDiscoveredDraftPreview(f);
    p.PrimaryFile = primary;
    p.SourceLabel = clipText(buildDiscoveredSourceLabel(f), 48);
    p.Metrics = buildDiscoveredMetrics(f);
    p.Receipts = std::move(receipts);
    p.Score = mapOnboardScoreToProposalScore(task->OnboardScore);
    p.Confidence = ProposalConfidence(task->Confidence, p.Score);

    known.ids.insert(p.ID);
    if (std::string t = normalizeDedupeTitle(p.Title); !t.empty()) known.titles.insert(t);
    AddFileKeys(&known.otherFiles, primary);
    if (!seriesKey.empty()) known.seriesSet.insert(seriesKey);
    if (!templateKey.empty()) known.templateKeys.insert(templateKey);
    if (auto shown = TopicWords(p.Title); shown.size() >= 2) known.topicSets.push_back(shown);
    out.push_back(std::move(p));
  }
  std::stable_sort(out.begin(), out.end(), [](const WorkProposal& a, const WorkProposal& b) {
    if (a.Score != b.Score) return a.Score > b.Score;
    if (a.Confidence != b.Confidence) return a.Confidence > b.Confidence;
    if (a.Title != b.Title) return a.Title < b.Title;
    return a.ID < b.ID;
  });
  return out;
}

std::vector<WorkProposal> mergeDiscoveredTaskProposals(
    const std::vector<WorkProposal>& proposals, const std::vector<discovery::DiscoveredTask>& tasks,
    const std::vector<ExtractedSignal>& behavioural, const std::vector<LocalRepoInfo>& repos,
    const std::vector<const SheetIntel*>& sheets, const BrowserSignals& signals) {
  std::vector<WorkProposal> fresh = ProposalsFromDiscoveredTasks(tasks, proposals);
  if (fresh.empty()) return proposals;
  for (auto& p : fresh) {
    AttachMendableSpec(&p, "action_item_draft", behavioural, repos, sheets, signals);
  }
  std::vector<WorkProposal> list = proposals;
  for (auto& p : fresh) {
    if (list.size() <= 5) {
      list.push_back(std::move(p));
      continue;
    }
    size_t dashboards = 0;
    for (const auto& q : list) dashboards += q.Kind == "live_dashboard";
    // A sole live dashboard is the one view of the user's numbers; it is not traded away.
    bool spareDashboards = dashboards <= 1;
    std::optional<size_t> lowest;
    for (size_t i = 0; i < list.size(); ++i) {
      if (spareDashboards && list[i].Kind == "live_dashboard") continue;
      if (!(list[i].Score < p.Score)) continue;
      if (!lowest || list[i].Score < list[*lowest].Score) lowest = i;
    }
    if (lowest) list[*lowest] = std::move(p);
  }
  return list;
}

}  // namespace tessaron::localengine
