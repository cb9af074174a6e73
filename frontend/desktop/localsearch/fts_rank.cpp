// topk_bm25: FTS5's bm25 for the rows that can be among the k best, without the per-row length
// read for the others.
//
// bm25 reads each matching row's length (one _docsize lookup per match) before ORDER BY … LIMIT
// keeps a handful of them; for a frequent word that lookup is most of the query. The score only
// falls as the row gets longer, and a row is at least as long as its last matched token in each
// column, so the row's instances alone bound the best score it can reach. Once k scores are
// known, a row whose bound cannot beat the k-th is answered with a value worse than any real
// score (it sorts after them and LIMIT k drops it) and its length is never read. Every row that
// can enter the top k gets exactly the value bm25 gives: the statistics are read the way FTS5
// reads them and the formula is evaluated in the same order of operations.
//
//   topk_bm25(table, k, weight of column 0, weight of column 1, …)
//
// k of 0 or less scores every row. A column without a weight weighs 1.0, as in bm25.
//
//   topk_bm25_any(table, k, weights …)
//
// The same values, for a statement whose match is an OR of phrases and that scores every row
// of it (no other condition on the rows), with no negative column weight: then every row of one
// phrase is a row of the match and no phrase lowers a row's sum.
// An OR of a word in nearly every row and a rarer one first reads the rarer phrase's own rows:
// each one's value can only be better than that phrase's part of it, so the k-th best of those
// parts is a bar that the k best of the whole match reach. Without it the bar comes only from
// the rows met so far in rowid order, which for such an OR are mostly rows of the frequent word
// alone, and each of those needs its length read.
//
//   topk_bm25_chunks(chunks_fts, k, weights …), topk_bm25_chunks_any(chunks_fts, k, weights …)
//
// The same values over chunks_fts, for statements that must score most of a word in nearly
// every row (an OR whose rarer phrases hold fewer than k rows, a window wider than them). Such a
// statement reads the lengths one by one until they would cost more than reading all of them;
// it then reads chunks_fts_docsize whole, in the statement's own snapshot, and the connection
// keeps those lengths for later statements until its data version says the file changed (a
// commit of this connection or of any other, also in another process).
#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "frontend/desktop/localsearch/store_internal.h"

namespace tessaron::localsearch {

namespace {

constexpr double kK1 = 1.2;
constexpr double kB = 0.75;
// Sorts after every real score (those are at most 0).
constexpr double kCannotEnter = 1e300;

// The lengths of chunks_fts's rows (the sum over its columns, as xColumnSize gives for column
// -1) as one connection last read them, indexed by rowid; -1 where there is no row.
struct rowLengths {
  bool loaded = false;
  unsigned int dataVersion = 0;  // of the snapshot they were read in
  std::vector<int32_t> byRowid;
};

// What each registered form is given: whether it is the OR form, and the connection's lengths
// for the chunks_fts forms (null for the others, which may rank any table).
struct formData {
  bool anyOf = false;
  std::shared_ptr<rowLengths> lengths;
};

// A rowid range this much wider than the row count is not held in a dense table.
constexpr int64_t kSparseSlack = 65536;

struct topkState {
  int64_t k = 0;
  double avgdl = 0;
  std::vector<double> idf;
  std::vector<double> freq;
  std::vector<int> lastOffset;  // per column, -1 when the row has no instance there
  // The k best (lowest) values so far; the top is the k-th.
  std::priority_queue<double> best;
  // SQLite may ask twice for one row (a sort key and a result column); the second ask must not
  // count the row again.
  bool haveLast = false;
  sqlite3_int64 lastRowid = 0;
  double lastValue = 0;
  // A bar no row of the k best is worse than, from the rarer phrases' rows (topk_bm25_any).
  bool haveBar = false;
  double bar = 0;
  // The chunks_fts forms: the connection's lengths, whether they hold this snapshot's, and the
  // lengths this statement read one by one, against the number that would cost as much as
  // reading them all.
  rowLengths* lengths = nullptr;
  bool lengthsCurrent = false;
  int64_t lengthReads = 0;
  int64_t readAllAfter = 0;
};

// One SQLite varint (the form FTS5 writes its row sizes in); false past the end.
bool readVarint(const unsigned char*& p, const unsigned char* end, uint64_t* out) {
  uint64_t v = 0;
  for (int i = 0; i < 9; ++i) {
    if (p == end) return false;
    const unsigned char b = *p++;
    if (i == 8) {
      *out = (v << 8) | b;
      return true;
    }
    v = (v << 7) | (b & 0x7f);
    if ((b & 0x80) == 0) {
      *out = v;
      return true;
    }
  }
  return false;
}

// Reads every row length of chunks_fts in the snapshot of the running statement. A row whose
// record cannot be read is left unknown (its length is then read through FTS5).
int loadLengths(sqlite3* db, rowLengths& out, unsigned int version, sqlite3_int64 nRow) {
  out.loaded = false;
  out.byRowid.clear();
  sqlite3_stmt* st = nullptr;
  int rc =
      sqlite3_prepare_v2(db, "SELECT id, sz FROM chunks_fts_docsize ORDER BY id", -1, &st, nullptr);
  if (rc != SQLITE_OK) return rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const sqlite3_int64 id = sqlite3_column_int64(st, 0);
    if (id < 0 || id > 4 * nRow + kSparseSlack) {
      // Too sparse for a table by rowid: lengths stay read one by one until the next commit.
      out.byRowid.clear();
      sqlite3_finalize(st);
      out.loaded = true;
      out.dataVersion = version;
      return SQLITE_OK;
    }
    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, 1));
    const unsigned char* end = p + sqlite3_column_bytes(st, 1);
    uint64_t total = 0;
    bool ok = p != nullptr;
    while (ok && p != end) {
      uint64_t n = 0;
      ok = readVarint(p, end, &n);
      total += n;
    }
    if (static_cast<size_t>(id) >= out.byRowid.size()) {
      out.byRowid.resize(static_cast<size_t>(id) + 1, -1);
    }
    if (ok && total <= INT32_MAX)
      out.byRowid[static_cast<size_t>(id)] = static_cast<int32_t>(total);
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) {
    out.byRowid.clear();
    return rc;
  }
  out.loaded = true;
  out.dataVersion = version;
  return SQLITE_OK;
}

// What the rarer phrase's rows are read with: the statistics, the column weights and the k
// best parts seen.
struct barScan {
  const topkState* state;
  size_t phrase;
  int nWeight;
  sqlite3_value** weights;
  std::priority_queue<double> best;
};

int countRow(const Fts5ExtensionApi*, Fts5Context*, void* userData) {
  ++*static_cast<sqlite3_int64*>(userData);
  return SQLITE_OK;
}

// One row of the rarer phrase: the value its phrase alone gives it, at its real length.
int phrasePart(const Fts5ExtensionApi* api, Fts5Context* fts, void* userData) {
  auto* scan = static_cast<barScan*>(userData);
  const topkState& s = *scan->state;
  double freq = 0.0;
  int nInst = 0;
  int rc = api->xInstCount(fts, &nInst);
  for (int i = 0; rc == SQLITE_OK && i < nInst; ++i) {
    int ip = 0, ic = 0, io = 0;
    rc = api->xInst(fts, i, &ip, &ic, &io);
    if (rc == SQLITE_OK) freq += scan->nWeight > ic ? sqlite3_value_double(scan->weights[ic]) : 1.0;
  }
  int nTok = 0;
  if (rc == SQLITE_OK) rc = api->xColumnSize(fts, -1, &nTok);
  if (rc != SQLITE_OK) return rc;
  const double idf = s.idf[scan->phrase];
  const double part = idf * ((freq * (kK1 + 1.0)) /
                             (freq + kK1 * (1 - kB + kB * static_cast<double>(nTok) / s.avgdl)));
  // The whole sum adds parts of at least 0 to this one, so the row's value is at most -part;
  // the margin leaves room for the rounding of the sum.
  const double value = -1.0 * part * (1.0 - 1e-9);
  if (static_cast<int64_t>(scan->best.size()) < s.k) {
    scan->best.push(value);
  } else if (value < scan->best.top()) {
    scan->best.pop();
    scan->best.push(value);
  }
  return SQLITE_OK;
}

// The bar from the rarer phrases: one that alone holds k rows and matches at most a quarter as
// many rows as the most frequent one (reading its rows costs a length read each, which only
// pays when it spares many more). Each phrase's rows are distinct, so its k-th best part is a
// bar; of several, the best is kept.
int loadBar(const Fts5ExtensionApi* api, Fts5Context* fts, topkState& s,
            const std::vector<sqlite3_int64>& hits, int nWeight, sqlite3_value** weights) {
  if (s.k <= 0 || hits.size() < 2) return SQLITE_OK;
  const sqlite3_int64 most = *std::max_element(hits.begin(), hits.end());
  for (size_t i = 0; i < hits.size(); ++i) {
    if (hits[i] < s.k || hits[i] * 4 > most) continue;
    barScan scan{&s, i, nWeight, weights, {}};
    int rc = api->xQueryPhrase(fts, static_cast<int>(i), &scan, phrasePart);
    if (rc != SQLITE_OK) return rc;
    if (static_cast<int64_t>(scan.best.size()) < s.k) continue;
    if (!s.haveBar || scan.best.top() < s.bar) s.bar = scan.best.top();
    s.haveBar = true;
  }
  return SQLITE_OK;
}

// The query's statistics, computed once per query as bm25 computes them.
int loadState(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3* db, int64_t k,
              const formData& form, int nWeight, sqlite3_value** weights, topkState** out) {
  auto* s = static_cast<topkState*>(api->xGetAuxdata(fts, 0));
  if (s != nullptr) {
    *out = s;
    return SQLITE_OK;
  }
  auto owned = std::make_unique<topkState>();
  owned->k = k;
  const int nPhrase = api->xPhraseCount(fts);
  owned->idf.assign(static_cast<size_t>(nPhrase), 0.0);
  owned->freq.assign(static_cast<size_t>(nPhrase), 0.0);
  owned->lastOffset.assign(static_cast<size_t>(api->xColumnCount(fts)), -1);
  sqlite3_int64 nRow = 0, nToken = 0;
  int rc = api->xRowCount(fts, &nRow);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &nToken);
  if (rc != SQLITE_OK) return rc;
  owned->avgdl = static_cast<double>(nToken) / static_cast<double>(nRow);
  std::vector<sqlite3_int64> hits(static_cast<size_t>(nPhrase), 0);
  for (int i = 0; i < nPhrase; ++i) {
    sqlite3_int64& nHit = hits[static_cast<size_t>(i)];
    rc = api->xQueryPhrase(fts, i, &nHit, countRow);
    if (rc != SQLITE_OK) return rc;
    // A phrase in more than half the rows would get a negative IDF; bm25 floors it.
    double idf = std::log((static_cast<double>(nRow) - static_cast<double>(nHit) + 0.5) /
                          (static_cast<double>(nHit) + 0.5));
    if (idf <= 0.0) idf = 1e-6;
    owned->idf[static_cast<size_t>(i)] = idf;
  }
  if (form.anyOf) {
    rc = loadBar(api, fts, *owned, hits, nWeight, weights);
    if (rc != SQLITE_OK) return rc;
  }
  if (form.lengths != nullptr) {
    owned->lengths = form.lengths.get();
    unsigned int version = 0;
    owned->lengthsCurrent = connectionDataVersion(db, &version) && form.lengths->loaded &&
                            form.lengths->dataVersion == version;
    if (!owned->lengthsCurrent) form.lengths->loaded = false;
    // A length read through FTS5 is a b-tree descent; reading them all is a scan that costs
    // about as much as a sixteenth of them read one by one.
    owned->readAllAfter = std::max<sqlite3_int64>(64, nRow / 16);
  }
  s = owned.release();
  rc = api->xSetAuxdata(fts, s, [](void* p) { delete static_cast<topkState*>(p); });
  if (rc != SQLITE_OK) return rc;  // xSetAuxdata has run the destructor
  *out = s;
  return SQLITE_OK;
}

// bm25's sum for a row of D tokens, in bm25's order of operations (so the value is the same to
// the last bit). It falls as D grows: rounding is monotonic, so this also holds for the
// computed values, and a smaller D never gives a smaller sum.
double bm25Sum(const topkState& s, double D) {
  double score = 0.0;
  for (size_t i = 0; i < s.idf.size(); ++i) {
    score +=
        s.idf[i] * ((s.freq[i] * (kK1 + 1.0)) / (s.freq[i] + kK1 * (1 - kB + kB * D / s.avgdl)));
  }
  return score;
}

// The row's length: from the connection's lengths when they are this snapshot's, else through
// FTS5, reading them all once that has cost as much as the whole read would.
int rowLength(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3* db, topkState& s,
              sqlite3_int64 rowid, int* out) {
  if (s.lengths != nullptr && !s.lengthsCurrent && s.lengthReads >= s.readAllAfter) {
    unsigned int version = 0;
    sqlite3_int64 nRow = 0;
    s.lengthReads = INT64_MIN;  // one attempt per statement
    // A read that fails only leaves the lengths to be read one by one.
    if (connectionDataVersion(db, &version) && api->xRowCount(fts, &nRow) == SQLITE_OK &&
        loadLengths(db, *s.lengths, version, nRow) == SQLITE_OK) {
      s.lengthsCurrent = s.lengths->loaded;
    }
  }
  if (s.lengthsCurrent && rowid >= 0 && static_cast<size_t>(rowid) < s.lengths->byRowid.size()) {
    const int32_t n = s.lengths->byRowid[static_cast<size_t>(rowid)];
    if (n >= 0) {
      *out = n;
      return SQLITE_OK;
    }
  }
  ++s.lengthReads;
  return api->xColumnSize(fts, -1, out);
}

void topkBM25(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int nVal,
              sqlite3_value** apVal) {
  if (nVal < 1) {
    sqlite3_result_error(ctx, "topk_bm25: k is required", -1);
    return;
  }
  topkState* s = nullptr;
  const auto* form = static_cast<const formData*>(api->xUserData(fts));
  sqlite3* db = sqlite3_context_db_handle(ctx);
  int rc = loadState(api, fts, db, sqlite3_value_int64(apVal[0]), *form, nVal - 1, apVal + 1, &s);
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  const sqlite3_int64 rowid = api->xRowid(fts);
  if (s->haveLast && s->lastRowid == rowid) {
    sqlite3_result_double(ctx, s->lastValue);
    return;
  }

  std::fill(s->freq.begin(), s->freq.end(), 0.0);
  std::fill(s->lastOffset.begin(), s->lastOffset.end(), -1);
  int nInst = 0;
  rc = api->xInstCount(fts, &nInst);
  for (int i = 0; rc == SQLITE_OK && i < nInst; ++i) {
    int ip = 0, ic = 0, io = 0;
    rc = api->xInst(fts, i, &ip, &ic, &io);
    if (rc != SQLITE_OK) break;
    const double w = nVal - 1 > ic ? sqlite3_value_double(apVal[1 + ic]) : 1.0;
    s->freq[static_cast<size_t>(ip)] += w;
    if (ic >= 0 && static_cast<size_t>(ic) < s->lastOffset.size()) {
      int& last = s->lastOffset[static_cast<size_t>(ic)];
      if (io > last) last = io;
    }
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }

  const bool full = s->k > 0 && static_cast<int64_t>(s->best.size()) >= s->k;
  double value = 0;
  bool scored = true;
  if (full || s->haveBar) {
    double bar = full ? s->best.top() : s->bar;
    if (full && s->haveBar && s->bar < bar) bar = s->bar;
    double shortest = 0;
    for (int last : s->lastOffset) {
      if (last >= 0) shortest += static_cast<double>(last) + 1;
    }
    // Strictly worse only: a row that could tie the k-th is scored, so the k best values are
    // bm25's whatever order ties are broken in.
    if (-1.0 * bm25Sum(*s, shortest) > bar) scored = false;
  }
  if (scored) {
    int nTok = 0;
    rc = rowLength(api, fts, db, *s, rowid, &nTok);
    if (rc != SQLITE_OK) {
      sqlite3_result_error_code(ctx, rc);
      return;
    }
    value = -1.0 * bm25Sum(*s, static_cast<double>(nTok));
    if (s->k > 0) {
      if (!full) {
        s->best.push(value);
      } else if (value < s->best.top()) {
        s->best.pop();
        s->best.push(value);
      }
    }
  } else {
    value = kCannotEnter;
  }
  s->haveLast = true;
  s->lastRowid = rowid;
  s->lastValue = value;
  sqlite3_result_double(ctx, value);
}

}  // namespace

core::Error registerRankingFunctions(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr);
  if (rc != SQLITE_OK) return sqliteError(db, rc);
  sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return sqliteError(db, rc);
  if (api == nullptr || api->iVersion < 2) {
    return core::Error::New("the SQLite library has no usable FTS5 extension API");
  }
  // Each form owns its data; the chunks_fts forms share the connection's lengths, freed with
  // the connection.
  auto lengths = std::make_shared<rowLengths>();
  const struct {
    const char* name;
    bool anyOf;
    bool chunks;
  } forms[] = {{"topk_bm25", false, false},
               {"topk_bm25_any", true, false},
               {"topk_bm25_chunks", false, true},
               {"topk_bm25_chunks_any", true, true}};
  for (const auto& f : forms) {
    auto* data = new formData{f.anyOf, f.chunks ? lengths : nullptr};
    rc = api->xCreateFunction(api, f.name, data, topkBM25,
                              [](void* p) { delete static_cast<formData*>(p); });
    if (rc != SQLITE_OK) {
      delete data;
      return sqliteError(db, rc);
    }
  }
  return {};
}

}  // namespace tessaron::localsearch
