// The store's writes: sources, batches of documents, tombstones and the path matching that
// decides which file documents a tombstone reaches.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/filepath.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/store_internal.h"

namespace tessaron::localsearch {

const char* const kDeleteEntityRowSQL =
    "DELETE FROM entities_fts WHERE rowid = (SELECT rowid FROM search_documents WHERE id = ?1) "
    "AND doc_id = ?1";

core::Result<DocumentTombstone> DocumentTombstone::prepare(const ConnLease& db) {
  DocumentTombstone t;
  auto mark = SqlStmt::prepare(
      db, "UPDATE search_documents SET deleted_at = ?, updated_at = ? WHERE id = ?");
  if (!mark.ok()) return mark.error();
  auto chunks = SqlStmt::prepare(db, "DELETE FROM search_chunks WHERE doc_id = ?");
  if (!chunks.ok()) return chunks.error();
  auto entities = SqlStmt::prepare(db, kDeleteEntityRowSQL);
  if (!entities.ok()) return entities.error();
  t.mark_ = std::move(*mark);
  t.chunks_ = std::move(*chunks);
  t.entities_ = std::move(*entities);
  return t;
}

core::Error DocumentTombstone::apply(const std::string& id, int64_t now) {
  mark_.bind(1, now);
  mark_.bind(2, now);
  mark_.bind(3, id);
  if (core::Error e = mark_.run()) return e;
  chunks_.bind(1, id);
  if (core::Error e = chunks_.run()) return e;
  entities_.bind(1, id);
  return entities_.run();
}

core::Error endWriteGroup(Store::State& s) {
  if (!s.group) return {};
  WriteGroup g = std::move(*s.group);
  s.group.reset();
  sqlite3* db = g.lease.db();
  int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    core::Error err = core::Errorf("localsearch: commit batch: %w", g.lease.error(rc));
    if (sqlite3_get_autocommit(db) == 0 &&
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) {
      g.lease.markBroken();
    }
    s.groupFailure = err;
    return err;
  }
  s.cache.Wipe();
  return {};
}

void abandonWriteGroup(Store::State& s) {
  if (!s.group) return;
  ConnLease& lease = s.group->lease;
  sqlite3* db = lease.db();
  // A connection still inside the transaction must never go back to the readers.
  if (sqlite3_get_autocommit(db) == 0 &&
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) {
    lease.markBroken();
  }
  s.group.reset();
}

namespace {

bool blank(std::string_view s) { return core::TrimSpace(s).empty(); }

std::string joinBlank(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += parts[i];
  }
  return out;
}

core::Json stringArray(const std::vector<std::string>& v) {
  core::Json a = core::Json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

// A chunk written with the next statement of the batch's chunks, and its locator as stored.
struct pendingChunk {
  const ChunkRecord* chunk = nullptr;
  std::string locator;
};

// The statements of one batch, prepared once per call, and the chunks not yet written.
struct batchStatements {
  SqlStmt blob, document, clearChunks, chunk, clearEntities, entity, exists;
  std::vector<pendingChunk> pending;
  std::unordered_set<std::string> pendingDocs;  // the documents of the pending chunks
};

constexpr const char* kChunkColumns =
    "INSERT INTO search_chunks (id, doc_id, parent_doc_id, thread_key, tenant_id, occurred_at, "
    "visibility_scope, owner_subject_id, chunk_kind, ordinal, locator_json, title, "
    "context_header, body, sha256) VALUES ";
constexpr int kChunkParams = 15;
// Rows of one statement: far below the limit on a statement's parameters.
constexpr size_t kChunkRowsPerInsert = 256;

void bindChunk(SqlStmt& st, int first, const ChunkRecord& c, const std::string& locator) {
  int i = first;
  st.bind(i++, c.ID);
  st.bind(i++, c.DocID);
  st.bind(i++, c.ParentDocID);
  st.bind(i++, c.ThreadKey);
  st.bind(i++, c.TenantID);
  st.bind(i++, unixSeconds(c.OccurredAt));
  st.bind(i++, c.VisibilityScope);
  st.bind(i++, c.OwnerSubjectID);
  st.bind(i++, c.ChunkKind);
  st.bind(i++, int64_t{c.Ordinal});
  st.bind(i++, locator);
  st.bind(i++, c.Title);
  st.bind(i++, c.ContextHeader);
  st.bind(i++, c.Body);
  st.bind(i++, c.SHA256);
}

// Writes the pending chunks, many rows a statement. The full-text table's trigger then adds them
// to its pending terms, which the table writes out as a segment at the end of every statement
// that writes it: one statement a chunk made a segment a chunk, and merging them was most of a
// first index's writing. A statement that fails is rolled back whole and its rows are written
// again one by one, so the error names the chunk, as before.
core::Error flushChunks(const ConnLease& lease, batchStatements& st) {
  for (size_t start = 0; start < st.pending.size(); start += kChunkRowsPerInsert) {
    const size_t n = std::min(kChunkRowsPerInsert, st.pending.size() - start);
    std::string sql = kChunkColumns;
    for (size_t r = 0; r < n; ++r) {
      sql += r == 0 ? "(" : ", (";
      for (int p = 0; p < kChunkParams; ++p) sql += p == 0 ? "?" : ", ?";
      sql += ")";
    }
    auto many = SqlStmt::prepare(lease, sql);
    if (!many.ok()) return many.error();
    for (size_t r = 0; r < n; ++r) {
      const pendingChunk& p = st.pending[start + r];
      bindChunk(*many, 1 + static_cast<int>(r) * kChunkParams, *p.chunk, p.locator);
    }
    const int rc = many->step();
    if (rc == SQLITE_DONE) continue;
    const core::Error failed = lease.error(rc);
    many->reset();
    for (size_t r = 0; r < n; ++r) {
      const pendingChunk& p = st.pending[start + r];
      bindChunk(st.chunk, 1, *p.chunk, p.locator);
      const int one = st.chunk.step();
      st.chunk.reset();
      if (one != SQLITE_DONE) {
        return core::Errorf("localsearch: insert chunk %s: %w", p.chunk->ID, lease.error(one));
      }
    }
    return core::Errorf("localsearch: insert chunks: %w", failed);
  }
  st.pending.clear();
  st.pendingDocs.clear();
  return {};
}

core::Result<batchStatements> prepareBatch(const ConnLease& lease) {
  // Another connection may have changed the schema since this one last read it. A statement
  // run first reads it again: compiled against the old one after a batch was rolled back, the
  // chunk statements (whose triggers open the full-text table) were seen to fail once with "no
  // such table".
  (void)sqlite3_exec(lease.db(), "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr);
  const char* const sql[] = {
      "INSERT INTO search_blobs (sha256, media_type, byte_size, extract_status, extracted_chars, "
      "ocr_attempted, created_at) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(sha256) DO UPDATE SET "
      "media_type = CASE WHEN excluded.media_type <> '' THEN excluded.media_type "
      "ELSE search_blobs.media_type END, "
      "byte_size = CASE WHEN excluded.byte_size > 0 THEN excluded.byte_size "
      "ELSE search_blobs.byte_size END, "
      "extract_status = CASE WHEN search_blobs.extract_status = 'ok' THEN 'ok' "
      "ELSE excluded.extract_status END, "
      "extracted_chars = MAX(search_blobs.extracted_chars, excluded.extracted_chars), "
      "ocr_attempted = MAX(search_blobs.ocr_attempted, excluded.ocr_attempted)",
      "INSERT INTO search_documents (id, source_id, tenant_id, doc_kind, parent_doc_id, "
      "thread_key, blob_sha256, external_uri, file_path, file_name, mtime_unix, file_size, "
      "occurred_at, title, participants_json, entity_tokens, visibility_scope, owner_subject_id, "
      "allowed_subjects_json, provenance_json, deleted_at, created_at, updated_at) VALUES (?, ?, "
      "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE "
      "SET source_id = excluded.source_id, tenant_id = excluded.tenant_id, "
      "doc_kind = excluded.doc_kind, parent_doc_id = excluded.parent_doc_id, "
      "thread_key = excluded.thread_key, blob_sha256 = excluded.blob_sha256, "
      "external_uri = excluded.external_uri, file_path = excluded.file_path, "
      "file_name = excluded.file_name, mtime_unix = excluded.mtime_unix, "
      "file_size = excluded.file_size, occurred_at = excluded.occurred_at, "
      "title = excluded.title, participants_json = excluded.participants_json, "
      "entity_tokens = excluded.entity_tokens, visibility_scope = excluded.visibility_scope, "
      "owner_subject_id = excluded.owner_subject_id, "
      "allowed_subjects_json = excluded.allowed_subjects_json, "
      "provenance_json = excluded.provenance_json, deleted_at = excluded.deleted_at, "
      "updated_at = excluded.updated_at",
      "DELETE FROM search_chunks WHERE doc_id = ?",
      // One chunk: the rows of a failed statement of many are written again with it, one by
      // one, to name the chunk that fails. A failure still rolls back the whole batch.
      "INSERT OR FAIL INTO search_chunks (id, doc_id, parent_doc_id, thread_key, tenant_id, "
      "occurred_at, visibility_scope, owner_subject_id, chunk_kind, ordinal, locator_json, title, "
      "context_header, body, sha256) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      kDeleteEntityRowSQL,
      "INSERT INTO entities_fts (rowid, doc_id, entity_tokens, title, participants) VALUES "
      "((SELECT rowid FROM search_documents WHERE id = ?1), ?1, ?2, ?3, ?4)",
      "SELECT 1 FROM search_documents WHERE id = ?",
  };
  batchStatements s;
  SqlStmt* targets[] = {&s.blob,          &s.document, &s.clearChunks, &s.chunk,
                        &s.clearEntities, &s.entity,   &s.exists};
  for (size_t i = 0; i < 7; ++i) {
    auto st = SqlStmt::prepare(lease, sql[i]);
    if (!st.ok()) return st.error();
    *targets[i] = std::move(*st);
  }
  return s;
}

core::Error writeItem(const Store& store, ConnLease& lease, batchStatements& st, UpsertItem& item,
                      int64_t now) {
  DocumentRecord& d = item.Document;
  if (blank(d.ID)) d.ID = NewUUIDv7();
  // A document written again in one batch clears the chunks written before it.
  if (st.pendingDocs.count(d.ID) != 0) {
    if (core::Error e = flushChunks(lease, st)) return e;
  }
  if (blank(d.DocKind)) d.DocKind = "document";
  if (blank(d.TenantID)) d.TenantID = store.tenantID();
  if (blank(d.OwnerSubjectID)) d.OwnerSubjectID = store.subjectID();
  d.VisibilityScope = EnforceVisibility(d.VisibilityScope, d.FilePath, d.Provenance);

  if (item.Blob && !blank(item.Blob->SHA256)) {
    const BlobRecord& b = *item.Blob;
    st.blob.bind(1, b.SHA256);
    st.blob.bind(2, b.MediaType);
    st.blob.bind(3, b.ByteSize);
    st.blob.bind(4, b.ExtractStatus.empty() ? std::string_view("ok") : b.ExtractStatus);
    st.blob.bind(5, b.ExtractedChars);
    st.blob.bind(6, int64_t{b.OCRAttempted ? 1 : 0});
    st.blob.bind(7, b.CreatedAt == core::Time{} ? now : unixSeconds(b.CreatedAt));
    int rc = st.blob.step();
    st.blob.reset();
    if (rc != SQLITE_DONE) {
      return core::Errorf("localsearch: upsert blob %s: %w", b.SHA256, lease.error(rc));
    }
    if (d.BlobSHA256.empty()) d.BlobSHA256 = b.SHA256;
  }

  std::string participants = marshalJSONString(stringArray(d.Participants), "[]");
  std::string allowed = marshalJSONString(
      stringArray(normalizeAllowedSubjects(d.OwnerSubjectID, d.AllowedSubjects)), "[]");
  std::string provenance = marshalJSONString(d.Provenance, "{}");

  // A document written for the first time has no chunks or entity row to clear. Clearing the
  // entity row looks it up by document id, which the full-text table cannot index: a scan of
  // every entity row, paid for each new document, would make a first index quadratic.
  st.exists.bind(1, d.ID);
  int found = st.exists.step();
  st.exists.reset();
  if (found != SQLITE_ROW && found != SQLITE_DONE) {
    return core::Errorf("localsearch: upsert document %s: %w", d.ID, lease.error(found));
  }
  const bool existed = found == SQLITE_ROW;

  SqlStmt& doc = st.document;
  int i = 1;
  for (const std::string* s :
       {&d.ID, &d.SourceID, &d.TenantID, &d.DocKind, &d.ParentDocID, &d.ThreadKey, &d.BlobSHA256,
        &d.ExternalURI, &d.FilePath, &d.FileName}) {
    doc.bind(i++, *s);
  }
  doc.bind(i++, d.MtimeUnix);
  doc.bind(i++, d.FileSize);
  doc.bind(i++, unixSeconds(d.OccurredAt));
  doc.bind(i++, d.Title);
  doc.bind(i++, participants);
  doc.bind(i++, d.EntityTokens);
  doc.bind(i++, d.VisibilityScope);
  doc.bind(i++, d.OwnerSubjectID);
  doc.bind(i++, allowed);
  doc.bind(i++, provenance);
  if (d.DeletedAt) {
    doc.bind(i++, unixSeconds(*d.DeletedAt));
  } else {
    doc.bindNull(i++);
  }
  doc.bind(i++, d.CreatedAt == core::Time{} ? now : unixSeconds(d.CreatedAt));
  doc.bind(i++, now);
  int rc = doc.step();
  doc.reset();
  if (rc != SQLITE_DONE) {
    return core::Errorf("localsearch: upsert document %s: %w", d.ID, lease.error(rc));
  }

  if (existed) {
    st.clearChunks.bind(1, d.ID);
    rc = st.clearChunks.step();
    st.clearChunks.reset();
    if (rc != SQLITE_DONE) {
      return core::Errorf("localsearch: clear chunks for %s: %w", d.ID, lease.error(rc));
    }
    st.clearEntities.bind(1, d.ID);
    rc = st.clearEntities.step();
    st.clearEntities.reset();
    if (rc != SQLITE_DONE) {
      return core::Errorf("localsearch: clear entity index for %s: %w", d.ID, lease.error(rc));
    }
  }
  if (d.DeletedAt) return {};

  for (size_t pos = 0; pos < item.Chunks.size(); ++pos) {
    ChunkRecord& c = item.Chunks[pos];
    if (blank(c.ID)) c.ID = NewUUIDv7();
    c.DocID = d.ID;
    if (c.ParentDocID.empty()) c.ParentDocID = d.ParentDocID;
    if (c.ThreadKey.empty()) c.ThreadKey = d.ThreadKey;
    c.TenantID = d.TenantID;
    c.VisibilityScope = d.VisibilityScope;
    c.OwnerSubjectID = d.OwnerSubjectID;
    if (c.OccurredAt == core::Time{}) c.OccurredAt = d.OccurredAt;
    if (c.ChunkKind.empty()) c.ChunkKind = "body";
    if (c.Ordinal == 0) c.Ordinal = static_cast<int>(pos);
    if (c.Title.empty()) c.Title = d.Title;
    if (c.SHA256.empty()) {
      std::string material = c.Title;
      material.push_back('\0');
      material += c.ContextHeader;
      material.push_back('\0');
      material += c.Body;
      c.SHA256 = sha256Hex(material);
    }
    st.pending.push_back({&c, marshalJSONString(c.Locator, "{}")});
  }
  if (!item.Chunks.empty()) st.pendingDocs.insert(d.ID);

  std::string people = joinBlank(d.Participants);
  if (!d.EntityTokens.empty() || !d.Title.empty() || !people.empty()) {
    st.entity.bind(1, d.ID);
    st.entity.bind(2, d.EntityTokens);
    st.entity.bind(3, d.Title);
    st.entity.bind(4, people);
    rc = st.entity.step();
    st.entity.reset();
    if (rc != SQLITE_DONE) {
      return core::Errorf("localsearch: insert entities_fts for %s: %w", d.ID, lease.error(rc));
    }
  }
  return {};
}

// Every write but a grouped batch first commits the open group, so writes keep their order and
// none waits on the group's lock. Its failure goes to the grouped writer, not to this one.
void commitGroupBeforeWrite(Store::State& s) TESSARON_REQUIRES(s.writeMu) {
  (void)endWriteGroup(s);
}

// Tombstones the ids and their children in one transaction; the number of ids given.
core::Result<int> tombstoneDocIDs(Store& store, const core::Context& ctx,
                                  const std::vector<std::string>& ids) {
  auto lease = store.state().lease(ctx);
  if (!lease.ok()) return lease.error();
  int64_t now = unixSeconds(store.now());
  core::Error err = inTransaction(*lease, "", "", [&]() -> core::Error {
    const ConnLease& db = *lease;
    auto select =
        SqlStmt::prepare(db, "SELECT id FROM search_documents WHERE id = ? OR parent_doc_id = ?");
    if (!select.ok()) return select.error();
    auto tombstone = DocumentTombstone::prepare(db);
    if (!tombstone.ok()) return tombstone.error();
    for (const std::string& id : ids) {
      if (ctx.Done()) return ctx.Err();
      select->bind(1, id);
      select->bind(2, id);
      std::vector<std::string> found;
      int rc;
      while ((rc = select->step()) == SQLITE_ROW) found.push_back(select->text(0));
      select->reset();
      if (rc != SQLITE_DONE) return lease->error(rc);
      for (const std::string& doc : found) {
        if (core::Error e = tombstone->apply(doc, now)) return e;
      }
    }
    return {};
  });
  if (err) return err;
  store.WipeRAM();
  return static_cast<int>(ids.size());
}

// The ids of the source's active file documents whose stored path passes the test.
core::Result<std::vector<std::string>> chooseFileDocuments(
    Store& store, const core::Context& ctx, std::string_view sourceID,
    const std::function<bool(const std::string&)>& passes) {
  auto lease = store.state().lease(ctx);
  if (!lease.ok()) return lease.error();
  auto st = SqlStmt::prepare(*lease,
                             "SELECT id, file_path FROM search_documents WHERE source_id = ? AND "
                             "deleted_at IS NULL AND file_path <> ''");
  if (!st.ok()) return st.error();
  st->bind(1, sourceID);
  std::vector<std::string> ids;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    if (passes(st->text(1))) ids.push_back(st->text(0));
  }
  if (rc != SQLITE_DONE) return lease->error(rc);
  return ids;
}

core::Result<int> tombstoneChosen(Store& store, const core::Context& ctx, std::string_view sourceID,
                                  const std::function<bool(const std::string&)>& passes) {
  core::MutexLock write(store.state().writeMu);
  commitGroupBeforeWrite(store.state());
  auto ids = chooseFileDocuments(store, ctx, sourceID, passes);
  if (!ids.ok()) return ids.error();
  if (ids->empty()) return 0;
  return tombstoneDocIDs(store, ctx, *ids);
}

}  // namespace

std::vector<std::string> normalizeAllowedSubjects(std::string_view owner,
                                                  const std::vector<std::string>& allowed) {
  std::vector<std::string> out;
  auto add = [&](std::string_view s) {
    std::string t(core::TrimSpace(s));
    if (t.empty()) return;
    for (const auto& have : out) {
      if (have == t) return;
    }
    out.push_back(std::move(t));
  };
  add(owner);
  for (const auto& s : allowed) add(s);
  return out;
}

// ---- Path matching ------------------------------------------------------------------------

std::string evalExistingSymlinkPrefix(const std::string& path) {
  auto whole = core::filepath::EvalSymlinks(path);
  if (whole.ok() && !whole->empty()) return core::filepath::Clean(*whole);
  std::vector<std::string> rest;  // the elements below the resolved parent, innermost first
  std::string cur = path;
  for (;;) {
    std::string parent = core::filepath::Dir(cur);
    if (parent == cur) return path;
    rest.push_back(core::filepath::Base(cur));
    auto resolved = core::filepath::EvalSymlinks(parent);
    if (resolved.ok() && !resolved->empty()) {
      std::vector<std::string> parts{core::filepath::Clean(*resolved)};
      parts.insert(parts.end(), rest.rbegin(), rest.rend());
      return core::filepath::Join(parts);
    }
    cur = parent;
  }
}

std::vector<std::string> buildPrefixCandidates(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  auto add = [&](const std::string& form) {
    std::string c = core::filepath::Clean(form);
    if (c.empty() || c == ".") return;
    // Exact comparison: on Linux Work and work are two folders.
    for (const auto& have : out) {
      if (have == c) return;
    }
    out.push_back(std::move(c));
  };
  for (const std::string& raw : paths) {
    std::string p(core::TrimSpace(raw));
    if (p.empty()) continue;
    std::string cleaned = core::filepath::Clean(p);
    auto abs = core::filepath::Abs(cleaned);
    std::string form = abs.ok() ? *abs : cleaned;
    add(form);
    std::string linked = evalExistingSymlinkPrefix(form);
    if (!linked.empty()) add(linked);
  }
  return out;
}

bool isSameOrDescendant(const std::string& prefix, const std::string& path) {
  auto rel = core::filepath::Rel(prefix, path);
  if (!rel.ok()) return false;
  const std::string& r = *rel;
  if (r == ".") return true;
  if (r == ".." || core::HasPrefix(r, "../") || core::filepath::IsAbs(r)) return false;
  return true;
}

bool matchesAnyPathPrefix(const std::string& path, const std::vector<std::string>& prefixes) {
  for (const std::string& form : buildPrefixCandidates({path})) {
    for (const std::string& prefix : prefixes) {
      if (isSameOrDescendant(prefix, form)) return true;
    }
  }
  return false;
}

bool matchesExactPath(const std::string& path, const std::vector<std::string>& candidates) {
  for (const std::string& form : buildPrefixCandidates({path})) {
    for (const std::string& c : candidates) {
      if (form == c) return true;
    }
  }
  return false;
}

// ---- Writes -------------------------------------------------------------------------------

core::Error Store::UpsertSource(const core::Context& ctx, const SourceRecord& source) {
  if (blank(source.ID) || blank(source.SourceKind)) {
    return core::Errorf("%w: source id and source_kind are required", ErrInvalidArgument);
  }
  core::MutexLock write(s_->writeMu);
  commitGroupBeforeWrite(*s_);
  auto lease = s_->lease(ctx);
  if (!lease.ok()) return lease.error();
  auto st = SqlStmt::prepare(
      *lease,
      "INSERT INTO search_sources (id, source_kind, root_path, display_name, cursor, "
      "last_synced_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET "
      "source_kind = excluded.source_kind, root_path = excluded.root_path, "
      "display_name = excluded.display_name, cursor = excluded.cursor, "
      "last_synced_at = excluded.last_synced_at, updated_at = excluded.updated_at");
  if (!st.ok()) return st.error();
  st->bind(1, source.ID);
  st->bind(2, source.SourceKind);
  st->bind(3, source.RootPath);
  st->bind(4, source.DisplayName);
  st->bind(5, source.Cursor);
  st->bind(6, unixSeconds(source.LastSyncedAt));
  st->bind(7, unixSeconds(now()));
  int rc = st->step();
  if (rc != SQLITE_DONE) return lease->error(rc);
  return {};
}

core::Error Store::UpsertBatch(const core::Context& ctx, std::vector<UpsertItem> items) {
  if (items.empty()) return {};
  core::MutexLock write(s_->writeMu);
  commitGroupBeforeWrite(*s_);
  auto lease = s_->lease(ctx);
  if (!lease.ok()) return lease.error();
  int64_t stamp = unixSeconds(now());
  core::Error err =
      inTransaction(*lease, "localsearch: begin tx", "localsearch: commit batch", [&] {
        auto st = prepareBatch(*lease);
        if (!st.ok()) return st.error();
        for (UpsertItem& item : items) {
          if (ctx.Done()) return ctx.Err();
          if (core::Error e = writeItem(*this, *lease, *st, item, stamp)) return e;
        }
        return flushChunks(*lease, *st);
      });
  if (err) return err;
  WipeRAM();
  return {};
}

namespace {

core::Error openWriteGroup(Store::State& s) TESSARON_REQUIRES(s.writeMu) {
  // Not bound to a call's context: the group outlives the call. Each step binds its own
  // context to the connection.
  auto lease = s.lease(core::Context::Background());
  if (!lease.ok()) return lease.error();
  int rc = sqlite3_exec(lease->db(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return core::Errorf("localsearch: begin tx: %w", lease->error(rc));
  s.group.emplace(WriteGroup{.lease = std::move(*lease),
                             .began = std::chrono::steady_clock::now(),
                             .plain = s.firstIndex});
  return {};
}

core::Error runStep(WriteGroup& g, const core::Context& ctx, const GroupStep& fn) {
  sqlite3* db = g.lease.db();
  core::ScopedOnDone interrupt(ctx, [db] { sqlite3_interrupt(db); });
  return fn(g.lease, ctx);
}

// A step of a plain group. A failure undoes it alone: the group is rolled back, its earlier
// steps are run again (whatever the failed step's context) and committed, and the failure is
// returned, as a savepoint would have it. Should the earlier steps fail again, they are lost
// with the group.
core::Error plainStep(Store::State& s, const core::Context& ctx, GroupStep fn)
    TESSARON_REQUIRES(s.writeMu) {
  core::Error err = runStep(*s.group, ctx, fn);
  if (err && ctx.Done()) err = ctx.Err();  // an interrupted statement reports the cancellation
  if (!err) {
    s.group->steps.push_back(std::move(fn));
    return {};
  }
  std::vector<GroupStep> earlier = std::move(s.group->steps);
  const int64_t textBytes = s.group->textBytes;
  abandonWriteGroup(s);
  if (earlier.empty() || openWriteGroup(s)) return err;
  s.group->textBytes = textBytes;
  for (const GroupStep& step : earlier) {
    if (runStep(*s.group, core::Context::Background(), step)) {
      abandonWriteGroup(s);
      return err;
    }
    s.group->steps.push_back(step);
  }
  (void)endWriteGroup(s);
  s.groupFailure = {};  // this failure is the one the caller gets
  return err;
}

}  // namespace

core::Error inWriteGroup(Store::State& s, const core::Context& ctx, GroupStep fn) {
  if (core::Error lost = std::exchange(s.groupFailure, {})) return lost;
  if (ctx.Done()) return ctx.Err();
  if (!s.group) {
    if (core::Error err = openWriteGroup(s)) return err;
  }
  if (s.group->plain) return plainStep(s, ctx, std::move(fn));
  ConnLease& lease = s.group->lease;
  sqlite3* db = lease.db();
  core::Error err;
  {
    core::ScopedOnDone interrupt(ctx, [db] { sqlite3_interrupt(db); });
    int rc = sqlite3_exec(db, "SAVEPOINT grouped_step", nullptr, nullptr, nullptr);
    err = rc != SQLITE_OK ? core::Errorf("localsearch: begin tx: %w", lease.error(rc))
                          : fn(lease, ctx);
  }
  if (err && ctx.Done()) err = ctx.Err();  // an interrupted statement reports the cancellation
  if (err) {
    // Only this step goes; the ones before it are kept, as when each was committed.
    if (sqlite3_get_autocommit(db) != 0 ||
        sqlite3_exec(db, "ROLLBACK TO grouped_step; RELEASE grouped_step", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
      abandonWriteGroup(s);  // the failure ended the whole transaction, or the savepoint is lost
      return err;
    }
    (void)endWriteGroup(s);
    s.groupFailure = {};  // this failure is the one the caller gets
    return err;
  }
  int rc = sqlite3_exec(db, "RELEASE grouped_step", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    err = lease.error(rc);
    abandonWriteGroup(s);
    return err;
  }
  return {};
}

core::Error Store::upsertBatchGrouped(const core::Context& ctx, std::vector<UpsertItem> items) {
  if (items.empty()) return {};
  core::MutexLock write(s_->writeMu);
  const int64_t stamp = unixSeconds(now());
  int64_t textBytes = 0;
  for (const UpsertItem& item : items) {
    for (const ChunkRecord& c : item.Chunks) textBytes += std::ssize(c.Body);
  }
  // The step owns the batch: a plain group may run it again. The first run fills in the ids
  // and defaults, so a second one writes the same rows.
  auto batch = std::make_shared<std::vector<UpsertItem>>(std::move(items));
  core::Error err = inWriteGroup(
      *s_, ctx, [this, batch, stamp](ConnLease& lease, const core::Context& c) -> core::Error {
        auto st = prepareBatch(lease);
        if (!st.ok()) return st.error();
        for (UpsertItem& item : *batch) {
          if (c.Done()) return c.Err();
          if (core::Error e = writeItem(*this, lease, *st, item, stamp)) return e;
        }
        return flushChunks(lease, *st);
      });
  if (err) return err;
  s_->group->textBytes += textBytes;
  const int64_t bound =
      s_->firstIndex ? std::min(s_->groupTextBytes, kFirstIndexGroupTextBytes) : s_->groupTextBytes;
  if (s_->group->textBytes >= bound ||
      std::chrono::steady_clock::now() - s_->group->began >= kWriteGroupAge) {
    core::Error failed = endWriteGroup(*s_);
    s_->groupFailure = {};
    return failed;
  }
  return {};
}

namespace {

std::string journalMode(sqlite3* db) {
  auto st = SqlStmt::prepare(db, "PRAGMA journal_mode");
  if (!st.ok() || st->step() != SQLITE_ROW) return {};
  return core::ToLower(st->text(0));
}

}  // namespace

bool Store::beginFirstIndex(const core::Context& ctx) {
  core::MutexLock write(s_->writeMu);
  if (s_->firstIndex) return true;
  commitGroupBeforeWrite(*s_);
  auto pool = s_->getDB();
  if (!pool.ok()) return false;
  {
    auto lease = (*pool)->lease(ctx);
    if (!lease.ok()) return false;
    auto any = SqlStmt::prepare(*lease, "SELECT EXISTS (SELECT 1 FROM search_documents)");
    if (!any.ok() || any->step() != SQLITE_ROW || any->int64(0) != 0) return false;
  }
  // Every connection that reads the log holds it open, and the file leaves the log only when
  // none does: the idle ones are closed, and a read under way keeps the log for this run.
  (*pool)->setJournal(JournalKind::rollback);
  bool switched = false;
  {
    auto lease = (*pool)->lease(ctx);
    switched = lease.ok() && !execSQL(lease->db(), "PRAGMA journal_mode=DELETE;") &&
               journalMode(lease->db()) == "delete";
    // Merging stays on should this fail: it costs bytes, not results.
    if (switched) (void)setFullTextAutomerge(lease->db(), kFirstIndexAutomerge);
  }
  if (!switched) {
    (*pool)->setJournal(JournalKind::writeAhead);
    return false;
  }
  s_->firstIndex = true;
  return true;
}

void Store::endFirstIndex() {
  core::MutexLock write(s_->writeMu);
  if (!s_->firstIndex) return;
  commitGroupBeforeWrite(*s_);
  auto pool = s_->getDB();
  if (!pool.ok()) return;
  {
    // Waits for the readers of the file (the busy wait), like any commit.
    auto lease = (*pool)->lease(core::Context::Background());
    // A failure here is mended when the database is next opened.
    if (lease.ok()) (void)setFullTextAutomerge(lease->db(), kDefaultAutomerge);
    if (!lease.ok() || execSQL(lease->db(), kWriteAheadPragma) ||
        journalMode(lease->db()) != "wal") {
      return;
    }
  }
  (*pool)->setJournal(JournalKind::writeAhead);
  s_->firstIndex = false;
}

core::Error Store::commitWriteGroup() {
  core::MutexLock write(s_->writeMu);
  core::Error lost = std::exchange(s_->groupFailure, {});
  core::Error failed = endWriteGroup(*s_);
  s_->groupFailure = {};
  return lost ? lost : failed;
}

core::Error Store::TombstoneDocument(const core::Context& ctx, std::string_view docID) {
  if (blank(docID)) return core::Errorf("%w: docID is required", ErrInvalidArgument);
  core::MutexLock write(s_->writeMu);
  commitGroupBeforeWrite(*s_);
  auto n = tombstoneDocIDs(*this, ctx, {std::string(docID)});
  return n.ok() ? core::Error() : n.error();
}

core::Result<int> Store::TombstoneMissing(const core::Context& ctx, std::string_view sourceID,
                                          const std::set<std::string, std::less<>>& present) {
  if (blank(sourceID)) return core::Errorf("%w: sourceID is required", ErrInvalidArgument);
  return tombstoneChosen(*this, ctx, sourceID,
                         [&](const std::string& path) { return present.count(path) == 0; });
}

core::Result<int> Store::TombstonePathPrefixes(const core::Context& ctx, std::string_view sourceID,
                                               const std::vector<std::string>& prefixes) {
  if (blank(sourceID)) return core::Errorf("%w: sourceID is required", ErrInvalidArgument);
  std::vector<std::string> candidates = buildPrefixCandidates(prefixes);
  if (candidates.empty()) return 0;
  return tombstoneChosen(*this, ctx, sourceID, [&](const std::string& path) {
    return matchesAnyPathPrefix(path, candidates);
  });
}

core::Error Store::TombstoneFile(const core::Context& ctx, std::string_view sourceID,
                                 std::string_view filePath) {
  if (blank(sourceID)) return core::Errorf("%w: sourceID is required", ErrInvalidArgument);
  if (blank(filePath)) return core::Errorf("%w: filePath is required", ErrInvalidArgument);
  std::vector<std::string> candidates = buildPrefixCandidates({std::string(filePath)});
  auto n = tombstoneChosen(*this, ctx, sourceID, [&](const std::string& path) {
    return matchesExactPath(path, candidates);
  });
  return n.ok() ? core::Error() : n.error();
}

core::Result<std::map<std::string, IndexedFileState>> Store::loadIndexedFilesForSource(
    const core::Context& ctx, std::string_view sourceID) {
  auto lease = s_->lease(ctx);
  if (!lease.ok()) return lease.error();
  auto st = SqlStmt::prepare(*lease,
                             "SELECT id, file_path, mtime_unix, file_size FROM search_documents "
                             "WHERE source_id = ? AND deleted_at IS NULL AND file_path <> '' AND "
                             "parent_doc_id = ''");
  if (!st.ok()) return st.error();
  st->bind(1, sourceID);
  std::map<std::string, IndexedFileState> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    out[st->text(1)] = IndexedFileState{st->text(0), st->int64(2), st->int64(3)};
  }
  if (rc != SQLITE_DONE) return lease->error(rc);
  return out;
}

}  // namespace tessaron::localsearch
