// The SQL that every chunk and document search shares, and the full-text channel: a cascade of
// match expressions over chunks_fts, from the most selective to the widest, that stops as soon
// as the rows found explain the question.
#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/query_channels.h"

namespace tessaron::localsearch {

const char* const kCandidateJoins =
    " FROM search_chunks c JOIN search_documents d ON d.id = c.doc_id"
    " LEFT JOIN search_sources src ON src.id = d.source_id";

std::string accessRuleSQL(AccessColumns cols) {
  const std::string p = cols == AccessColumns::chunk ? "c." : "d.";
  return "(? = '' OR " + p + "tenant_id = '' OR " + p + "tenant_id = ?) AND ((" + p +
         "visibility_scope = 'private' AND " + p + "owner_subject_id = ?) OR (" + p +
         "visibility_scope = 'company_shared' AND " + p + "tenant_id = ?) OR (" + p +
         "visibility_scope = 'participants' AND (" + p +
         "owner_subject_id = ? OR instr(d.allowed_subjects_json, ?) > 0)))";
}

void addAccessArgs(SqlArgs& args, const SearchScope& scope) {
  args.add(scope.tenant);
  args.add(scope.tenant);
  args.add(scope.subject);
  args.add(scope.tenant);
  args.add(scope.subject);
  args.add("\"" + scope.subject + "\"");
}

std::string commonConditionsSQL(const SearchScope& scope, AccessColumns cols) {
  const std::string p = cols == AccessColumns::chunk ? "c." : "d.";
  std::string sql = "d.deleted_at IS NULL AND " + accessRuleSQL(cols);
  if (!scope.includeAttachments) sql += " AND d.doc_kind != ?";
  if (scope.request->DateFrom) sql += " AND " + p + "occurred_at >= ?";
  if (scope.request->DateTo) sql += " AND " + p + "occurred_at <= ?";
  return sql;
}

void addCommonArgs(SqlArgs& args, const SearchScope& scope) {
  addAccessArgs(args, scope);
  if (!scope.includeAttachments) args.add("attachment");
  if (scope.request->DateFrom) args.add(unixSeconds(*scope.request->DateFrom));
  if (scope.request->DateTo) args.add(unixSeconds(*scope.request->DateTo));
}

namespace {

bool hasDashOrUnderscore(std::string_view token) {
  return token.find('-') != std::string_view::npos || token.find('_') != std::string_view::npos;
}

std::vector<std::string> firstHaystacks(const std::vector<CandidateRow>& rows, size_t n) {
  std::vector<std::string> out;
  for (size_t i = 0; i < rows.size() && i < n; ++i) out.push_back(candidateLowerHaystack(rows[i]));
  return out;
}

bool anyContains(const std::vector<std::string>& texts, std::string_view term) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& t) { return t.find(term) != std::string::npos; });
}

// Whether the expression matches at least one more row than offset, read as one row at most.
bool probeMatches(const ConnLease& db, const std::string& expr, int64_t offset, bool* failed) {
  static const std::string kProbe =
      "SELECT 1 FROM chunks_fts WHERE chunks_fts MATCH ? LIMIT 1 OFFSET ?;";
  *failed = false;
  auto st = prepareCached(db, kProbe);
  if (!st.ok()) {
    *failed = true;
    return false;
  }
  (*st)->bind(1, expr);
  (*st)->bind(2, offset);
  int rc = (*st)->step();
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) *failed = true;
  return false;
}

// One expression's rows. The window and the row limit count documents, not chunks: a long
// document whose chunks all rank first would otherwise fill both, and the documents after it
// could never reach the fusion, whatever limit the caller asked for.
class ftsRun {
 public:
  ftsRun(const core::Context& ctx, const ConnLease& db, const FtsOptions& o)
      : ctx_(ctx), db_(db), o_(o), window_(std::max(50, 2 * o.limit)) {}

  // Runs one expression (step names it for the step times); the number of rows it appended.
  // anyOf says the expression is an OR of phrases: its window, which ranks every match, can
  // then take its bar from the rarer phrases first.
  core::Result<int> run(const char* step, const std::string& expr, bool anyOf = false) {
    if (expr.empty()) return 0;
    QueryStepTimer timer(&QueryStepTimes::ftsSteps, step);
    if (ctx_.Done()) return ctx_.Err();
    runDocs_.clear();
    const std::string conds = commonConditionsSQL(o_.scope, AccessColumns::chunk);
    // The W best matches are ranked before any join; rows are then read in rank order until
    // they come from L documents. A window whose rows all passed the filters yet came from
    // fewer documents (long documents ranking first) is ranked once more, wider: that costs one
    // more pass over the index, never a join per match.
    // With a date bound the window ranks only the matches of those dates. Its rows that pass
    // the filters are then the best of all the matches that pass them, as the direct form would
    // give, but without joining every match. A bar from the rarer phrases' rows would count rows
    // of other dates, so the OR forms then rank with the plain form.
    const bool dated = !datedRowsSQL().empty();
    std::string windowed =
        std::string("WITH fm AS (SELECT rowid AS rid, ") + (anyOf && !dated ? kTopKAny : kTopK) +
        " AS rank_score FROM chunks_fts WHERE chunks_fts MATCH ?" + datedRowsSQL() +
        " ORDER BY "
        "rank_score ASC LIMIT ?) SELECT " +
        kCandidateColumns +
        ", fm.rank_score FROM fm JOIN search_chunks c ON c.rowid = fm.rid "
        "JOIN search_documents d ON d.id = c.doc_id LEFT JOIN "
        "search_sources src ON src.id = d.source_id WHERE " +
        conds + " ORDER BY fm.rank_score ASC LIMIT ?";
    int total = 0;
    for (int window = window_;; window *= kWiderWindow) {
      SqlArgs args;
      args.add(static_cast<int64_t>(window));
      args.add(expr);
      addDatedRowsArgs(args);
      args.add(static_cast<int64_t>(window));
      addCommonArgs(args, o_.scope);
      args.add(static_cast<int64_t>(window));
      auto appended = fetch(windowed, args);
      if (!appended.ok()) return appended.error();
      total += appended->appended;
      if (enoughDocuments() || appended->read < window || window > window_) break;
    }
    if (total >= o_.limit) return total;

    // Timed apart from the window: it joins every match before ranking.
    QueryStepTimer directTimer(&QueryStepTimes::ftsSteps, std::string(step) + ".direct");
    bool failed = false;
    if (!probeMatches(db_, expr, window_ - 1, &failed)) return total;
    // The filters left fewer than L rows of the window: the best L rows that pass them, then,
    // while those come from too few documents, the best rows of the documents not met yet.
    const std::string direct = std::string("SELECT ") + kCandidateColumns + ", " + kTopK +
                               " AS rank_score FROM chunks_fts JOIN search_chunks c ON c.rowid "
                               "= chunks_fts.rowid JOIN search_documents d ON d.id = c.doc_id "
                               "LEFT JOIN search_sources src ON src.id = d.source_id WHERE "
                               "chunks_fts MATCH ?" +
                               datedRowsSQL() + " AND " + conds;
    const std::string others = direct + " AND c.doc_id NOT IN (SELECT value FROM json_each(?))";
    for (int round = 0; round < kDirectRounds; ++round) {
      SqlArgs dargs;
      dargs.add(static_cast<int64_t>(o_.limit));
      dargs.add(expr);
      addDatedRowsArgs(dargs);
      addCommonArgs(dargs, o_.scope);
      if (round > 0) {
        core::Json met = core::Json::array();
        for (const std::string& id : runDocs_) met.push_back(id);
        dargs.add(core::WriteJsonOrNull(met));
      }
      dargs.add(static_cast<int64_t>(o_.limit));
      auto more = fetch((round == 0 ? direct : others) + " ORDER BY rank_score ASC LIMIT ?", dargs);
      if (!more.ok()) return more.error();
      total += more->appended;
      if (enoughDocuments() || more->read < o_.limit) break;
    }
    return total;
  }

  std::vector<CandidateRow>& rows() { return rows_; }

 private:
  static constexpr int kDirectRounds = 3;
  static constexpr int kWiderWindow = 8;
  static constexpr const char* kTopK = "topk_bm25_chunks(chunks_fts, ?, 10.0, 5.0, 1.0)";
  static constexpr const char* kTopKAny = "topk_bm25_chunks_any(chunks_fts, ?, 10.0, 5.0, 1.0)";

  struct fetched {
    int appended = 0;
    int read = 0;
  };

  // With a date bound, each match's rowid is tested against the chunks of those dates, read
  // once through their time index, before any join. The same rows pass (the chunk's own dates
  // are tested again after the join), but the matches of a frequent word outside the dates are
  // dropped without reading their chunk and document. The unary plus keeps FTS5 from taking
  // the list as rowids to look up one by one.
  std::string datedRowsSQL() const {
    const QueryRequest& r = *o_.scope.request;
    if (!r.DateFrom && !r.DateTo) return "";
    std::string sql = " AND +chunks_fts.rowid IN (SELECT rowid FROM search_chunks WHERE ";
    if (r.DateFrom) sql += "occurred_at >= ?";
    if (r.DateFrom && r.DateTo) sql += " AND ";
    if (r.DateTo) sql += "occurred_at <= ?";
    return sql + ")";
  }
  void addDatedRowsArgs(SqlArgs& args) const {
    const QueryRequest& r = *o_.scope.request;
    if (r.DateFrom) args.add(unixSeconds(*r.DateFrom));
    if (r.DateTo) args.add(unixSeconds(*r.DateTo));
  }

  bool enoughDocuments() const { return static_cast<int>(runDocs_.size()) >= o_.limit; }

  // Reads rows in order until they come from L documents of this run.
  core::Result<fetched> fetch(const std::string& sql, const SqlArgs& args) {
    auto st = prepareCached(db_, sql);
    if (!st.ok()) return st.error();
    args.bindTo(**st);
    fetched out;
    int rc;
    while ((rc = (*st)->step()) == SQLITE_ROW) {
      auto row = scanCandidateRowWithBM25(**st);
      if (!row.ok()) return row.error();
      ++out.read;
      if (!runDocs_.contains(row->doc.ID)) {
        if (enoughDocuments()) break;
        runDocs_.insert(row->doc.ID);
      }
      if (!seen_.insert(row->chunk.ID).second) continue;
      rows_.push_back(std::move(*row));
      ++out.appended;
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return (*st)->error(rc);
    return out;
  }

  const core::Context& ctx_;
  const ConnLease& db_;
  const FtsOptions& o_;
  const int window_;
  std::vector<CandidateRow> rows_;
  std::set<std::string> seen_;
  std::set<std::string> runDocs_;  // documents of the current expression's rows
};

}  // namespace

QueryStepTimes*& queryStepTimesOfThisThread() {
  thread_local QueryStepTimes* times = nullptr;
  return times;
}

core::Result<std::vector<CandidateRow>> searchChunksFTS(const core::Context& ctx,
                                                        const ConnLease& db,
                                                        const std::vector<std::string>& tokens,
                                                        const FtsOptions& options) {
  const MatchExpr S = buildSelectiveChunksFTSExpr(tokens);
  const std::string X = buildChunksFTSExactORExpr(tokens);
  const std::string M = buildChunksFTSMatchExpr(tokens);
  if (S.expr.empty() && X.empty() && M.empty()) return std::vector<CandidateRow>{};

  ftsRun r(ctx, db, options);
  auto& rows = r.rows();
  if (auto n = r.run("S", S.expr); !n.ok()) return n.error();

  if (rows.empty() && !S.identifier) {
    std::string T = buildTargetedPrefixANDExpr(ctx, db.db(), tokens);
    if (T != S.expr) {
      if (auto n = r.run("T", T); !n.ok()) return n.error();
    }
  }

  bool ranMU = false;
  if (!rows.empty() && !S.identifier) {
    std::vector<std::string> U = collectUnmatchedFTSTokens(rows, tokens);
    if (!U.empty()) {
      std::string XU = buildChunksFTSExactORExpr(U);
      int added = 0;
      if (XU != S.expr) {
        auto n = r.run("XU", XU, true);
        if (!n.ok()) return n.error();
        added = *n;
      }
      if (added == 0) {
        std::string MU = buildChunksFTSMatchExpr(U);
        if (MU != XU) {
          if (auto n = r.run("MU", MU, true); !n.ok()) return n.error();
          ranMU = true;
        }
      }
    }
  }

  if (rows.empty() && X != S.expr) {
    if (auto n = r.run("X", X, true); !n.ok()) return n.error();
  }

  if (rows.empty() && M != X && M != S.expr) {
    if (auto n = r.run("M", M, true); !n.ok()) return n.error();
  } else if (!rows.empty() && !S.identifier && !ranMU) {
    // Tokens the best rows lack that the index does not hold as whole words: perhaps the
    // beginning of a longer word. Failures here only leave the rows as they are.
    std::vector<std::string> kept;
    std::optional<QueryStepTimer> probes(std::in_place, &QueryStepTimes::ftsSteps, "probes");
    for (const std::string& token : collectUnmatchedPrefixTokens(rows, tokens)) {
      std::string term = sanitizeFTSTerm(token);
      if (term.size() <= 3) continue;
      bool failed = false;
      bool found = probeMatches(db, "\"" + term + "\"", 0, &failed);
      if (!found && !failed) kept.push_back(term);
    }
    probes.reset();
    if (!kept.empty() && !ctx.Done()) {
      std::string MP = buildChunksFTSMatchExpr(kept);
      if (MP != X && MP != S.expr) (void)r.run("MP", MP, true);
    }
  }
  return std::move(rows);
}

std::string candidateLowerHaystack(const CandidateRow& row) {
  std::string s = row.chunk.Title;
  s += ' ';
  s += row.chunk.ContextHeader;
  s += ' ';
  s += row.chunk.Body;
  s += ' ';
  s += row.doc.EntityTokens;
  for (const std::string& p : row.doc.Participants) {
    s += ' ';
    s += p;
  }
  return core::ToLower(s);
}

bool topHitsCoverQuery(const std::vector<CandidateRow>& rows,
                       const std::vector<std::string>& tokens, std::string_view person) {
  if (tokens.empty()) return true;
  if (rows.empty()) return false;
  const std::string p = core::ToLower(core::TrimSpace(person));
  const std::vector<std::string> personTokens = extractSearchTokens(p, "");
  for (size_t i = 0; i < rows.size() && i < 3; ++i) {
    const std::string text = candidateLowerHaystack(rows[i]);
    if (countMatchedInText(tokens, text) != static_cast<int>(tokens.size())) continue;
    if (p.empty() || text.find(p) != std::string::npos) return true;
    if (!personTokens.empty() &&
        countMatchedInText(personTokens, text) == static_cast<int>(personTokens.size())) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> collectUnmatchedFTSTokens(const std::vector<CandidateRow>& rows,
                                                   const std::vector<std::string>& tokens) {
  const std::vector<std::string> texts = firstHaystacks(rows, 12);
  std::vector<std::string> out;
  for (const std::string& t : tokens) {
    if (t.size() <= 2 || hasDashOrUnderscore(t)) continue;
    if (std::find(out.begin(), out.end(), t) != out.end()) continue;
    if (!anyContains(texts, t)) out.push_back(t);
  }
  return out;
}

std::vector<std::string> collectUnmatchedPrefixTokens(const std::vector<CandidateRow>& rows,
                                                      const std::vector<std::string>& tokens) {
  const std::vector<std::string> texts = firstHaystacks(rows, 12);
  std::vector<std::string> out;
  for (const std::string& t : tokens) {
    if (t.size() <= 3 || hasDashOrUnderscore(t) || isYearLikeToken(t)) continue;
    if (!anyContains(texts, t)) out.push_back(t);
  }
  return out;
}

}  // namespace tessaron::localsearch
