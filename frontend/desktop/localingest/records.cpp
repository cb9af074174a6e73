// The JSON forms of the package's records, and the time helpers they share.
#include <string>
#include <string_view>

#include "core/format.h"
#include "core/time.h"
#include "frontend/desktop/localingest/internal.h"

namespace tessaron::localingest {

namespace {

using core::Json;

constexpr std::string_view kZeroTimeText = "0001-01-01T00:00:00Z";

void putIf(Json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}

Json optionalTime(const std::optional<core::Time>& t) { return timeText(*t); }

}  // namespace

std::string timeText(core::Time t) {
  if (t == core::Time{}) return std::string(kZeroTimeText);
  return core::FormatRFC3339Nano(t);
}

core::Result<core::Time> parseTimeText(std::string_view text) {
  if (text == kZeroTimeText) return core::Time{};
  return core::ParseRFC3339(text);
}

core::Time yearsBefore(core::Time t, int64_t years) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  constexpr int64_t kDay = 86'400'000'000'000;
  int64_t days = ns / kDay;
  int64_t rest = ns % kDay;
  if (rest < 0) {
    rest += kDay;
    --days;
  }
  int64_t year;
  unsigned month, day;
  core::CivilFromDays(days, &year, &month, &day);
  // The day is kept; a day past the end of the month runs on into the next, as it does when
  // calendars normalise a date.
  int64_t moved = core::DaysFromCivil(year - years, month, 1) + (day - 1);
  return core::Time(duration_cast<core::Time::duration>(nanoseconds(moved * kDay + rest)));
}

core::Error wrongType(std::string_view key, std::string_view want) {
  return core::Wrap(core::ErrJsonType, core::Format("key %q wants %s", key, want));
}

// ---- Policy ----

Json ToJson(const SensitivityPolicy& p) {
  Json j = Json::object();
  j["allow_hr"] = p.AllowHR;
  j["allow_payroll"] = p.AllowPayroll;
  j["allow_benefits"] = p.AllowBenefits;
  j["allow_legal"] = p.AllowLegal;
  return j;
}

core::Error FromJson(const Json& j, SensitivityPolicy* out) {
  if (!j.is_object()) return wrongType("policy", "an object");
  SensitivityPolicy p;
  if (auto err = readBool(j, "allow_hr", &p.AllowHR)) return err;
  if (auto err = readBool(j, "allow_payroll", &p.AllowPayroll)) return err;
  if (auto err = readBool(j, "allow_benefits", &p.AllowBenefits)) return err;
  if (auto err = readBool(j, "allow_legal", &p.AllowLegal)) return err;
  *out = std::move(p);
  return {};
}

// ---- Documents ----

Json ToJson(const IngestDocument& d) {
  Json j = Json::object();
  j["source_id"] = d.SourceID;
  j["provider"] = d.Provider;
  j["external_uid"] = d.ExternalUID;
  j["content_hash"] = d.ContentHash;
  putIf(j, "supersedes_hash", d.SupersedesHash);
  if (d.IsEdit) j["is_edit"] = true;
  j["kind"] = d.Kind;
  putIf(j, "title", d.Title);
  putIf(j, "body", d.Body);
  putIf(j, "sender", d.Sender);
  if (!d.Recipients.empty()) j["recipients"] = d.Recipients;
  putIf(j, "channel", d.Channel);
  putIf(j, "origin_url", d.OriginURL);
  putIf(j, "file_path", d.FilePath);
  if (d.AttachmentCount != 0) j["attachment_count"] = d.AttachmentCount;
  j["occurred_at"] = timeText(d.OccurredAt);
  j["updated_at"] = timeText(d.UpdatedAt);
  if (!d.Metadata.empty()) {
    Json m = Json::object();
    for (const auto& [k, v] : d.Metadata) m[k] = v;
    j["metadata"] = std::move(m);
  }
  if (d.Deleted) j["deleted"] = true;
  return j;
}

core::Error FromJson(const Json& j, IngestDocument* out) {
  if (!j.is_object()) return wrongType("document", "an object");
  IngestDocument d;
  for (auto [key, field] : {std::pair{"source_id", &d.SourceID},
                            {"provider", &d.Provider},
                            {"external_uid", &d.ExternalUID},
                            {"content_hash", &d.ContentHash},
                            {"supersedes_hash", &d.SupersedesHash},
                            {"kind", &d.Kind},
                            {"title", &d.Title},
                            {"body", &d.Body},
                            {"sender", &d.Sender},
                            {"channel", &d.Channel},
                            {"origin_url", &d.OriginURL},
                            {"file_path", &d.FilePath}}) {
    if (auto err = readString(j, key, field)) return err;
  }
  if (auto err = readBool(j, "is_edit", &d.IsEdit)) return err;
  if (auto err = readBool(j, "deleted", &d.Deleted)) return err;
  if (auto err = readStringList(j, "recipients", &d.Recipients)) return err;
  if (auto err = readInt(j, "attachment_count", &d.AttachmentCount)) return err;
  if (auto err = readTime(j, "occurred_at", &d.OccurredAt)) return err;
  if (auto err = readTime(j, "updated_at", &d.UpdatedAt)) return err;
  if (auto err = readStringMap(j, "metadata", &d.Metadata)) return err;
  *out = std::move(d);
  return {};
}

// ---- Tombstones and pages ----

Json ToJson(const Tombstone& t) {
  Json j = Json::object();
  j["source_id"] = t.SourceID;
  j["provider"] = t.Provider;
  j["external_uid"] = t.ExternalUID;
  j["deleted_at"] = timeText(t.DeletedAt);
  j["tombstone_epoch"] = t.TombstoneEpoch;
  putIf(j, "reason", t.Reason);
  return j;
}

core::Error FromJson(const Json& j, Tombstone* out) {
  if (!j.is_object()) return wrongType("tombstone", "an object");
  Tombstone t;
  if (auto err = readString(j, "source_id", &t.SourceID)) return err;
  if (auto err = readString(j, "provider", &t.Provider)) return err;
  if (auto err = readString(j, "external_uid", &t.ExternalUID)) return err;
  if (auto err = readTime(j, "deleted_at", &t.DeletedAt)) return err;
  if (auto err = readInt(j, "tombstone_epoch", &t.TombstoneEpoch)) return err;
  if (auto err = readString(j, "reason", &t.Reason)) return err;
  *out = std::move(t);
  return {};
}

core::Error FromJson(const Json& j, PageResult* out) {
  if (!j.is_object()) return wrongType("page", "an object");
  PageResult p;
  if (const Json* docs = member(j, "documents")) {
    if (!docs->is_array()) return wrongType("documents", "a list");
    for (const Json& d : *docs) {
      IngestDocument doc;
      if (auto err = FromJson(d, &doc)) return err;
      p.Documents.push_back(std::move(doc));
    }
  }
  if (const Json* tombs = member(j, "tombstones")) {
    if (!tombs->is_array()) return wrongType("tombstones", "a list");
    for (const Json& t : *tombs) {
      Tombstone tomb;
      if (auto err = FromJson(t, &tomb)) return err;
      p.Tombstones.push_back(std::move(tomb));
    }
  }
  if (auto err = readString(j, "next_cursor", &p.NextCursor)) return err;
  if (auto err = readString(j, "next_etag", &p.NextETag)) return err;
  if (auto err = readBool(j, "has_more", &p.HasMore)) return err;
  if (auto err = readBool(j, "reached_oldest", &p.ReachedOldest)) return err;
  if (auto err = readTime(j, "oldest_seen_at", &p.OldestSeenAt)) return err;
  if (auto err = readTime(j, "newest_seen_at", &p.NewestSeenAt)) return err;
  *out = std::move(p);
  return {};
}

// ---- Freshness ----

Json ToJson(const SourceFreshness& f) {
  Json j = Json::object();
  j["source_id"] = f.SourceID;
  j["provider"] = f.Provider;
  j["status"] = f.Status;
  j["live_cursor"] = f.LiveCursor;
  j["backfill_cursor"] = f.BackfillCursor;
  j["live_delta_count"] = f.LiveDeltaCount;
  j["total_docs"] = f.TotalDocs;
  j["total_attachments"] = f.TotalAttachments;
  j["superseded_count"] = f.SupersededCount;
  j["tombstone_count"] = f.TombstoneCount;
  j["filtered_count"] = f.FilteredCount;
  if (f.OldestIndexedAt) j["oldest_indexed_at"] = optionalTime(f.OldestIndexedAt);
  if (f.NewestIndexedAt) j["newest_indexed_at"] = optionalTime(f.NewestIndexedAt);
  j["backfill_complete"] = f.BackfillComplete;
  j["backfill_depth_years"] = f.BackfillDepthYears;
  j["backfill_progress_pct"] = f.BackfillProgressPct;
  if (f.LastLiveSyncAt) j["last_live_sync_at"] = optionalTime(f.LastLiveSyncAt);
  if (f.LastBackfillAt) j["last_backfill_at"] = optionalTime(f.LastBackfillAt);
  if (f.NextRetryAt) j["next_retry_at"] = optionalTime(f.NextRetryAt);
  j["consecutive_errors"] = f.ConsecutiveErrors;
  putIf(j, "last_error", f.LastError);
  j["updated_at"] = timeText(f.UpdatedAt);
  return j;
}

Json ToJson(const FreshnessSnapshot& s) {
  Json j = Json::object();
  j["generated_at"] = timeText(s.GeneratedAt);
  if (s.Sources) {
    Json list = Json::array();
    for (const SourceFreshness& f : *s.Sources) list.push_back(ToJson(f));
    j["sources"] = std::move(list);
  } else {
    j["sources"] = nullptr;
  }
  j["active_live_count"] = s.ActiveLiveCount;
  j["backfilling"] = s.Backfilling;
  j["rate_limited"] = s.RateLimited;
  j["errored"] = s.Errored;
  j["paused"] = s.Paused;
  return j;
}

}  // namespace tessaron::localingest
