// The narrow reads of the entity timeline: the per-document envelope, the milestone phrase
// search, the entity table, candidate chunks by document and the receipt fields of milestones.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/strings.h"
#include "frontend/desktop/localsearch/open_internal.h"
#include "frontend/desktop/localsearch/query_channels.h"

namespace tessaron::localsearch {

namespace {

constexpr size_t kCandidateBatch = 200;

bool isASCII(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string quotedAND(const std::vector<std::string>& terms) {
  std::string out;
  for (const std::string& t : terms) {
    if (!out.empty()) out += " AND ";
    out += "\"" + t + "\"";
  }
  return out;
}

// The FTS terms of the leaf tokens: letters and digits only, longer than one byte.
std::vector<std::string> ftsTerms(const std::vector<std::string>& terms) {
  std::vector<std::string> out;
  for (const std::string& t : terms) {
    std::string s = sanitizeFTSTerm(t);
    if (s.size() > 1) out.push_back(std::move(s));
  }
  return out;
}

// Date bounds over one time column, each only when given.
std::string dateSQL(std::string_view column, const TimelineSearchArgs& args) {
  std::string out;
  if (args.from) out += " AND " + std::string(column) + " >= ?";
  if (args.to) out += " AND " + std::string(column) + " <= ?";
  return out;
}

int bindDates(SqlStmt& stmt, int i, const TimelineSearchArgs& args) {
  if (args.from) stmt.bind(i++, unixSeconds(*args.from));
  if (args.to) stmt.bind(i++, unixSeconds(*args.to));
  return i;
}

// Copies the document's identity onto the chunk, as every timeline row does.
void copyDocIdentity(CandidateRow& row) {
  row.chunk.DocID = row.doc.ID;
  row.chunk.TenantID = row.doc.TenantID;
  row.chunk.VisibilityScope = row.doc.VisibilityScope;
  row.chunk.OwnerSubjectID = row.doc.OwnerSubjectID;
}

void readAllowed(CandidateRow& row, const std::string& participants, const std::string& allowed) {
  row.doc.Participants = parseJSONStringSlice(participants);
  if (row.doc.VisibilityScope == "participants") {
    row.doc.AllowedSubjects = parseJSONStringSlice(allowed);
  }
}

const char* const kAllowedColumn =
    "CASE WHEN d.visibility_scope = 'participants' THEN d.allowed_subjects_json ELSE '' END";

template <typename Scan>
core::Error stepAll(SqlStmt& stmt, Scan scan) {
  for (;;) {
    int rc = stmt.step();
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return stmt.error(rc);
    if (core::Error err = scan()) return err;
  }
}

// NULL where text is expected ends the read: the columns here are all NOT NULL in the schema, so
// a NULL means the row is not what the query expects.
core::Error nonNull(const SqlStmt& stmt, int n) {
  for (int c = 0; c < n; ++c) {
    if (stmt.isNull(c)) {
      return core::Error::New("localsearch: scan timeline row: unexpected NULL column");
    }
  }
  return {};
}

}  // namespace

int bindTimelineAccess(SqlStmt& stmt, int i, std::string_view tenant, std::string_view subject) {
  stmt.bind(i++, tenant);
  stmt.bind(i++, tenant);
  stmt.bind(i++, subject);
  stmt.bind(i++, tenant);
  stmt.bind(i++, subject);
  stmt.bind(i++, "\"" + std::string(subject) + "\"");
  return i;
}

const std::vector<std::string>& milestonePhrases() {
  static const std::vector<std::string> t = {"last day",
                                             "final day",
                                             "farewell",
                                             "offboarding",
                                             "departing",
                                             "departure date",
                                             "leaving the company",
                                             "resigning",
                                             "resignation",
                                             "status departed",
                                             "status inactive",
                                             "end date",
                                             "moving on from",
                                             "goodbye",
                                             "exit checklist",
                                             "handing over",
                                             "handover",
                                             "welcome to the team",
                                             "first day",
                                             "new hire",
                                             "onboarding",
                                             "joined the team",
                                             "start date",
                                             "roster",
                                             "headcount",
                                             "employee directory",
                                             "team directory",
                                             "org chart",
                                             "remember when",
                                             "years ago",
                                             "used to work here",
                                             "back when she",
                                             "back when he",
                                             "since leaving in",
                                             "ever since",
                                             "old teammate",
                                             "reminisced",
                                             "mentioned in passing"};
  return t;
}

std::string milestonePhraseGroup() {
  std::string out = "(";
  bool first = true;
  for (const std::string& p : milestonePhrases()) {
    if (!first) out += " OR ";
    first = false;
    out += "\"" + p + "\"";
  }
  return out + ")";
}

core::Result<std::vector<CandidateRow>> searchTimelineEnvelope(const ConnLease& lease,
                                                               const std::vector<std::string>& in,
                                                               const TimelineSearchArgs& args) {
  const std::vector<std::string> terms = ftsTerms(in);
  if (terms.empty()) return std::vector<CandidateRow>{};
  static const char* const kColumns[] = {"d.entity_tokens",     "c.title", "c.context_header",
                                         "d.participants_json", "d.title", "c.body"};
  std::string termTests;
  for (const std::string& t : terms) {
    std::string test;
    for (const char* col : kColumns) {
      if (!test.empty()) test += " OR ";
      test += isASCII(t) ? std::string(col) + " LIKE ? ESCAPE '\\'"
                         : "instr(lower(" + std::string(col) + "), ?) > 0";
    }
    termTests += " AND (" + test + ")";
  }
  const std::string sql =
      std::string(
          "SELECT MIN(c.id), c.doc_id, MIN(c.occurred_at), d.tenant_id, d.doc_kind, "
          "d.occurred_at, d.title, d.participants_json, d.visibility_scope, d.owner_subject_id, ") +
      kAllowedColumn +
      " FROM chunks_fts JOIN search_chunks c ON c.rowid = chunks_fts.rowid JOIN "
      "search_documents d ON d.id = c.doc_id WHERE chunks_fts MATCH ? AND d.deleted_at IS NULL "
      "AND " +
      accessRuleSQL(AccessColumns::chunk) + dateSQL("c.occurred_at", args) + termTests +
      " GROUP BY c.doc_id ORDER BY c.doc_id LIMIT ?";
  auto cached = prepareCached(lease, sql);
  if (!cached.ok()) return cached.error();
  SqlStmt& st = **cached;
  int i = 1;
  st.bind(i++, quotedAND(terms));
  i = bindTimelineAccess(st, i, args.tenant, args.subject);
  i = bindDates(st, i, args);
  for (const std::string& t : terms) {
    const std::string pattern = isASCII(t) ? "%" + escapeSQLLike(t) + "%" : t;
    for (size_t c = 0; c < std::size(kColumns); ++c) st.bind(i++, pattern);
  }
  st.bind(i++, static_cast<int64_t>(args.limit));
  std::vector<CandidateRow> out;
  core::Error err = stepAll(st, [&]() -> core::Error {
    if (core::Error e = nonNull(st, 11)) return e;
    CandidateRow row;
    row.chunk.ID = st.text(0);
    row.doc.ID = st.text(1);
    row.chunk.OccurredAt = timeFromSeconds(st.int64(2));
    row.doc.TenantID = st.text(3);
    row.doc.DocKind = st.text(4);
    row.doc.OccurredAt = timeFromSeconds(st.int64(5));
    row.doc.Title = st.text(6);
    row.doc.VisibilityScope = st.text(8);
    row.doc.OwnerSubjectID = st.text(9);
    readAllowed(row, st.text(7), st.text(10));
    copyDocIdentity(row);
    out.push_back(std::move(row));
    return {};
  });
  if (err) return err;
  return out;
}

core::Result<std::vector<CandidateRow>> searchTimelineMilestoneFTS(
    const ConnLease& lease, const std::vector<std::string>& in, const TimelineSearchArgs& args) {
  const std::vector<std::string> terms = ftsTerms(in);
  if (terms.empty()) return std::vector<CandidateRow>{};
  const std::string sql =
      std::string(
          "SELECT c.id, c.doc_id, c.occurred_at, c.title, c.context_header, c.body, d.tenant_id, "
          "d.doc_kind, d.occurred_at, d.title, d.participants_json, d.entity_tokens, "
          "d.visibility_scope, d.owner_subject_id, ") +
      kAllowedColumn +
      " FROM chunks_fts JOIN search_chunks c ON c.rowid = chunks_fts.rowid JOIN "
      "search_documents d ON d.id = c.doc_id WHERE chunks_fts MATCH ? AND d.deleted_at IS NULL "
      "AND " +
      accessRuleSQL(AccessColumns::chunk) + dateSQL("c.occurred_at", args) +
      " ORDER BY c.id LIMIT ?";
  auto cached = prepareCached(lease, sql);
  if (!cached.ok()) return cached.error();
  SqlStmt& st = **cached;
  int i = 1;
  st.bind(i++, quotedAND(terms) + " AND " + milestonePhraseGroup());
  i = bindTimelineAccess(st, i, args.tenant, args.subject);
  i = bindDates(st, i, args);
  st.bind(i++, static_cast<int64_t>(args.limit));
  std::vector<CandidateRow> out;
  core::Error err = stepAll(st, [&]() -> core::Error {
    if (core::Error e = nonNull(st, 15)) return e;
    CandidateRow row;
    row.chunk.ID = st.text(0);
    row.doc.ID = st.text(1);
    row.chunk.OccurredAt = timeFromSeconds(st.int64(2));
    row.chunk.Title = st.text(3);
    row.chunk.ContextHeader = st.text(4);
    row.chunk.Body = st.text(5);
    row.doc.TenantID = st.text(6);
    row.doc.DocKind = st.text(7);
    row.doc.OccurredAt = timeFromSeconds(st.int64(8));
    row.doc.Title = st.text(9);
    row.doc.EntityTokens = st.text(11);
    row.doc.VisibilityScope = st.text(12);
    row.doc.OwnerSubjectID = st.text(13);
    readAllowed(row, st.text(10), st.text(14));
    copyDocIdentity(row);
    out.push_back(std::move(row));
    return {};
  });
  if (err) return err;
  return out;
}

core::Result<std::vector<std::string>> searchTimelineEntityDocIDs(
    const ConnLease& lease, const std::vector<std::string>& tokens,
    const TimelineSearchArgs& args) {
  std::vector<std::string> terms;
  for (const std::string& t : tokens) {
    std::string s = sanitizeTrigramTerm(t);
    if (s.size() > 2) terms.push_back(std::move(s));
  }
  if (terms.empty()) return std::vector<std::string>{};
  // An entity row has its document's rowid: the join reads neither the full-text table's own
  // copy of the document id nor the id index.
  const std::string sql =
      "SELECT d.id FROM entities_fts e JOIN search_documents d ON d.rowid = e.rowid WHERE "
      "entities_fts MATCH ? AND d.deleted_at IS NULL AND " +
      accessRuleSQL(AccessColumns::document) + dateSQL("d.occurred_at", args) +
      " ORDER BY d.id LIMIT ?";
  auto cached = prepareCached(lease, sql);
  if (!cached.ok()) return cached.error();
  SqlStmt& st = **cached;
  int i = 1;
  st.bind(i++, quotedAND(terms));
  i = bindTimelineAccess(st, i, args.tenant, args.subject);
  i = bindDates(st, i, args);
  st.bind(i++, static_cast<int64_t>(args.limit));
  std::vector<std::string> out;
  core::Error err = stepAll(st, [&]() -> core::Error {
    if (core::Error e = nonNull(st, 1)) return e;
    out.push_back(st.text(0));
    return {};
  });
  if (err) return err;
  return out;
}

TimelineBatchResult loadTimelineCandidatesByDocIDsBatched(const ConnLease& lease,
                                                          const std::vector<std::string>& ids,
                                                          const TimelineSearchArgs& args) {
  TimelineBatchResult out;
  // The identifiers go in as one JSON array, so every batch runs one statement prepared once
  // for the connection, whatever its size.
  const std::string sql = std::string("SELECT ") + kCandidateColumns +
                          " FROM search_chunks c JOIN search_documents d ON d.id = c.doc_id "
                          "LEFT JOIN search_sources src ON src.id = d.source_id WHERE c.doc_id "
                          "IN (SELECT value FROM json_each(?)) AND c.ordinal < 2 AND "
                          "d.deleted_at IS NULL AND " +
                          accessRuleSQL(AccessColumns::chunk) + dateSQL("c.occurred_at", args) +
                          " ORDER BY c.occurred_at ASC, c.id ASC";
  for (size_t start = 0; start < ids.size(); start += kCandidateBatch) {
    const size_t n = std::min(kCandidateBatch, ids.size() - start);
    auto stmt = prepareCached(lease, sql);
    if (!stmt.ok()) {
      out.err = stmt.error();
      return out;
    }
    core::Json batchIDs = core::Json::array();
    for (size_t k = 0; k < n; ++k) batchIDs.push_back(ids[start + k]);
    int i = 1;
    (*stmt)->bind(i++, core::WriteJsonOrNull(batchIDs));
    i = bindTimelineAccess(**stmt, i, args.tenant, args.subject);
    bindDates(**stmt, i, args);
    std::vector<CandidateRow> batch;
    core::Error err = stepAll(**stmt, [&]() -> core::Error {
      auto row = scanCandidateRowNoBM25(**stmt);
      if (!row.ok()) return row.error();
      batch.push_back(std::move(*row));
      return {};
    });
    if (err) {
      out.err = err;
      return out;
    }
    for (CandidateRow& r : batch) out.rows.push_back(std::move(r));
  }
  return out;
}

core::Result<std::map<std::string, MilestoneReceiptMeta>> loadMilestoneReceiptMeta(
    const ConnLease& lease, const std::vector<std::string>& chunkIDs) {
  std::map<std::string, MilestoneReceiptMeta> out;
  if (chunkIDs.empty()) return out;
  static const std::string sql =
      "SELECT c.id, d.title, c.title, c.body, c.locator_json, d.parent_doc_id, d.file_path, "
      "d.file_name, d.external_uri, COALESCE(src.source_kind, '') FROM search_chunks c JOIN "
      "search_documents d ON d.id = c.doc_id LEFT JOIN search_sources src ON src.id = "
      "d.source_id WHERE c.id IN (SELECT value FROM json_each(?))";
  auto cached = prepareCached(lease, sql);
  if (!cached.ok()) return cached.error();
  SqlStmt* stmt = &**cached;
  core::Json idList = core::Json::array();
  for (const std::string& id : chunkIDs) idList.push_back(id);
  stmt->bind(1, core::WriteJsonOrNull(idList));
  core::Error err = stepAll(*stmt, [&]() -> core::Error {
    if (core::Error e = nonNull(*stmt, 10)) return e;
    MilestoneReceiptMeta m;
    m.docTitle = stmt->text(1);
    m.chunkTitle = stmt->text(2);
    m.chunkBody = stmt->text(3);
    m.locatorJSON = stmt->text(4);
    m.parentDocID = stmt->text(5);
    m.filePath = stmt->text(6);
    m.fileName = stmt->text(7);
    m.externalURI = stmt->text(8);
    m.sourceKind = stmt->text(9);
    out[stmt->text(0)] = std::move(m);
    return {};
  });
  if (err) return err;
  return out;
}

}  // namespace tessaron::localsearch
