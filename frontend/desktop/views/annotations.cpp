// Live query annotations and the live source catalog. The documents are skimmed, never parsed
// whole: only the members on the way to the queries are split out, and each query object is
// read member by member, so a large workbook costs one pass and the copies of what changed.
#include "frontend/desktop/views/annotations.h"

#include <google/protobuf/util/time_util.h>

#include "backend/grpccall/grpccall.h"
#include "core/json.h"
#include "core/strings.h"
#include "frontend/desktop/views/describe.h"
#include "frontend/desktop/views/live_catalog.h"
#include "frontend/desktop/views/views.h"

namespace tessaron::views {

namespace {

// Adds descriptions to the live queries inside a JSON response, takes them out of content again,
// and gathers the names they use. annotateLiveSources and stripLiveSourceAnnotations both go
// through rewriteLiveQueries, which hands over one query at a time and re-encodes the path down to
// it when something changed. The names come from a LiveSourceCatalog, which fetchLiveSourceCatalog
// builds from backend calls and LiveSourceCache keeps for one identity. Members holds views into
// the text it was read from, so that text has to stay in place until the new text is written.
constexpr char kLiveDataKey[] = "\"live_data\"";
constexpr char kDefaultSourceName[] = "Connected data source";
constexpr char kSourcesLocation[] = "Data \u203a Your data sources";

using Members = std::map<std::string, std::string_view>;

// The object's members by key (the last one wins where a key repeats); false for anything but
// an object.
bool ReadMembers(std::string_view text, Members* out) {
  auto members = ScanTopLevelMembers(text);
  if (!members.ok()) return false;
  for (auto& m : *members) (*out)[std::move(m.key)] = m.value;
  return true;
}

bool IsObjectText(std::string_view raw) { return !raw.empty() && raw.front() == '{'; }

// Members written again in key order; replaced values stand as given, the rest compacted.
std::string EncodeMembers(const Members& members, const std::map<std::string, std::string>& with) {
  // Walking `members` decides what is written, so a key found only in `with` is dropped. With
  // {"b": 1, "a": 2} and the replacement 3 for "b" the result is {"a":2,"b":3}.
  std::string out = "{";
  bool first = true;
  for (const auto& [key, raw] : members) {
    if (!first) out += ',';
    first = false;
    core::AppendJsonString(&out, key);
    out += ':';
    if (auto it = with.find(key); it != with.end()) {
      out += it->second;
    } else {
      out += CompactJson(raw);
    }
  }
  out += '}';
  return out;
}

// The values go out unchecked, so whatever a change puts into the query must already be JSON text;
// a bare word without quotes would spoil the whole document.
std::string EncodeQuery(const LiveQuery& q) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, raw] : q) {
    if (!first) out += ',';
    first = false;
    core::AppendJsonString(&out, key);
    out += ':';
    out += raw;
  }
  out += '}';
  return out;
}

// A member's text; a missing member or another type reads as empty.
std::string TextOf(const LiveQuery& q, const std::string& key) {
  auto it = q.find(key);
  if (it == q.end() || it->second.empty() || it->second.front() != '"') return "";
  auto v = core::ParseJson(it->second);
  if (!v.ok() || !v->is_string()) return "";
  return v->get<std::string>();
}

std::string JsonText(std::string_view s) {
  std::string out;
  core::AppendJsonString(&out, s);
  return out;
}

bool IsCode(const core::Error& err, grpc::StatusCode code) {
  return grpccall::StatusCodeOf(err) == code;
}

}  // namespace

std::string EncodeLiveSource(const LiveSource& s) {
  std::string out = "{\"name\":";
  core::AppendJsonString(&out, s.Name);
  out += ",\"connection\":";
  core::AppendJsonString(&out, s.Connection);
  out += ",\"kind\":";
  core::AppendJsonString(&out, s.Kind);
  if (!s.SyncedAt.empty()) {
    out += ",\"synced_at\":";
    core::AppendJsonString(&out, s.SyncedAt);
  }
  out += ",\"location\":";
  core::AppendJsonString(&out, s.Location);
  if (!s.DatasetID.empty()) {
    out += ",\"dataset_id\":";
    core::AppendJsonString(&out, s.DatasetID);
  }
  out += '}';
  return out;
}

RewrittenContent rewriteLiveQueries(std::string content,
                                    const std::function<bool(LiveQuery&)>& change) {
  Members top;
  // The early returns hand the bytes back by moving `content`. The views in `top` and `liveData`
  // point into it, so nothing may read them after such a move.
  if (!ReadMembers(content, &top)) return {std::move(content), false};
  auto live = top.find("live_data");
  if (live == top.end() || !IsObjectText(live->second)) return {std::move(content), false};
  Members liveData;
  if (!ReadMembers(live->second, &liveData)) return {std::move(content), false};
  auto queries = liveData.find("queries");
  if (queries == liveData.end()) return {std::move(content), false};
  auto elements = ScanArrayElements(queries->second);
  if (!elements.ok() || elements->empty()) return {std::move(content), false};

  bool changed = false;
  std::string list = "[";
  for (size_t i = 0; i < elements->size(); ++i) {
    std::string_view element = (*elements)[i];
    if (i > 0) list += ',';
    Members fields;
    if (IsObjectText(element) && ReadMembers(element, &fields)) {
      LiveQuery q;
      for (const auto& [key, raw] : fields) q[key] = CompactJson(raw);
      // A false result discards the edited copy: the element is then written from its original
      // text below, as are elements that are no objects, such as a bare 7. The order and number of
      // elements stay the same.
      if (change(q)) {
        changed = true;
        list += EncodeQuery(q);
        continue;
      }
    }
    list += CompactJson(element);
  }
  list += ']';
  if (!changed) return {std::move(content), false};
  // Inner object first, because EncodeMembers inserts a replacement as it stands: the finished
  // list goes into live_data, and that text into the top object.
  std::string liveText = EncodeMembers(liveData, {{"queries", std::move(list)}});
  return {EncodeMembers(top, {{"live_data", std::move(liveText)}}), true};
}

bool annotateLiveQuery(LiveQuery& query, const LiveSourceCatalog* catalog) {
  QueryDescription d;
  LiveSource source;
  // A non-empty file_id decides the branch; any other query is treated as SQL. A saved file gets
  // no name, dataset id or catalog lookup.
  if (!TextOf(query, "file_id").empty()) {
    d = describeFileQuery(TextOf(query, "file_query"), TextOf(query, "sheet_id"));
    source.Kind = "Saved file";
    source.Location = "Data \u203a Home";
  } else {
    d = describeLiveSQL(TextOf(query, "sql"), TextOf(query, "args_json"));
    source.Name = kDefaultSourceName;
    source.Kind = kDefaultSourceName;
    source.Location = kSourcesLocation;
    source.DatasetID = TextOf(query, "dataset_id");
    if (catalog != nullptr) {
      // The same id is looked up among datasets and then connections. A dataset gives the name and
      // its update time; a connection adds its own details and overrides that time.
      if (auto ds = catalog->datasets.find(source.DatasetID);
          ds != catalog->datasets.end() && !ds->second.Name.empty()) {
        source.Name = ds->second.Name;
        source.SyncedAt = ds->second.UpdatedAt;
      }
      if (auto c = catalog->connections.find(source.DatasetID); c != catalog->connections.end()) {
        const LiveConnection& conn = c->second;
        if (!conn.Name.empty()) {
          source.Connection = conn.Name;
          source.Location = std::string(kSourcesLocation) + " \u203a " + conn.Name;
          // A dataset's name outranks the connection's, which fills in where the default still
          // stands: "conn-1", known just as a connection called Sales DB, gets that name and the
          // location "Data › Your data sources › Sales DB".
          if (source.Name == kDefaultSourceName) source.Name = conn.Name;
        }
        if (!conn.Kind.empty()) source.Kind = conn.Kind;
        if (!conn.SyncedAt.empty()) source.SyncedAt = conn.SyncedAt;
      }
    }
  }
  // try_emplace leaves an existing key alone whatever its value, so a title the document brought
  // along wins, even a null one.
  if (!d.title.empty()) query.try_emplace("title", JsonText(d.title));
  if (!d.definition.empty()) query.try_emplace("definition", JsonText(d.definition));
  query.try_emplace("source", EncodeLiveSource(source));
  return true;
}

std::string annotateLiveSources(std::string response, const LiveCatalogSource& catalog) {
  // Cheap tests before any scanning. The key search may hit a text value too, as in {"note":
  // "live_data"}; the walk through the members settles that later.
  if (response.empty() || response.size() > kMaxAnnotatedResponseBytes || response[0] != '{' ||
      response.find(kLiveDataKey) == std::string::npos) {
    return response;
  }
  Members top;
  if (!ReadMembers(response, &top)) return response;
  if (top.find("content") == top.end()) return response;

  // Once obtained, one catalog serves both contents, so their queries are named from the same
  // snapshot, and holding the pointer keeps it alive if the cache replaces its own.
  LiveSourceCatalogPtr held;
  auto annotate = [&](LiveQuery& q) {
    if (!held && catalog) held = catalog();
    return annotateLiveQuery(q, held.get());
  };
  std::map<std::string, std::string> replaced;
  for (const char* key : {"content", "saved_content"}) {
    auto it = top.find(key);
    if (it == top.end() || !IsObjectText(it->second)) continue;
    auto out = rewriteLiveQueries(std::string(it->second), annotate);
    if (out.changed) replaced[key] = std::move(out.content);
  }
  if (replaced.empty()) return response;
  return EncodeMembers(top, replaced);
}

std::string stripLiveSourceAnnotations(std::string content) {
  if (content.empty() || content[0] != '{' || content.find(kLiveDataKey) == std::string::npos) {
    return content;
  }
  auto out = rewriteLiveQueries(std::move(content), [](LiveQuery& q) {
    // The sum runs all three erases, where a short-circuiting || would stop at the first key found
    // and leave the others in.
    size_t removed = q.erase("title") + q.erase("source") + q.erase("definition");
    return removed > 0;
  });
  return std::move(out.content);
}

std::string TimestampText(const google::protobuf::Timestamp* t) {
  if (t == nullptr) return "";
  google::protobuf::Timestamp whole = *t;
  whole.set_nanos(0);
  return google::protobuf::util::TimeUtil::ToString(whole);
}

// A denied role lookup counts as no and an unimplemented one as yes, like a missing `roles`; other
// failures are passed on as errors. The role is matched exactly, so "Operator" does not count, and
// an empty list means no.
core::Result<bool> canFetchLiveSourceCatalog(
    const std::function<core::Result<std::vector<std::string>>()>& roles) {
  if (!roles) return true;
  auto who = roles();
  if (!who.ok()) {
    if (IsCode(who.error(), grpc::StatusCode::PERMISSION_DENIED)) return false;
    if (IsCode(who.error(), grpc::StatusCode::UNIMPLEMENTED)) return true;
    return who.error();
  }
  for (const auto& r : *who) {
    if (r == "operator") return true;
  }
  return false;
}

core::Result<LiveSourceCatalog> fetchLiveSourceCatalog(const core::Context& ctx,
                                                       const LiveCatalogBackend& backend) {
  if (backend.datasets == nullptr || backend.integrations == nullptr) {
    return core::Error::New(kCatalogBackendNotConfigured);
  }
  if (backend.canFetch) {
    auto can = backend.canFetch(ctx);
    if (!can.ok()) return can.error();
    // Not being allowed is a success with an empty catalog, not an error. LiveSourceCache keeps a
    // success for its lifetime, while after an error it would ask again at every Get.
    if (!*can) return LiveSourceCatalog{};
  }
  LiveSourceCatalog catalog;
  {
    grpccall::CallContext call(ctx);
    auto list = grpccall::UnaryOn(call, *backend.datasets,
                                  &datasets::v1::DatasetsServiceClient::ListDatasets,
                                  datasets::v1::ListDatasetsRequest());
    if (!list.ok()) {
      if (IsCode(list.error(), grpc::StatusCode::PERMISSION_DENIED)) return LiveSourceCatalog{};
      return list.error();
    }
    for (const auto& d : list->datasets()) {
      catalog.datasets[d.id()] = {d.id(), d.name(),
                                  d.has_updated_at() ? TimestampText(&d.updated_at()) : ""};
    }
  }
  integrations::v1::ListConnectionsResponse connections;
  {
    grpccall::CallContext call(ctx);
    auto list = grpccall::UnaryOn(call, *backend.integrations,
                                  &integrations::v1::IntegrationsServiceClient::ListConnections,
                                  integrations::v1::ListConnectionsRequest());
    if (!list.ok()) {
      // A denied connection list withholds the datasets too.
      if (IsCode(list.error(), grpc::StatusCode::PERMISSION_DENIED)) return LiveSourceCatalog{};
      return list.error();
    }
    connections = std::move(*list);
  }
  std::map<std::string, std::string> connectorNames;
  {
    grpccall::CallContext call(ctx);
    auto cat = grpccall::UnaryOn(call, *backend.integrations,
                                 &integrations::v1::IntegrationsServiceClient::GetCatalog,
                                 integrations::v1::GetCatalogRequest());
    // A denial empties the whole catalog, but other failures here are let through: the connector
    // names stay empty and the kinds fall back below.
    if (!cat.ok() && IsCode(cat.error(), grpc::StatusCode::PERMISSION_DENIED)) {
      return LiveSourceCatalog{};
    }
    if (cat.ok()) {
      for (const auto& c : cat->connectors()) connectorNames[c.artifact_id()] = c.name();
    }
  }
  for (const auto& c : connections.connections()) {
    std::string kind;
    if (auto it = connectorNames.find(c.artifact_id()); it != connectorNames.end()) {
      kind = it->second;
    }
    if (kind.empty()) kind = c.inbound_webhook() ? "Incoming webhook" : kDefaultSourceName;
    catalog.connections[c.id()] = {
        c.id(), c.name(), kind, c.has_last_synced_at() ? TimestampText(&c.last_synced_at()) : ""};
  }
  return catalog;
}

// Leaves the cached catalog in place, so the new fetch is first used when that expires or the
// identity changes. Waits for a fetch in progress, which holds the same lock.
void LiveSourceCache::SetFetch(Fetch fetch) {
  core::MutexLock lock(mu_);
  fetch_ = std::move(fetch);
}

LiveSourceCatalogPtr LiveSourceCache::Get(const core::Context& ctx,
                                          const std::function<uint64_t()>& identityGen,
                                          const Fetch& fallback, core::Clock& clock) {
  uint64_t gen = identityGen();
  // Held across the fetch: a second caller waits and then finds the fresh catalog.
  core::MutexLock lock(mu_);
  // Checked before the age, so a catalog of another identity is not given out even when it is
  // still fresh or the next fetch fails.
  if (catalog_ && identityGen_ != gen) catalog_.reset();
  if (catalog_ && clock.Now() - fetched_ < kCatalogLifetime) return catalog_;
  const Fetch& fetch = fetch_ ? fetch_ : fallback;
  if (!fetch) return catalog_;
  auto [fctx, cancel] = core::Context::WithTimeout(ctx, kCatalogFetchLimit);
  auto fetched = fetch(fctx);
  cancel();
  // `fetched_` is left as it was, so the older catalog is returned but the next Get tries again at
  // once.
  if (!fetched.ok()) return catalog_;
  if (identityGen() != gen) return nullptr;
  catalog_ = std::make_shared<const LiveSourceCatalog>(std::move(*fetched));
  fetched_ = clock.Now();
  identityGen_ = gen;
  return catalog_;
}

}  // namespace tessaron::views
