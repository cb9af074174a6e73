// The narrow reads of the entity timeline: the per-document envelope, the milestone phrase
// search, the entity table, candidate chunks by document and the receipt fields of milestones.
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/mutex.h"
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

void readKeptDocument(DocumentRecord& doc, const TimelineDocument& td) {
  doc.ID = td.id;
  doc.TenantID = td.tenantID;
  doc.DocKind = td.docKind;
  doc.OccurredAt = timeFromSeconds(td.occurredAt);
  doc.Title = td.title;
  doc.VisibilityScope = td.visibilityScope;
  doc.OwnerSubjectID = td.ownerSubjectID;
  doc.Participants = td.participants;
  doc.AllowedSubjects = td.allowedSubjects;
}

void TimelineStepTimes::add(std::string step, double ms) {
  for (auto& [name, total] : steps) {
    if (name == step) {
      total += ms;
      return;
    }
  }
  steps.emplace_back(std::move(step), ms);
}

TimelineStepTimes*& timelineStepTimesOfThisThread() {
  thread_local TimelineStepTimes* times = nullptr;
  return times;
}

TimelineLap::TimelineLap()
    : times_(timelineStepTimesOfThisThread()), mark_(std::chrono::steady_clock::now()) {}

void TimelineLap::operator()(const char* step) {
  if (times_ == nullptr) return;
  const auto t = std::chrono::steady_clock::now();
  times_->add(step, std::chrono::duration<double, std::milli>(t - mark_).count());
  mark_ = t;
}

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

// The envelope's rule is one statement: every matching chunk joined to its document, the access
// rule and the six-column test of each term on each chunk, grouped by document. Most matches
// are several chunks of one document, and the document's three columns usually settle every
// term, so the same answer is reached in three reads that each touch a row once:
//   1. the matching chunks with their own access columns (no document, no text);
//   2. each of their documents once: removed or not, the participants' allowed subjects test,
//      and per term whether a document column holds it;
//   3. only for chunks whose document lacks a term, the chunk's own three columns for it.
// The tests themselves stay SQL's (LIKE and instr), so what passes is exactly what passed.
namespace {

struct envelopeChunk {
  size_t doc = 0;  // index into the call's documents
  std::string id;
  int64_t rowid = 0;
  int64_t occurredAt = 0;
  // The access rule without its one document column: allowed outright, or only when the
  // document's allowed subjects name the caller.
  bool allowed = false;
};

struct envelopeDoc {
  std::string id;
  bool found = false;
  bool deleted = false;
  bool allowedSubject = false;  // its allowed subjects name the caller
  std::vector<bool> termInDoc;  // per term: entity tokens, participants or title hold it
  CandidateRow row;             // the document's lean columns
  // Its passing chunks: the smallest id and the earliest time.
  bool grouped = false;
  const std::string* minChunkID = nullptr;
  int64_t minTime = 0;
};

// The term test over the given columns: LIKE for an ASCII term, instr of the lowered column
// otherwise, as the single statement did.
std::string termTestSQL(const std::string& term, const std::vector<const char*>& columns) {
  std::string test;
  for (const char* col : columns) {
    if (!test.empty()) test += " OR ";
    test += isASCII(term) ? std::string(col) + " LIKE ? ESCAPE '\\'"
                          : "instr(lower(" + std::string(col) + "), ?) > 0";
  }
  return "(" + test + ")";
}

std::string termPattern(const std::string& term) {
  return isASCII(term) ? "%" + escapeSQLLike(term) + "%" : term;
}

// The channels' access rule over a chunk's columns (accessRuleSQL) split at its one document
// column: ?1 is the caller's tenant, ?2 the caller.
const char* const kChunkAllowedSQL =
    "(?1 = '' OR c.tenant_id = '' OR c.tenant_id = ?1) AND ((c.visibility_scope = 'private' AND "
    "c.owner_subject_id = ?2) OR (c.visibility_scope = 'company_shared' AND c.tenant_id = ?1) OR "
    "(c.visibility_scope = 'participants' AND c.owner_subject_id = ?2))";
const char* const kChunkNeedsSubjectSQL =
    "(?1 = '' OR c.tenant_id = '' OR c.tenant_id = ?1) AND c.visibility_scope = 'participants'";

}  // namespace

// `col LIKE '%term%'` for an ASCII term of letters and digits, as SQLite's LIKE answers it
// without ICU: ASCII letters match either case, every other byte only itself, the text ends at
// its first NUL, a blob never matches. A term too long for a LIKE pattern is an error there; the
// envelope then fails, here as there.
namespace {

bool likeHoldsInText(std::string_view text, std::string_view term) {
  text = text.substr(0, text.find('\0'));
  if (term.empty()) return true;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const char first = fold(term[0]);
  for (size_t i = 0; i + term.size() <= text.size(); ++i) {
    if (fold(text[i]) != first) continue;
    size_t k = 1;
    while (k < term.size() && fold(text[i + k]) == fold(term[k])) ++k;
    if (k == term.size()) return true;
  }
  return false;
}

}  // namespace

bool timelineLikeHolds(const SqlStmt& st, int col, std::string_view term) {
  if (sqlite3_column_type(st.get(), col) != SQLITE_TEXT) return false;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), col));
  if (p == nullptr) return false;
  return likeHoldsInText(p, term);  // to the first NUL
}

namespace {

// Per term, whether the chunk's own title, header or body holds it, for chunks whose document
// lacks a term; the tests are SQL's, as in the single statement.
core::Result<std::unordered_map<int64_t, std::vector<bool>>> termsInChunkTexts(
    const ConnLease& lease, const std::vector<std::string>& terms,
    const std::vector<int64_t>& chunkRowids) {
  std::unordered_map<int64_t, std::vector<bool>> termInChunk;
  if (chunkRowids.empty()) return termInChunk;
  core::Json rowids = core::Json::array();
  for (int64_t r : chunkRowids) rowids.push_back(r);
  std::string sql = "SELECT c.rowid";
  for (const std::string& t : terms) {
    sql += ", " + termTestSQL(t, {"c.title", "c.context_header", "c.body"});
  }
  sql += " FROM search_chunks c WHERE c.rowid IN (SELECT value FROM json_each(?))";
  auto cached = prepareCached(lease, sql);
  if (!cached.ok()) return cached.error();
  SqlStmt& st = **cached;
  int i = 1;
  for (const std::string& t : terms) {
    for (int c = 0; c < 3; ++c) st.bind(i++, termPattern(t));
  }
  st.bind(i++, core::WriteJsonOrNull(rowids));
  core::Error err = stepAll(st, [&]() -> core::Error {
    if (core::Error e = nonNull(st, 1 + static_cast<int>(terms.size()))) return e;
    std::vector<bool>& flags = termInChunk[st.int64(0)];
    for (size_t t = 0; t < terms.size(); ++t) {
      flags.push_back(st.int64(1 + static_cast<int>(t)) != 0);
    }
    return {};
  });
  if (err) return err;
  return termInChunk;
}

// The kept chunk of a full-text rowid when it passes the envelope's access test over its own
// columns (*allowed: whether it passes without its document's allowed subjects) and the date
// bounds; null otherwise. A rowid without its chunk is left out, as the join leaves it out; so
// is a chunk without its document, which the read of the documents would leave out.
const TimelineChunk* envelopeChunkOf(const TimelineDocuments& kept, int64_t rowid,
                                     const TimelineSearchArgs& args, bool* allowed) {
  const TimelineChunk* c = kept.chunkByRowid(rowid);
  if (c == nullptr || c->doc == TimelineChunk::kNoDocument) return nullptr;
  if (!kept.chunkMayPass(*c, args.tenant, args.subject, allowed)) return nullptr;
  if (args.from && c->occurredAt < unixSeconds(*args.from)) return nullptr;
  if (args.to && c->occurredAt > unixSeconds(*args.to)) return nullptr;
  return c;
}

// The envelope when the connection keeps the chunks and documents and every term is ASCII: the
// same three reads, with the first two answered from memory, and the rows left in the kept
// documents instead of copied out.
core::Result<TimelineEnvelope> keptEnvelope(const ConnLease& lease,
                                            const std::vector<std::string>& terms,
                                            const TimelineSearchArgs& args,
                                            const std::vector<int64_t>& matched,
                                            const TimelineDocuments& kept, TimelineMatches& matches,
                                            TimelineLap& lap) {
  struct chunk {
    uint32_t doc;  // index into docs
    std::string_view id;
    int64_t rowid;
    int64_t occurredAt;
    bool allowed;
  };
  struct doc {
    const TimelineDocument* td;
    bool allowedSubject = false;
    uint32_t termsMissing = 0;  // a bit per term the document's columns lack
    bool grouped = false;
    std::string_view minChunkID;
    int64_t minTime = 0;
  };
  std::vector<chunk> chunks;
  std::vector<doc> docs;
  std::unordered_map<uint32_t, uint32_t> slotOf;  // kept document index to docs
  chunks.reserve(matched.size());
  uint32_t lastDoc = TimelineChunk::kNoDocument, lastSlot = 0;
  for (int64_t rowid : matched) {
    bool allowed = false;
    const TimelineChunk* c = envelopeChunkOf(kept, rowid, args, &allowed);
    if (c == nullptr) continue;
    // A document's chunks mostly come one after another.
    if (c->doc != lastDoc) {
      auto [it, fresh] = slotOf.try_emplace(c->doc, static_cast<uint32_t>(docs.size()));
      if (fresh) docs.push_back({&kept.document(c->doc)});
      lastDoc = c->doc;
      lastSlot = it->second;
    }
    chunks.push_back({lastSlot, kept.chunkID(*c), rowid, c->occurredAt, allowed});
  }
  lap("envelope.chunks");
  if (chunks.empty()) return TimelineEnvelope{};

  const std::string quotedSubject = "\"" + args.subject + "\"";
  for (doc& d : docs) {
    const TimelineDocument& td = *d.td;
    d.allowedSubject = td.allowedSubjectsJSON.find(quotedSubject) != std::string::npos;
    for (size_t t = 0; t < terms.size(); ++t) {
      if (!(likeHoldsInText(td.entityTokens, terms[t]) ||
            likeHoldsInText(td.participantsJSON, terms[t]) ||
            likeHoldsInText(td.title, terms[t]))) {
        d.termsMissing |= 1u << t;
      }
    }
  }
  matches.docsKept = true;
  lap("envelope.documents");

  std::vector<int64_t> needText;
  matches.admittedChunks.reserve(chunks.size());
  for (chunk& c : chunks) {
    const doc& d = docs[c.doc];
    if (d.td->deleted || !(c.allowed || d.allowedSubject)) {
      c.doc = UINT32_MAX;  // not admitted
      continue;
    }
    matches.admittedChunks.emplace_back(c.id, c.rowid);
    if (d.termsMissing != 0) needText.push_back(c.rowid);
  }
  auto termInChunk = termsInChunkTexts(lease, terms, needText);
  if (!termInChunk.ok()) return termInChunk.error();
  lap("envelope.texts");

  for (const chunk& c : chunks) {
    if (c.doc == UINT32_MAX) continue;
    doc& d = docs[c.doc];
    if (d.termsMissing != 0) {
      auto it = termInChunk->find(c.rowid);
      bool pass = it != termInChunk->end();
      for (size_t t = 0; t < terms.size() && pass; ++t) {
        if ((d.termsMissing & (1u << t)) != 0) pass = it->second[t];
      }
      if (!pass) continue;
    }
    if (!d.grouped || c.id < d.minChunkID) d.minChunkID = c.id;
    if (!d.grouped || c.occurredAt < d.minTime) d.minTime = c.occurredAt;
    d.grouped = true;
  }
  lap("envelope.grouping");
  matches.complete = true;

  // By document id, as SQL orders text (byte by byte), the first `limit`.
  TimelineEnvelope out;
  for (const doc& d : docs) {
    if (d.grouped) out.kept.push_back({d.td, d.minChunkID, d.minTime});
  }
  std::sort(out.kept.begin(), out.kept.end(),
            [](const TimelineEnvelopeRow& a, const TimelineEnvelopeRow& b) {
              return a.doc->id < b.doc->id;
            });
  if (out.kept.size() > static_cast<size_t>(std::max(args.limit, 0))) {
    out.kept.resize(static_cast<size_t>(std::max(args.limit, 0)));
  }
  return out;
}

}  // namespace

core::Result<TimelineEnvelope> searchTimelineEnvelope(const ConnLease& lease,
                                                      const std::vector<std::string>& in,
                                                      const TimelineSearchArgs& args,
                                                      TimelineMatches* matches) {
  const std::vector<std::string> terms = ftsTerms(in);
  if (terms.empty()) return TimelineEnvelope{};

  // A LIKE pattern past the connection's limit fails the single statement; so it fails here.
  const int likeLimit = sqlite3_limit(lease.db(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
  for (const std::string& t : terms) {
    if (isASCII(t) && termPattern(t).size() > static_cast<size_t>(likeLimit)) {
      return core::Error::New("localsearch: timeline envelope: LIKE or GLOB pattern too complex");
    }
  }

  TimelineLap lap;
  // 1. The matching chunks, and their documents in the order first met. The full-text rowids
  // come first: their read opens the snapshot the connection's documents must be of.
  std::vector<envelopeChunk> chunks;
  std::vector<envelopeDoc> docs;
  std::unordered_map<std::string, size_t> docIndex;
  auto docOf = [&](std::string docID) {
    // A document's chunks mostly come one after another.
    if (!docs.empty() && docs.back().id == docID) return docs.size() - 1;
    auto [it, fresh] = docIndex.try_emplace(docID, docs.size());
    if (fresh) docs.emplace_back().id = std::move(docID);
    return it->second;
  };
  std::vector<int64_t> matched;
  {
    auto cached = prepareCached(lease, "SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH ?");
    if (!cached.ok()) return cached.error();
    SqlStmt& st = **cached;
    st.bind(1, quotedAND(terms));
    core::Error err = stepAll(st, [&]() -> core::Error {
      matched.push_back(st.int64(0));
      return {};
    });
    if (err) return err;
  }
  std::shared_ptr<const TimelineDocuments> kept = timelineDocumentsFor(lease);
  if (matches != nullptr) matches->documents = kept;
  const bool allASCII =
      std::all_of(terms.begin(), terms.end(), [](const std::string& t) { return isASCII(t); });
  // A term past the bits of the documents' term tests is left to the reads below.
  if (matches != nullptr && kept != nullptr && kept->hasChunks() && allASCII &&
      terms.size() <= 32) {
    return keptEnvelope(lease, terms, args, matched, *kept, *matches, lap);
  }
  if (kept != nullptr && kept->hasChunks()) {
    // A rowid without its chunk is left out, as the join leaves it out; so is a chunk without
    // its document, which the read of the documents would leave out.
    for (int64_t rowid : matched) {
      bool allowed = false;
      const TimelineChunk* c = envelopeChunkOf(*kept, rowid, args, &allowed);
      if (c == nullptr) continue;
      const size_t doc = docOf(kept->document(c->doc).id);
      chunks.push_back({doc, std::string(kept->chunkID(*c)), rowid, c->occurredAt, allowed});
    }
  } else if (!matched.empty()) {
    std::string sql = std::string("SELECT c.doc_id, c.id, c.rowid, c.occurred_at, ") +
                      kChunkAllowedSQL +
                      " FROM chunks_fts JOIN search_chunks c ON c.rowid = chunks_fts.rowid WHERE "
                      "chunks_fts MATCH ?3 AND ((" +
                      kChunkAllowedSQL + ") OR (" + kChunkNeedsSubjectSQL + "))";
    if (args.from) sql += " AND c.occurred_at >= ?4";
    if (args.to) sql += " AND c.occurred_at <= ?5";
    auto cached = prepareCached(lease, sql);
    if (!cached.ok()) return cached.error();
    SqlStmt& st = **cached;
    st.bind(1, args.tenant);
    st.bind(2, args.subject);
    st.bind(3, quotedAND(terms));
    if (args.from) st.bind(4, unixSeconds(*args.from));
    if (args.to) st.bind(5, unixSeconds(*args.to));
    core::Error err = stepAll(st, [&]() -> core::Error {
      if (core::Error e = nonNull(st, 4)) return e;
      const size_t doc = docOf(st.text(0));
      chunks.push_back({doc, st.text(1), st.int64(2), st.int64(3), st.int64(4) != 0});
      return {};
    });
    if (err) return err;
  }
  lap("envelope.chunks");
  if (chunks.empty()) return TimelineEnvelope{};

  // 2. Their documents, each once: from the connection's documents when it keeps them and every
  // term is tested in the same way (an ASCII term; the others go through SQL's lower()).
  if (kept != nullptr && allASCII) {
    for (envelopeDoc& d : docs) {
      const TimelineDocument* td = kept->byID(d.id);
      if (td == nullptr) continue;
      d.found = true;
      d.deleted = td->deleted;
      d.allowedSubject = TimelineDocuments::namesSubject(*td, args.subject);
      if (matches != nullptr) matches->docRowids[d.id] = td->rowid;
      CandidateRow& row = d.row;
      readKeptDocument(row.doc, *td);
      for (const std::string& t : terms) {
        d.termInDoc.push_back(likeHoldsInText(td->entityTokens, t) ||
                              likeHoldsInText(td->participantsJSON, t) ||
                              likeHoldsInText(td->title, t));
      }
    }
  } else {
    core::Json ids = core::Json::array();
    for (const envelopeDoc& d : docs) ids.push_back(d.id);
    std::string sql =
        std::string(
            "SELECT d.id, d.deleted_at IS NOT NULL, instr(d.allowed_subjects_json, ?) > 0, "
            "d.tenant_id, d.doc_kind, d.occurred_at, d.title, d.participants_json, "
            "d.visibility_scope, d.owner_subject_id, ") +
        kAllowedColumn + ", d.rowid, d.entity_tokens";
    for (const std::string& t : terms) {
      if (!isASCII(t)) {
        sql += ", " + termTestSQL(t, {"d.entity_tokens", "d.participants_json", "d.title"});
      }
    }
    sql += " FROM search_documents d WHERE d.id IN (SELECT value FROM json_each(?))";
    auto cached = prepareCached(lease, sql);
    if (!cached.ok()) return cached.error();
    SqlStmt& st = **cached;
    int i = 1;
    st.bind(i++, "\"" + args.subject + "\"");
    size_t sqlTerms = 0;
    for (const std::string& t : terms) {
      if (isASCII(t)) continue;
      for (int c = 0; c < 3; ++c) st.bind(i++, termPattern(t));
      ++sqlTerms;
    }
    st.bind(i++, core::WriteJsonOrNull(ids));
    const int firstTerm = 13;
    const int docColumns[] = {12, 7, 6};  // entity tokens, participants, title
    core::Error err = stepAll(st, [&]() -> core::Error {
      if (core::Error e = nonNull(st, firstTerm + static_cast<int>(sqlTerms))) return e;
      auto it = docIndex.find(st.text(0));
      if (it == docIndex.end()) return {};
      envelopeDoc& d = docs[it->second];
      d.found = true;
      d.deleted = st.int64(1) != 0;
      d.allowedSubject = st.int64(2) != 0;
      if (matches != nullptr) matches->docRowids[d.id] = st.int64(11);
      CandidateRow& row = d.row;
      row.doc.ID = d.id;
      row.doc.TenantID = st.text(3);
      row.doc.DocKind = st.text(4);
      row.doc.OccurredAt = timeFromSeconds(st.int64(5));
      row.doc.Title = st.text(6);
      row.doc.VisibilityScope = st.text(8);
      row.doc.OwnerSubjectID = st.text(9);
      readAllowed(row, st.text(7), st.text(10));
      int sqlTerm = firstTerm;
      for (const std::string& t : terms) {
        if (!isASCII(t)) {
          d.termInDoc.push_back(st.int64(sqlTerm++) != 0);
          continue;
        }
        bool held = false;
        for (int col : docColumns) held = held || timelineLikeHolds(st, col, t);
        d.termInDoc.push_back(held);
      }
      return {};
    });
    if (err) return err;
  }

  lap("envelope.documents");

  // The chunks that pass everything but the term tests, and which of them need their own text.
  std::vector<const envelopeChunk*> admitted;
  std::vector<const envelopeChunk*> needText;
  for (const envelopeChunk& c : chunks) {
    const envelopeDoc& d = docs[c.doc];
    if (!d.found || d.deleted || !(c.allowed || d.allowedSubject)) continue;
    admitted.push_back(&c);
    if (matches != nullptr) {
      matches->admittedChunks.emplace_back(matches->chunkIDs.emplace_back(c.id), c.rowid);
    }
    if (std::find(d.termInDoc.begin(), d.termInDoc.end(), false) != d.termInDoc.end()) {
      needText.push_back(&c);
    }
  }

  // 3. The chunk's own title, header and body, per term, where the document lacks a term.
  std::vector<int64_t> needRowids;
  needRowids.reserve(needText.size());
  for (const envelopeChunk* c : needText) needRowids.push_back(c->rowid);
  auto termInChunk = termsInChunkTexts(lease, terms, needRowids);
  if (!termInChunk.ok()) return termInChunk.error();

  lap("envelope.texts");

  // Grouped by document: the smallest chunk id and the earliest time of the chunks that pass.
  for (const envelopeChunk* c : admitted) {
    envelopeDoc& d = docs[c->doc];
    bool pass = true;
    for (size_t t = 0; t < terms.size() && pass; ++t) {
      if (d.termInDoc[t]) continue;
      auto it = termInChunk->find(c->rowid);
      pass = it != termInChunk->end() && it->second[t];
    }
    if (!pass) continue;
    if (!d.grouped || c->id < *d.minChunkID) d.minChunkID = &c->id;
    if (!d.grouped || c->occurredAt < d.minTime) d.minTime = c->occurredAt;
    d.grouped = true;
  }

  lap("envelope.grouping");
  if (matches != nullptr) matches->complete = true;
  // By document id, as SQL orders text (byte by byte), the first `limit`.
  std::vector<envelopeDoc*> grouped;
  for (envelopeDoc& d : docs) {
    if (d.grouped) grouped.push_back(&d);
  }
  std::sort(grouped.begin(), grouped.end(),
            [](const envelopeDoc* a, const envelopeDoc* b) { return a->id < b->id; });
  if (grouped.size() > static_cast<size_t>(std::max(args.limit, 0))) {
    grouped.resize(static_cast<size_t>(std::max(args.limit, 0)));
  }
  TimelineEnvelope out;
  out.rows.reserve(grouped.size());
  for (envelopeDoc* d : grouped) {
    CandidateRow& row = out.rows.emplace_back(std::move(d->row));
    row.chunk.ID = *d->minChunkID;
    row.chunk.OccurredAt = timeFromSeconds(d->minTime);
    copyDocIdentity(row);
  }
  return out;
}

namespace {

const char* const kMilestoneColumns =
    "c.id, c.doc_id, c.occurred_at, c.title, c.context_header, c.body, d.tenant_id, d.doc_kind, "
    "d.occurred_at, d.title, d.participants_json, d.entity_tokens, d.visibility_scope, "
    "d.owner_subject_id, CASE WHEN d.visibility_scope = 'participants' THEN "
    "d.allowed_subjects_json ELSE '' END";

core::Result<CandidateRow> scanMilestoneRow(const SqlStmt& st) {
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
  return row;
}

// The rowids of every chunk that holds a milestone phrase, as one connection last read them. A
// connection is used by one lease at a time; the registry's mutex only guards the map.
struct phraseRows {
  bool loaded = false;
  unsigned int dataVersion = 0;
  std::vector<int64_t> rowids;  // ascending
  TimelineRereadRule reread;
};

struct phraseRegistry {
  core::Mutex mu;
  std::unordered_map<sqlite3*, std::shared_ptr<phraseRows>> byConn TESSARON_GUARDED_BY(mu);
};

phraseRegistry& phraseRowsRegistry() {
  static phraseRegistry* r = new phraseRegistry();  // outlives every connection, also at exit
  return *r;
}

std::shared_ptr<phraseRows> phraseRowsOf(sqlite3* db) {
  phraseRegistry& r = phraseRowsRegistry();
  core::MutexLock lock(r.mu);
  std::shared_ptr<phraseRows>& p = r.byConn[db];
  if (p == nullptr) p = std::make_shared<phraseRows>();
  return p;
}

core::Error loadPhraseRows(const ConnLease& lease, phraseRows& out, unsigned int version) {
  out.loaded = false;
  out.rowids.clear();
  auto cached = prepareCached(lease, "SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH ?");
  if (!cached.ok()) return cached.error();
  SqlStmt& st = **cached;
  st.bind(1, milestonePhraseGroup());
  core::Error err = stepAll(st, [&]() -> core::Error {
    out.rowids.push_back(st.int64(0));
    return {};
  });
  if (err) {
    out.rowids.clear();
    return err;
  }
  std::sort(out.rowids.begin(), out.rowids.end());
  out.loaded = true;
  out.dataVersion = version;
  return {};
}

}  // namespace

void forgetTimelinePhraseRows(sqlite3* db) {
  forgetTimelineDocuments(db);
  phraseRegistry& r = phraseRowsRegistry();
  core::MutexLock lock(r.mu);
  r.byConn.erase(db);
}

core::Result<std::vector<CandidateRow>> searchTimelineMilestoneFTS(
    const ConnLease& lease, const std::vector<std::string>& in, const TimelineSearchArgs& args) {
  const std::vector<std::string> terms = ftsTerms(in);
  if (terms.empty()) return std::vector<CandidateRow>{};
  const std::string sql =
      std::string("SELECT ") + kMilestoneColumns +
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
    auto row = scanMilestoneRow(st);
    if (!row.ok()) return row.error();
    out.push_back(std::move(*row));
    return {};
  });
  if (err) return err;
  return out;
}

core::Result<std::vector<CandidateRow>> searchTimelineMilestones(const ConnLease& lease,
                                                                 const std::vector<std::string>& in,
                                                                 const TimelineSearchArgs& args,
                                                                 const TimelineMatches& matches) {
  unsigned int version = 0;
  if (!matches.complete || !connectionDataVersion(lease.db(), &version)) {
    return searchTimelineMilestoneFTS(lease, in, args);
  }
  std::shared_ptr<phraseRows> phrases = phraseRowsOf(lease.db());
  if (!phrases->loaded || phrases->dataVersion != version) {
    if (!phrases->reread.readAt(version) || loadPhraseRows(lease, *phrases, version)) {
      return searchTimelineMilestoneFTS(lease, in, args);
    }
  }
  // The phrase search's rows: the envelope's admitted chunks that hold a phrase, by chunk id,
  // the first `limit` of them.
  std::vector<const std::pair<std::string_view, int64_t>*> chosen;
  for (const auto& chunk : matches.admittedChunks) {
    if (std::binary_search(phrases->rowids.begin(), phrases->rowids.end(), chunk.second)) {
      chosen.push_back(&chunk);
    }
  }
  std::sort(chosen.begin(), chosen.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  if (chosen.size() > static_cast<size_t>(std::max(args.limit, 0))) {
    chosen.resize(static_cast<size_t>(std::max(args.limit, 0)));
  }
  TimelineLap lap;
  if (chosen.empty()) return std::vector<CandidateRow>{};
  core::Json rowids = core::Json::array();
  for (const auto* chunk : chosen) rowids.push_back(chunk->second);
  const TimelineDocuments* kept = matches.documents.get();
  // With the connection's documents only the chunks are read; a chunk without its document is
  // left out, as the join leaves it out.
  auto cached =
      kept != nullptr
          ? prepareCached(lease,
                          "SELECT c.id, c.doc_id, c.occurred_at, c.title, c.context_header, c.body "
                          "FROM search_chunks c WHERE c.rowid IN (SELECT value FROM json_each(?))")
          : prepareCached(lease, std::string("SELECT ") + kMilestoneColumns +
                                     " FROM search_chunks c JOIN search_documents d ON d.id = "
                                     "c.doc_id WHERE c.rowid IN (SELECT value FROM json_each(?))");
  if (!cached.ok()) return cached.error();
  SqlStmt& st = **cached;
  st.bind(1, core::WriteJsonOrNull(rowids));
  std::unordered_map<std::string, CandidateRow> byID;
  core::Error err = stepAll(st, [&]() -> core::Error {
    if (kept == nullptr) {
      auto row = scanMilestoneRow(st);
      if (!row.ok()) return row.error();
      std::string id = row->chunk.ID;
      byID.emplace(std::move(id), std::move(*row));
      return {};
    }
    const TimelineDocument* td = st.isNull(1) ? nullptr : kept->byID(st.text(1));
    if (td == nullptr) return {};
    if (core::Error e = nonNull(st, 6)) return e;
    CandidateRow row;
    row.chunk.ID = st.text(0);
    row.chunk.OccurredAt = timeFromSeconds(st.int64(2));
    row.chunk.Title = st.text(3);
    row.chunk.ContextHeader = st.text(4);
    row.chunk.Body = st.text(5);
    readKeptDocument(row.doc, *td);
    row.doc.EntityTokens = td->entityTokens;
    copyDocIdentity(row);
    std::string id = row.chunk.ID;
    byID.emplace(std::move(id), std::move(row));
    return {};
  });
  if (err) return err;
  std::vector<CandidateRow> out;
  out.reserve(chosen.size());
  for (const auto* chunk : chosen) {
    auto it = byID.find(std::string(chunk->first));
    if (it != byID.end()) out.push_back(std::move(it->second));
  }
  lap("phrases.rows");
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

core::Result<std::vector<std::string>> searchTimelineEntityDocIDsBeyond(
    const ConnLease& lease, const std::vector<std::string>& tokens, const TimelineSearchArgs& args,
    const std::unordered_set<int64_t>& knownRowids, const TimelineDocuments* documents) {
  std::vector<std::string> terms;
  for (const std::string& t : tokens) {
    std::string s = sanitizeTrigramTerm(t);
    if (s.size() > 2) terms.push_back(std::move(s));
  }
  if (terms.empty()) return std::vector<std::string>{};
  // An entity row has its document's rowid. With no more matching rows than the limit, the
  // limit cannot cut, and the documents already known need not be read at all.
  std::vector<int64_t> unknown;
  int64_t matched = 0;
  // Each row the table is asked about costs a look-up of every term's trigrams: past a few, the
  // whole match is the cheaper read.
  constexpr size_t kEntityRowsAsked = 16;
  if (documents != nullptr && documents->hasEntityRows() &&
      documents->otherEntityRows().size() <= kEntityRowsAsked &&
      std::all_of(terms.begin(), terms.end(), [](const std::string& t) { return isASCII(t); })) {
    // The connection's entity rows answer for their ASCII ones; the table for the others.
    std::vector<int64_t> rows;
    documents->entityRowsWithEvery(terms, &rows);
    const std::vector<int64_t>& others = documents->otherEntityRows();
    if (!others.empty()) {
      core::Json list = core::Json::array();
      for (int64_t r : others) list.push_back(r);
      auto cached = prepareCached(lease,
                                  "SELECT rowid FROM entities_fts WHERE entities_fts MATCH ? AND "
                                  "rowid IN (SELECT value FROM json_each(?))");
      if (!cached.ok()) return cached.error();
      SqlStmt& st = **cached;
      st.bind(1, quotedAND(terms));
      st.bind(2, core::WriteJsonOrNull(list));
      core::Error err = stepAll(st, [&]() -> core::Error {
        rows.push_back(st.int64(0));
        return {};
      });
      if (err) return err;
      std::sort(rows.begin(), rows.end());
    }
    matched = static_cast<int64_t>(rows.size());
    if (matched <= args.limit) {
      for (int64_t r : rows) {
        if (knownRowids.count(r) == 0) unknown.push_back(r);
      }
    }
  } else {
    auto cached = prepareCached(lease,
                                "SELECT rowid FROM entities_fts WHERE entities_fts MATCH ? "
                                "LIMIT ?");
    if (!cached.ok()) return cached.error();
    SqlStmt& st = **cached;
    st.bind(1, quotedAND(terms));
    st.bind(2, static_cast<int64_t>(args.limit) + 1);
    core::Error err = stepAll(st, [&]() -> core::Error {
      ++matched;
      const int64_t rowid = st.int64(0);
      if (knownRowids.count(rowid) == 0) unknown.push_back(rowid);
      return {};
    });
    if (err) return err;
  }
  if (matched > args.limit) return searchTimelineEntityDocIDs(lease, tokens, args);
  if (unknown.empty()) return std::vector<std::string>{};
  if (documents != nullptr) {
    std::vector<std::string> out;
    for (int64_t r : unknown) {
      const TimelineDocument* td = documents->byRowid(r);
      if (td == nullptr || td->deleted ||
          !TimelineDocuments::allowsDocument(*td, args.tenant, args.subject)) {
        continue;
      }
      if (args.from && td->occurredAt < unixSeconds(*args.from)) continue;
      if (args.to && td->occurredAt > unixSeconds(*args.to)) continue;
      out.push_back(td->id);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  core::Json rowids = core::Json::array();
  for (int64_t r : unknown) rowids.push_back(r);
  const std::string sql =
      "SELECT d.id FROM search_documents d WHERE d.rowid IN (SELECT value FROM json_each(?)) AND "
      "d.deleted_at IS NULL AND " +
      accessRuleSQL(AccessColumns::document) + dateSQL("d.occurred_at", args) + " ORDER BY d.id";
  auto cached = prepareCached(lease, sql);
  if (!cached.ok()) return cached.error();
  SqlStmt& st = **cached;
  int i = 1;
  st.bind(i++, core::WriteJsonOrNull(rowids));
  i = bindTimelineAccess(st, i, args.tenant, args.subject);
  bindDates(st, i, args);
  std::vector<std::string> out;
  core::Error err = stepAll(st, [&]() -> core::Error {
    if (core::Error e = nonNull(st, 1)) return e;
    out.push_back(st.text(0));
    return {};
  });
  if (err) return err;
  return out;
}

namespace {

// Appends one row of the statement's chunk columns, from `first` on in the order chunk_kind,
// ordinal, locator_json, title, context_header, body (the kind and ordinal only checked by the
// caller), with its chunk id and time and its document in memory.
void appendKeptRow(TimelineBatchResult& out, TimelineKeptRow& r, const SqlStmt& st, int first,
                   std::string_view chunkID, const TimelineDocument& td, int64_t chunkSeconds) {
  r.doc = &td;
  r.occurredAt = chunkSeconds;
  auto put = [&](TimelineKeptRow::field f, std::string_view v) {
    r.at[f] = static_cast<uint32_t>(out.keptTexts.size());
    r.size[f] = static_cast<uint32_t>(v.size());
    out.keptTexts.append(v);
  };
  auto column = [&](int c) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), c));
    return p == nullptr
               ? std::string_view()
               : std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st.get(), c)));
  };
  put(TimelineKeptRow::id, chunkID);
  put(TimelineKeptRow::locatorJSON, column(first + 2));
  put(TimelineKeptRow::title, column(first + 3));
  put(TimelineKeptRow::contextHeader, column(first + 4));
  put(TimelineKeptRow::body, column(first + 5));
}

// The fields of a candidate row that the kept chunks do not hold, for the chunks of a rowid
// range: a document's first two chunks are most often neighbours, read with one seek.
constexpr const char* kFirstChunkTextsSQL =
    "SELECT rowid, chunk_kind, ordinal, locator_json, title, context_header, body FROM "
    "search_chunks WHERE rowid BETWEEN ?1 AND ?2";

// A batch of candidate rows when the connection keeps the chunks and each document's first
// chunks: which chunks pass the access and date tests, and their order, are known from memory,
// so only the passing chunks' texts are read, straight into place. False when a row is not
// what the statement's reader expects; the batch then runs as written.
bool candidateBatchByRowid(const ConnLease& lease, const std::vector<std::string>& ids,
                           size_t start, size_t n, const TimelineSearchArgs& args,
                           const TimelineDocuments& kept, TimelineBatchResult* out,
                           core::Error* err) {
  struct pick {
    const TimelineChunk* chunk;
    const TimelineDocument* doc;
    int64_t rowid;
    size_t at = 0;  // its place among the batch's rows
  };
  std::vector<pick> picks;  // ascending rowids within each document
  picks.reserve(2 * n);
  const int64_t from = args.from ? unixSeconds(*args.from) : 0;
  const int64_t to = args.to ? unixSeconds(*args.to) : 0;
  for (size_t k = 0; k < n; ++k) {
    const TimelineDocument* td = kept.byID(ids[start + k]);
    if (td == nullptr || td->deleted) continue;
    const std::optional<std::span<const int64_t>> first = kept.firstChunkRowids(*td);
    for (int64_t rowid : *first) {
      const TimelineChunk* c = kept.chunkByRowid(rowid);
      if (c == nullptr) return false;
      bool allowed = false;
      if (!kept.chunkMayPass(*c, args.tenant, args.subject, &allowed)) continue;
      if (!allowed && !TimelineDocuments::namesSubject(*td, args.subject)) continue;
      if ((args.from && c->occurredAt < from) || (args.to && c->occurredAt > to)) continue;
      picks.push_back({c, td, rowid});
    }
  }
  if (picks.empty()) return true;
  // ORDER BY c.occurred_at, c.id: chunk ids are unique, so the order is total.
  {
    std::vector<size_t> order(picks.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      const TimelineChunk& x = *picks[a].chunk;
      const TimelineChunk& y = *picks[b].chunk;
      if (x.occurredAt != y.occurredAt) return x.occurredAt < y.occurredAt;
      return kept.chunkID(x) < kept.chunkID(y);
    });
    for (size_t i = 0; i < order.size(); ++i) picks[order[i]].at = i;
  }
  auto stmt = prepareCached(lease, kFirstChunkTextsSQL);
  if (!stmt.ok()) {
    *err = stmt.error();
    return true;
  }
  SqlStmt& st = **stmt;
  const size_t before = out->keptRows.size();
  out->keptRows.resize(before + picks.size());
  // Fills the pick's row from the statement's current one; false when it is not the row the
  // kept chunk stands for or holds a value of another type.
  auto fill = [&](const pick& p) {
    static constexpr int kTexts[] = {1, 3, 4, 5, 6};
    if (sqlite3_column_type(st.get(), 0) != SQLITE_INTEGER || st.int64(0) != p.rowid ||
        sqlite3_column_type(st.get(), 2) != SQLITE_INTEGER ||
        std::any_of(std::begin(kTexts), std::end(kTexts),
                    [&](int c) { return sqlite3_column_type(st.get(), c) == SQLITE_NULL; })) {
      return false;
    }
    appendKeptRow(*out, out->keptRows[before + p.at], st, 1, kept.chunkID(*p.chunk), *p.doc,
                  p.chunk->occurredAt);
    return true;
  };
  for (size_t i = 0; i < picks.size();) {
    // A chunk and the next rowid's, of the same document, come from one range.
    const size_t span = i + 1 < picks.size() && picks[i + 1].doc == picks[i].doc &&
                                picks[i + 1].rowid == picks[i].rowid + 1
                            ? 2
                            : 1;
    st.bind(1, picks[i].rowid);
    st.bind(2, picks[i + span - 1].rowid);
    for (size_t k = 0; k < span; ++k) {
      const int rc = st.step();
      if (rc != SQLITE_ROW || !fill(picks[i + k])) {
        (void)sqlite3_reset(st.get());
        out->keptRows.resize(before);
        if (rc == SQLITE_ROW || rc == SQLITE_DONE) return false;
        *err = st.error(rc);
        return true;
      }
    }
    // Bound again before the next step: resetting is enough.
    (void)sqlite3_reset(st.get());
    i += span;
  }
  for (size_t i = 0; i < picks.size(); ++i) {
    out->order.push_back({true, static_cast<uint32_t>(before + i)});
  }
  return true;
}

// One batch of candidate rows read through the connection's documents: the chunks of the
// batch's documents with their access test split at its one document column, as the envelope
// reads them, each document from memory, in the statement's order. False when a row holds a
// value the statement's reader would convert or refuse; the batch then runs as written.
bool candidateBatchFromDocuments(const ConnLease& lease, const std::vector<std::string>& ids,
                                 size_t start, size_t n, const TimelineSearchArgs& args,
                                 const TimelineDocuments& kept, TimelineBatchResult* out,
                                 core::Error* err) {
  // The connection lists each document's first chunks by rowid when it keeps the chunks: they
  // are then read by rowid rather than through the document index.
  bool byRowid = true;
  for (size_t k = 0; byRowid && k < n; ++k) {
    const TimelineDocument* td = kept.byID(ids[start + k]);
    byRowid = td == nullptr || td->deleted || kept.firstChunkRowids(*td).has_value();
  }
  if (byRowid) return candidateBatchByRowid(lease, ids, start, n, args, kept, out, err);
  std::string sql =
      std::string(
          "SELECT c.id, c.doc_id, c.occurred_at, c.chunk_kind, c.ordinal, c.locator_json, "
          "c.title, c.context_header, c.body, ") +
      kChunkAllowedSQL +
      " FROM search_chunks c WHERE c.doc_id IN (SELECT value FROM json_each(?3)) AND c.ordinal < "
      "2 AND ((" +
      kChunkAllowedSQL + ") OR (" + kChunkNeedsSubjectSQL + "))";
  if (args.from) sql += " AND c.occurred_at >= ?4";
  if (args.to) sql += " AND c.occurred_at <= ?5";
  // Only documents the join and the removal test keep can have rows.
  core::Json batchIDs = core::Json::array();
  for (size_t k = 0; k < n; ++k) {
    const TimelineDocument* td = kept.byID(ids[start + k]);
    if (td != nullptr && !td->deleted) batchIDs.push_back(ids[start + k]);
  }
  if (batchIDs.empty()) return true;
  auto stmt = prepareCached(lease, sql);
  if (!stmt.ok()) {
    *err = stmt.error();
    return true;
  }
  SqlStmt& st = **stmt;
  st.bind(1, args.tenant);
  st.bind(2, args.subject);
  st.bind(3, core::WriteJsonOrNull(batchIDs));
  if (args.from) st.bind(4, unixSeconds(*args.from));
  if (args.to) st.bind(5, unixSeconds(*args.to));
  const size_t before = out->keptRows.size();
  bool plain = true;
  core::Error e = stepAll(st, [&]() -> core::Error {
    if (sqlite3_column_type(st.get(), 2) != SQLITE_INTEGER ||
        sqlite3_column_type(st.get(), 4) != SQLITE_INTEGER) {
      plain = false;
    }
    for (int c : {0, 1}) {
      if (sqlite3_column_type(st.get(), c) != SQLITE_TEXT) plain = false;
    }
    for (int c : {3, 5, 6, 7, 8}) {
      if (sqlite3_column_type(st.get(), c) == SQLITE_NULL) plain = false;
    }
    if (!plain) return core::Error::New("localsearch: timeline candidates: unexpected column");
    const TimelineDocument* td = kept.byID(st.text(1));
    if (td == nullptr) return {};
    if (st.int64(9) == 0 && !TimelineDocuments::namesSubject(*td, args.subject)) return {};
    const std::string id = st.text(0);
    appendKeptRow(*out, out->keptRows.emplace_back(), st, 3, id, *td, st.int64(2));
    return {};
  });
  if (!plain || e) {
    out->keptRows.resize(before);
    if (!plain) return false;
    *err = e;
    return true;
  }
  // ORDER BY c.occurred_at, c.id: chunk ids are unique, so the order is total.
  std::vector<uint32_t> order(out->keptRows.size() - before);
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(before + i);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const TimelineKeptRow& x = out->keptRows[a];
    const TimelineKeptRow& y = out->keptRows[b];
    if (x.occurredAt != y.occurredAt) return x.occurredAt < y.occurredAt;
    return out->text(x, TimelineKeptRow::id) < out->text(y, TimelineKeptRow::id);
  });
  for (uint32_t i : order) out->order.push_back({true, i});
  return true;
}

}  // namespace

TimelineBatchResult loadTimelineCandidatesByDocIDsBatched(const ConnLease& lease,
                                                          const std::vector<std::string>& ids,
                                                          const TimelineSearchArgs& args,
                                                          const TimelineDocuments* documents) {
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
    if (documents != nullptr) {
      // A batch read through the documents adds all of its rows or none.
      const size_t keptBefore = out.keptRows.size(), textsBefore = out.keptTexts.size(),
                   orderBefore = out.order.size();
      auto drop = [&] {
        out.keptRows.resize(keptBefore);
        out.keptTexts.resize(textsBefore);
        out.order.resize(orderBefore);
      };
      core::Error err;
      if (candidateBatchFromDocuments(lease, ids, start, n, args, *documents, &out, &err)) {
        if (err) {
          drop();
          out.err = err;
          return out;
        }
        continue;
      }
      drop();
    }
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
    // At most two chunks a document; a failed batch adds none of its rows.
    const size_t before = out.rows.size();
    out.rows.reserve(before + 2 * n);
    core::Error err = stepAll(**stmt, [&]() -> core::Error {
      auto row = scanCandidateRowNoBM25(**stmt);
      if (!row.ok()) return row.error();
      out.rows.push_back(std::move(*row));
      return {};
    });
    if (err) {
      out.rows.erase(out.rows.begin() + static_cast<std::ptrdiff_t>(before), out.rows.end());
      out.err = err;
      return out;
    }
    for (size_t r = before; r < out.rows.size(); ++r) {
      out.order.push_back({false, static_cast<uint32_t>(r)});
    }
  }
  return out;
}

void fillKeptEnvelopeDocument(CandidateRow& row, const TimelineDocument& td) {
  readKeptDocument(row.doc, td);
  copyDocIdentity(row);
}

void fillKeptCandidateDocument(CandidateRow& row, const TimelineDocument& td,
                               int64_t chunkSeconds) {
  DocumentRecord& d = row.doc;
  d.ID = td.id;
  d.SourceID = td.sourceID;
  d.TenantID = td.tenantID;
  d.DocKind = td.docKind;
  d.ParentDocID = td.parentDocID;
  d.ThreadKey = td.threadKey;
  d.ExternalURI = td.externalURI;
  d.FilePath = td.filePath;
  d.FileName = td.fileName;
  d.Title = td.title;
  d.EntityTokens = td.entityTokens;
  d.VisibilityScope = td.visibilityScope;
  d.OwnerSubjectID = td.ownerSubjectID;
  row.sourceKind = td.sourceKind;
  d.Provenance = core::Json::object();
  copyDocumentOntoChunk(row, chunkSeconds);
  d.OccurredAt = timeFromSeconds(td.occurredAt);
  d.Participants = td.participants;
  d.AllowedSubjects = td.allowedSubjects;
}

core::Result<std::map<std::string, MilestoneReceiptMeta>> loadMilestoneReceiptMeta(
    const ConnLease& lease, const std::vector<std::string>& chunkIDs,
    const TimelineDocuments* documents) {
  std::map<std::string, MilestoneReceiptMeta> out;
  if (chunkIDs.empty()) return out;
  if (documents != nullptr) {
    auto cached = prepareCached(lease,
                                "SELECT c.id, c.doc_id, c.title, c.body, c.locator_json FROM "
                                "search_chunks c WHERE c.id IN (SELECT value FROM json_each(?))");
    if (!cached.ok()) return cached.error();
    SqlStmt& st = **cached;
    core::Json idList = core::Json::array();
    for (const std::string& id : chunkIDs) idList.push_back(id);
    st.bind(1, core::WriteJsonOrNull(idList));
    core::Error err = stepAll(st, [&]() -> core::Error {
      // A chunk without its document is left out, as the join leaves it out.
      const TimelineDocument* td = st.isNull(1) ? nullptr : documents->byID(st.text(1));
      if (td == nullptr) return {};
      if (st.isNull(0) || st.isNull(2) || st.isNull(3) || st.isNull(4)) {
        return core::Error::New("localsearch: scan timeline row: unexpected NULL column");
      }
      MilestoneReceiptMeta m;
      m.docTitle = td->title;
      m.chunkTitle = st.text(2);
      m.chunkBody = st.text(3);
      m.locatorJSON = st.text(4);
      m.parentDocID = td->parentDocID;
      m.filePath = td->filePath;
      m.fileName = td->fileName;
      m.externalURI = td->externalURI;
      m.sourceKind = td->sourceKind;
      out[st.text(0)] = std::move(m);
      return {};
    });
    if (err) return err;
    return out;
  }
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
