// The entity channel (documents whose names, identifiers and people resemble the question,
// through the trigram table), the metadata channel (recent or dated chunks when words cannot
// lead), the linked-thread expansion and the parent, attachment and thread boost.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "frontend/desktop/localsearch/query_channels.h"

namespace tessaron::localsearch {

namespace {

// Compared with a strict less-than, so a row scoring exactly 0.16 stays. Raising it drops more
// rows before their records are read, and can leave a query with no documents, which sends
// searchEntitiesTrigram on to its next expression.
constexpr double kMinEntitySimilarity = 0.16;

// The typo pieces of a one-letter slip are common fragments ("doc", "ent", "con"), so the
// documents bm25 ranks first are those that repeat them, not those that resemble the word; the
// document named by the word is found only if enough matches are scored by resemblance.
constexpr int kTypoCandidates = 240;

std::string joinParticipants(const std::vector<std::string>& people) {
  std::string s;
  for (size_t i = 0; i < people.size(); ++i) {
    if (i > 0) s += ' ';
    s += people[i];
  }
  return s;
}

// Three values give "?, ?, ?" and zero gives an empty string; both callers return earlier when
// their list is empty. Only the count enters the SQL text, the values themselves are bound.
std::string placeholders(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += i == 0 ? "?" : ", ?";
  return s;
}

// The view points into memory SQLite owns and is good only until the statement steps or resets, so
// copy what must outlive the row. The text is asked for before the byte count, so that the count
// belongs to the UTF-8 form. NULL becomes an empty view.
std::string_view columnView(const SqlStmt& st, int col) {
  const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), col));
  return t == nullptr ? std::string_view()
                      : std::string_view(t, sqlite3_column_bytes(st.get(), col));
}

// Scans entity rows into scored documents, keeping those the caller may see that resemble the
// question; *read counts the rows the statement gave. A row's resemblance is scored from its
// entity tokens, title and participants before the rest of it is read: most rows of a wide
// window resemble the question too little, and those are never made into records.
core::Error scanEntityDocs(SqlStmt& st, const std::vector<std::string>& tokens,
                           const SearchScope& scope, std::vector<ScoredEntityDoc>* out,
                           int* read = nullptr) {
  const std::vector<std::string> terms = fuzzyMetaTerms(tokens);
  // The columns of kEntityDocColumns the resemblance reads.
  constexpr int kTitle = 10, kParticipants = 11, kEntityTokens = 12;
  // Declared outside the loop so that its buffer is reused from row to row.
  std::string meta;
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    // Counted before the similarity and caller checks, so the number tells how many rows got
    // through the SQL conditions, not how many were kept.
    if (read != nullptr) ++*read;
    // The spaces keep the last word of one field from running into the first word of the next,
    // which would make up letter sequences no field contains.
    meta.assign(columnView(st, kEntityTokens));
    meta += ' ';
    meta += columnView(st, kTitle);
    meta += ' ';
    meta += joinParticipants(parseJSONStringSlice(columnView(st, kParticipants)));
    std::string metaLower = core::ToLower(meta);
    const double sim = fuzzyMetaSimilarityOfTerms(terms, metaLower);
    if (sim < kMinEntitySimilarity) continue;
    auto row = scanEntityDocLean(st);
    if (!row.ok()) return row.error();
    // Needs the full record, so it comes after the cheap similarity test.
    if (!allowsCaller(scope.tenant, scope.subject, row->doc)) continue;
    ScoredEntityDoc d;
    // Kept with the document because entityDocsMatchPerson and unmatchedEntityTokens search this
    // same lowercased text later.
    d.metaLower = std::move(metaLower);
    d.sim = sim;
    d.doc = std::move(row->doc);
    d.sourceKind = std::move(row->sourceKind);
    out->push_back(std::move(d));
  }
  // The loop ends on any code but SQLITE_ROW, and only SQLITE_DONE means that the rows ran out. On
  // another code the rows gathered so far stay in out, but the caller gets the error.
  if (rc != SQLITE_DONE) return st.error(rc);
  return {};
}

// Merges by document ID. A document already in the list keeps its first entry, and a repeat within
// the new ones is dropped too, because the check reads the list as it grows.
void appendNewDocs(std::vector<ScoredEntityDoc>& docs, std::vector<ScoredEntityDoc> more) {
  for (auto& d : more) {
    bool seen = std::any_of(docs.begin(), docs.end(),
                            [&](const ScoredEntityDoc& e) { return e.doc.ID == d.doc.ID; });
    if (!seen) docs.push_back(std::move(d));
  }
}

}  // namespace

// Works in up to two steps. The window step takes the first matches of the expression and only
// then joins the documents and applies the conditions, which is cheap but may lose every row to
// them. Only if nothing was kept, and the match reaches past the window, does the direct step
// apply the conditions across the whole match. An empty expression gives an empty list, not an
// error.
core::Result<std::vector<ScoredEntityDoc>> queryEntitiesFTSDocs(
    const core::Context& ctx, const ConnLease& db, const std::string& expr,
    const std::vector<std::string>& tokens, const EntityDocOptions& o) {
  std::vector<ScoredEntityDoc> docs;
  if (expr.empty()) return docs;
  if (ctx.Done()) return ctx.Err();
  // take is the number of rows scored by resemblance, o.limit the number returned. With a limit of
  // 10 and 240 candidates, take is 240 and the window 244; with a limit of 3 and no larger
  // candidate count, take is 3 and the window 16.
  const int take = std::max(o.limit, o.candidates);
  const int window = std::max(16, take + 4);
  // With a wider candidate set the rows read are more than N: the N most like the question
  // stay, in rank order among equals.
  auto keepMostSimilar = [&] {
    if (static_cast<int>(docs.size()) <= o.limit) return;
    std::stable_sort(
        docs.begin(), docs.end(),
        [](const ScoredEntityDoc& a, const ScoredEntityDoc& b) { return a.sim > b.sim; });
    docs.resize(static_cast<size_t>(o.limit));
  };
  const std::string conds = commonConditionsSQL(o.scope, AccessColumns::document);
  // An entity row has its document's rowid (the writers keep them aligned), so the window
  // joins its documents by rowid: the entity row's own text, doc_id among it, is never read.
  const std::string joins =
      " JOIN search_documents d ON d.rowid = em.rid LEFT JOIN search_sources src ON src.id = "
      "d.source_id WHERE ";
  // The inner LIMIT cuts the match before the conditions see it, so fewer rows than the window may
  // come out. The outer LIMIT is take.
  std::string windowed =
      o.ranked ? std::string(
                     "WITH em AS (SELECT rowid AS rid, topk_bm25(entities_fts, ?) AS rank_score "
                     "FROM entities_fts WHERE entities_fts MATCH ? ORDER BY rank_score ASC "
                     "LIMIT ?) SELECT ") +
                     kEntityDocColumns + " FROM em" + joins + conds +
                     " ORDER BY em.rank_score ASC LIMIT ?"
               : std::string(
                     "WITH em AS (SELECT rowid AS rid FROM entities_fts WHERE entities_fts "
                     "MATCH ? LIMIT ?) SELECT ") +
                     kEntityDocColumns + " FROM em" + joins + conds + " LIMIT ?";
  int read = 0;
  {
    // The braces end this timer before the ".direct" one starts, so the two steps are timed apart.
    QueryStepTimer timer(&QueryStepTimes::entitySteps, o.step);
    auto st = prepareCached(db, windowed);
    if (!st.ok()) return st.error();
    // Values are bound by position and must be added in the order of the question marks: window
    // for topk_bm25 (ranked only), expression, window, conditions, take.
    SqlArgs args;
    // Ranked, only the window's documents need a score (bm25's, from topk_bm25).
    if (o.ranked) args.add(static_cast<int64_t>(window));
    args.add(expr);
    args.add(static_cast<int64_t>(window));
    addCommonArgs(args, o.scope);
    args.add(static_cast<int64_t>(take));
    args.bindTo(**st);
    if (core::Error err = scanEntityDocs(**st, tokens, o.scope, &docs, &read)) return err;
  }
  // One kept document is enough to stop here, even when the limit allows more.
  if (!docs.empty()) {
    keepMostSimilar();
    return docs;
  }
  // A window that gave N rows holds the best N rows of the whole match under the same
  // conditions, which are the rows the direct form would read: its documents resemble the
  // question no more. Only a window thinned by the conditions leaves anything to find.
  if (read >= take) return docs;

  QueryStepTimer timer(&QueryStepTimes::entitySteps, std::string(o.step) + ".direct");
  {
    // Asks whether the match has at least as many rows as the window: with a window of 16 it skips
    // 15 and looks for a sixteenth. If there is none, the window already held the whole match and
    // the direct form would read nothing new. A probe that cannot be prepared also ends the search
    // with the empty list.
    static const std::string kProbe =
        "SELECT 1 FROM entities_fts WHERE entities_fts MATCH ? LIMIT 1 OFFSET ?;";
    auto probe = prepareCached(db, kProbe);
    if (!probe.ok()) return docs;
    (*probe)->bind(1, expr);
    (*probe)->bind(2, static_cast<int64_t>(window - 1));
    if ((*probe)->step() != SQLITE_ROW) return docs;
  }
  // Here the conditions stand beside the MATCH, so the LIMIT counts only rows that pass them.
  std::string direct = std::string("SELECT ") + kEntityDocColumns +
                       " FROM entities_fts JOIN search_documents d ON d.rowid = "
                       "entities_fts.rowid LEFT JOIN search_sources src ON src.id = "
                       "d.source_id WHERE entities_fts MATCH ? AND " +
                       conds + (o.ranked ? " ORDER BY topk_bm25(entities_fts, ?) ASC" : "") +
                       " LIMIT ?";
  auto st = prepareCached(db, direct);
  if (!st.ok()) return st.error();
  SqlArgs args;
  // The order differs from the window step: topk_bm25 stands in the ORDER BY, so its count comes
  // after the conditions and just before the LIMIT.
  args.add(expr);
  addCommonArgs(args, o.scope);
  if (o.ranked) args.add(static_cast<int64_t>(take));
  args.add(static_cast<int64_t>(take));
  args.bindTo(**st);
  if (core::Error err = scanEntityDocs(**st, tokens, o.scope, &docs)) return err;
  keepMostSimilar();
  return docs;
}

// Runs up to four expressions, from strict to loose: E1 from the selective pieces, EP for a person
// not yet found, EW from whole tokens if there are still no documents, ET for likely typos. An
// expression equal to an earlier one is not run again. The most similar ten documents then yield
// their first chunks as candidate rows. No match at all is an empty list, not an error.
core::Result<std::vector<CandidateRow>> searchEntitiesTrigram(
    const core::Context& ctx, const ConnLease& db, const std::vector<std::string>& tokens,
    const EntityOptions& o) {
  const std::string& person = o.scope.request->Person;
  const int firstN = std::min(o.limit, 10);
  auto [E1, identifier] = buildSelectiveTrigramExpr(tokens, person);
  // Only an expression with alternatives is ranked by bm25; without an OR the rows come in the
  // order the match gives them.
  const bool e1Ranked = E1.find(" OR ") != std::string::npos;
  auto first = queryEntitiesFTSDocs(ctx, db, E1, tokens, {o.scope, firstN, e1Ranked, "E1"});
  if (!first.ok() && !E1.empty()) return first.error();
  std::vector<ScoredEntityDoc> docs =
      first.ok() ? std::move(*first) : std::vector<ScoredEntityDoc>{};

  std::string EP;
  // Skipped when a document already found fits the person. A failure of this step is ignored and
  // the E1 documents stand, whereas a failed EW query is returned, since at that point there is
  // nothing else to show.
  if (!core::TrimSpace(person).empty() && !entityDocsMatchPerson(docs, person)) {
    EP = buildPersonTrigramExpr(person);
    if (!EP.empty() && EP != E1) {
      auto more = queryEntitiesFTSDocs(ctx, db, EP, tokens, {o.scope, firstN, false, "EP"});
      if (more.ok()) appendNewDocs(docs, std::move(*more));
    }
  }

  std::string EW;
  if (docs.empty()) {
    EW = buildWholeTokenTrigramExpr(tokens);
    if (!EW.empty() && EW != E1 && EW != EP) {
      auto more = queryEntitiesFTSDocs(ctx, db, EW, tokens, {o.scope, o.limit, true, "EW"});
      if (!more.ok()) return more.error();
      appendNewDocs(docs, std::move(*more));
    }
  }

  // Once documents are found for an identifier question, the typo step is left out. For other
  // questions it runs when some token is explained by neither the documents nor the word channel's
  // rows.
  if (docs.empty() || !identifier) {
    static const std::vector<CandidateRow> kNoRows;
    std::vector<std::string> UN =
        unmatchedEntityTokens(docs, o.ftsRows != nullptr ? *o.ftsRows : kNoRows, tokens);
    if (docs.empty() || !UN.empty()) {
      // UN can be empty here only when there are no documents, for instance when the word
      // channel's rows explain every token; then all the tokens are used.
      std::string ET = buildSelectiveTypoTrigramExpr(UN.empty() ? tokens : UN, 8);
      if (!ET.empty() && ET != EW && ET != E1 && ET != EP) {
        auto more = queryEntitiesFTSDocs(ctx, db, ET, tokens,
                                         {o.scope, o.limit, true, "ET", kTypoCandidates});
        if (more.ok()) appendNewDocs(docs, std::move(*more));
      }
    }
  }

  std::vector<CandidateRow> rows;
  if (docs.empty()) return rows;
  if (ctx.Done()) return ctx.Err();
  // The lists of several queries were joined end to end, so they are ordered again by similarity.
  // The stable sort leaves equals in the order of the steps that found them.
  std::stable_sort(
      docs.begin(), docs.end(),
      [](const ScoredEntityDoc& a, const ScoredEntityDoc& b) { return a.sim > b.sim; });
  // Ten documents with chunk ordinals 0 to 2 make at most 30 rows, as long as ordinals are unique
  // within a document.
  if (docs.size() > 10) docs.resize(10);
  std::vector<std::string> ids;
  for (const auto& d : docs) ids.push_back(d.doc.ID);
  QueryStepTimer timer(&QueryStepTimes::entitySteps, "chunks");
  auto chunks = loadCandidateChunksForDocIDs(ctx, db, ids, 3);
  if (!chunks.ok()) return chunks.error();
  // Walks the documents, not the map, which is sorted by ID, so the rows come out in order of
  // similarity. A document without chunks adds no row.
  for (const auto& d : docs) {
    auto it = chunks->find(d.doc.ID);
    if (it == chunks->end()) continue;
    for (const LazyChunk& c : it->second) {
      CandidateRow row;
      row.chunk = c.chunk;
      row.doc = d.doc;
      row.sourceKind = d.sourceKind;
      row.trigramSim = d.sim;
      row.locatorJSON = c.locatorJSON;
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// True if one document contains the whole name, or each token of it in any order: "Duarte Ana" can
// match "ana duarte" that way. Tokens spread over two documents do not count. A blank name gives
// false.
bool entityDocsMatchPerson(const std::vector<ScoredEntityDoc>& docs, std::string_view person) {
  const std::string p = core::ToLower(core::TrimSpace(person));
  if (p.empty() || docs.empty()) return false;
  const std::vector<std::string> personTokens = extractSearchTokens(p, "");
  for (const auto& d : docs) {
    if (d.metaLower.find(p) != std::string::npos) return true;
    if (!personTokens.empty() &&
        countMatchedInText(personTokens, d.metaLower) == static_cast<int>(personTokens.size())) {
      return true;
    }
  }
  return false;
}

// Returns the sanitized terms, each once, that occur neither in a document's entity text nor in
// the leading word channel rows. The test is for a substring, so "port" counts as explained by
// "report".
std::vector<std::string> unmatchedEntityTokens(const std::vector<ScoredEntityDoc>& docs,
                                               const std::vector<CandidateRow>& ftsRows,
                                               const std::vector<std::string>& tokens) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  std::vector<std::string> texts;
  bool built = false;
  for (const std::string& token : tokens) {
    std::string term = sanitizeFTSTerm(token);
    // Short terms and tokens with a hyphen or underscore, such as "INV-2043", are never reported,
    // so they cannot start a typo query. The length is in bytes, and the hyphen is looked for in
    // the raw token, not in the sanitized term.
    if (term.size() <= 3 || token.find_first_of("-_") != std::string::npos) continue;
    if (isYearLikeToken(term)) continue;
    if (!seen.insert(term).second) continue;
    bool explained = std::any_of(docs.begin(), docs.end(), [&](const ScoredEntityDoc& d) {
      return d.metaLower.find(term) != std::string::npos;
    });
    if (!explained && !ftsRows.empty()) {
      // The row texts are built at most once, and only when a term is missing from the documents.
      // Twelve rows bound the cost.
      if (!built) {
        for (size_t i = 0; i < ftsRows.size() && i < 12; ++i) {
          texts.push_back(candidateLowerHaystack(ftsRows[i]));
        }
        built = true;
      }
      explained = std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
        return t.find(term) != std::string::npos;
      });
    }
    if (!explained) out.push_back(term);
  }
  return out;
}

// Maps each document ID to its chunks with an ordinal below n; a document without such chunks has
// no key. The query carries no access condition, so callers must pass only IDs already checked for
// the caller, as searchEntitiesTrigram does with documents that passed allowsCaller.
core::Result<std::map<std::string, std::vector<LazyChunk>>> loadCandidateChunksForDocIDs(
    const core::Context& ctx, const ConnLease& db, const std::vector<std::string>& docIDs, int n) {
  std::map<std::string, std::vector<LazyChunk>> out;
  if (docIDs.empty()) return out;
  if (ctx.Done()) return ctx.Err();
  // The reads below go by column number, so a change to this list must be carried through to them
  // and to the NULL check.
  std::string sql =
      "SELECT id, doc_id, parent_doc_id, thread_key, tenant_id, occurred_at, visibility_scope, "
      "owner_subject_id, chunk_kind, ordinal, locator_json, title, context_header, body FROM "
      "search_chunks WHERE doc_id IN (" +
      placeholders(docIDs.size()) + ") AND ordinal < ? ORDER BY doc_id ASC, ordinal ASC";
  auto st = prepareCached(db, sql);
  if (!st.ok()) return st.error();
  SqlArgs args;
  for (const std::string& id : docIDs) args.add(id);
  args.add(static_cast<int64_t>(n));
  args.bindTo(**st);
  int rc;
  while ((rc = (*st)->step()) == SQLITE_ROW) {
    const SqlStmt& r = **st;
    // These are id, doc_id, occurred_at and ordinal. A NULL in one of them fails the whole load
    // instead of skipping the row.
    for (int c : {0, 1, 5, 9}) {
      if (r.isNull(c)) return core::Error::New("localsearch: scan chunk row: unexpected NULL");
    }
    LazyChunk c;
    c.chunk.ID = r.text(0);
    c.chunk.DocID = r.text(1);
    c.chunk.ParentDocID = r.text(2);
    c.chunk.ThreadKey = r.text(3);
    c.chunk.TenantID = r.text(4);
    c.chunk.OccurredAt = timeFromSeconds(r.int64(5));
    c.chunk.VisibilityScope = r.text(6);
    c.chunk.OwnerSubjectID = r.text(7);
    c.chunk.ChunkKind = r.text(8);
    c.chunk.Ordinal = static_cast<int>(r.int64(9));
    c.locatorJSON = r.text(10);
    c.chunk.Title = r.text(11);
    c.chunk.ContextHeader = r.text(12);
    c.chunk.Body = r.text(13);
    // The key is read before push_back moves the chunk away. Thanks to the ORDER BY, each list
    // ascends by ordinal.
    out[c.chunk.DocID].push_back(std::move(c));
  }
  if (rc != SQLITE_DONE) return (*st)->error(rc);
  return out;
}

// Reads the newest chunks that pass the common conditions, narrowed by the person or, without one,
// by the years found in the question. The error travels inside the result: a row that cannot be
// read clears the rows, while a failing step leaves those already read beside the error.
MetadataResult searchMetadataChannel(const core::Context& ctx, const ConnLease& db,
                                     const std::vector<int>& detectedYears,
                                     const MetadataOptions& o) {
  MetadataResult res;
  if (ctx.Done()) {
    res.err = ctx.Err();
    return res;
  }
  const QueryRequest& req = *o.scope.request;
  std::string sql = std::string("SELECT ") + kCandidateColumns + kCandidateJoins + " WHERE " +
                    commonConditionsSQL(o.scope, AccessColumns::chunk);
  SqlArgs args;
  addCommonArgs(args, o.scope);
  const std::string person = core::ToLower(core::TrimSpace(req.Person));
  if (!person.empty()) {
    // The person is outside input: its own "%" and "_" must match only themselves.
    sql +=
        " AND (LOWER(d.participants_json) LIKE ? ESCAPE '\\' OR LOWER(d.entity_tokens) LIKE ? "
        "ESCAPE '\\' OR LOWER(c.context_header) LIKE ? ESCAPE '\\' OR LOWER(c.body) LIKE ? "
        "ESCAPE '\\')";
    const std::string pattern = "%" + escapeSQLLike(person) + "%";
    for (int i = 0; i < 4; ++i) args.add(pattern);
  } else if (!req.DateFrom && !req.DateTo && !detectedYears.empty()) {
    // Takes the first and last entries as the lowest and highest year, so the list must be
    // ascending. The range is widened by a year on both sides: for 2020 alone it runs from the
    // start of 2019 to the last second of 2021, in UTC. A person or an explicit date in the
    // request turns this off.
    const int lo = detectedYears.front() - 1;
    const int hi = detectedYears.back() + 1;
    const int64_t from =
        std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::sys_days(std::chrono::year(lo) / 1 / 1).time_since_epoch())
            .count();
    const int64_t to =
        std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::sys_days(std::chrono::year(hi + 1) / 1 / 1).time_since_epoch())
            .count() -
        1;
    sql += " AND c.occurred_at >= ? AND c.occurred_at <= ?";
    args.add(from);
    args.add(to);
  }
  // Newest first, so the limit cuts off the oldest chunks.
  sql += " ORDER BY c.occurred_at DESC LIMIT ?";
  args.add(static_cast<int64_t>(o.limit));
  auto st = prepareCached(db, sql);
  if (!st.ok()) {
    res.err = st.error();
    return res;
  }
  args.bindTo(**st);
  int rc;
  while ((rc = (*st)->step()) == SQLITE_ROW) {
    auto row = scanCandidateRowNoBM25(**st);
    if (!row.ok()) {
      res.rows.clear();
      res.err = row.error();
      return res;
    }
    res.rows.push_back(std::move(*row));
  }
  if (rc != SQLITE_DONE) res.err = (*st)->error(rc);
  return res;
}

// Adds chunks from the threads of the best candidates, so that a reply sharing only part of the
// question's words can still appear. It is an extra: on a cancelled context or a statement that
// cannot be prepared, the pool simply stays as it was.
void expandLinkedThreadChunks(const core::Context& ctx, const ConnLease& db, CandidatePool& pool,
                              const std::vector<std::string>& tokens, const SearchScope& scope) {
  std::map<std::string, double> best;
  for (const auto& [id, c] : pool) {
    std::string key(core::TrimSpace(c.row.doc.ThreadKey));
    if (key.empty()) continue;
    // emplace leaves an existing entry alone, hence the explicit maximum: a thread counts as much
    // as its best chunk.
    auto [it, fresh] = best.emplace(key, c.score);
    if (!fresh) it->second = std::max(it->second, c.score);
  }
  if (best.empty() || ctx.Done()) return;
  struct tkScore {
    std::string key;
    double score;
  };
  std::vector<tkScore> keys;
  for (const auto& [k, s] : best) keys.push_back({k, s});
  // Equal scores keep the key order of the map, so a question always reads the same threads.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const tkScore& a, const tkScore& b) { return a.score > b.score; });
  if (keys.size() > 5) keys.resize(5);

  // Ordering by ordinal alone puts the opening chunks of all the chosen threads ahead of later
  // ones, so a long document does not use up the 30 rows. The limit counts rows before the checks
  // in the loop below.
  std::string sql = std::string("SELECT ") + kCandidateColumns + kCandidateJoins +
                    " WHERE c.thread_key IN (" + placeholders(keys.size()) +
                    ") AND d.deleted_at IS NULL AND " + accessRuleSQL(AccessColumns::chunk) +
                    " ORDER BY c.ordinal ASC LIMIT ?";
  auto st = prepareCached(db, sql);
  if (!st.ok()) return;
  SqlArgs args;
  for (const auto& k : keys) args.add(k.key);
  addAccessArgs(args, scope);
  args.add(static_cast<int64_t>(30));
  args.bindTo(**st);
  const QueryRequest& req = *scope.request;
  while ((*st)->step() == SQLITE_ROW) {
    auto row = scanCandidateRowNoBM25(**st);
    if (!row.ok()) continue;
    // A chunk found by another channel keeps its own score and signals.
    if (pool.count(row->chunk.ID) != 0) continue;
    if (!allowsCaller(scope.tenant, scope.subject, row->doc)) continue;
    // The query above holds just the access rule and the deletion test, not the common conditions,
    // so the request's dates and source types are checked here.
    if (!matchesDateFilter(row->chunk.OccurredAt, req.DateFrom, req.DateTo)) continue;
    if (!matchesSourceTypeFilter(row->sourceKind, req.SourceTypes, row->doc)) continue;
    const std::string text =
        core::ToLower(row->chunk.Title + " " + row->chunk.ContextHeader + " " + row->chunk.Body);
    // The text is lowercased but the tokens are not, so they must arrive in lower case. With no
    // tokens nothing is added.
    bool any = std::any_of(tokens.begin(), tokens.end(),
                           [&](const std::string& t) { return text.find(t) != std::string::npos; });
    if (!any) continue;
    FusedCandidate c;
    // A flat score, whatever the thread's own. matchedTokens is not filled here, and
    // applyParentAttachmentThreadBoost gives no boost to a candidate without matched tokens,
    // though its document still counts towards the group.
    c.score = 0.012;
    c.signals.insert("thread_link");
    std::string id = row->chunk.ID;
    c.row = std::move(*row);
    pool.emplace(std::move(id), std::move(c));
  }
}

// Raises candidates whose thread or parent document also brought in other documents. The
// question's words found anywhere in the group are counted together, and each member with a match
// of its own gains from that shared coverage.
void applyParentAttachmentThreadBoost(CandidatePool& pool, const std::vector<std::string>& tokens) {
  if (pool.size() < 2) return;
  // Holds pointers into the pool, which must not gain or lose entries while the groups are in use.
  std::map<std::string, std::vector<FusedCandidate*>> groups;
  for (auto& [id, c] : pool) {
    const DocumentRecord& d = c.row.doc;
    std::string key(core::TrimSpace(d.ThreadKey));
    // Without a thread key, an attachment goes under its parent's ID and an email under its own,
    // so the two meet under the same key.
    if (key.empty() && !d.ParentDocID.empty()) key = "parent:" + d.ParentDocID;
    if (key.empty() && d.DocKind == "email") key = "parent:" + d.ID;
    if (!key.empty()) groups[key].push_back(&c);
  }
  // At least one, so an empty token list does not divide by zero.
  const double a = static_cast<double>(std::max<size_t>(1, tokens.size()));
  auto isAttachment = [](const FusedCandidate* c) {
    return c->row.doc.DocKind == "attachment" || !c->row.doc.ParentDocID.empty();
  };
  for (auto& [key, members] : groups) {
    if (members.size() < 2) continue;
    std::set<std::string> docs;
    std::set<std::string> matched;
    bool hasAttachment = false, hasOther = false;
    for (const FusedCandidate* m : members) {
      docs.insert(m->row.doc.ID);
      if (isAttachment(m)) {
        hasAttachment = true;
      } else {
        hasOther = true;
      }
      matched.insert(m->matchedTokens.begin(), m->matchedTokens.end());
    }
    // Several chunks of one document do not boost each other.
    if (docs.size() < 2) continue;
    const double cov = static_cast<double>(matched.size()) / a;
    for (FusedCandidate* m : members) {
      if (m->matchedTokens.empty()) continue;
      const double own = static_cast<double>(m->matchedTokens.size()) / a;
      // With two tokens, both matched in the group, a member that matched one gets 0.04 + 0.018 +
      // 0.055 * 0.5 = 0.0855, and a member that matched both gets 0.058. The weaker member gains
      // more, because its neighbours supply what it lacks.
      double boost = 0.04 * cov + 0.018 + 0.055 * std::max(0.0, cov - own);
      const std::string& kind = m->row.chunk.ChunkKind;
      // The extra goes to a page, rows or section of an attachment, and only if the group also has
      // a member that is not an attachment.
      if (hasAttachment && hasOther && isAttachment(m) &&
          (kind == "pdf_page" || kind == "sheet_rows" || kind == "doc_section")) {
        boost += 0.014;
      }
      m->score += boost;
      m->signals.insert("thread_boost");
    }
  }
}

// Scores within 1e-9 count as a tie, so rounding does not decide the order. Ties go to the newer
// chunk, then to the smaller chunk ID.
bool candidateBefore(const FusedCandidate& a, const FusedCandidate& b) {
  const double diff = a.score - b.score;
  if (diff > 1e-9 || diff < -1e-9) return diff > 0;
  if (a.row.chunk.OccurredAt == b.row.chunk.OccurredAt) return a.row.chunk.ID < b.row.chunk.ID;
  return a.row.chunk.OccurredAt > b.row.chunk.OccurredAt;
}

}  // namespace tessaron::localsearch
