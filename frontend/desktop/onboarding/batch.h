// The batch a finished site sync produces: its JSON forms, the private file it is written to,
// its indexing into local search and its one offer to the backend.
//
// The package's settings (the cache folder, the upload's base address and HTTP client, the
// record emitter, the bearer token, the site sync's time limits, and the service pulls' addresses,
// credentials and clients) are empty in a running program, which then uses the defaults; only
// tests and the tessaron-onboarding driver set them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/browserconnector/worksites.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/onboarding/http.h"

namespace tessaron::onboarding {

inline constexpr std::string_view kSiteSyncSchemaVersion = "onboarding.sync.v1";
inline constexpr std::string_view kSiteBatchesPath = "/v1/onboarding/site-batches";
inline constexpr std::chrono::milliseconds kUploadLimit{10'000};
// A site sync's limits: the whole sync, each extension call, and the wait for its discovery run.
inline constexpr std::chrono::milliseconds kSiteSyncLimit{90'000};
inline constexpr std::chrono::milliseconds kSiteSyncLimitFallback{25'000};
inline constexpr std::chrono::milliseconds kExtensionCallLimit{8'000};
inline constexpr std::chrono::milliseconds kDiscoveryWait{65'000};
inline constexpr std::chrono::milliseconds kDiscoveryWaitFallback{16'000};

struct SiteSyncBatch {
  std::string SchemaVersion;
  std::string BatchID;
  std::string SiteID;
  std::string Provider;
  std::string Origin;
  core::Time DownloadedAt{};
  int64_t PagesScanned = 0;
  std::vector<localengine::MeetingSignal> Meetings;
  std::vector<localengine::EmailSignal> Emails;
  std::vector<localengine::ChatSignal> Chats;

  // Members in the order above; the signal lists are left out when empty, and each signal
  // leaves out its empty lists, texts and false flags as the local engine writes it.
  core::Json ToJson() const;
};

// The batch file's bytes: two-space indentation, no final line feed.
core::Result<std::string> encodeSiteSyncBatchFile(const SiteSyncBatch& batch);
// The upload body: compact.
core::Result<std::string> encodeSiteSyncBatchUpload(const SiteSyncBatch& batch);
// Reads either encoding back (the program never does; its tests and fuzzing check the round
// trip). Unknown members are refused.
core::Result<SiteSyncBatch> decodeSiteSyncBatch(std::string_view text);

// The file-safe id of a site: the provider in lower case when it is not blank, else the host in
// lower case, each through synctext::sanitizeFileToken.
std::string siteIDForOrigin(std::string_view provider, std::string_view host);

// ---- Settings ----

// Receives a site-sync record under its key (updateAndEmitSiteSync).
using SiteSyncEmitter =
    std::function<void(std::string_view key, const browserconnector::SiteSyncStatus& record)>;
using TokenSource = std::function<core::Result<std::string>(const core::Context& ctx)>;

struct Settings {
  std::string cacheDir;  // the base folder in place of the user's cache folder
  std::string httpBase;  // the upload's base address
  HTTPClient httpClient;
  SiteSyncEmitter emit;  // used when the caller gives no emitter of its own
  TokenSource token;     // a signed-in session with this token, in place of the sign-in manager
  std::chrono::milliseconds uploadLimit = kUploadLimit;      // zero or less means kUploadLimit
  std::chrono::milliseconds siteSyncLimit = kSiteSyncLimit;  // zero or less: the fallback
  std::chrono::milliseconds extensionCallLimit = kExtensionCallLimit;  // zero or less: 8 s
  std::chrono::milliseconds discoveryWait = kDiscoveryWait;            // zero or less: the fallback

  // The service API pulls': each base address in place of the service's public one, the
  // credentials in place of the environment's, and the client in place of libcurl's. A base
  // set here is also what lets a test build pull at all.
  std::string firefliesAPIURL;
  std::string firefliesAPIKey;
  HTTPClient firefliesHTTPClient;
  std::string gmailAPIURL;
  std::vector<std::string> gmailAPITokens;  // tokens A and B, in that order
  HTTPClient gmailHTTPClient;
  std::string slackAPIURL;
  std::string slackBotToken;
  HTTPClient slackHTTPClient;
};

// A copy of the settings, read under the package's lock.
Settings settings();
// Tests and the driver only.
void setSettings(Settings s);

// What the batch's operations need of the application.
struct BatchDeps {
  // The sign-in manager's SignedIn and Token; both absent without a sign-in manager.
  std::function<bool()> signedIn;
  TokenSource token;
  // updateAndEmitSiteSync.
  SiteSyncEmitter updateAndEmit;
  // The backend connection's target; absent or "" without a connection.
  std::function<std::string()> backendTarget;
  // indexSignalsIntoLocalSearchAndRadar (context, provider, origin, signals) → documents indexed.
  std::function<int64_t(const core::Context& ctx, std::string_view provider,
                        std::string_view origin, const localengine::BrowserSignals& signals)>
      indexSignals;
};

// ---- Storage ----

// <base>/Tessaron/onboarding-sync, where the base is the cacheDir setting when it is not blank,
// else the user's cache folder. Fails only when that lookup fails. Creates nothing.
core::Result<std::filesystem::path> onboardingSyncDir();

// The file name of a batch: sanitizeFileToken(site id) "-" sanitizeFileToken(batch id) ".json".
std::string siteSyncBatchFileName(const SiteSyncBatch& batch);

// Writes the batch file into dir (created 0700 with its parents) as 0600, through a temporary
// ".sync-<hex>.tmp" that is flushed and renamed into place, and never left behind by a failed
// save. Returns the final file's full path.
core::Result<std::string> saveSiteSyncBatchAtomic(const std::filesystem::path& dir,
                                                  const SiteSyncBatch& batch);

// ---- Indexing and upload ----

// Hands the batch's signals, with the provider as their connected tool, to deps.indexSignals.
// Silent: nothing is reported and the count is not used.
void indexSiteSyncBatchIntoLocalSearch(const core::Context& ctx, const BatchDeps& deps,
                                       const SiteSyncBatch& batch);

struct UploadResult {
  bool uploaded = false;
  std::string mode;  // "backend", "queued_local" or "local_only"
};

// Offers the batch to the backend once. The record gets the "uploading" stage and detail (the
// caller keeps them) and is sent through deps.updateAndEmit before anything goes out. Never
// fails: a failed attempt is "queued_local", no attempt "local_only". The bearer token goes only
// over https or to a loopback address; a plain-http base of another host is "local_only".
UploadResult uploadSiteSyncBatch(const core::Context& syncCtx, const BatchDeps& deps,
                                 std::string_view key, browserconnector::SiteSyncStatus* record,
                                 std::string_view displayName, const SiteSyncBatch& batch);

// TESSARON_API_HTTP_ADDR normalised when it is set; else TESSARON_API_ADDR (or the built-in
// backend address, or the connection's target) normalised; "" when none is known.
std::string resolveOnboardingHTTPBase(const BatchDeps& deps);

// Scheme "://" host (with its port) of an address, "" when it has none. Text without a scheme is
// "http" for localhost and 127.0.0.1 (alone or with a port), "https" otherwise.
std::string normalizeHTTPBaseURL(std::string_view text);

// Whether a bearer token may be sent to base: https, or http to 127.0.0.1, ::1 or localhost.
bool tokenSafeBase(std::string_view base);

}  // namespace tessaron::onboarding
