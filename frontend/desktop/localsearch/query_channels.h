// Internals of Query: the reusable statements of a connection, the SQL every chunk and document
// search shares (the access rule and the common conditions), the three retrieval channels, the
// thread expansion and boost, and the fusion's pool. Not for other packages.
//
// Every channel reads through one lent connection (the lease interrupts its statements when the
// caller's context ends, and a statement ended that way fails with the context's error). The
// channels keep no state between calls; the pool belongs to one call.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/result.h"
#include "frontend/desktop/localsearch/query_internal.h"
#include "frontend/desktop/localsearch/store_internal.h"

namespace tessaron::localsearch {

// ---- Reusable statements ----------------------------------------------------------------------

// A statement of the connection's cache, lent for one use: reset, its bindings cleared and given
// back to the cache when it goes. Two uses of one SQL text at once get two statements.
class CachedStmt {
 public:
  CachedStmt(CachedStmt&& other) noexcept;
  CachedStmt& operator=(CachedStmt&&) = delete;
  CachedStmt(const CachedStmt&) = delete;
  ~CachedStmt();

  SqlStmt& operator*() { return stmt_; }
  SqlStmt* operator->() { return &stmt_; }

 private:
  friend core::Result<CachedStmt> prepareCached(const ConnLease& lease, const std::string& sql);
  CachedStmt(SqlStmt stmt, std::string sql) : stmt_(std::move(stmt)), sql_(std::move(sql)) {}
  SqlStmt stmt_;
  std::string sql_;
};

// The connection's statement for this text, prepared on its first use and reused afterwards.
core::Result<CachedStmt> prepareCached(const ConnLease& lease, const std::string& sql);
// Statements the connection keeps prepared (idle ones; for tests).
size_t cachedStatementCount(sqlite3* db);

// Parameters of one statement, bound in order from 1.
class SqlArgs {
 public:
  void add(std::string_view text) { v_.emplace_back(std::string(text)); }
  void add(int64_t n) { v_.emplace_back(n); }
  void bindTo(SqlStmt& st) const;

 private:
  std::vector<std::variant<std::string, int64_t>> v_;
};

// ---- Shared SQL -------------------------------------------------------------------------------

// What a search query needs of the request and the caller.
struct SearchScope {
  const QueryRequest* request = nullptr;
  std::string tenant;   // effective
  std::string subject;  // trimmed
  bool includeAttachments = true;
};

// Which row's identity columns the access rule reads: the chunk's ("c") or the document's ("d").
enum class AccessColumns { chunk, document };

// The access rule with its six parameters.
std::string accessRuleSQL(AccessColumns cols);
void addAccessArgs(SqlArgs& args, const SearchScope& scope);
// " AND "-joined: not deleted, the access rule, the attachment exclusion and the date bounds
// (over the chunk's or the document's occurrence time).
std::string commonConditionsSQL(const SearchScope& scope, AccessColumns cols);
void addCommonArgs(SqlArgs& args, const SearchScope& scope);

// "FROM search_chunks c JOIN search_documents d … LEFT JOIN search_sources src …".
extern const char* const kCandidateJoins;

// ---- Full-text channel ------------------------------------------------------------------------

struct FtsOptions {
  SearchScope scope;
  int limit = 30;  // L
};

core::Result<std::vector<CandidateRow>> searchChunksFTS(const core::Context& ctx,
                                                        const ConnLease& db,
                                                        const std::vector<std::string>& tokens,
                                                        const FtsOptions& options);
std::string candidateLowerHaystack(const CandidateRow& row);
bool topHitsCoverQuery(const std::vector<CandidateRow>& rows,
                       const std::vector<std::string>& tokens, std::string_view person);
std::vector<std::string> collectUnmatchedFTSTokens(const std::vector<CandidateRow>& rows,
                                                   const std::vector<std::string>& tokens);
std::vector<std::string> collectUnmatchedPrefixTokens(const std::vector<CandidateRow>& rows,
                                                      const std::vector<std::string>& tokens);

// ---- Entity channel ---------------------------------------------------------------------------

struct ScoredEntityDoc {
  DocumentRecord doc;
  std::string sourceKind;
  double sim = 0;
  std::string metaLower;
};

struct LazyChunk {
  ChunkRecord chunk;
  std::string locatorJSON;
};

struct EntityDocOptions {
  SearchScope scope;
  int limit = 10;  // N
  bool ranked = false;
  const char* step = "E";  // the name of its step times
  // When above N: this many of the best-ranked matches are scored for resemblance and the N
  // that resemble the question most are kept.
  int candidates = 0;
};

core::Result<std::vector<ScoredEntityDoc>> queryEntitiesFTSDocs(
    const core::Context& ctx, const ConnLease& db, const std::string& expr,
    const std::vector<std::string>& tokens, const EntityDocOptions& options);

struct EntityOptions {
  SearchScope scope;
  const std::vector<CandidateRow>* ftsRows = nullptr;
  int limit = 24;  // L
};

core::Result<std::vector<CandidateRow>> searchEntitiesTrigram(
    const core::Context& ctx, const ConnLease& db, const std::vector<std::string>& tokens,
    const EntityOptions& options);
bool entityDocsMatchPerson(const std::vector<ScoredEntityDoc>& docs, std::string_view person);
std::vector<std::string> unmatchedEntityTokens(const std::vector<ScoredEntityDoc>& docs,
                                               const std::vector<CandidateRow>& ftsRows,
                                               const std::vector<std::string>& tokens);
// Per document id, its chunks with an ordinal below n, in ordinal order.
core::Result<std::map<std::string, std::vector<LazyChunk>>> loadCandidateChunksForDocIDs(
    const core::Context& ctx, const ConnLease& db, const std::vector<std::string>& docIDs, int n);

// ---- Metadata channel -------------------------------------------------------------------------

struct MetadataOptions {
  SearchScope scope;
  int limit = 60;
};

// rows may be non-empty beside an error: the rows read before the statement failed mid-way.
struct MetadataResult {
  std::vector<CandidateRow> rows;
  core::Error err;
};

MetadataResult searchMetadataChannel(const core::Context& ctx, const ConnLease& db,
                                     const std::vector<int>& detectedYears,
                                     const MetadataOptions& options);

// ---- Pool, thread expansion and boost ---------------------------------------------------------

struct FusedCandidate {
  CandidateRow row;
  double score = 0;
  std::set<std::string> signals;
  std::set<std::string> matchedTokens;
};

using CandidatePool = std::unordered_map<std::string, FusedCandidate>;

void expandLinkedThreadChunks(const core::Context& ctx, const ConnLease& db, CandidatePool& pool,
                              const std::vector<std::string>& tokens, const SearchScope& scope);
void applyParentAttachmentThreadBoost(CandidatePool& pool, const std::vector<std::string>& tokens);

// The bonuses of one candidate for evidence the ranks miss: tokens in its text (and in its
// names), identifiers, coverage, full-text strength, the person, the years and recency. person
// is trimmed and lower-cased; personTokens are its search tokens.
void applyCandidateBonuses(FusedCandidate& c, const std::vector<std::string>& tokens,
                           const std::string& person, const std::vector<std::string>& personTokens,
                           const std::vector<int>& years, bool historical, core::Time now);

// ---- Step times ---------------------------------------------------------------------------

// Where the time of one Query went, for the benchmark: set on the calling thread before the
// call and filled by it; nothing is measured while it is unset.
struct QueryStepTimes {
  double ftsMs = 0, entityMs = 0, metadataMs = 0, expandMs = 0, fuseMs = 0, hitsMs = 0;
  // Each expression the full-text cascade ran: its step ("S", "T", "XU", "MU", "X", "M",
  // "MP", "probes") and milliseconds.
  std::vector<std::pair<std::string, double>> ftsSteps;
  // The same for the entity channel: its expressions ("E1", "EP", "EW", "ET", each with
  // ".direct" for its direct form) and the chunk reading ("chunks").
  std::vector<std::pair<std::string, double>> entitySteps;
};
QueryStepTimes*& queryStepTimesOfThisThread();

// Adds the milliseconds of its life to one of the step lists, when the benchmark asks.
class QueryStepTimer {
 public:
  using Steps = std::vector<std::pair<std::string, double>> QueryStepTimes::*;
  QueryStepTimer(Steps steps, std::string step)
      : times_(queryStepTimesOfThisThread()),
        steps_(steps),
        step_(std::move(step)),
        t0_(std::chrono::steady_clock::now()) {}
  ~QueryStepTimer() {
    if (times_ == nullptr) return;
    (times_->*steps_)
        .emplace_back(
            step_, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0_)
                       .count());
  }
  QueryStepTimer(const QueryStepTimer&) = delete;
  QueryStepTimer& operator=(const QueryStepTimer&) = delete;

 private:
  QueryStepTimes* times_;
  Steps steps_;
  std::string step_;
  std::chrono::steady_clock::time_point t0_;
};

// The fusion's order: higher score first (ties within 1e-9), then newer, then smaller chunk id.
bool candidateBefore(const FusedCandidate& a, const FusedCandidate& b);

}  // namespace tessaron::localsearch
