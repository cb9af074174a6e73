// JSON forms of the event records.
#include "backend/platform/discovery/events.h"
#include "core/format.h"
#include "core/time.h"

namespace tessaron::discovery {

using core::Error;
using core::Json;

namespace {

// The zero time of the system's peers, which they write for "not set".
constexpr std::string_view kZeroTimeText = "0001-01-01T00:00:00Z";

Json StringList(const std::vector<std::string>& list) {
  Json a = Json::array();
  for (const auto& s : list) a.push_back(s);
  return a;
}

void PutString(Json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}

void PutList(Json& j, const char* key, const std::vector<std::string>& v) {
  if (!v.empty()) j[key] = StringList(v);
}

void PutTrue(Json& j, const char* key, bool v) {
  if (v) j[key] = true;
}

Json FactList(const std::vector<Fact>& facts) {
  Json a = Json::array();
  for (const Fact& f : facts) a.push_back(ToJson(f));
  return a;
}

Error WrongType(std::string_view key, std::string_view want) {
  return core::Wrap(core::ErrJsonType, core::Format("field %q must be %s", key, want));
}

}  // namespace

Json TimeToJson(core::Time t) {
  if (t == core::Time{}) return std::string(kZeroTimeText);
  return core::FormatRFC3339Nano(t);
}

Error TimeFromJson(const Json& j, std::string_view key, core::Time* out) {
  auto it = j.find(std::string(key));
  if (it == j.end() || it->is_null()) return Error();
  if (!it->is_string()) return WrongType(key, "an RFC 3339 time");
  const std::string& text = it->get_ref<const std::string&>();
  if (text == kZeroTimeText) {
    *out = core::Time{};
    return Error();
  }
  auto t = core::ParseRFC3339(text);
  if (!t.ok()) return core::Wrap(core::ErrJsonType, core::Format("field %q: %v", key, t.error()));
  *out = t.value();
  return Error();
}

Json ToJson(const Fact& f) {
  Json j = Json::object();
  j["type"] = f.Type;
  j["value"] = f.Value;
  return j;
}

Json ToJson(const RawEvent& e) {
  Json j = Json::object();
  j["id"] = e.ID;
  j["kind"] = e.Kind;
  j["ts"] = TimeToJson(e.Timestamp);
  PutString(j, "provider", e.Provider);
  PutString(j, "sender", e.Sender);
  PutList(j, "recipients", e.Recipients);
  PutString(j, "subject", e.Subject);
  PutString(j, "snippet", e.Snippet);
  PutString(j, "thread_id", e.ThreadID);
  PutList(j, "attachments", e.Attachments);
  PutString(j, "channel", e.Channel);
  PutString(j, "url", e.URL);
  PutString(j, "title", e.Title);
  PutString(j, "filename", e.Filename);
  PutString(j, "source_url", e.SourceURL);
  PutString(j, "method", e.Method);
  PutList(j, "field_keys", e.FieldKeys);
  if (!e.ExtractedFacts.empty()) j["extracted_facts"] = FactList(e.ExtractedFacts);
  PutTrue(j, "trusted_click", e.TrustedClick);
  PutString(j, "path", e.Path);
  PutString(j, "repo", e.Repo);
  PutString(j, "branch", e.Branch);
  j["end_time"] = TimeToJson(e.EndTime);
  PutString(j, "series_id", e.SeriesID);
  PutString(j, "rrule", e.RRule);
  PutString(j, "organizer", e.Organizer);
  PutList(j, "attendees", e.Attendees);
  return j;
}

Json ToJson(const NormalizedEvent& e) {
  Json j = Json::object();
  j["raw"] = ToJson(e.Raw);
  j["role"] = e.Role;
  j["channel"] = e.Channel;
  j["template"] = e.Template;
  j["facts"] = e.Facts.empty() ? Json(nullptr) : FactList(e.Facts);
  PutList(j, "text_tokens", e.TextTokens);
  PutList(j, "subject_tokens", e.SubjectTokens);
  PutTrue(j, "has_attachment", e.HasAttachment);
  PutList(j, "attachment_exts", e.AttachmentExts);
  PutTrue(j, "is_external", e.IsExternal);
  PutTrue(j, "is_write_intent", e.IsWriteIntent);
  PutTrue(j, "is_automated", e.IsAutomated);
  PutTrue(j, "drop", e.Drop);
  if (e.NormalizedScore != 0) j["normalized_score"] = e.NormalizedScore;
  if (!e.Meta.empty()) {
    Json m = Json::object();
    for (const auto& [k, v] : e.Meta) m[k] = v;
    j["meta"] = std::move(m);
  }
  return j;
}

Error FromJson(const Json& j, Fact* out, JsonDecodeOptions o) {
  if (!j.is_object()) return core::Wrap(core::ErrJsonType, "a fact must be an object");
  if (o.strict) {
    if (Error err = core::CheckKnownKeys(j, {"type", "value"})) return err;
  }
  Fact f;
  if (Error err = core::ReadString(j, "type", &f.Type)) return err;
  if (Error err = core::ReadString(j, "value", &f.Value)) return err;
  *out = std::move(f);
  return Error();
}

Error FromJson(const Json& j, RawEvent* out, JsonDecodeOptions o) {
  if (!j.is_object()) return core::Wrap(core::ErrJsonType, "an event must be an object");
  if (o.strict) {
    Error err = core::CheckKnownKeys(j, {"id",
                                         "kind",
                                         "ts",
                                         "provider",
                                         "sender",
                                         "recipients",
                                         "subject",
                                         "snippet",
                                         "thread_id",
                                         "attachments",
                                         "channel",
                                         "url",
                                         "title",
                                         "filename",
                                         "source_url",
                                         "method",
                                         "field_keys",
                                         "extracted_facts",
                                         "trusted_click",
                                         "path",
                                         "repo",
                                         "branch",
                                         "end_time",
                                         "series_id",
                                         "rrule",
                                         "organizer",
                                         "attendees"});
    if (err) return err;
  }
  RawEvent e;
  struct S {
    const char* key;
    std::string* field;
  };
  const S strings[] = {{"id", &e.ID},
                       {"kind", &e.Kind},
                       {"provider", &e.Provider},
                       {"sender", &e.Sender},
                       {"subject", &e.Subject},
                       {"snippet", &e.Snippet},
                       {"thread_id", &e.ThreadID},
                       {"channel", &e.Channel},
                       {"url", &e.URL},
                       {"title", &e.Title},
                       {"filename", &e.Filename},
                       {"source_url", &e.SourceURL},
                       {"method", &e.Method},
                       {"path", &e.Path},
                       {"repo", &e.Repo},
                       {"branch", &e.Branch},
                       {"series_id", &e.SeriesID},
                       {"rrule", &e.RRule},
                       {"organizer", &e.Organizer}};
  for (const S& s : strings) {
    if (Error err = core::ReadString(j, s.key, s.field)) return err;
  }
  struct L {
    const char* key;
    std::vector<std::string>* field;
  };
  const L lists[] = {{"recipients", &e.Recipients},
                     {"attachments", &e.Attachments},
                     {"field_keys", &e.FieldKeys},
                     {"attendees", &e.Attendees}};
  for (const L& l : lists) {
    if (Error err = core::ReadStringList(j, l.key, l.field)) return err;
  }
  if (Error err = TimeFromJson(j, "ts", &e.Timestamp)) return err;
  if (Error err = TimeFromJson(j, "end_time", &e.EndTime)) return err;
  if (Error err = core::ReadBool(j, "trusted_click", &e.TrustedClick)) return err;
  if (auto it = j.find("extracted_facts"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return WrongType("extracted_facts", "a list of facts");
    for (const Json& fj : *it) {
      Fact f;
      if (Error err = FromJson(fj, &f, o)) return err;
      e.ExtractedFacts.push_back(std::move(f));
    }
  }
  *out = std::move(e);
  return Error();
}

}  // namespace tessaron::discovery
