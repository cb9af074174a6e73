// The part of an analysis that needs a scan's lists alone, done while the scan still builds its
// catalogue: on a large tree that takes longer than this work, which the analysis then finds
// done instead of doing it after the scan.
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "backend/platform/discovery/policy.h"
#include "core/json.h"
#include "core/utf8.h"
#include "frontend/desktop/localengine/analysis/internal.h"
#include "frontend/desktop/localengine/tour/provenance.h"

namespace tessaron::localengine {

namespace {

std::string PolicyKey(const std::optional<discovery::Policy>& policy) {
  return policy ? core::WriteJsonOrNull(discovery::ToJson(*policy)) : std::string();
}

}  // namespace

ScanPrework::ScanPrework(const core::Context& ctx, localfs::ScanResult lists,
                         std::string_view userEmail, std::optional<Onboarding> onboarding)
    : onboarding_(std::move(onboarding)) {
  shape_.scanID = lists.ScanID;
  shape_.totalFiles = lists.TotalFiles;
  shape_.spreadsheets = lists.Spreadsheets.size();
  shape_.clusters = lists.Clusters.size();
  shape_.suggestions = lists.Suggestions.size();
  prepared_.scan = std::move(lists);
  // As the onboarding run is handed the address.
  prepared_.userEmail = std::string(core::TrimSpace(userEmail));
  if (onboarding_) {
    onboardingEmail_ = prepared_.userEmail;
    onboardingPolicy_ = PolicyKey(onboarding_->policy);
  }
  try {
    thread_ = std::thread([this, ctx] { Work(ctx); });
  } catch (const std::system_error&) {
    // No thread to be had: the analysis does the work itself.
    shape_.scanID.clear();
  }
}

ScanPrework::~ScanPrework() {
  Join();
  if (onboardingThread_.joinable()) onboardingThread_.join();
}

void ScanPrework::Join() {
  if (thread_.joinable()) thread_.join();
}

// On a thread of its own, so that the rest of the prework, which the analysis waits for first,
// does not wait for it. It takes the file events raw and normalises them as it ingests them;
// should the analysis not take the run, it makes its events itself, as without the prework.
bool ScanPrework::StartOnboarding(const core::Context& ctx,
                                  std::vector<discovery::RawEvent>& fileEvents) {
  if (!onboarding_ || ctx.Done()) return false;
  auto events = std::make_shared<std::vector<discovery::RawEvent>>(std::move(fileEvents));
  auto run = [this, events, email = onboardingEmail_] {
    BrowserSignals signals = sanitizeSignals(onboarding_->signals);
    AnalyzeOptions options;
    options.UserEmail = email;
    options.DiscoveryPolicy = onboarding_->policy;
    onboardingTasks_ =
        runOnboardingOverFileEvents(std::move(*events), signals, options, &onboardingRemains_);
  };

  try {
    onboardingThread_ = std::thread(std::move(run));
    onboardingStarted_ = true;
    return true;
  } catch (const std::system_error&) {
    // The analysis runs it, from the events made here.
    fileEvents = std::move(*events);
    return false;
  }
}

void ScanPrework::Work(const core::Context& ctx) {
  prepared_.scan = sanitizeScanForEngine(std::move(prepared_.scan));
  const localfs::ScanResult& scan = prepared_.scan;
  // The files are read from disk, the tour's evidence registered and the scan's role evidence
  // and job profile score counted on other threads while the file events are made here.
  Beside<std::pair<SheetList, bool>> reader([&] {
    SheetList sheets = peekTopSpreadsheets(ctx, scan);
    return std::make_pair(std::move(sheets), !ctx.Done());
  });
  Beside<std::shared_ptr<TourProvenanceIndex>> indexer([&] {
    auto ix = std::make_shared<TourProvenanceIndex>();
    registerScanEvidence(ix.get(), scan);
    return ix;
  });
  Beside<JobFamilyScore> profile([&] { return scoreScanForJobProfile(scan); });
  Beside<RoleCounts> roles([&] { return scoreScanRoleDimensions(scan); });
  std::vector<discovery::RawEvent> fileEvents = buildFileEventsOfSanitizedScan(scan);
  if (!StartOnboarding(ctx, fileEvents)) {
    prepared_.fileEvents = discovery::NormalizeEvents(prepared_.userEmail, std::move(fileEvents));
    prepared_.fileEventsReady = true;
  }
  prepared_.scanRoles = roles.Join();
  prepared_.scanProfile = profile.Join();
  std::tie(prepared_.sheets, prepared_.sheetsRead) = reader.Join();
  prepared_.scanEvidence = indexer.Join();
}

std::optional<ScanPrework::Prepared> ScanPrework::Take(const localfs::ScanResult& final) {
  core::MutexLock lock(mu_);
  Join();
  if (taken_ || shape_.scanID.empty()) return std::nullopt;
  // The lists the work was done from are the final scan's when the scan and every list's
  // length agree; they are the same lists, copied.
  if (final.ScanID != shape_.scanID || final.TotalFiles != shape_.totalFiles ||
      final.Spreadsheets.size() != shape_.spreadsheets ||
      final.Clusters.size() != shape_.clusters || final.Suggestions.size() != shape_.suggestions) {
    return std::nullopt;
  }
  taken_ = true;
  prepared_.scan.CompletedAt = final.CompletedAt;
  prepared_.scan.ElapsedMs = final.ElapsedMs;
  return std::move(prepared_);
}

void ScanPrework::ConfirmSignals() {
  core::MutexLock lock(mu_);
  confirmed_ = true;
}

bool ScanPrework::OnboardingHolds(std::string_view userEmail,
                                  const std::optional<discovery::Policy>& policy) const {
  core::MutexLock lock(mu_);
  return confirmed_ && taken_ && !onboardingTaken_ && onboardingStarted_ &&
         core::TrimSpace(userEmail) == onboardingEmail_ && PolicyKey(policy) == onboardingPolicy_;
}

std::vector<discovery::DiscoveredTask> ScanPrework::JoinOnboarding(std::shared_ptr<void>* remains) {
  core::MutexLock lock(mu_);
  if (!taken_ || onboardingTaken_ || !onboardingStarted_) return {};
  onboardingTaken_ = true;
  if (onboardingThread_.joinable()) onboardingThread_.join();
  if (remains != nullptr) *remains = std::move(onboardingRemains_);
  onboardingRemains_.reset();
  return std::move(onboardingTasks_);
}

}  // namespace tessaron::localengine
