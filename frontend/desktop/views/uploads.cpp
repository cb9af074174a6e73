/*
 * Brings local files into the program by two roads and vets the page that authorises a data
 * source. A small file is read whole and returned as base64; a large CSV is opened once, described
 * by a request with its size and digest, and kept in a process-wide registry under a random
 * handle. UploadDataFile registers it and runs the first transfer through ContinueDataUpload,
 * which can be called again with the handle after a failure. Stop ends a run but keeps the file,
 * while Release gives it up. Handles answer only to the owner that made them.
 */
#include "frontend/desktop/views/uploads.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "backend/services/integrations/api/chunked_upload.h"
#include "backend/services/integrations/api/client.h"
#include "core/crypto.h"
#include "core/mutex.h"
#include "core/strings.h"

namespace tessaron::views {
namespace {

namespace is = integrations::v1;

// The cast matters: std::tolower is undefined for negative values, which bytes above 127 are where
// char is signed.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view baseName(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// ---- The registry ----

struct SelectedUpload {
  SelectedUpload(const void* o, is::UploadFile f, is::GetFileUploadRequest r)
      : owner(o), request(std::move(r)), file(std::move(f)) {}
  // Serves as an identity, compared by address and not dereferenced here. Like the request, it is
  // const, so it can be read without taking mu.
  const void* const owner;
  const is::GetFileUploadRequest request;
  // Held for a whole transfer and while the file is closed.
  core::Mutex mu;
  // Empty once closeUpload has run. A transfer that waited for mu must therefore test it before
  // sending.
  std::optional<is::UploadFile> file TESSARON_GUARDED_BY(mu);
};

// Every field is guarded by the registry's lock, not by the upload's own.
struct Slot {
  std::shared_ptr<SelectedUpload> upload;
  // Set at registration and renewed when a transfer is started or continued; idle expiry is
  // measured from it, not from the end of a run.
  core::Time touched;
  core::CancelFunc cancel;  // of the running transfer, or empty
};

// Lock order: a running transfer holds its upload's mu and takes this mu briefly to set its cancel
// function. Code holding this mu must therefore not take an upload's mu, or the two can wait on
// each other for good. That is why files are closed only after this lock is released.
struct Registry {
  core::Mutex mu;
  // std::less<> lets find take a string_view handle without building a string.
  std::map<std::string, Slot, std::less<>> slots TESSARON_GUARDED_BY(mu);
};

Registry& registry() {
  static Registry* r = new Registry();  // outlives every task that may still touch it
  return *r;
}

core::Time now(const DataDeps& deps) {
  return (deps.clock ? *deps.clock : core::SystemClock()).Now();
}

// Ends a running transfer, then closes the file once that transfer has let go of it.
void closeUpload(const std::shared_ptr<SelectedUpload>& upload, core::CancelFunc cancel) {
  // Must come before the lock: the transfer holds mu for its whole run, so locking first would
  // mean waiting for the run to end by itself.
  if (cancel) cancel();
  core::MutexLock lock(upload->mu);
  upload->file.reset();
}

// The revision goes out as text because a reader that keeps numbers as doubles would change large
// ones: 9007199254740993 would become 9007199254740992.
core::Json requestJson(const is::GetFileUploadRequest& r) {
  return core::Json{{"id", r.id()},
                    {"expectedRevision", std::to_string(r.expected_revision())},
                    {"requestId", r.request_id()},
                    {"filename", r.filename()},
                    {"totalBytes", r.total_bytes()},
                    {"sha256", r.sha256()}};
}

std::optional<int64_t> positiveInt64(std::string_view text) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  // The whole text must be the number: "12x" stops early, "" and "+5" do not parse, a value past
  // 64 bits sets ec, and "0" or "-3" parse but are not positive.
  if (ec != std::errc() || end != text.data() + text.size() || v <= 0) return std::nullopt;
  return v;
}

// ---- The authorisation URL ----

using CurlUrl = std::unique_ptr<CURLU, void (*)(CURLU*)>;

// A part of a parsed URL; nullopt when the URL has none.
std::optional<std::string> urlPart(CURLU* url, CURLUPart what) {
  // libcurl allocates the part, so it is copied and handed back with curl_free. A missing part is
  // reported as an error code, which is how callers test for absence.
  char* part = nullptr;
  if (curl_url_get(url, what, &part, 0) != CURLUE_OK || part == nullptr) return std::nullopt;
  std::string out(part);
  curl_free(part);
  return out;
}

// The first value of a query parameter, decoded as a form field; nullopt when absent or
// malformed.
std::optional<std::string> firstQueryValue(std::string_view query, std::string_view name) {
  // The first match decides, even when empty: "state=&state=x" gives "". A name that does not
  // decode ends the search if it comes before the match; one after it is not looked at.
  for (std::string_view pair : core::Split(query, '&')) {
    size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    std::string_view raw = eq == std::string_view::npos ? "" : pair.substr(eq + 1);
    std::string k(key), v(raw);
    // Plus signs become spaces before percent-decoding, so an encoded plus survives: "a+b%2Bc"
    // gives "a b+c". In the other order both would turn into spaces.
    for (char& c : k) c = c == '+' ? ' ' : c;
    for (char& c : v) c = c == '+' ? ' ' : c;
    std::string dk, dv;
    if (!core::PercentDecode(k, &dk)) return std::nullopt;
    // Names are compared after decoding, so "st%61te" counts as "state".
    if (dk != name) continue;
    if (!core::PercentDecode(v, &dv)) return std::nullopt;
    return dv;
  }
  return std::nullopt;
}

bool nonEmptyParam(std::string_view query, std::string_view name) {
  auto v = firstQueryValue(query, name);
  return v && !v->empty();
}

}  // namespace

// ---- Records ----

core::Json ToJson(const DataFile& f) {
  return core::Json{{"filename", f.Filename}, {"format", f.Format}, {"content", f.Content}};
}

core::Error FromJson(const core::Json& j, DataUploadRequest* out) {
  // Fields are read into a local record that is handed over only at the end, so a failure leaves
  // the caller's record as it was.
  if (!j.is_object()) return core::Wrap(core::ErrJsonType, "upload request is not an object");
  DataUploadRequest r;
  if (core::Error e = core::ReadString(j, "id", &r.ID)) return e;
  // The card writes the revision as text; a number is the same revision.
  if (auto it = j.find("expectedRevision"); it != j.end() && it->is_number_integer()) {
    r.ExpectedRevision = std::to_string(it->get<int64_t>());
  } else if (core::Error e = core::ReadString(j, "expectedRevision", &r.ExpectedRevision)) {
    return e;
  }
  if (core::Error e = core::ReadString(j, "requestId", &r.RequestID)) return e;
  if (core::Error e = core::ReadString(j, "filename", &r.Filename)) return e;
  if (core::Error e = core::ReadInt(j, "totalBytes", &r.TotalBytes)) return e;
  if (core::Error e = core::ReadString(j, "sha256", &r.SHA256)) return e;
  *out = std::move(r);
  return {};
}

core::Json ToJson(const DataUploadRequest& r) {
  core::Json j{{"id", r.ID}, {"expectedRevision", r.ExpectedRevision}, {"requestId", r.RequestID}};
  core::PutOmitEmpty(j, "filename", r.Filename);
  core::PutOmitEmpty(j, "totalBytes", r.TotalBytes);
  core::PutOmitEmpty(j, "sha256", r.SHA256);
  return j;
}

core::Json ToJson(const DataUploadResult& r) {
  core::Json j{
      {"handle", r.Handle}, {"request", r.Request}, {"received", r.Received}, {"state", r.State}};
  // The key is present only when something went wrong, so its presence alone tells a failed run.
  if (!r.Error.empty()) j["error"] = r.Error;
  return j;
}

// ---- The small-file road ----

core::Result<DataFile> ChooseDataFile(const DataDeps& deps) {
  std::optional<core::Context> window = deps.windowContext ? deps.windowContext() : std::nullopt;
  if (!window || !deps.openDialog) return core::Error::New(kOpenToImport);
  window::DialogOptions options;
  options.title = "Import a CSV or JSON snapshot";
  options.filters = {{"CSV, JSON or JSONL", {"*.csv", "*.json", "*.jsonl"}}};
  auto path = deps.openDialog(*window, options);
  if (!path.ok()) return path.error();
  // A dismissed dialog is not an error: the caller gets a record with an empty filename.
  if (path->empty()) return DataFile{};
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kSmallDataFileBytes) {
    return core::Error::New(kRegularFileUnder4MiB);
  }
  std::string_view name = baseName(*path);
  size_t dot = name.find_last_of('.');
  // Only the last extension counts: "Sales.CSV" gives "csv", while "a.csv.gz" gives "gz" and is
  // refused, as is a name without a dot.
  std::string format = dot == std::string_view::npos ? "" : lower(name.substr(dot + 1));
  if (format != "csv" && format != "json" && format != "jsonl") {
    return core::Error::New(kChooseDataFormat);
  }
  // Non-blocking, and checked again once open: a path swapped for a pipe since it was looked at
  // must not hold the call.
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return core::Error::New(kDataFileUnreadable);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return core::Error::New(kDataFileUnreadable);
  }
  // One byte more than allowed tells a file that grew since it was measured.
  std::string bytes(kSmallDataFileBytes + 1, '\0');
  size_t got = 0;
  bool failed = false;
  // A read may return less than asked, so the loop goes on until end of file, an error or a full
  // buffer; an interrupted read is simply tried again.
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // A full buffer means the extra byte was reached, so the file is over the limit. Without this
  // check a cut-off copy would pass as the whole file.
  if (failed || got > static_cast<size_t>(kSmallDataFileBytes)) {
    return core::Error::New(kDataFileUnreadable);
  }
  bytes.resize(got);
  return DataFile{std::string(name), format, core::Base64Encode(bytes)};
}

// ---- The authorisation page ----

core::Result<std::string> checkAuthorizationURL(std::string_view text,
                                                const AuthorizationHosts& hosts) {
  // One error serves every refusal, so the caller does not learn which rule failed.
  const core::Error refused = core::Error::New(kInvalidAuthorizationURL);
  // A NUL would end the text early for the parser.
  if (text.find('\0') != std::string_view::npos) return refused;
  CurlUrl url(curl_url(), curl_url_cleanup);
  if (!url) return refused;
  std::string owned(text);
  // As is: a path that only normalises to an endpoint is not that endpoint.
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) {
    return refused;
  }
  auto scheme = urlPart(url.get(), CURLUPART_SCHEME);
  if (!scheme || lower(*scheme) != "https") return refused;
  if (urlPart(url.get(), CURLUPART_USER) || urlPart(url.get(), CURLUPART_PASSWORD) ||
      urlPart(url.get(), CURLUPART_OPTIONS) || urlPart(url.get(), CURLUPART_FRAGMENT) ||
      urlPart(url.get(), CURLUPART_PORT)) {
    return refused;
  }
  auto host = urlPart(url.get(), CURLUPART_HOST);
  auto path = urlPart(url.get(), CURLUPART_PATH);
  std::string query = urlPart(url.get(), CURLUPART_QUERY).value_or("");
  if (!host || !path) return refused;
  // The parser may fold or decode what the text wrote; the host must stand in the text as it is
  // compared, right after the scheme.
  std::string_view rest = text.substr(std::min(text.size(), scheme->size() + 3));
  // With "https" the slice starts at character 8. The host must be followed by a slash or the end
  // of the text; the comparison is case-sensitive.
  if (!core::HasPrefix(rest, *host) || (rest.size() > host->size() && rest[host->size()] != '/')) {
    return refused;
  }
  if (!nonEmptyParam(query, "state") || !nonEmptyParam(query, "client_id")) return refused;
  // Host and path must match exactly, so a trailing slash or a subdomain is refused. The second
  // endpoint must also ask for response_type "code".
  bool github = *host == hosts.github && *path == "/login/oauth/authorize";
  bool box = *host == hosts.box && *path == "/api/oauth2/authorize" &&
             firstQueryValue(query, "response_type") == std::optional<std::string>("code");
  if (!github && !box) return refused;
  auto serialised = urlPart(url.get(), CURLUPART_URL);
  if (!serialised) return refused;
  // The parser's own serialisation is returned, so what gets opened is the URL as it was checked.
  return *serialised;
}

core::Error OpenDataAuthorization(const DataDeps& deps, std::string_view url) {
  auto checked = checkAuthorizationURL(url);
  if (!checked.ok()) return checked.error();
  std::optional<core::Context> window = deps.windowContext ? deps.windowContext() : std::nullopt;
  if (!window || !deps.openURL) return core::Error::New(kOpenToAuthorize);
  // The browser's own failure is not the user's to act on; the page stays where it is.
  (void)deps.openURL(*checked);
  return {};
}

// ---- The chunked road ----

core::Result<DataUploadResult> UploadDataFile(const DataDeps& deps,
                                              const DataUploadRequest& request) {
  if (!deps.conn) return core::Error::New(kConnectToUpload);
  // The request is checked before the dialog, so a user is not asked to pick a file that could not
  // be sent.
  auto revision = positiveInt64(request.ExpectedRevision);
  if (!revision || request.ID.empty() || request.RequestID.empty()) {
    return core::Error::New(kOpenSourceFirst);
  }
  std::optional<core::Context> window = deps.windowContext ? deps.windowContext() : std::nullopt;
  if (!window || !deps.openDialog) return core::Error::New(kOpenToChoose);
  window::DialogOptions options;
  options.title = "Upload CSV (up to 100 MB)";
  options.filters = {{"CSV", {"*.csv"}}};
  auto path = deps.openDialog(*window, options);
  if (!path.ok()) return core::Error::New(kPickerFailed);
  // A dismissed dialog gives a result without a handle and without an error.
  if (path->empty()) return DataUploadResult{};
  auto file = is::UploadFile::Open(*path);
  if (!file.ok()) {
    // Open takes only regular files; anything else is the wrong kind of choice, not a failure.
    struct stat st {};
    if (::stat(path->c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      return core::Error::New(kChooseNonemptyCSV);
    }
    return core::Error::New(kUploadUnopenable);
  }
  if (file->size() < 1 || file->size() > kMaxUploadBytes ||
      !core::HasSuffix(lower(file->name()), ".csv")) {
    return core::Error::New(kChooseNonemptyCSV);
  }
  auto upload = is::NewFileUploadRequest(request.ID, *revision, request.RequestID, *file);
  if (!upload.ok()) return core::Error::New(kUploadUnreadable);
  // A digest in the request means the upload was already described once. The file picked now must
  // have the same name, size and digest, or the bytes sent would not belong to that request; the
  // digest's case is ignored.
  if (!request.SHA256.empty() &&
      (upload->filename() != request.Filename || upload->total_bytes() != request.TotalBytes ||
       upload->sha256() != lower(request.SHA256))) {
    return core::Error::New(kChooseOriginalCSV);
  }
  std::string handle = core::HexEncode(core::RandomBytes(24));
  // 24 random bytes make 48 hex digits; any other length means the random bytes were not obtained
  // in full.
  if (handle.size() != 48) return core::Error::New(kUploadNotStarted);
  auto entry = std::make_shared<SelectedUpload>(deps.owner, std::move(*file), std::move(*upload));

  // Collected under the registry's lock and closed after it is released, because closing takes the
  // upload's own lock.
  std::vector<Slot> expired;
  bool full = false;
  {
    Registry& r = registry();
    core::MutexLock lock(r.mu);
    core::Time at = now(deps);
    int kept = 0;
    // One pass drops this owner's idle slots and counts the rest, so expired ones do not use up
    // the allowance. Slots of other owners are stepped over, neither counted nor expired.
    for (auto it = r.slots.begin(); it != r.slots.end();) {
      if (it->second.upload->owner != deps.owner) {
        ++it;
      } else if (at - it->second.touched > kUploadIdleExpiry) {
        expired.push_back(std::move(it->second));
        it = r.slots.erase(it);
      } else {
        ++kept;
        ++it;
      }
    }
    full = kept >= kUploadsPerOwner;
    if (!full) r.slots[handle] = Slot{entry, at, nullptr};
  }
  for (Slot& s : expired) closeUpload(s.upload, std::move(s.cancel));
  if (full) {
    // This file did not get into the registry, so no handle could release it; it is closed here.
    closeUpload(entry, nullptr);
    return core::Error::New(kFinishExistingUpload);
  }
  // The first transfer runs within this call, so the result already tells how far it got.
  return ContinueDataUpload(deps, handle);
}

core::Result<DataUploadResult> ContinueDataUpload(const DataDeps& deps, std::string_view handle) {
  Registry& r = registry();
  std::shared_ptr<SelectedUpload> upload;
  {
    core::MutexLock lock(r.mu);
    auto it = r.slots.find(handle);
    if (it != r.slots.end() && it->second.upload->owner == deps.owner) {
      // A handle of another owner is treated like an unknown one. The copied pointer keeps the
      // upload alive even if Release erases its slot during the run.
      it->second.touched = now(deps);
      upload = it->second.upload;
    }
  }
  if (!upload) return core::Error::New(kChooseFileAgain);

  // A second call for the same handle waits here until the first has finished, so two runs cannot
  // read the file at once.
  core::MutexLock transfer(upload->mu);
  DataUploadResult result;
  result.Handle = std::string(handle);
  result.Request = requestJson(upload->request);
  // From here on failures go into the result and not into an error, so the caller keeps the handle
  // and the request it needs to try again.
  if (!deps.conn) {
    result.Error = kConnectAndRetry;
    return result;
  }
  // Released while this run waited for the lock: nothing is left to send from.
  if (!upload->file) {
    result.Error = kUploadStopped;
    return result;
  }
  std::optional<core::Context> window = deps.windowContext ? deps.windowContext() : std::nullopt;
  // The time limit covers this run alone; a later call for the same handle gets a new one.
  auto [run, cancel] =
      core::Context::WithTimeout(window ? *window : core::Context::Background(), kUploadRunLimit);
  auto setCancel = [&](core::CancelFunc fn) {
    core::MutexLock lock(r.mu);
    // The slot may have been released meanwhile; the cancel function is stored only if the handle
    // still leads to this same upload.
    auto it = r.slots.find(handle);
    if (it != r.slots.end() && it->second.upload == upload) it->second.cancel = std::move(fn);
  };
  // Stored before sending starts, so that StopDataUpload can reach the run.
  setCancel(cancel);

  auto client = is::NewIntegrationsServiceClient(deps.conn);
  auto sent = is::SendFileChunks(run, *client, *upload->file, upload->request,
                                 [&](const is::FileUploadResponse& ack) {
                                   // Each acknowledgement updates the result and is announced with
                                   // the upload's mu still held. A listener must not wait on
                                   // ReleaseDataUpload for this handle, which needs that lock.
                                   result.Received = ack.received_bytes();
                                   result.State = "uploading";
                                   if (deps.emit) deps.emit("data:upload", ToJson(result));
                                 });
  cancel();
  // The run is over, so a later Stop should find nothing to cancel.
  setCancel(nullptr);
  if (!sent.ok()) {
    // Received keeps the last acknowledged count. The slot and the open file stay, so the same
    // handle can be continued.
    result.Error = kUploadStopped;
    return result;
  }
  result.Received = sent->received_bytes();
  result.State = sent->state();
  return result;
}

void StopDataUpload(const DataDeps& deps, std::string_view handle) {
  core::CancelFunc cancel;
  {
    Registry& r = registry();
    core::MutexLock lock(r.mu);
    auto it = r.slots.find(handle);
    // Copied under the lock and run outside it, so that whatever cancelling sets off may take the
    // registry's lock. Slot and file remain, and an idle upload is left as it is.
    if (it != r.slots.end() && it->second.upload->owner == deps.owner) cancel = it->second.cancel;
  }
  if (cancel) cancel();
}

void ReleaseDataUpload(const DataDeps& deps, std::string_view handle) {
  std::shared_ptr<SelectedUpload> upload;
  {
    Registry& r = registry();
    core::MutexLock lock(r.mu);
    auto it = r.slots.find(handle);
    if (it == r.slots.end() || it->second.upload->owner != deps.owner) return;
    upload = std::move(it->second.upload);
    // Erasing first means no new run can find the handle while closeUpload waits for the current
    // one. A second release finds nothing and returns.
    r.slots.erase(it);
  }
  // A running transfer finishes on its own; its file closes after it.
  closeUpload(upload, nullptr);
}

int dataUploadCount(const void* owner) {
  Registry& r = registry();
  core::MutexLock lock(r.mu);
  int n = 0;
  // Idle uploads past their expiry are still counted until the owner's next UploadDataFile sweeps
  // them out.
  for (const auto& [handle, slot] : r.slots) n += slot.upload->owner == owner ? 1 : 0;
  return n;
}

}  // namespace tessaron::views
