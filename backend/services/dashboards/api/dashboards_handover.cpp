/*
 * Turns the service's responses into JSON text for the interface, and the interface's input into
 * requests. On the way out, ObjectText assembles each object as text and ArrayOf joins the
 * objects; JSON held in a string field is checked and spliced in as it stands. Empty strings and
 * zero numbers are left out, while times are written even when empty. The first bad record ends a
 * conversion with an error, so callers get a complete document or none.
 */
#include "backend/services/dashboards/api/dashboards_handover.h"

#include <google/protobuf/util/time_util.h>

#include "core/format.h"
#include "core/json.h"

namespace tessaron::dashboards::v1 {

// Wrapped by the refusals made here. Errors that come from core's parser, key check, string reader
// or writer are annotated instead and are not wrapped in this one.
const core::Error ErrHandOver = core::Error::New("dashboards: invalid hand-over");

namespace {

using google::protobuf::util::TimeUtil;

// Builds one JSON object as text, so that JSON text from the service can be spliced in as it
// came instead of being re-encoded.
class ObjectText {
 public:
  void String(std::string_view key, std::string_view value) {
    if (value.empty()) return;
    Key(key);
    out_ += core::WriteJsonOrNull(core::Json(std::string(value)));
  }
  // Written even when empty: the interface reads an empty time as "none".
  void Time(std::string_view key, std::string_view value) {
    Key(key);
    out_ += core::WriteJsonOrNull(core::Json(std::string(value)));
  }
  void Int(std::string_view key, int64_t value) {
    if (value == 0) return;
    Key(key);
    out_ += std::to_string(value);
  }
  // Adds the text unchecked, so it has to be one complete JSON value: SpliceJson checks service
  // text first, and the other callers pass text built here.
  void Raw(std::string_view key, std::string_view json) {
    Key(key);
    out_ += json;
  }
  // Gives the buffer away, so it can be called only on an rvalue and the object is finished
  // afterwards. With no members the result is {}.
  std::string Done() && { return std::move(out_) + "}"; }

 private:
  void Key(std::string_view key) {
    // More than the opening brace means that a member is already there and a comma is due.
    if (out_.size() > 1) out_ += ',';
    out_ += core::WriteJsonOrNull(core::Json(std::string(key)));
    out_ += ':';
  }
  std::string out_ = "{";
};

core::Error Refuse(std::string_view what, std::string_view id) {
  return core::Wrap(ErrHandOver, core::Format("%s of %q is not JSON", what, id));
}

// Splices a JSON-text field in when it is not empty; refuses text that is not one JSON value.
core::Error SpliceJson(ObjectText* obj, std::string_view key, std::string_view text,
                       std::string_view record_id) {
  // No text means no member, and the empty Error returned stands for success.
  if (text.empty()) return {};
  // One malformed value would make the whole surrounding document unreadable, as it is pasted in
  // byte for byte.
  if (!core::IsJsonValue(text)) return Refuse(key, record_id);
  obj->Raw(key, text);
  return {};
}

// The getter of an unset message field returns a default Timestamp, which would print as
// 1970-01-01T00:00:00Z; the has flag tells the two apart, and an unset time becomes an empty
// string.
core::Error PutTime(ObjectText* obj, std::string_view key, bool has,
                    const google::protobuf::Timestamp& t) {
  auto text = HandOverTime(has ? &t : nullptr);
  if (!text.ok()) return text.error();
  obj->Time(key, *text);
  return {};
}

template <typename Record, typename Fn>
core::Result<std::string> ArrayOf(const google::protobuf::RepeatedPtrField<Record>& records,
                                  Fn one) {
  std::string out = "[";
  for (const Record& r : records) {
    auto text = one(r);
    if (!text.ok()) return text.error();
    if (out.size() > 1) out += ',';
    out += *text;
  }
  return out + "]";
}

core::Result<std::string> DatasetResultJson(const DatasetResult& r) {
  ObjectText obj;
  obj.String("id", r.id());
  obj.String("source", r.source());
  obj.String("operation", r.operation());
  if (auto err = PutTime(&obj, "fresh_at", r.has_fresh_at(), r.fresh_at())) return err;
  if (auto err = SpliceJson(&obj, "data_json", r.data_json(), r.id())) return err;
  if (r.has_failure()) {
    // Built as an object of its own and spliced in; it is present whenever the service reported a
    // failure, even as {} when kind and message are empty.
    ObjectText failure;
    failure.String("kind", r.failure().kind());
    failure.String("message", r.failure().message());
    obj.Raw("failure", std::move(failure).Done());
  }
  return std::move(obj).Done();
}

core::Result<std::string> ViewCommandJson(const ViewCommand& c) {
  ObjectText obj;
  obj.String("type", c.type());
  obj.String("artifact_id", c.artifact_id());
  if (auto err = SpliceJson(&obj, "view_json", c.view_json(), c.artifact_id())) return err;
  return std::move(obj).Done();
}

}  // namespace

core::Result<std::string> HandOverTime(const google::protobuf::Timestamp* time) {
  if (time == nullptr) return std::string();
  // Seconds and nanos are plain integers that can hold other values, so they are checked against
  // the years 1 to 9999 that TimeUtil can print.
  if (time->seconds() < TimeUtil::kTimestampMinSeconds ||
      time->seconds() > TimeUtil::kTimestampMaxSeconds || time->nanos() < 0 ||
      time->nanos() > 999'999'999) {
    return core::Wrap(ErrHandOver, core::Format("time out of range (%d s, %d ns)", time->seconds(),
                                                time->nanos()));
  }
  // The printer writes 0, 3, 6 or 9 digits of fraction; the interface's form drops trailing
  // zeros ("…:05.100Z" becomes "…:05.1Z").
  std::string text = TimeUtil::ToString(*time);
  size_t dot = text.find('.');
  if (dot == std::string::npos) return text;
  size_t end = text.size() - 1;  // the "Z"
  // One past the last character kept. With ".100Z" and the dot at index d, it starts at d+4,
  // passes two zeros and stops at d+2, which keeps ".1" before the Z is put back.
  size_t last = end;
  while (last > dot + 1 && text[last - 1] == '0') --last;
  if (last == dot + 1) last = dot;  // every digit was zero
  return text.substr(0, last) + "Z";
}

core::Result<std::string> SavedViewJson(const SavedView& v) {
  ObjectText obj;
  obj.String("id", v.id());
  obj.String("title", v.title());
  obj.String("kind", v.kind());
  obj.String("visibility", v.visibility());
  obj.String("derived_from", v.derived_from());
  obj.Int("version", v.version());
  if (auto err = PutTime(&obj, "created_at", v.has_created_at(), v.created_at())) return err;
  if (auto err = PutTime(&obj, "updated_at", v.has_updated_at(), v.updated_at())) return err;
  if (auto err = SpliceJson(&obj, "definition_json", v.definition_json(), v.id())) return err;
  return std::move(obj).Done();
}

core::Result<std::string> SavedViewsJson(const ListViewsResponse& response) {
  return ArrayOf(response.views(), SavedViewJson);
}

core::Result<std::string> DatasetResultsJson(const ExecuteDatasetsResponse& response) {
  return ArrayOf(response.results(), DatasetResultJson);
}

core::Result<std::string> ComposeViewJson(const ComposeViewResponse& response) {
  // Converted first, so a bad view_json returns before the outer object is assembled. Without
  // commands the member is still written, as [].
  auto commands = ArrayOf(response.commands(), ViewCommandJson);
  if (!commands.ok()) return commands.error();
  ObjectText obj;
  obj.String("message", response.message());
  obj.Raw("commands", *commands);
  obj.String("provider", response.provider());
  obj.String("model", response.model());
  // Both names empty give an empty label, which String leaves out.
  obj.String("provider_label", ProviderLabel(response.provider(), response.model()));
  return std::move(obj).Done();
}

std::string ProviderLabel(std::string_view provider, std::string_view model) {
  if (model.empty()) return std::string(provider);
  return core::Format("%s · %s", provider, model);
}

core::Result<ExecuteDatasetsRequest> DatasetsRequestFromJson(std::string_view json) {
  auto parsed = core::ParseJson(json);
  if (!parsed.ok()) return core::Annotate("dashboards: datasets", parsed.error());
  const core::Json& list = *parsed;
  if (!list.is_array()) return core::Wrap(ErrHandOver, "datasets must be a list");
  ExecuteDatasetsRequest req;
  for (const core::Json& item : list) {
    if (!item.is_object()) return core::Wrap(ErrHandOver, "a dataset must be an object");
    if (auto err = core::CheckKnownKeys(item, {"id", "source", "operation", "params"})) {
      return core::Annotate("dashboards: dataset", err);
    }
    DatasetDef* def = req.add_datasets();
    // Pairs each key with the request field it fills, so ReadString writes straight into the new
    // dataset.
    for (auto [key, out] :
         {std::pair{"id", def->mutable_id()}, std::pair{"source", def->mutable_source()},
          std::pair{"operation", def->mutable_operation()}}) {
      if (auto err = core::ReadString(item, key, out)) {
        return core::Annotate("dashboards: dataset", err);
      }
    }
    auto params = item.find("params");
    // An absent or null params leaves params_json unset; another value is sent as re-encoded JSON
    // text.
    if (params != item.end() && !params->is_null()) {
      auto text = core::WriteJson(*params, {.escape_html = false});
      if (!text.ok()) return core::Annotate("dashboards: dataset params", text.error());
      def->set_params_json(*text);
    }
  }
  return req;
}

core::Result<ComposeViewRequest> NewComposeViewRequest(std::string_view message,
                                                       const std::vector<ChatTurn>& conversation,
                                                       std::string_view current_view) {
  ComposeViewRequest req;
  req.set_message(std::string(message));
  for (const ChatTurn& turn : conversation) *req.add_conversation() = turn;
  std::string_view view = current_view;
  while (!view.empty() && (view.front() == ' ' || view.front() == '\t' || view.front() == '\n' ||
                           view.front() == '\r')) {
    view.remove_prefix(1);
  }
  while (!view.empty() && (view.back() == ' ' || view.back() == '\t' || view.back() == '\n' ||
                           view.back() == '\r')) {
    view.remove_suffix(1);
  }
  // The trimmed copy only serves the checks: a blank view or null means no view. Otherwise the
  // text is sent as it came in, surrounding whitespace included.
  if (view.empty() || view == "null") return req;
  if (!core::IsJsonValue(view)) return core::Wrap(ErrHandOver, "the current view is not JSON");
  req.set_current_view_json(std::string(current_view));
  return req;
}

SaveViewRequest NewSaveViewRequest(std::string_view artifact_id, std::string definition_json,
                                   int64_t now_unix_millis) {
  SaveViewRequest req;
  // An empty id is replaced by one made from the time given: 1700000000000 becomes
  // view-1700000000000.
  req.set_artifact_id(artifact_id.empty() ? core::Format("view-%d", now_unix_millis)
                                          : std::string(artifact_id));
  req.set_definition_json(std::move(definition_json));
  return req;
}

}  // namespace tessaron::dashboards::v1
