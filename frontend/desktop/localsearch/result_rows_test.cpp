/*
 * Runs the row scanners against a real SQLite schema holding two documents with one chunk each.
 * The first document is well formed and its chunk carries stale copies of document fields; the
 * second has no source, undecodable JSON and times of zero or below. The tests join the shared
 * column lists to their own FROM clauses, step the statement where the scanner does not, and
 * compare the decoded records. The last test alters the column lists to show that a mismatched row
 * is refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/time.h"
#include "frontend/desktop/localsearch/query_internal.h"
#include "frontend/desktop/localsearch/query_test_util.h"

namespace tessaron::localsearch {
namespace {

using core::Json;
using Strings = std::vector<std::string>;

// The LEFT JOIN keeps v1, whose empty source_id matches no source; an inner join would drop it
// from the results.
constexpr const char* kJoins =
    " FROM search_chunks c JOIN search_documents d ON d.id = c.doc_id LEFT JOIN search_sources "
    "src ON src.id = d.source_id";

// The fixture gives each test a freshly filled database, so no test depends on what another left
// behind.
class ResultRows : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.exec("INSERT INTO search_sources (id, source_kind, updated_at) VALUES ('s1', 'folder', 1)");
    // p1 has scope 'participants' and a NULL deleted_at, so its subject list is decoded and it
    // counts as live. v1 holds the edge cases: private scope with a stored list, participants and
    // provenance that are no JSON, deleted_at 0 and updated_at -5.
    db_.exec(R"(INSERT INTO search_documents (id, source_id, tenant_id, doc_kind, parent_doc_id,
      thread_key, blob_sha256, external_uri, file_path, file_name, mtime_unix, file_size,
      occurred_at, title, participants_json, entity_tokens, visibility_scope, owner_subject_id,
      allowed_subjects_json, provenance_json, deleted_at, created_at, updated_at) VALUES
      ('p1', 's1', 't1', 'pdf', 'm1', 'thr', 'abc', 'uri', '/x/Q3.pdf', 'Q3.pdf', 5, 6, 1700000000,
       'Q3', '["Ana","Bo"]', 'INV-1 | acme', 'participants', 'ana', '["bo","cy"]',
       '{"origin":"disk"}', NULL, 10, 20),
      ('v1', '', 't1', 'document', '', '', '', '', '/x/n.md', 'n.md', 0, 0, 0, 'Notes', 'bad',
       '', 'private', 'ana', '["bo"]', 'not json', 0, 0, -5))");
    // The 'stale' values in c1 differ from those of p1, so a scanner that took them from the chunk
    // would be noticed. Nothing is written to chunks_fts here; the full-text test relies on the
    // schema to index these rows.
    db_.exec(R"(INSERT INTO search_chunks (id, doc_id, parent_doc_id, thread_key, tenant_id,
      occurred_at, visibility_scope, owner_subject_id, chunk_kind, ordinal, locator_json, title,
      context_header, body) VALUES
      ('c1', 'p1', 'stale', 'stale', 'stale', 1700000100, 'stale', 'stale', 'pdf_page', 3,
       '{"page":4}', 'Q3', 'From: x', 'quarterly acme invoice'),
      ('c2', 'v1', '', '', '', 0, 'private', 'ana', 'body', 0, '{}', 'Notes', '', 'acme notes'))");
  }

  // A failed prepare is reported, but the statement is dereferenced all the same, so the SQL
  // passed in has to be valid.
  SqlStmt query(const std::string& sql) {
    auto st = SqlStmt::prepare(db_.db(), sql);
    EXPECT_TRUE(st.ok()) << st.error().text();
    return std::move(*st);
  }

  testing::SchemaDB db_;
};

// Covers the 26-column form: the shared list plus the rank as the last column.
TEST_F(ResultRows, CandidateRowWithBM25) {
  SqlStmt st = query(std::string("SELECT ") + kCandidateColumns +
                     ", bm25(chunks_fts, 10.0, 5.0, 1.0) FROM chunks_fts JOIN search_chunks c ON "
                     "c.rowid = chunks_fts.rowid JOIN search_documents d ON d.id = c.doc_id LEFT "
                     "JOIN search_sources src ON src.id = d.source_id WHERE chunks_fts MATCH ? "
                     "ORDER BY c.id");
  // The inner quotes make it an FTS5 phrase. The word occurs in c1 alone, so the first step lands
  // on that chunk.
  st.bind(1, "\"invoice\"");
  ASSERT_EQ(st.step(), SQLITE_ROW);
  auto row = scanCandidateRowWithBM25(st);
  ASSERT_TRUE(row.ok()) << row.error().text();
  const ChunkRecord& ch = row->chunk;
  const DocumentRecord& d = row->doc;
  EXPECT_EQ(ch.ID, "c1");
  EXPECT_EQ(ch.DocID, "p1");
  EXPECT_EQ(ch.OccurredAt, core::FromUnixSeconds(1700000100));
  EXPECT_EQ(ch.ChunkKind, "pdf_page");
  EXPECT_EQ(ch.Ordinal, 3);
  EXPECT_TRUE(ch.Locator.empty());  // decoded only for hits
  EXPECT_EQ(row->locatorJSON, R"({"page":4})");
  EXPECT_EQ(ch.ContextHeader, "From: x");
  EXPECT_EQ(ch.Body, "quarterly acme invoice");
  // The chunk's copies come from the document, not from its own stored columns.
  EXPECT_EQ(ch.TenantID, "t1");
  EXPECT_EQ(ch.ParentDocID, "m1");
  EXPECT_EQ(ch.ThreadKey, "thr");
  EXPECT_EQ(ch.VisibilityScope, "participants");
  EXPECT_EQ(ch.OwnerSubjectID, "ana");
  EXPECT_EQ(d.ID, "p1");
  EXPECT_EQ(d.SourceID, "s1");
  EXPECT_EQ(d.DocKind, "pdf");
  EXPECT_EQ(d.ExternalURI, "uri");
  EXPECT_EQ(d.FilePath, "/x/Q3.pdf");
  EXPECT_EQ(d.FileName, "Q3.pdf");
  EXPECT_EQ(d.OccurredAt, core::FromUnixSeconds(1700000000));
  EXPECT_EQ(d.Title, "Q3");
  EXPECT_EQ(d.Participants, (Strings{"Ana", "Bo"}));
  EXPECT_EQ(d.EntityTokens, "INV-1 | acme");
  EXPECT_EQ(d.AllowedSubjects, (Strings{"bo", "cy"}));
  EXPECT_EQ(row->sourceKind, "folder");
  // FTS5 gives better matches lower, negative ranks, so a real match lies below the default of 0.
  EXPECT_LT(row->bm25Rank, 0);
  // Skipped columns stay empty.
  EXPECT_EQ(d.BlobSHA256, "");
  EXPECT_EQ(d.MtimeUnix, 0);
  EXPECT_TRUE(d.Provenance.empty());
  EXPECT_FALSE(d.DeletedAt.has_value());

  // The label needs the page, and the scanner left the locator as text, so it is decoded before
  // the receipt is built. Without this call the " p.4" would be missing.
  ensureChunkLocator(*row);
  Receipt r = buildReceipt(row->doc, &row->chunk, row->sourceKind, "q");
  // p1 is a pdf, but its parent 'm1' makes it an attachment, and that rule comes before the pdf
  // one.
  EXPECT_EQ(r.Label, "Email \u2192 Attachment: Q3.pdf p.4");
}

// v1 stores ["bo"] but is private, so both the CASE in the query and the scope test in the scanner
// leave the list empty.
TEST_F(ResultRows, CandidateRowWithoutBM25LeavesPrivateAllowedSubjectsEmpty) {
  SqlStmt st = query(std::string("SELECT ") + kCandidateColumns + kJoins + " WHERE c.id = 'c2'");
  ASSERT_EQ(st.step(), SQLITE_ROW);
  auto row = scanCandidateRowNoBM25(st);
  ASSERT_TRUE(row.ok()) << row.error().text();
  EXPECT_TRUE(row->doc.AllowedSubjects.empty());
  EXPECT_TRUE(row->doc.Participants.empty());  // 'bad' does not decode
  // The stored 0 becomes the empty instant, not the first second of 1970.
  EXPECT_EQ(row->chunk.OccurredAt, core::Time{});
  EXPECT_EQ(row->doc.OccurredAt, core::Time{});
  // No source row matches, and COALESCE turns the NULL into ''.
  EXPECT_EQ(row->sourceKind, "");
  EXPECT_EQ(row->bm25Rank, 0);
  // The full document scanner decodes the list for every scope.
  SqlStmt full = query(std::string("SELECT ") + kDocWithSourceKindColumns +
                       " FROM search_documents d LEFT JOIN search_sources src ON src.id = "
                       "d.source_id WHERE d.id = 'v1'");
  auto doc = scanDocWithSourceKind(full);
  ASSERT_TRUE(doc.ok()) << doc.error().text();
  EXPECT_EQ(doc->doc.AllowedSubjects, Strings{"bo"});
  EXPECT_EQ(doc->doc.DeletedAt, core::FromUnixSeconds(0));  // 0 is a tombstone too
  EXPECT_TRUE(doc->doc.Provenance.empty());                 // 'not json' is ignored
  // The stored -5 reads as no instant, just as 0 does.
  EXPECT_EQ(doc->doc.UpdatedAt, core::Time{});
}

// The same documents are read through the full and the lean scanner, with a query that finds
// nothing in between.
TEST_F(ResultRows, FullAndLeanDocuments) {
  SqlStmt full = query(std::string("SELECT ") + kDocWithSourceKindColumns +
                       " FROM search_documents d LEFT JOIN search_sources src ON src.id = "
                       "d.source_id WHERE d.id = ?");
  full.bind(1, "p1");
  auto doc = scanDocWithSourceKind(full);
  ASSERT_TRUE(doc.ok()) << doc.error().text();
  const DocumentRecord& d = doc->doc;
  EXPECT_EQ(d.BlobSHA256, "abc");
  EXPECT_EQ(d.MtimeUnix, 5);
  EXPECT_EQ(d.FileSize, 6);
  EXPECT_EQ(d.Provenance, (Json{{"origin", "disk"}}));
  EXPECT_FALSE(d.DeletedAt.has_value());
  EXPECT_EQ(d.CreatedAt, core::FromUnixSeconds(10));
  EXPECT_EQ(d.UpdatedAt, core::FromUnixSeconds(20));
  EXPECT_EQ(doc->sourceKind, "folder");

  SqlStmt none = query(std::string("SELECT ") + kDocWithSourceKindColumns +
                       " FROM search_documents d LEFT JOIN search_sources src ON src.id = "
                       "d.source_id WHERE d.id = 'missing'");
  auto missing = scanDocWithSourceKind(none);
  ASSERT_FALSE(missing.ok());
  // An empty result is told apart by errNoRows, not merely by the lack of a value.
  EXPECT_TRUE(core::Is(missing.error(), errNoRows));

  SqlStmt lean = query(std::string("SELECT ") + kEntityDocColumns +
                       " FROM search_documents d LEFT JOIN search_sources src ON src.id = "
                       "d.source_id ORDER BY d.id");
  Strings allowed;
  for (int rc; (rc = lean.step()) == SQLITE_ROW;) {
    auto r = scanEntityDocLean(lean);
    ASSERT_TRUE(r.ok()) << r.error().text();
    // "-" marks an empty list, so the order of the rows and the content of their lists are checked
    // in one comparison.
    allowed.push_back(r->doc.AllowedSubjects.empty() ? "-" : r->doc.AllowedSubjects[0]);
    if (r->doc.ID == "p1") {
      EXPECT_EQ(r->doc.Participants, (Strings{"Ana", "Bo"}));
      EXPECT_EQ(r->doc.OccurredAt, core::FromUnixSeconds(1700000000));
      EXPECT_EQ(r->sourceKind, "folder");
    }
  }
  // ORDER BY puts p1 before v1; the "bo" stored for private v1 is dropped.
  EXPECT_EQ(allowed, (Strings{"bo", "-"}));
}

// The first two cases fail on the column count, the next two pass it and fail while the rank is
// read. LIMIT 1 may pick either chunk, since the fault lies in the query and not in the data.
TEST_F(ResultRows, MismatchedRowsFail) {
  struct Case {
    std::string sql;
    bool bm25;
  };
  std::string cols(kCandidateColumns);
  const std::vector<Case> cases = {
      {"SELECT " + cols + kJoins, true},              // one column short
      {"SELECT " + cols + ", 1, 2" + kJoins, false},  // too many
      {"SELECT " + cols + ", NULL" + kJoins, true},   // a NULL rank
      {"SELECT " + cols + ", 'x'" + kJoins, true},    // a rank that is no number
  };
  for (const Case& c : cases) {
    SqlStmt st = query(c.sql + " LIMIT 1");
    ASSERT_EQ(st.step(), SQLITE_ROW) << c.sql;
    auto row = c.bm25 ? scanCandidateRowWithBM25(st) : scanCandidateRowNoBM25(st);
    EXPECT_FALSE(row.ok()) << c.sql;
  }
  // A NULL text column, and a text where an integer belongs.
  std::string nullTitle = cols;
  // Seven characters is the length of "c.title". The count stays at 25, so the row gets past the
  // constructor and fails at column 6.
  nullTitle.replace(nullTitle.find("c.title"), 7, "NULL");
  std::string textOrdinal = cols;
  // Nine characters is the length of "c.ordinal". The text reaches integerAt, where from_chars
  // finds no digit.
  textOrdinal.replace(textOrdinal.find("c.ordinal"), 9, "'third'");
  for (const std::string& sel : {nullTitle, textOrdinal}) {
    SqlStmt st = query("SELECT " + sel + kJoins + " LIMIT 1");
    ASSERT_EQ(st.step(), SQLITE_ROW);
    auto row = scanCandidateRowNoBM25(st);
    ASSERT_FALSE(row.ok());
    EXPECT_NE(row.error().text().find("column"), std::string::npos) << row.error().text();
  }
  // One column where the lean scanner expects 17.
  SqlStmt lean = query("SELECT d.id FROM search_documents d LIMIT 1");
  ASSERT_EQ(lean.step(), SQLITE_ROW);
  EXPECT_FALSE(scanEntityDocLean(lean).ok());
}

}  // namespace
}  // namespace tessaron::localsearch
