// The workspace search tools as App offers them: the tolerant readers of a tool's argument map,
// the result maps, the search of the user's past work over local search fused with the cloud's
// hits, the opening of a receipt, an entity's timeline, and the indexing of harvested signals.
//
//   searchtools::SearchTools tools({.ensureReady = ..., .query = ..., .dojo = ...});
//   auto result = tools.SearchWorkspaceHistory(ctx, args);   // {"query", "hits": [...], ...}
//
// Every tool runs under the search dojo's active policy (the default one without a dojo) and
// records a search episode with the dojo when there is one. SearchTools keeps no state of its
// own and may be called from any number of threads at once.
//
// Errors wrap the local search sentinels: "localsearch: invalid argument" for arguments that do
// not read, the identity and query errors unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/services/search/federated/federated.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/identity/gate.h"
#include "frontend/desktop/localdata/localdata.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "frontend/desktop/searchdojo/searchdojo.h"

namespace tessaron::searchtools {

// ---- Argument readers -------------------------------------------------------------------------
// Each takes the argument map (an object; anything else reads as absent) and a key.
//
// The interface's maps carry numbers as 64-bit reals. The pilot's maps carry a number as the text
// the model wrote (DecodePilotToolArgs), so that 15.9 is not an integer there: int64Arg reads it
// as 0, where the interface's 15.9 reads as 15.

// A JSON number kept as its text, as the pilot's maps hold it.
core::Json JsonNumberText(std::string_view text);
// The text of such a value; nothing for any other value.
std::optional<std::string_view> numberTextOf(const core::Json& v);
// The model's argument JSON as the pilot's map: every number kept as its text. At most 1 MiB and
// 64 levels deep; anything else fails with "%w: tool arguments are not valid JSON".
core::Result<core::Json> DecodePilotToolArgs(std::string_view json);

// A text, trimmed; anything else is empty.
std::string stringArg(const core::Json& args, std::string_view key);
// A list: its text entries trimmed, blank and non-text entries dropped.
std::vector<std::string> stringSliceArg(const core::Json& args, std::string_view key);
// Integers as they are, reals truncated toward zero, texts trimmed and number texts untrimmed
// read as base-10 integers; else 0.
int64_t int64Arg(const core::Json& args, std::string_view key);
// Texts trimmed and number texts read as reals, integers and reals as they are; else 0.
double floatArg(const core::Json& args, std::string_view key);
// A boolean, or a text reading as one (1 t T TRUE true True, 0 f F FALSE false False).
std::optional<bool> optionalBoolArg(const core::Json& args, std::string_view key);
// RFC 3339 (with or without fractional seconds) or YYYY-MM-DD (midnight UTC; with endOfDay
// the day's last nanosecond). Absent, null or blank: no time. Errors: "%w: invalid %s format
// (expected RFC3339 or YYYY-MM-DD)" for a text that reads as neither, "%w: invalid %s value"
// for a value of another kind.
core::Result<std::optional<core::Time>> parseSearchDateArg(const core::Json& args,
                                                           std::string_view key, bool endOfDay);

// ---- Result maps ------------------------------------------------------------------------------

// RFC 3339 in UTC with whole seconds ("2024-05-03T01:30:00Z"); empty for the zero time.
std::string formatUTC(core::Time t);
core::Json formatSearchReceiptMap(const localsearch::Receipt& r);
core::Json formatLocalHitMap(const localsearch::QueryHit& h);

// The search dojo's scope of a source word: spreadsheet, doc, attachment, email, chat, meeting,
// local, timeline, else all.
std::string docKindToSearchDojoScope(std::string_view word);
// One source type decides; without any, the source_scope argument; else all.
std::string deriveSearchDojoScope(const std::vector<std::string>& sourceTypes,
                                  std::string_view sourceScope);

// ---- The default search policy ----------------------------------------------------------------

inline constexpr const char* kDefaultPolicyID = "search-v3-refined-synonyms-radar";
inline constexpr const char* kDefaultPolicyVersion = "3.0.0";
const std::vector<std::string>& defaultHistoricalKeywords();
// Whether the trimmed, lower-cased query is not empty and holds one of the keywords.
bool matchesPolicyHistoricalKeywords(std::string_view query,
                                     const std::vector<std::string>& keywords);

// ---- The history search -----------------------------------------------------------------------

// The verified identity the index is opened for (tenant, subject and ACL epoch are read).
using Identity = identity::Identity;

// The search dojo: its recorder's episodes and feedback, and the active search policy.
class SearchDojoBridge {
 public:
  virtual ~SearchDojoBridge() = default;
  // Forgets the recorder's episodes and feedback; its policy stays.
  virtual void Reset() = 0;
  // A copy of the active search policy, the caller's to keep.
  virtual searchdojo::SearchPolicy GetPolicy() { return searchdojo::DefaultPolicy(); }
  // Records one episode; the recorder fills its id and time stamp.
  virtual void RecordSearchEpisode(const searchdojo::SearchEpisode&) {}
};

struct SearchToolsDeps {
  // Verifies the signed-in identity and opens its index.
  std::function<core::Result<Identity>(const core::Context&)> ensureReady;
  // One local query for the identity (the bridge sets the caller fields).
  std::function<core::Result<localsearch::QueryResponse>(const core::Context&, const Identity&,
                                                         const localsearch::QueryRequest&)>
      query;
  // One opening and one timeline for the identity (the bridge sets the caller fields).
  std::function<core::Result<localsearch::OpenResponse>(const core::Context&, const Identity&,
                                                        const localsearch::OpenRequest&)>
      openContext;
  std::function<core::Result<localsearch::TimelineResponse>(const core::Context&, const Identity&,
                                                            const localsearch::TimelineRequest&)>
      timeline;
  // The search dojo, or null: then the default policy and no episodes.
  std::function<std::shared_ptr<SearchDojoBridge>()> dojo;
  // The current time of App's clock; empty: the system clock.
  std::function<core::Time()> now;
};

// The narrow seam App calls; the full workspace search tools replace the implementation.
class WorkspaceSearchTools {
 public:
  virtual ~WorkspaceSearchTools() = default;
  virtual core::Result<core::Json> SearchWorkspaceHistory(const core::Context& ctx,
                                                          const core::Json& args) = 0;
  virtual core::Result<core::Json> OpenSearchReceipt(const core::Context& ctx,
                                                     const core::Json& args) = 0;
  virtual core::Result<core::Json> CheckEntityTimeline(const core::Context& ctx,
                                                       const core::Json& args) = 0;
};

class SearchTools : public WorkspaceSearchTools {
 public:
  explicit SearchTools(SearchToolsDeps deps) : deps_(std::move(deps)) {}
  // The result map: query, historical_mode, detected_years, total_candidates, has_more (the
  // next page, at "offset" plus "limit", may find more), federated_merged, policy_id,
  // policy_version, cache_hit, elapsed_ms, hits (local hit maps, or merged hit maps when
  // cloud_hits were given). "offset" (the hits of the ranking passed over) pages the local hits
  // only: with cloud_hits it is an invalid argument.
  core::Result<core::Json> SearchWorkspaceHistory(const core::Context& ctx,
                                                  const core::Json& args) override;
  // The result map: receipt, document, surrounding_chunks, elapsed_ms, and when there are any
  // focal_chunk, transcript_window_sec, parent_email, child_attachments, spreadsheet_range.
  core::Result<core::Json> OpenSearchReceipt(const core::Context& ctx,
                                             const core::Json& args) override;
  // The result map: entity, first_seen, last_seen, activity_drop_off, total_mentions,
  // monthly_counts, milestones, elapsed_ms.
  core::Result<core::Json> CheckEntityTimeline(const core::Context& ctx,
                                               const core::Json& args) override;

 private:
  std::shared_ptr<SearchDojoBridge> dojo() const { return deps_.dojo ? deps_.dojo() : nullptr; }
  searchdojo::SearchPolicy policy(const std::shared_ptr<SearchDojoBridge>& dojo) const {
    return dojo ? dojo->GetPolicy() : searchdojo::DefaultPolicy();
  }
  core::Time now() const { return deps_.now ? deps_.now() : core::SystemClock().Now(); }

  SearchToolsDeps deps_;
};

// ---- The pieces of the history search with cloud hits -----------------------------------------

// The source key of a hit's document kind for the policy's source priors.
std::string policySourcePriorKey(std::string_view docKind, std::string_view chunkKind);
federated::Candidate localHitToFederatedCandidate(const localsearch::QueryHit& h,
                                                  const searchdojo::SearchPolicy& policy);
// One cloud hit object; a date that does not read fails as parseSearchDateArg does.
core::Result<federated::Candidate> decodeCloudHitMap(const core::Json& hit);
// The cloud_hits argument: absent or null gives none; a list of objects; else "%w: cloud_hits
// must be a list" or "%w: cloud_hits entries must be objects".
core::Result<std::vector<federated::Candidate>> parseCloudHitsArg(const core::Json& args);
// A merged hit, with the local hit it came from when there is one.
core::Json formatMergedHitMap(const federated::MergedHit& m, const localsearch::QueryHit* local);

// ---- Opening a receipt and an entity's timeline ------------------------------------------------

// formatUTC of a present, non-zero time; else empty.
std::string formatOptionalUTC(const std::optional<core::Time>& t);
// doc_id, doc_kind, title, file_name, uri_or_path, occurred_at, participants, visibility, and
// parent_doc_id and thread_key when set.
core::Json formatDocumentSummaryMap(const localsearch::DocumentRecord& d);
// chunk_id, doc_id, chunk_kind, title, context_header, body, ordinal, locator, occurred_at.
core::Json formatChunkMap(const localsearch::ChunkRecord& c);

// ---- Harvested signals into local search and the tool radar -----------------------------------

// The trimmed text cut into windows of at most n characters (1,400 when n <= 0), each cut after
// the last blank or line feed in the window's second half when there is one. Invalid UTF-8 is
// read as U+FFFD, so no window splits a character.
std::vector<std::string> splitSearchTextWindows(std::string_view text, int n);
// The parts joined with NUL: the first 12 bytes of its SHA-256 as 24 hex digits.
std::string deterministicSearchSignalHash(const std::vector<std::string>& parts);
// The parts joined with NUL: the version 5 UUID in the OID namespace.
std::string deterministicSearchUUID(const std::vector<std::string>& parts);
// The first of the three that is not blank, trimmed and lower-cased; else "workspace".
std::string normalizeSearchSignalProvider(std::string_view provider,
                                          std::string_view defaultProvider, std::string_view kind);

struct SignalIndexDeps {
  // Verifies the signed-in identity and opens its index.
  std::function<core::Result<Identity>(const core::Context&)> ensureReady;
  // The identity's open store.
  std::function<core::Result<std::shared_ptr<localsearch::Store>>(const core::Context&,
                                                                  const Identity&)>
      openStore;
  // Indexes up to localsearch::kMaxEmailBatch messages as the identity's in one transaction (the
  // bridge sets tenant and owner): each message's result, or the batch's error.
  std::function<core::Result<std::vector<core::Result<localsearch::IndexedEmailResult>>>(
      const core::Context&, const Identity&, std::vector<localsearch::EmailInput>)>
      indexEmails;
  // Writes one batch in one transaction; empty: the store's UpsertBatch.
  std::function<core::Error(const core::Context&, localsearch::Store&,
                            std::vector<localsearch::UpsertItem>)>
      writeBatch;
  // The tool radar, or null: then nothing is fed to it.
  std::shared_ptr<localdata::ToolRadarBridge> radar;
  // The current time of App's clock, taken once per call; empty: the system clock.
  std::function<core::Time()> now;
};

// Screens each e-mail, meeting and chat message with every sensitive allowance off, indexes the
// accepted ones as private documents (one per e-mail, one per meeting, one per chat channel and
// UTC day; e-mails, then meetings and chat days, in transactions of 24, a failed one skipped),
// and feeds them with the connected tools
// to the radar. Never fails: what could not be indexed only makes the count smaller.
int64_t indexSignalsIntoLocalSearchAndRadar(const core::Context& ctx, const SignalIndexDeps& deps,
                                            std::string_view defaultProvider,
                                            std::string_view defaultOrigin,
                                            const localengine::BrowserSignals& bundle);

struct HarnessRefreshDeps {
  // The tool radar, or null: then nothing is done.
  std::shared_ptr<localdata::ToolRadarBridge> radar;
  // A copy of the signals the local engine's runner has accumulated; empty: there is no runner,
  // and the signals are empty.
  std::function<localengine::BrowserSignals()> signalsSnapshot;
  // Writes the radar's connected tools into the active tools of the two harnesses in place
  // (either may be null); empty: the harnesses stay as they are.
  std::function<void(localengine::CompanyHarness*, localengine::UserHarness*)> refreshHarnessTools;
};

// After a discovery run: feeds the runner's signals, the brief's scan and its company harness's
// local repositories (their paths) to the radar when any of them holds something, then lets the
// radar write its connected tools into the brief's harnesses. Does nothing without a radar or a
// brief, or once the context has ended. Never fails: the radar's errors are ignored.
void refreshToolRadarAndHarness(const core::Context& ctx, const HarnessRefreshDeps& deps,
                                localengine::DiscoveryBrief* brief);

}  // namespace tessaron::searchtools
