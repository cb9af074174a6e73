// The progress records of onboarding's site syncs and the registry they go through: which sync
// runs for each key, the latest record of every key, and the one road by which a record is
// stamped, stored and pushed to the page as "localfs:site-sync".
//
//   auto begun = registry.begin(key, [&] { return SiteSyncRegistry::Entry{record, cancel}; });
//   ... the worker reports: registry.updateAndEmitSiteSync(key, record);
//   registry.finish(key, begun.token, cancel);
//
// A key is the classified origin in lower case. Each in-flight entry carries its worker's token:
// a worker leaves only its own entry, so a worker that outlived a reset never removes the entry
// of the one that replaced it.
//
// Thread-safety: every member may be called from any thread. One lock guards the tables; it is
// held only to read or write them (and while begin's builder runs, which may take App's lock
// after it), never while a record is emitted or a cancel function is called.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/mutex.h"
#include "frontend/desktop/browserconnector/worksites.h"

namespace tessaron::onboarding {

using browserconnector::SiteSyncStatus;

inline constexpr std::string_view kSiteSyncEvent = "localfs:site-sync";

inline constexpr std::string_view kStageDownloading = "downloading";
inline constexpr std::string_view kStageSaved = "saved";
inline constexpr std::string_view kStageUploading = "uploading";
inline constexpr std::string_view kStageAnalyzing = "analyzing";
inline constexpr std::string_view kStageReady = "ready";
inline constexpr std::string_view kStageError = "error";

// The sync key of a classified origin.
std::string siteSyncKey(std::string_view origin);

// What a sync's sentences call its items: "messages", "emails", "meeting notes" or "items".
std::string siteSyncNoun(std::string_view kind);
// The display name, or the site id when the name is blank.
std::string siteSyncLabel(std::string_view displayName, std::string_view siteID);

class SiteSyncRegistry {
 public:
  // Receives every record that is stored or passed on; without a window it drops them.
  using Emit = std::function<void(const SiteSyncStatus&)>;

  // clock stamps the records; the system clock when null. Both must outlive the registry.
  explicit SiteSyncRegistry(Emit emit, core::Clock* clock = nullptr);
  SiteSyncRegistry(const SiteSyncRegistry&) = delete;
  SiteSyncRegistry& operator=(const SiteSyncRegistry&) = delete;

  struct Entry {
    SiteSyncStatus record;
    core::CancelFunc cancel;
  };
  struct Begun {
    SiteSyncStatus record;
    uint64_t token = 0;  // 0: a sync of the key was running, and record is its current one
  };
  // Starts a sync of key unless one runs: make builds the first record and the sync's cancel
  // under the lock, and both go into the tables with a new token, counted as running.
  Begun begin(const std::string& key, const std::function<Entry()>& make);

  // The worker of token has returned: its entry leaves inFlight (another worker's entry of the
  // key stays), then cancel runs, then the worker no longer counts as running.
  void finish(const std::string& key, uint64_t token, const core::CancelFunc& cancel);

  // Stamps the record with now and stores it under key, except that a record of a key no
  // longer in flight is dropped unless it is final ("ready" or "error"); then, unlocked, emits
  // what was kept.
  void updateAndEmitSiteSync(std::string_view key, SiteSyncStatus status);
  // Hands a copy of the record to the emitter.
  void emitSiteSyncStatus(const SiteSyncStatus& status) const;

  // Every stored record, by site id and then origin (bytes).
  std::vector<SiteSyncStatus> list() const;
  bool inFlight(std::string_view key) const;

  // The reset's first step: both tables emptied. Returns the cancel functions of the syncs that
  // were in flight and the last token handed out so far.
  struct Cleared {
    std::vector<core::CancelFunc> cancels;
    uint64_t lastToken = 0;
  };
  Cleared clear();
  // The reset's last step: the records that winding-down workers stored in the meantime go.
  void clearStatuses();
  // Waits until no worker whose token is at most lastToken runs, or until bound has passed;
  // true when none runs. Workers begun later are not waited for.
  bool waitWorkers(uint64_t lastToken, std::chrono::milliseconds bound);

 private:
  struct Flight {
    uint64_t token = 0;
    core::CancelFunc cancel;
  };

  const Emit emit_;
  core::Clock& clock_;
  mutable core::Mutex mu_;
  core::CondVar workerDone_;
  std::map<std::string, Flight, std::less<>> inFlight_ TESSARON_GUARDED_BY(mu_);
  std::map<std::string, SiteSyncStatus, std::less<>> statuses_ TESSARON_GUARDED_BY(mu_);
  // The tokens of the workers still running: the wait group of the resets.
  std::set<uint64_t> running_ TESSARON_GUARDED_BY(mu_);
  uint64_t lastToken_ TESSARON_GUARDED_BY(mu_) = 0;
};

}  // namespace tessaron::onboarding
