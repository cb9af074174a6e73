// JSON forms of the open-with-context and timeline records.
#include <string>
#include <utility>

#include "core/format.h"
#include "core/json.h"
#include "core/time.h"
#include "frontend/desktop/localsearch/store_internal.h"

namespace tessaron::localsearch {

namespace {

using core::Json;

// Converts the open-with-context and timeline records to JSON, and reads the two request types
// back. Output goes through the ToJson overloads, which nest each other for documents, chunks and
// receipts and leave out many fields that are empty, zero or unset. Input goes through FromJson,
// which checks the object and its keys, fills a local record field by field, and hands it to the
// caller only when everything has been read. The first error ends the read.
void putText(Json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}

// A missing key and an explicit null both succeed and leave *out as it was. A value that is not a
// string gives ErrJsonType, and a string that does not parse gives the parser's error; both carry
// the key name.
core::Error readOptionalTime(const Json& j, const char* key, std::optional<core::Time>* out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) {
    return core::Wrap(core::ErrJsonType, core::Format("localsearch: key %q", key));
  }
  auto t = core::ParseRFC3339(it->get_ref<const std::string&>());
  if (!t.ok()) return core::Annotate(core::Format("localsearch: key %q", key), t.error());
  *out = *t;
  return {};
}

// T needs a ToJson overload. An empty vector gives [] rather than null, because the array is
// created before the loop.
template <typename T>
Json listJson(const std::vector<T>& items) {
  Json a = Json::array();
  for (const T& v : items) a.push_back(ToJson(v));
  return a;
}

}  // namespace

// The caller's subject is written even when empty, while the other texts are dropped. A zero
// window or row is dropped too, so the JSON does not tell 0 from unset; a negative number would
// still be written.
Json ToJson(const OpenRequest& r) {
  Json j = Json::object();
  putText(j, "doc_id", r.DocID);
  putText(j, "chunk_id", r.ChunkID);
  j["caller_subject_id"] = r.CallerSubjectID;
  putText(j, "caller_tenant_id", r.CallerTenantID);
  if (r.ContextWindow != 0) j["context_window"] = r.ContextWindow;
  putText(j, "sheet", r.Sheet);
  if (r.StartRow != 0) j["start_row"] = r.StartRow;
  if (r.EndRow != 0) j["end_row"] = r.EndRow;
  return j;
}

core::Error FromJson(const Json& j, OpenRequest* out) {
  if (!j.is_object()) return core::Wrap(core::ErrJsonType, "localsearch: key \"request\"");
  if (core::Error err =
          core::CheckKnownKeys(j, {"doc_id", "chunk_id", "caller_subject_id", "caller_tenant_id",
                                   "context_window", "sheet", "start_row", "end_row"})) {
    return err;
  }
  // Reading into a local keeps *out untouched when a later field fails: a bad end_row does not
  // leave the caller with a new doc_id and old rows.
  OpenRequest r;
  if (core::Error err = core::ReadString(j, "doc_id", &r.DocID)) return err;
  if (core::Error err = core::ReadString(j, "chunk_id", &r.ChunkID)) return err;
  if (core::Error err = core::ReadString(j, "caller_subject_id", &r.CallerSubjectID)) return err;
  if (core::Error err = core::ReadString(j, "caller_tenant_id", &r.CallerTenantID)) return err;
  if (core::Error err = core::ReadInt(j, "context_window", &r.ContextWindow)) return err;
  if (core::Error err = core::ReadString(j, "sheet", &r.Sheet)) return err;
  if (core::Error err = core::ReadInt(j, "start_row", &r.StartRow)) return err;
  if (core::Error err = core::ReadInt(j, "end_row", &r.EndRow)) return err;
  *out = std::move(r);
  return {};
}

// Only the document and the receipt are certain to be present; a reader must accept the other keys
// being absent, as empty lists are left out rather than written as [].
Json ToJson(const OpenResponse& r) {
  Json j = Json::object();
  j["document"] = ToJson(r.Document);
  if (r.ParentDocument) j["parent_document"] = ToJson(*r.ParentDocument);
  if (!r.ChildAttachments.empty()) j["child_attachments"] = listJson(r.ChildAttachments);
  if (r.FocalChunk) j["focal_chunk"] = ToJson(*r.FocalChunk);
  if (!r.SurroundingChunks.empty()) j["surrounding_chunks"] = listJson(r.SurroundingChunks);
  if (r.SpreadsheetRange) j["spreadsheet_range"] = ToJson(*r.SpreadsheetRange);
  j["receipt"] = ToJson(r.Receipt);
  return j;
}

Json ToJson(const TimelineRequest& r) {
  Json j = Json::object();
  j["entity"] = r.Entity;
  if (r.DateFrom) j["date_from"] = timeJson(*r.DateFrom);
  if (r.DateTo) j["date_to"] = timeJson(*r.DateTo);
  j["caller_subject_id"] = r.CallerSubjectID;
  putText(j, "caller_tenant_id", r.CallerTenantID);
  if (r.Limit != 0) j["limit"] = r.Limit;
  return j;
}

core::Error FromJson(const Json& j, TimelineRequest* out) {
  if (!j.is_object()) return core::Wrap(core::ErrJsonType, "localsearch: key \"request\"");
  if (core::Error err = core::CheckKnownKeys(
          j,
          {"entity", "date_from", "date_to", "caller_subject_id", "caller_tenant_id", "limit"})) {
    return err;
  }
  // The date fields go through readOptionalTime, so a null date_from is accepted like a missing
  // one and that bound is left alone. As with the open request, *out changes only on success.
  TimelineRequest r;
  if (core::Error err = core::ReadString(j, "entity", &r.Entity)) return err;
  if (core::Error err = readOptionalTime(j, "date_from", &r.DateFrom)) return err;
  if (core::Error err = readOptionalTime(j, "date_to", &r.DateTo)) return err;
  if (core::Error err = core::ReadString(j, "caller_subject_id", &r.CallerSubjectID)) return err;
  if (core::Error err = core::ReadString(j, "caller_tenant_id", &r.CallerTenantID)) return err;
  if (core::Error err = core::ReadInt(j, "limit", &r.Limit)) return err;
  *out = std::move(r);
  return {};
}

Json ToJson(const TimelineMilestone& m) {
  Json j = Json::object();
  j["occurred_at"] = timeJson(m.OccurredAt);
  j["kind"] = m.Kind;
  j["title"] = m.Title;
  j["summary"] = m.Summary;
  j["doc_id"] = m.DocID;
  putText(j, "chunk_id", m.ChunkID);
  j["receipt"] = ToJson(m.Receipt);
  j["score"] = m.Score;
  return j;
}

// Empty collections differ here: monthly_counts disappears when there are none, but milestones is
// written as [].
Json ToJson(const TimelineResponse& r) {
  Json j = Json::object();
  j["entity"] = r.Entity;
  if (r.FirstSeen) j["first_seen"] = timeJson(*r.FirstSeen);
  if (r.LastSeen) j["last_seen"] = timeJson(*r.LastSeen);
  if (r.ActivityDropOff) j["activity_drop_off"] = timeJson(*r.ActivityDropOff);
  j["total_mentions"] = r.TotalMentions;
  if (!r.MonthlyCounts.empty()) {
    Json m = Json::object();
    for (const auto& [k, v] : r.MonthlyCounts) m[k] = v;
    j["monthly_counts"] = std::move(m);
  }
  j["milestones"] = listJson(r.Milestones);
  j["elapsed_ms"] = r.ElapsedMs;
  return j;
}

}  // namespace tessaron::localsearch
