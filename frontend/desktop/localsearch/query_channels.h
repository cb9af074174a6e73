// Internals of Query: the reusable statements of a connection, the SQL every chunk and document
// search shares (the access rule and the common conditions), the three retrieval channels, the
// thread expansion and boost, and the fusion's pool. Not for other packages.
//
// Every channel reads through one lent connection (the lease interrupts its statements when the
// caller's context ends, and a statement ended that way fails with the context's error). The
// channels keep no state between calls; the pool belongs to one call.
#pragma once

#include <sqlite3.h>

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
class cachedStmt {
 public:
  cachedStmt(cachedStmt&& other) noexcept;
  cachedStmt& operator=(cachedStmt&&) = delete;
  cachedStmt(const cachedStmt&) = delete;
  ~cachedStmt();

  sqlStmt& operator*() { return stmt_; }
  sqlStmt* operator->() { return &stmt_; }

 private:
  friend core::Result<cachedStmt> prepareCached(const connLease& lease, const std::string& sql);
  cachedStmt(sqlStmt stmt, std::string sql) : stmt_(std::move(stmt)), sql_(std::move(sql)) {}
  sqlStmt stmt_;
  std::string sql_;
};

// The connection's statement for this text, prepared on its first use and reused afterwards.
core::Result<cachedStmt> prepareCached(const connLease& lease, const std::string& sql);
// Statements the connection keeps prepared (idle ones; for tests).
size_t cachedStatementCount(sqlite3* db);

// Parameters of one statement, bound in order from 1.
class sqlArgs {
 public:
  void add(std::string_view text) { v_.emplace_back(std::string(text)); }
  void add(int64_t n) { v_.emplace_back(n); }
  void bindTo(sqlStmt& st) const;

 private:
  std::vector<std::variant<std::string, int64_t>> v_;
};

// ---- Shared SQL -------------------------------------------------------------------------------

// What a search query needs of the request and the caller.
struct searchScope {
  const QueryRequest* request = nullptr;
  std::string tenant;   // effective
  std::string subject;  // trimmed
  bool includeAttachments = true;
};

// Which row's identity columns the access rule reads: the chunk's ("c") or the document's ("d").
enum class accessColumns { chunk, document };

// The access rule with its six parameters.
std::string accessRuleSQL(accessColumns cols);
void addAccessArgs(sqlArgs& args, const searchScope& scope);
// " AND "-joined: not deleted, the access rule, the attachment exclusion and the date bounds
// (over the chunk's or the document's occurrence time).
std::string commonConditionsSQL(const searchScope& scope, accessColumns cols);
void addCommonArgs(sqlArgs& args, const searchScope& scope);

// "FROM search_chunks c JOIN search_documents d … LEFT JOIN search_sources src …".
extern const char* const kCandidateJoins;

// ---- Full-text channel ------------------------------------------------------------------------

struct ftsOptions {
  searchScope scope;
  int limit = 30;  // L
};

core::Result<std::vector<candidateRow>> searchChunksFTS(const core::Context& ctx,
                                                        const connLease& db,
                                                        const std::vector<std::string>& tokens,
                                                        const ftsOptions& options);
std::string candidateLowerHaystack(const candidateRow& row);
bool topHitsCoverQuery(const std::vector<candidateRow>& rows,
                       const std::vector<std::string>& tokens, std::string_view person);
std::vector<std::string> collectUnmatchedFTSTokens(const std::vector<candidateRow>& rows,
                                                   const std::vector<std::string>& tokens);
std::vector<std::string> collectUnmatchedPrefixTokens(const std::vector<candidateRow>& rows,
                                                      const std::vector<std::string>& tokens);

// ---- Entity channel ---------------------------------------------------------------------------

struct scoredEntityDoc {
  DocumentRecord doc;
  std::string sourceKind;
  double sim = 0;
  std::string metaLower;
};

struct lazyChunk {
  ChunkRecord chunk;
  std::string locatorJSON;
};

struct entityDocOptions {
  searchScope scope;
  int limit = 10;  // N
  bool ranked = false;
};

core::Result<std::vector<scoredEntityDoc>> queryEntitiesFTSDocs(
    const core::Context& ctx, const connLease& db, const std::string& expr,
    const std::vector<std::string>& tokens, const entityDocOptions& options);

struct entityOptions {
  searchScope scope;
  const std::vector<candidateRow>* ftsRows = nullptr;
  int limit = 24;  // L
};

core::Result<std::vector<candidateRow>> searchEntitiesTrigram(
    const core::Context& ctx, const connLease& db, const std::vector<std::string>& tokens,
    const entityOptions& options);
bool entityDocsMatchPerson(const std::vector<scoredEntityDoc>& docs, std::string_view person);
std::vector<std::string> unmatchedEntityTokens(const std::vector<scoredEntityDoc>& docs,
                                               const std::vector<candidateRow>& ftsRows,
                                               const std::vector<std::string>& tokens);
// Per document id, its chunks with an ordinal below n, in ordinal order.
core::Result<std::map<std::string, std::vector<lazyChunk>>> loadCandidateChunksForDocIDs(
    const core::Context& ctx, const connLease& db, const std::vector<std::string>& docIDs, int n);

// ---- Metadata channel -------------------------------------------------------------------------

struct metadataOptions {
  searchScope scope;
  int limit = 60;
};

// rows may be non-empty beside an error: the rows read before the statement failed mid-way.
struct metadataResult {
  std::vector<candidateRow> rows;
  core::Error err;
};

metadataResult searchMetadataChannel(const core::Context& ctx, const connLease& db,
                                     const std::vector<int>& detectedYears,
                                     const metadataOptions& options);

// ---- Pool, thread expansion and boost ---------------------------------------------------------

struct fusedCandidate {
  candidateRow row;
  double score = 0;
  std::set<std::string> signals;
  std::set<std::string> matchedTokens;
};

using candidatePool = std::unordered_map<std::string, fusedCandidate>;

void expandLinkedThreadChunks(const core::Context& ctx, const connLease& db, candidatePool& pool,
                              const std::vector<std::string>& tokens, const searchScope& scope);
void applyParentAttachmentThreadBoost(candidatePool& pool, const std::vector<std::string>& tokens);

// The bonuses of one candidate for evidence the ranks miss: tokens in its text (and in its
// names), identifiers, coverage, full-text strength, the person, the years and recency. person
// is trimmed and lower-cased; personTokens are its search tokens.
void applyCandidateBonuses(fusedCandidate& c, const std::vector<std::string>& tokens,
                           const std::string& person, const std::vector<std::string>& personTokens,
                           const std::vector<int>& years, bool historical, core::Time now);

// ---- Step times ---------------------------------------------------------------------------

// Where the time of one Query went, for the benchmark: set on the calling thread before the
// call and filled by it; nothing is measured while it is unset.
struct queryStepTimes {
  double ftsMs = 0, entityMs = 0, metadataMs = 0, expandMs = 0, fuseMs = 0, hitsMs = 0;
  // Each expression the full-text cascade ran: its step ("S", "T", "XU", "MU", "X", "M",
  // "MP", "probes") and milliseconds.
  std::vector<std::pair<std::string, double>> ftsSteps;
};
queryStepTimes*& queryStepTimesOfThisThread();

// The fusion's order: higher score first (ties within 1e-9), then newer, then smaller chunk id.
bool candidateBefore(const fusedCandidate& a, const fusedCandidate& b);

}  // namespace tessaron::localsearch
