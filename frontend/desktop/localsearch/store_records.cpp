// The index's records: their JSON forms, the row scanners and the JSON columns.
#include <string>
#include <utility>
#include <vector>

#include "core/format.h"
#include "core/time.h"
#include "frontend/desktop/localsearch/store_internal.h"

namespace tessaron::localsearch {

namespace {

using core::Json;

// An empty string leaves its key out altogether, so the JSON does not tell an empty text from a
// missing one. A field whose key must be present even when empty is assigned to j directly
// instead.
void putText(Json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}

void putList(Json& j, const char* key, const std::vector<std::string>& v) {
  if (v.empty()) return;
  Json a = Json::array();
  for (const auto& s : v) a.push_back(s);
  j[key] = std::move(a);
}

// All or nothing: text that is not a JSON array gives an empty list, and a single element that is
// not a string discards the ones already read, so ["a", 1] decodes to nothing rather than to "a".
std::vector<std::string> decodeStringList(const std::string& text) {
  std::vector<std::string> out;
  auto parsed = core::ParseJson(text);
  if (!parsed.ok() || !parsed->is_array()) return out;
  for (const Json& v : *parsed) {
    if (!v.is_string()) return {};
    out.push_back(v.get<std::string>());
  }
  return out;
}

// The result is an object whatever the column held: malformed text, an array or null all become
// {}, so a scanned Provenance or Locator can be used as an object without a check.
Json decodeObject(const std::string& text) {
  auto parsed = core::ParseJson(text);
  if (!parsed.ok() || !parsed->is_object()) return Json::object();
  return std::move(*parsed);
}

}  // namespace

// scanDocumentRecord reads these by position, not by name, so a column added, removed or moved
// here needs the same change there. The names carry no table prefix; in a join with search_chunks,
// which also has id, title and others, SQLite would refuse them as ambiguous.
const char* const kDocumentColumns =
    "id, source_id, tenant_id, doc_kind, parent_doc_id, thread_key, blob_sha256, external_uri, "
    "file_path, file_name, mtime_unix, file_size, occurred_at, title, participants_json, "
    "entity_tokens, visibility_scope, owner_subject_id, allowed_subjects_json, provenance_json, "
    "deleted_at, created_at, updated_at";

// The same contract holds with scanChunkRecord: position alone ties a name here to its field
// there.
const char* const kChunkColumns =
    "id, doc_id, parent_doc_id, thread_key, tenant_id, occurred_at, visibility_scope, "
    "owner_subject_id, chunk_kind, ordinal, locator_json, title, context_header, body, sha256";

// The statement must stand on a row. Each read advances c in a statement of its own, which fixes
// the order; a caller that selects columns of its own first passes their count as first.
DocumentRecord scanDocumentRecord(const SqlStmt& row, int first) {
  DocumentRecord d;
  int c = first;
  d.ID = row.text(c++);
  d.SourceID = row.text(c++);
  d.TenantID = row.text(c++);
  d.DocKind = row.text(c++);
  d.ParentDocID = row.text(c++);
  d.ThreadKey = row.text(c++);
  d.BlobSHA256 = row.text(c++);
  d.ExternalURI = row.text(c++);
  d.FilePath = row.text(c++);
  d.FileName = row.text(c++);
  d.MtimeUnix = row.int64(c++);
  d.FileSize = row.int64(c++);
  // The column's default of 0 comes back as core::Time{}, which the JSON form then shows as year 1
  // rather than leaving out.
  d.OccurredAt = timeFromSeconds(row.int64(c++));
  d.Title = row.text(c++);
  d.Participants = decodeStringList(row.text(c++));
  d.EntityTokens = row.text(c++);
  d.VisibilityScope = row.text(c++);
  d.OwnerSubjectID = row.text(c++);
  d.AllowedSubjects = decodeStringList(row.text(c++));
  d.Provenance = decodeObject(row.text(c++));
  // Any stored number marks a tombstone, 0 included; only NULL is active.
  if (!row.isNull(c)) d.DeletedAt = core::FromUnixSeconds(row.int64(c));
  // The two reads of deleted_at leave c where it is, since both look at the same column. It is
  // stepped past here for NULL and number alike; otherwise created_at, at first + 21, would be
  // read from the tombstone's column.
  ++c;
  d.CreatedAt = timeFromSeconds(row.int64(c++));
  d.UpdatedAt = timeFromSeconds(row.int64(c++));
  return d;
}

ChunkRecord scanChunkRecord(const SqlStmt& row, int first) {
  ChunkRecord ch;
  int c = first;
  ch.ID = row.text(c++);
  ch.DocID = row.text(c++);
  ch.ParentDocID = row.text(c++);
  ch.ThreadKey = row.text(c++);
  ch.TenantID = row.text(c++);
  ch.OccurredAt = timeFromSeconds(row.int64(c++));
  ch.VisibilityScope = row.text(c++);
  ch.OwnerSubjectID = row.text(c++);
  ch.ChunkKind = row.text(c++);
  ch.Ordinal = static_cast<int>(row.int64(c++));
  ch.Locator = decodeObject(row.text(c++));
  ch.Title = row.text(c++);
  ch.ContextHeader = row.text(c++);
  ch.Body = row.text(c++);
  ch.SHA256 = row.text(c++);
  return ch;
}

// The writing side of the JSON columns. An empty array or object is not null, so it is stored as
// its own text and not as the fallback.
std::string marshalJSONString(const Json& value, std::string_view fallback) {
  if (value.is_null()) return std::string(fallback);
  auto text = core::WriteJson(value);
  if (!text.ok() || text->empty() || *text == "null") return std::string(fallback);
  return std::move(*text);
}

// ---- JSON forms ---------------------------------------------------------------------------

Json ToJson(const SourceRecord& s) {
  Json j = Json::object();
  j["id"] = s.ID;
  j["source_kind"] = s.SourceKind;
  putText(j, "root_path", s.RootPath);
  putText(j, "display_name", s.DisplayName);
  putText(j, "cursor", s.Cursor);
  j["last_synced_at"] = timeJson(s.LastSyncedAt);
  j["updated_at"] = timeJson(s.UpdatedAt);
  return j;
}

// Counts and flags are written even when 0 or false; only an empty media type is left out.
Json ToJson(const BlobRecord& b) {
  Json j = Json::object();
  j["sha256"] = b.SHA256;
  putText(j, "media_type", b.MediaType);
  j["byte_size"] = b.ByteSize;
  j["extract_status"] = b.ExtractStatus;
  j["extracted_chars"] = b.ExtractedChars;
  j["ocr_attempted"] = b.OCRAttempted;
  j["created_at"] = timeJson(b.CreatedAt);
  return j;
}

Json ToJson(const DocumentRecord& d) {
  Json j = Json::object();
  j["id"] = d.ID;
  putText(j, "source_id", d.SourceID);
  putText(j, "tenant_id", d.TenantID);
  j["doc_kind"] = d.DocKind;
  putText(j, "parent_doc_id", d.ParentDocID);
  putText(j, "thread_key", d.ThreadKey);
  putText(j, "blob_sha256", d.BlobSHA256);
  putText(j, "external_uri", d.ExternalURI);
  putText(j, "file_path", d.FilePath);
  putText(j, "file_name", d.FileName);
  // 0 is also the column's default, so it counts as not known: a file of zero bytes has no
  // file_size key either.
  if (d.MtimeUnix != 0) j["mtime_unix"] = d.MtimeUnix;
  if (d.FileSize != 0) j["file_size"] = d.FileSize;
  j["occurred_at"] = timeJson(d.OccurredAt);
  j["title"] = d.Title;
  putList(j, "participants", d.Participants);
  putText(j, "entity_tokens", d.EntityTokens);
  j["visibility_scope"] = d.VisibilityScope;
  j["owner_subject_id"] = d.OwnerSubjectID;
  putList(j, "allowed_subjects", d.AllowedSubjects);
  // The type is tested first because a record that did not come from the scanner may hold null or
  // another kind of value here.
  if (d.Provenance.is_object() && !d.Provenance.empty()) j["provenance"] = d.Provenance;
  // A tombstone's time is written as it is: its presence, not its value, is what counts.
  if (d.DeletedAt) j["deleted_at"] = core::FormatRFC3339Nano(*d.DeletedAt);
  j["created_at"] = timeJson(d.CreatedAt);
  j["updated_at"] = timeJson(d.UpdatedAt);
  return j;
}

Json ToJson(const StoreStats& s) {
  Json j = Json::object();
  j["db_path"] = s.DBPath;
  j["sources"] = s.Sources;
  j["blobs"] = s.Blobs;
  j["documents"] = s.Documents;
  j["active_documents"] = s.ActiveDocuments;
  j["chunks"] = s.Chunks;
  j["needs_ocr_blobs"] = s.NeedsOCRBlobs;
  j["cache_entries"] = s.CacheEntries;
  return j;
}

// A limit of 0 is left out, while the flag is written even when false. A key added here must also
// join the list in FromJson.
Json ToJson(const GuardrailPolicy& p) {
  Json j = Json::object();
  j["allow_sensitive_emails"] = p.AllowSensitiveEmails;
  if (p.MaxFileSizeBytes != 0) j["max_file_size_bytes"] = p.MaxFileSizeBytes;
  if (p.MaxRowChunksPerSheet != 0) j["max_row_chunks_per_sheet"] = p.MaxRowChunksPerSheet;
  if (p.MaxDepth != 0) j["max_depth"] = p.MaxDepth;
  return j;
}

// Everything is read into a fresh policy and copied to *out only after the last check, so a
// failure leaves the caller's policy untouched, and a success replaces it whole instead of merging
// with its old values.
core::Error FromJson(const Json& j, GuardrailPolicy* out) {
  if (!j.is_object()) return core::Wrap(core::ErrJsonType, "localsearch: guardrail policy");
  if (core::Error err = core::CheckKnownKeys(j, {"allow_sensitive_emails", "max_file_size_bytes",
                                                 "max_row_chunks_per_sheet", "max_depth"})) {
    return err;
  }
  GuardrailPolicy p;
  int64_t rows = 0, depth = 0;
  if (core::Error err = core::ReadBool(j, "allow_sensitive_emails", &p.AllowSensitiveEmails)) {
    return err;
  }
  if (core::Error err = core::ReadInt(j, "max_file_size_bytes", &p.MaxFileSizeBytes)) return err;
  if (core::Error err = core::ReadInt(j, "max_row_chunks_per_sheet", &rows)) return err;
  if (core::Error err = core::ReadInt(j, "max_depth", &depth)) return err;
  // The range is checked before the cast: 3000000000 fits the int64_t it was read into but not an
  // int, and is refused with its key named instead of wrapping to -1294967296. Negative values
  // within the range pass.
  auto narrow = [](int64_t v, const char* key, int* to) -> core::Error {
    if (v < INT32_MIN || v > INT32_MAX) {
      return core::Wrap(core::ErrJsonType, core::Format("localsearch: key %q", key));
    }
    *to = static_cast<int>(v);
    return {};
  };
  if (core::Error err = narrow(rows, "max_row_chunks_per_sheet", &p.MaxRowChunksPerSheet)) {
    return err;
  }
  if (core::Error err = narrow(depth, "max_depth", &p.MaxDepth)) return err;
  *out = p;
  return {};
}

Json ToJson(const IndexedEmailResult& r) {
  Json j = Json::object();
  j["email_doc_id"] = r.EmailDocID;
  j["thread_key"] = r.ThreadKey;
  putList(j, "attachment_doc_ids", r.AttachmentDocIDs);
  j["needs_ocr_count"] = r.NeedsOCRCount;
  return j;
}

}  // namespace tessaron::localsearch
