// The workspace search tools as App offers them: the tolerant readers of a tool's argument map,
// the result maps, and the search of the user's past work over local search.
//
//   searchtools::HistorySearch tools({.ensureReady = ..., .query = ...});
//   auto result = tools.SearchWorkspaceHistory(ctx, args);   // {"query", "hits": [...], ...}
//
// HistorySearch runs one local query for the verified identity and maps its hits; it merges no
// cloud hits, records no search episode and runs under the default search policy. It keeps no
// state and may be called from any number of threads at once.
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

#include "core/clock.h"
#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/identity/gate.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "frontend/desktop/searchdojo/searchdojo.h"

namespace tessaron::searchtools {

// ---- Argument readers -------------------------------------------------------------------------
// Each takes the argument map (an object; anything else reads as absent) and a key.

// A text, trimmed; anything else is empty.
std::string stringArg(const core::Json& args, std::string_view key);
// A list: its text entries trimmed, blank and non-text entries dropped.
std::vector<std::string> stringSliceArg(const core::Json& args, std::string_view key);
// Integers as they are, reals truncated toward zero, texts read as base-10 integers; else 0.
int64_t int64Arg(const core::Json& args, std::string_view key);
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
};

struct HistorySearchDeps {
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

class HistorySearch : public WorkspaceSearchTools {
 public:
  explicit HistorySearch(HistorySearchDeps deps) : deps_(std::move(deps)) {}
  // The result map: query, historical_mode, detected_years, total_candidates, federated_merged
  // (false), policy_id, policy_version, cache_hit, elapsed_ms, hits.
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
  HistorySearchDeps deps_;
};

// ---- Opening a receipt and an entity's timeline ------------------------------------------------

// formatUTC of a present, non-zero time; else empty.
std::string formatOptionalUTC(const std::optional<core::Time>& t);
// doc_id, doc_kind, title, file_name, uri_or_path, occurred_at, participants, visibility, and
// parent_doc_id and thread_key when set.
core::Json formatDocumentSummaryMap(const localsearch::DocumentRecord& d);
// chunk_id, doc_id, chunk_kind, title, context_header, body, ordinal, locator, occurred_at.
core::Json formatChunkMap(const localsearch::ChunkRecord& c);

}  // namespace tessaron::searchtools
