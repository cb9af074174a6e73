// One discovery analysis: the fixed order of the stages that turn a folder scan and the harvested
// signals into a brief. Each stage lives in its own file; this one decides what each consumes,
// where the run reports progress, where a cancelled run stops, and how a used model answer
// replaces the rule-based profile and proposals, and where the onboarding tour is built.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/strings.h"
#include "core/time.h"
#include "frontend/desktop/localengine/analysis/internal.h"
#include "frontend/desktop/localengine/tour/provenance.h"
#include "frontend/desktop/localengine/tour/tour.h"

namespace tessaron::localengine {

namespace {

constexpr const char* kSchemasDetail =
    "Inspecting meeting transcripts, KPI headers & status tables\u2026";
constexpr const char* kMessagesDetail =
    "Mapping your workspace harness, repos, meetings, and work threads\u2026";
constexpr const char* kSynthesizingDetail =
    "Synthesizing mendable workflows & approval-gated loops\u2026";

}  // namespace

core::Result<DiscoveryBrief> analyzeWithModelStep(const core::Context& ctx, std::string runID,
                                                  localfs::ScanResult scanIn,
                                                  BrowserSignals signalsIn,
                                                  const AnalyzeOptions& options,
                                                  const AnalyzeProgressFunc& progress,
                                                  const ModelStepFunc& modelStep) {
  const auto started = std::chrono::steady_clock::now();
  if (runID.empty()) {
    runID = "eng_" + std::to_string(core::UnixMillis(core::SystemClock().Now()));
  }
  auto report = [&](const char* stage, const char* detail, int64_t threads) {
    if (progress) progress(stage, detail, threads);
  };

  // The repositories need only the scan's roots and catalogue: they are looked for while the
  // prework is awaited and the transcripts are read.
  Beside<std::vector<LocalRepoInfo>> repoSearch([&, roots = scanIn.Roots] {
    if (ctx.Done()) return std::vector<LocalRepoInfo>{};
    return DiscoverLocalRepos(roots, options.HomeDir,
                              options.ScanCatalogue ? &*options.ScanCatalogue : nullptr);
  });
  // The prework done while the scan ran, when it was done for this scan; the final copy of
  // the lists is then freed off the analysis's path.
  std::optional<ScanPrework::Prepared> prepared =
      options.Prework ? options.Prework->Take(scanIn) : std::nullopt;
  localfs::ScanResult scan;
  if (prepared) {
    scan = std::move(prepared->scan);
    if (options.ReleaseLater) {
      options.ReleaseLater(std::make_shared<localfs::ScanResult>(std::move(scanIn)));
    }
  } else {
    scan = sanitizeScanForEngine(std::move(scanIn));
  }
  BrowserSignals signals = sanitizeSignals(signalsIn);
  // Transcripts are added later and never count as threads.
  const int64_t threads = static_cast<int64_t>(signals.Emails.size() + signals.Chats.size());

  if (ctx.Done()) return ctx.Err();
  report("schemas", kSchemasDetail, threads);

  // The transcripts come first: with them the signals are final, and work-pattern discovery,
  // whose tasks are wanted only when the proposals are made, runs beside everything until then.
  std::vector<MeetingSignal> transcripts =
      options.ScanCatalogue ? peekLocalMeetingTranscripts(ctx, scan, *options.ScanCatalogue)
                            : peekLocalMeetingTranscripts(ctx, scan);
  const bool transcriptsAdded = !transcripts.empty();
  if (transcriptsAdded) {
    BrowserSignals local;
    local.Meetings = std::move(transcripts);
    signals = mergeBrowserSignals(signals, local);
  }
  // From here until the join, scan, signals and options are only read. The onboarding run's
  // engine and events are left to the options' release when there is one: freeing them took a
  // sixth of that run on a large scan.
  std::shared_ptr<void> onboardingRemains;
  // Made by the prework already when these are the signals it was given; else made here.
  const bool onboardedEarly =
      prepared && !transcriptsAdded && !options.DiscoveryRunner &&
      options.Prework->OnboardingHolds(options.UserEmail, options.DiscoveryPolicy);
  std::optional<Beside<std::vector<discovery::DiscoveredTask>>> onboarding;
  if (!onboardedEarly) {
    onboarding.emplace([&] {
      return runHybridOnboardingWithOptions(scan, signals, options,
                                            options.ReleaseLater ? &onboardingRemains : nullptr,
                                            prepared ? &*prepared : nullptr);
    });
  }

  SheetList owned = prepared && prepared->sheetsRead ? std::move(prepared->sheets)
                                                     : peekTopSpreadsheets(ctx, scan);
  std::vector<const SheetIntel*> sheets;
  sheets.reserve(owned.size());
  for (const auto& s : owned) sheets.push_back(s.get());

  if (ctx.Done()) return ctx.Err();
  report("messages", kMessagesDetail, threads);

  std::vector<LocalRepoInfo> repos = repoSearch.Join();
  EnrichReposWithGitHubIssues(ctx, &repos, options.GitHubBaseURL, options.GitHubToken,
                              options.LLMHTTPClient);

  // One instant for the harness, the profile and the brief, so they agree with each other.
  const core::Time instant = core::SystemClock().Now();
  WorkplaceHarness harness =
      BuildCompanyAndUserHarness(sheets, repos, options.UserEmail, scan, signals, options.UserName,
                                 instant, prepared ? &prepared->scanRoles : nullptr);
  // The tour's evidence index depends on none of what follows, and the tour is built last.
  Beside<std::unique_ptr<TourGroundingIndex>> grounding(
      [&]() -> std::unique_ptr<TourGroundingIndex> {
        if (prepared && prepared->scanEvidence) {
          // The prework registered the scan already; the index is the prework's alone by now.
          auto scanPart = std::make_unique<TourProvenanceIndex>(std::move(*prepared->scanEvidence));
          return buildTourProvenanceIndexFrom(std::move(scanPart), sheets, &harness.company,
                                              nullptr, signals);
        }
        return buildTourProvenanceIndex(sheets, &harness.company, nullptr, scan, signals);
      });
  std::vector<ExtractedSignal> behavioural = ExtractBehavioralSignals(sheets, repos, signals);
  std::vector<ThreadMatch> matches = correlateThreads(sheets, signals);

  if (ctx.Done()) return ctx.Err();
  report("synthesizing", kSynthesizingDetail, threads);

  JobProfile profile = inferJobProfile(sheets, &harness.company, &harness.user, instant, scan,
                                       signals, prepared ? &prepared->scanProfile : nullptr);
  std::vector<WorkProposal> proposals = synthesizeProposals(
      sheets, matches, &harness.company, &harness.user, scan, signals, behavioural);

  std::vector<discovery::DiscoveredTask> discovered =
      onboardedEarly
          ? options.Prework->JoinOnboarding(options.ReleaseLater ? &onboardingRemains : nullptr)
          : onboarding->Join();
  if (onboardingRemains) options.ReleaseLater(std::move(onboardingRemains));
  if (!discovered.empty()) {
    proposals =
        mergeDiscoveredTaskProposals(proposals, discovered, behavioural, repos, sheets, signals);
  }

  std::vector<InboxApprovalItem> inbox;
  std::optional<TourPersonalization> modelTour;
  if (modelStep) {
    ModelStepInputs in{ctx,         sheets,     &harness.company, &harness.user, scan,   signals,
                       behavioural, discovered, profile,          proposals,     options};
    ModelStepResult model = modelStep(in);
    if (model.used) {
      profile = std::move(model.profile);
      proposals = std::move(model.proposals);
      inbox = std::move(model.inbox);
      modelTour = std::move(model.tour);
    }
  }

  std::unique_ptr<TourGroundingIndex> index = grounding.Join();
  std::optional<TourPersonalization> tour = buildTourPersonalization(
      sheets, &harness.company, &harness.user, proposals, scan, signals, inbox, index.get());
  if (modelTour) {
    tour =
        upgradeTourPersonalizationWithLLM(tour, modelTour, sheets, &harness.company, scan, signals);
  }

  DiscoveryBrief brief;
  brief.RunID = std::move(runID);
  brief.Profile = std::move(profile);
  brief.Company = std::move(harness.company);
  brief.User = std::move(harness.user);
  brief.Signals = std::move(behavioural);
  brief.Scan = std::move(scan);  // its last reader was the tour
  brief.Proposals = std::move(proposals);
  brief.InboxApprovalItems = std::move(inbox);
  brief.Tour = std::move(tour);
  brief.ElapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
  brief.ReadyAt = instant;
  return brief;
}

core::Result<DiscoveryBrief> AnalyzeWithOptions(const core::Context& ctx, std::string runID,
                                                localfs::ScanResult scan, BrowserSignals signals,
                                                AnalyzeOptions options,
                                                const AnalyzeProgressFunc& progress) {
  return analyzeWithModelStep(ctx, std::move(runID), std::move(scan), std::move(signals), options,
                              progress, trySynthesizeWithLLM);
}

}  // namespace tessaron::localengine
