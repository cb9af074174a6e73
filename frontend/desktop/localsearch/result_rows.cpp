// Result rows of the query engine: candidate rows, lean and full document rows.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/format.h"
#include "core/time.h"
#include "frontend/desktop/localsearch/query_internal.h"

namespace tessaron::localsearch {

// Lets a caller tell a missing document from a database failure with core::Is, so
// scanDocWithSourceKind hands it back unwrapped.
const core::Error errNoRows = core::Error::New("localsearch: no rows in result set");

// 25 columns in the order scanCandidate reads them; a bm25 rank, when wanted, is appended as the
// 26th. The query has to name its tables c, d and src. A LEFT JOIN that finds no source would give
// a NULL source kind, and a NULL in a text column fails the row, hence the COALESCE to ''.
const char* const kCandidateColumns =
    "c.id, c.doc_id, c.occurred_at, c.chunk_kind, c.ordinal, c.locator_json, c.title, "
    "c.context_header, c.body, d.source_id, d.tenant_id, d.doc_kind, d.parent_doc_id, "
    "d.thread_key, d.external_uri, d.file_path, d.file_name, d.occurred_at, d.title, "
    "d.participants_json, d.entity_tokens, d.visibility_scope, d.owner_subject_id, "
    "CASE WHEN d.visibility_scope = 'participants' THEN d.allowed_subjects_json ELSE '' END, "
    "COALESCE(src.source_kind, '')";

// 17 columns: the document id, then the same 16 that end kCandidateColumns, so readLeanDocTail can
// serve both. A change to one tail has to be made in the other, in that function and in the
// expected counts.
const char* const kEntityDocColumns =
    "d.id, d.source_id, d.tenant_id, d.doc_kind, d.parent_doc_id, d.thread_key, "
    "d.external_uri, d.file_path, d.file_name, d.occurred_at, d.title, d.participants_json, "
    "d.entity_tokens, d.visibility_scope, d.owner_subject_id, "
    "CASE WHEN d.visibility_scope = 'participants' THEN d.allowed_subjects_json ELSE '' END, "
    "COALESCE(src.source_kind, '')";

// 24 columns for scanDocWithSourceKind. Here the allowed subjects come back whatever the scope is,
// and deleted_at is the one column that may be NULL.
const char* const kDocWithSourceKindColumns =
    "d.id, d.source_id, d.tenant_id, d.doc_kind, d.parent_doc_id, d.thread_key, "
    "d.blob_sha256, d.external_uri, d.file_path, d.file_name, d.mtime_unix, d.file_size, "
    "d.occurred_at, d.title, d.participants_json, d.entity_tokens, d.visibility_scope, "
    "d.owner_subject_id, d.allowed_subjects_json, d.provenance_json, d.deleted_at, "
    "d.created_at, d.updated_at, COALESCE(src.source_kind, '')";

namespace {

// Reads the columns of one row in order, each as the type its field needs, and keeps the first
// failure: a NULL, or a value that is not of the type and does not convert.
class rowReader {
 public:
  // A wrong column count is recorded as the first failure, so no column is read after it. A query
  // that drifts from its scanner then fails outright instead of shifting values into the wrong
  // fields.
  rowReader(const SqlStmt& row, int want) : row_(row) {
    int have = sqlite3_column_count(row.get());
    if (have != want) {
      err_ = core::Error::New(
          core::Format("localsearch: scan row: expected %d columns, not %d", want, have));
    }
  }

  std::string text() {
    int c = next();
    if (c < 0) return {};
    if (sqlite3_column_type(row_.get(), c) == SQLITE_NULL) {
      fail(c, "converting NULL to string is unsupported");
      return {};
    }
    return row_.text(c);
  }

  int64_t integer() {
    int c = next();
    if (c < 0) return 0;
    return integerAt(c);
  }

  // NULL stays nullopt.
  std::optional<int64_t> nullableInteger() {
    int c = next();
    // An earlier failure gives nullopt as well, so nullopt means NULL only once error() has been
    // found empty.
    if (c < 0 || sqlite3_column_type(row_.get(), c) == SQLITE_NULL) return std::nullopt;
    return integerAt(c);
  }

  double real() {
    int c = next();
    if (c < 0) return 0;
    switch (sqlite3_column_type(row_.get(), c)) {
      case SQLITE_INTEGER:
      case SQLITE_FLOAT:
        return sqlite3_column_double(row_.get(), c);
      case SQLITE_NULL:
        fail(c, "converting NULL to float64 is unsupported");
        return 0;
      default: {
        // The type is asked before the text is taken, because SQLite leaves a column's type
        // undefined after a conversion.
        std::string s = row_.text(c);
        double v = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        // from_chars stops at the first character it cannot use and still reports success, so the
        // end position is compared too: "1.5x" would otherwise pass as 1.5.
        if (ec != std::errc() || p != s.data() + s.size() || s.empty()) {
          fail(c, core::Format("converting %q to float64: invalid syntax", s));
        }
        return v;
      }
    }
  }

  core::Error error() const { return err_; }

 private:
  // After a failure this hands out -1, and the readers answer with an empty value without touching
  // err_. A scanner can therefore read its whole row unchecked and ask error() once at the end.
  int next() {
    if (!err_.ok()) return -1;
    return col_++;
  }

  int64_t integerAt(int c) {
    switch (sqlite3_column_type(row_.get(), c)) {
      case SQLITE_INTEGER:
        return sqlite3_column_int64(row_.get(), c);
      case SQLITE_NULL:
        fail(c, "converting NULL to int64 is unsupported");
        return 0;
      default: {
        // A float or a text converts only when its text is a whole decimal number.
        std::string s = row_.text(c);
        // Text "12" gives 12, while a stored 3.0 arrives as "3.0", stops at the dot and fails,
        // even though its value is whole.
        int64_t v = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec != std::errc() || p != s.data() + s.size() || s.empty()) {
          fail(c, core::Format("converting %q to int64: invalid syntax", s));
        }
        return v;
      }
    }
  }

  // Runs at most once per reader, since next() gives no further column index afterwards. The name
  // may be null when SQLite runs out of memory.
  void fail(int c, const std::string& why) {
    const char* name = sqlite3_column_name(row_.get(), c);
    err_ = core::Error::New(
        core::Format("localsearch: scan column %d %q: %s", c, name != nullptr ? name : "", why));
  }

  // Held by reference: the statement must outlive the reader and stay on the same row while
  // columns are read.
  const SqlStmt& row_;
  int col_ = 0;
  core::Error err_;
};

// The lean document columns both candidate and entity rows end with, from source_id to the
// source kind; the three that need decoding are handed back as read.
struct leanDocTail {
  int64_t seconds = 0;
  std::string participants;
  std::string allowed;
};

// The order of these calls is the column order, so two lines cannot be swapped without swapping
// the columns in both lists. The caller must check r.error() before it decodes what is returned.
leanDocTail readLeanDocTail(rowReader& r, DocumentRecord& d, std::string* sourceKind) {
  leanDocTail t;
  d.SourceID = r.text();
  d.TenantID = r.text();
  d.DocKind = r.text();
  d.ParentDocID = r.text();
  d.ThreadKey = r.text();
  d.ExternalURI = r.text();
  d.FilePath = r.text();
  d.FileName = r.text();
  t.seconds = r.integer();
  d.Title = r.text();
  t.participants = r.text();
  d.EntityTokens = r.text();
  d.VisibilityScope = r.text();
  d.OwnerSubjectID = r.text();
  t.allowed = r.text();
  *sourceKind = r.text();
  return t;
}

// The statement must already stand on a row. All columns are read first, the error is checked
// once, and only then are times and JSON decoded, so nothing is built from a half-read row.
core::Result<CandidateRow> scanCandidate(const SqlStmt& row, bool withBM25) {
  rowReader r(row, withBM25 ? 26 : 25);
  CandidateRow out;
  ChunkRecord& ch = out.chunk;
  DocumentRecord& d = out.doc;
  ch.ID = r.text();
  ch.DocID = r.text();
  // The column list has no d.id; the chunk's doc_id stands in for it.
  d.ID = ch.DocID;
  int64_t chunkSeconds = r.integer();
  ch.ChunkKind = r.text();
  ch.Ordinal = static_cast<int>(r.integer());
  std::string locator = r.text();
  ch.Title = r.text();
  ch.ContextHeader = r.text();
  ch.Body = r.text();
  leanDocTail tail = readLeanDocTail(r, d, &out.sourceKind);
  if (withBM25) out.bm25Rank = r.real();
  if (core::Error err = r.error()) return err;
  // Only what fusion, filters and receipts need: the chunk keeps no locator map until it is a
  // hit, and the document no sizes, hashes or provenance.
  ch.Locator = core::Json::object();
  d.Provenance = core::Json::object();
  hydrateCandidateFields(out, chunkSeconds, locator, tail.seconds, tail.participants, tail.allowed);
  return out;
}

}  // namespace

// row.doc must be filled first. The document's tenant, scope and owner replace whatever the chunk
// row stored, so outdated copies there have no effect. The time is the exception: it is the
// chunk's own.
void copyDocumentOntoChunk(CandidateRow& row, int64_t chunkSeconds) {
  ChunkRecord& ch = row.chunk;
  const DocumentRecord& d = row.doc;
  ch.DocID = d.ID;
  ch.TenantID = d.TenantID;
  ch.ParentDocID = d.ParentDocID;
  ch.ThreadKey = d.ThreadKey;
  ch.VisibilityScope = d.VisibilityScope;
  ch.OwnerSubjectID = d.OwnerSubjectID;
  ch.OccurredAt = timeFromSeconds(chunkSeconds);
}

// Reads row.doc.VisibilityScope, so the document's plain fields have to be set before the call.
// The locator is stored as raw text, and ensureChunkLocator decodes it later.
void hydrateCandidateFields(CandidateRow& row, int64_t chunkSeconds, const std::string& locator,
                            int64_t docSeconds, const std::string& participants,
                            const std::string& allowedSubjects) {
  DocumentRecord& d = row.doc;
  copyDocumentOntoChunk(row, chunkSeconds);
  d.OccurredAt = timeFromSeconds(docSeconds);
  row.locatorJSON = locator;
  d.Participants = parseJSONStringSlice(participants);
  // Cleared so that a reused row keeps no earlier list when the scope is not 'participants'. The
  // test below repeats the CASE of the column list and so also holds for text passed in
  // unfiltered.
  d.AllowedSubjects.clear();
  if (d.VisibilityScope == "participants")
    d.AllowedSubjects = parseJSONStringSlice(allowedSubjects);
}

core::Result<CandidateRow> scanCandidateRowNoBM25(const SqlStmt& row) {
  return scanCandidate(row, false);
}

core::Result<CandidateRow> scanCandidateRowWithBM25(const SqlStmt& row) {
  return scanCandidate(row, true);
}

// The statement must already stand on a row. Hash, sizes, provenance and deletion time are not
// read, so the result cannot tell a deleted document from a live one.
core::Result<DocWithSourceKind> scanEntityDocLean(const SqlStmt& row) {
  rowReader r(row, 17);
  DocWithSourceKind out;
  DocumentRecord& d = out.doc;
  d.ID = r.text();
  leanDocTail tail = readLeanDocTail(r, d, &out.sourceKind);
  if (core::Error err = r.error()) return err;
  d.OccurredAt = timeFromSeconds(tail.seconds);
  d.Participants = parseJSONStringSlice(tail.participants);
  if (d.VisibilityScope == "participants") d.AllowedSubjects = parseJSONStringSlice(tail.allowed);
  return out;
}

// Unlike the other scanners this one steps the statement itself: pass it bound but not yet
// stepped. It takes one row and does not look for a second.
core::Result<DocWithSourceKind> scanDocWithSourceKind(SqlStmt& stmt) {
  int rc = stmt.step();
  if (rc == SQLITE_DONE) return errNoRows;
  if (rc != SQLITE_ROW) return stmt.error(rc);
  rowReader r(stmt, 24);
  DocWithSourceKind out;
  DocumentRecord& d = out.doc;
  d.ID = r.text();
  d.SourceID = r.text();
  d.TenantID = r.text();
  d.DocKind = r.text();
  d.ParentDocID = r.text();
  d.ThreadKey = r.text();
  d.BlobSHA256 = r.text();
  d.ExternalURI = r.text();
  d.FilePath = r.text();
  d.FileName = r.text();
  d.MtimeUnix = r.integer();
  d.FileSize = r.integer();
  int64_t occurred = r.integer();
  d.Title = r.text();
  std::string participants = r.text();
  d.EntityTokens = r.text();
  d.VisibilityScope = r.text();
  d.OwnerSubjectID = r.text();
  std::string allowed = r.text();
  std::string provenance = r.text();
  std::optional<int64_t> deleted = r.nullableInteger();
  int64_t created = r.integer();
  int64_t updated = r.integer();
  out.sourceKind = r.text();
  if (core::Error err = r.error()) return err;
  // timeFromSeconds turns values such as 0 and -5 into the empty instant. That suits these three
  // times but not the deletion time below, where 0 carries meaning.
  d.OccurredAt = timeFromSeconds(occurred);
  d.CreatedAt = timeFromSeconds(created);
  d.UpdatedAt = timeFromSeconds(updated);
  // Any stored value marks a tombstone, 0 included; only NULL is live.
  if (deleted) d.DeletedAt = core::FromUnixSeconds(*deleted);
  d.Participants = parseJSONStringSlice(participants);
  // Decoded for every scope: a private document storing ["bo"] yields "bo" here and an empty list
  // from the lean scanners.
  d.AllowedSubjects = parseJSONStringSlice(allowed);
  d.Provenance = core::Json::object();
  if (!provenance.empty() && provenance != "{}") {
    // Text that does not parse, or parses to something other than an object, leaves the empty
    // object in place and is not reported as an error.
    auto parsed = core::ParseJson(provenance);
    if (parsed.ok() && parsed->is_object()) d.Provenance = std::move(*parsed);
  }
  return out;
}

}  // namespace tessaron::localsearch
