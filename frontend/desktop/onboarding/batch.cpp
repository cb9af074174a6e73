// The site sync batch: its encodings, its private file, its indexing and its upload.
#include "frontend/desktop/onboarding/batch.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "core/buildinfo.h"
#include "core/files.h"
#include "core/format.h"
#include "core/mutex.h"
#include "core/strings.h"
#include "core/time.h"
#include "frontend/desktop/connection/backend_client.h"
#include "frontend/desktop/synctext/synctext.h"

namespace tessaron::onboarding {

using core::Error;
using core::Json;

namespace {

constexpr std::string_view kSpace = " \t\r\n\v\f";
// The unset time as the batch's readers expect it.
constexpr std::string_view kZeroTimeText = "0001-01-01T00:00:00Z";

std::string trimmed(std::string_view s) { return std::string(core::Trim(s, kSpace)); }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

core::Mutex settingsMu;
Settings currentSettings TESSARON_GUARDED_BY(settingsMu);

template <typename T>
Json signalList(const std::vector<T>& list) {
  Json a = Json::array();
  for (const T& v : list) a.push_back(localengine::ToJson(v));
  return a;
}

template <typename T>
Error readSignalList(const Json& j, std::string_view key, std::vector<T>* out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return Error();
  if (!it->is_array()) return core::Errorf("%w: %q", core::ErrJsonType, key);
  for (const Json& item : *it) {
    if (!item.is_object()) return core::Errorf("%w: %q", core::ErrJsonType, key);
    T v;
    localengine::ReadOptions strict;
    strict.strict = true;
    if (Error err = localengine::FromJson(item, &v, strict)) return err;
    out->push_back(std::move(v));
  }
  return Error();
}

Json timeJson(core::Time t) {
  if (t == core::Time{}) return std::string(kZeroTimeText);
  return core::FormatRFC3339Nano(t);
}

core::Result<Json> parseBatchObject(std::string_view text) {
  auto parsed = core::ParseJson(text);
  if (!parsed.ok()) return parsed.error();
  if (!parsed->is_object()) return core::Errorf("%w: batch is not an object", core::ErrJsonType);
  return std::move(*parsed);
}

}  // namespace

// ---- Encodings ----

Json SiteSyncBatch::ToJson() const {
  Json j = Json::object();
  j["schema_version"] = SchemaVersion;
  j["batch_id"] = BatchID;
  j["site_id"] = SiteID;
  j["provider"] = Provider;
  j["origin"] = Origin;
  j["downloaded_at"] = timeJson(DownloadedAt);
  j["pages_scanned"] = PagesScanned;
  if (!Meetings.empty()) j["meetings"] = signalList(Meetings);
  if (!Emails.empty()) j["emails"] = signalList(Emails);
  if (!Chats.empty()) j["chats"] = signalList(Chats);
  return j;
}

core::Result<std::string> encodeSiteSyncBatchFile(const SiteSyncBatch& batch) {
  core::JsonWriteOptions o;
  o.indent = 2;
  auto text = core::WriteJson(batch.ToJson(), o);
  if (!text.ok()) return text.error();
  std::string out = std::move(*text);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

core::Result<std::string> encodeSiteSyncBatchUpload(const SiteSyncBatch& batch) {
  return core::WriteJson(batch.ToJson());
}

core::Result<SiteSyncBatch> decodeSiteSyncBatch(std::string_view text) {
  auto object = parseBatchObject(text);
  if (!object.ok()) return object.error();
  const Json& j = *object;
  if (Error err = core::CheckKnownKeys(
          j, {"schema_version", "batch_id", "site_id", "provider", "origin", "downloaded_at",
              "pages_scanned", "meetings", "emails", "chats"})) {
    return err;
  }
  SiteSyncBatch b;
  std::string downloaded;
  for (Error err :
       {core::ReadString(j, "schema_version", &b.SchemaVersion),
        core::ReadString(j, "batch_id", &b.BatchID), core::ReadString(j, "site_id", &b.SiteID),
        core::ReadString(j, "provider", &b.Provider), core::ReadString(j, "origin", &b.Origin),
        core::ReadString(j, "downloaded_at", &downloaded),
        core::ReadInt(j, "pages_scanned", &b.PagesScanned)}) {
    if (err) return err;
  }
  if (!downloaded.empty() && downloaded != kZeroTimeText) {
    auto t = core::ParseRFC3339(downloaded);
    if (!t.ok()) return t.error();
    b.DownloadedAt = *t;
  }
  if (Error err = readSignalList(j, "meetings", &b.Meetings)) return err;
  if (Error err = readSignalList(j, "emails", &b.Emails)) return err;
  if (Error err = readSignalList(j, "chats", &b.Chats)) return err;
  return b;
}

std::string siteIDForOrigin(std::string_view provider, std::string_view host) {
  std::string p = trimmed(provider);
  if (!p.empty()) return synctext::sanitizeFileToken(lower(p));
  return synctext::sanitizeFileToken(lower(host));
}

// ---- Settings ----

Settings settings() {
  core::MutexLock lock(settingsMu);
  return currentSettings;
}

void setSettings(Settings s) {
  core::MutexLock lock(settingsMu);
  currentSettings = std::move(s);
}

// ---- Storage ----

core::Result<std::filesystem::path> onboardingSyncDir() {
  std::string base = trimmed(settings().cacheDir);
  if (!base.empty()) return std::filesystem::path(base) / "Tessaron" / "onboarding-sync";
  auto app = core::AppCacheDir();
  if (!app.ok()) return app.error();
  return *app / "onboarding-sync";
}

std::string siteSyncBatchFileName(const SiteSyncBatch& batch) {
  return synctext::sanitizeFileToken(batch.SiteID) + "-" +
         synctext::sanitizeFileToken(batch.BatchID) + ".json";
}

core::Result<std::string> saveSiteSyncBatchAtomic(const std::filesystem::path& dir,
                                                  const SiteSyncBatch& batch) {
  // Missing parents are made owner-only too; existing ones are left as they are.
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  for (std::filesystem::path p = dir.parent_path();
       !p.empty() && p != p.parent_path() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      return core::PathError("mkdir", it->string(), errno);
    }
  }
  if (Error err = core::MkdirPrivate(dir)) return err;
  auto text = encodeSiteSyncBatchFile(batch);
  if (!text.ok()) return text.error();
  std::filesystem::path path = dir / siteSyncBatchFileName(batch);
  if (Error err = core::WriteFileAtomic(path, *text, 0600, ".sync-")) return err;
  return path.string();
}

// ---- Indexing ----

void indexSiteSyncBatchIntoLocalSearch(const core::Context& ctx, const BatchDeps& deps,
                                       const SiteSyncBatch& batch) {
  if (!deps.indexSignals) return;
  localengine::BrowserSignals signals;
  signals.Meetings = batch.Meetings;
  signals.Emails = batch.Emails;
  signals.Chats = batch.Chats;
  std::string provider = trimmed(batch.Provider);
  if (!provider.empty()) signals.ConnectedTools.push_back(provider);
  deps.indexSignals(ctx, batch.Provider, batch.Origin, signals);
}

// ---- Addresses ----

std::string normalizeHTTPBaseURL(std::string_view text) {
  std::string t = trimmed(text);
  if (t.empty()) return "";
  std::string scheme;
  std::string url;
  if (core::HasPrefix(t, "http://")) {
    scheme = "http";
    url = t;
  } else if (core::HasPrefix(t, "https://")) {
    scheme = "https";
    url = t;
  } else {
    bool loopback = core::HasPrefix(t, "localhost:") || core::HasPrefix(t, "127.0.0.1:") ||
                    t == "localhost" || t == "127.0.0.1";
    scheme = loopback ? "http" : "https";
    url = scheme + "://" + t;
  }
  if (url.find('\0') != std::string::npos) return "";
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  if (!u) return "";
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "";
  auto part = [&](CURLUPart which) {
    char* p = nullptr;
    std::string out;
    if (curl_url_get(u.get(), which, &p, 0) == CURLUE_OK && p != nullptr) out = p;
    curl_free(p);
    return out;
  };
  std::string host = part(CURLUPART_HOST);
  if (host.empty()) return "";
  std::string port = part(CURLUPART_PORT);
  return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

bool tokenSafeBase(std::string_view base) {
  if (core::HasPrefix(base, "https://")) return true;
  if (!core::HasPrefix(base, "http://")) return false;
  std::string_view rest = base.substr(7);
  std::string_view host;
  if (core::HasPrefix(rest, "[")) {
    size_t end = rest.find(']');
    if (end == std::string_view::npos) return false;
    host = rest.substr(0, end + 1);
    rest = rest.substr(end + 1);
  } else {
    size_t end = rest.find_first_of(":/");
    host = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  if (!rest.empty() && rest[0] != ':' && rest[0] != '/') return false;
  std::string h = lower(host);
  return h == "127.0.0.1" || h == "[::1]" || h == "localhost";
}

std::string resolveOnboardingHTTPBase(const BatchDeps& deps) {
  std::string http = trimmed(core::GetEnv("TESSARON_API_HTTP_ADDR"));
  if (!http.empty()) return normalizeHTTPBaseURL(http);
  std::string address =
      core::deploymentSetting("TESSARON_API_ADDR", connection::builtinBackendAddress());
  if (address.empty() && deps.backendTarget) address = deps.backendTarget();
  if (address.empty()) return "";
  return normalizeHTTPBaseURL(address);
}

// ---- Upload ----

namespace {}  // namespace

UploadResult uploadSiteSyncBatch(const core::Context& syncCtx, const BatchDeps& deps,
                                 std::string_view key, browserconnector::SiteSyncStatus* record,
                                 std::string_view displayName, const SiteSyncBatch& batch) {
  const Settings s = settings();
  const std::string baseOverride = trimmed(s.httpBase);
  auto localOnly = [] { return UploadResult{false, "local_only"}; };
  auto queued = [] { return UploadResult{false, "queued_local"}; };

  if (core::MockPilotSwitch(core::build::Channel()) && baseOverride.empty()) return localOnly();
  // The token setting stands for a signed-in session of its own.
  TokenSource token = s.token ? s.token : deps.token;
  if (!s.token && (!deps.signedIn || !deps.signedIn() || !deps.token)) return localOnly();
  std::string base = baseOverride.empty() ? resolveOnboardingHTTPBase(deps) : baseOverride;
  if (base.empty()) return localOnly();
  // A bearer token never travels in clear text beyond this machine.
  if (!tokenSafeBase(base)) return localOnly();

  if (record) {
    size_t items = batch.Meetings.size() + batch.Emails.size() + batch.Chats.size();
    std::string name = trimmed(displayName).empty() ? batch.SiteID : std::string(displayName);
    record->Stage = "uploading";
    record->Detail =
        core::Format("Uploading %d %s items for analysis…", static_cast<int64_t>(items), name);
    if (deps.updateAndEmit) {
      deps.updateAndEmit(key, *record);
    } else if (s.emit) {
      s.emit(key, *record);
    }
  }

  std::chrono::milliseconds limit = s.uploadLimit.count() > 0 ? s.uploadLimit : kUploadLimit;
  auto [ctx, cancel] = core::Context::WithTimeout(syncCtx, limit);
  struct Cancel {
    core::CancelFunc& fn;
    ~Cancel() { fn(); }
  } cancelAtEnd{cancel};

  auto bearer = token(ctx);
  if (!bearer.ok() || trimmed(*bearer).empty()) return queued();
  auto body = encodeSiteSyncBatchUpload(batch);
  if (!body.ok()) return queued();

  HTTPRequest req;
  req.method = "POST";
  req.url = std::string(core::TrimRight(base, "/")) + std::string(kSiteBatchesPath);
  req.headers = {{"Authorization", "Bearer " + *bearer},
                 {"X-Idempotency-Key", batch.BatchID},
                 {"Content-Type", "application/json"}};
  req.body = std::move(*body);
  HTTPClient client = s.httpClient ? s.httpClient : curlHTTPClient(limit);
  auto answer = client(ctx, req);
  if (!answer.ok()) return queued();
  if (answer->status >= 200 && answer->status <= 299) return UploadResult{true, "backend"};
  return queued();
}

}  // namespace tessaron::onboarding
