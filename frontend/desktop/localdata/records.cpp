/*
 * Turns access status and mutation requests into JSON, reads requests back, sorts root errors into
 * passing and final ones, tests path containment, and hands out one operation mutex per service.
 * The mutexes live in a process-wide map keyed by the service's address. An entry stays until
 * DropOperationLock removes it, as teardown does after clearing the service.
 */
#include <cerrno>

#include "core/filepath.h"
#include "frontend/desktop/localdata/localdata.h"

namespace tessaron::localdata {

core::Json ToJson(const DiskAccessStatus& s) {
  core::Json j = core::Json::object();
  j["granted"] = s.Granted;
  j["platform"] = s.Platform;
  j["needs_system_settings"] = s.NeedsSystemSettings;
  j["detail"] = s.Detail;
  return j;
}

core::Json ToJson(const DataMutationRequest& r) {
  core::Json j = core::Json::object();
  j["action"] = r.Action;
  if (!r.Path.empty()) j["path"] = r.Path;
  if (!r.Paths.empty()) j["paths"] = r.Paths;
  return j;
}

// Reads leniently: a missing key or a value of the wrong type leaves its field empty, and
// non-string entries are skipped, so paths of ["/a", 3] gives one path.
DataMutationRequest DataMutationRequestFromJson(const core::Json& j) {
  DataMutationRequest r;
  if (!j.is_object()) return r;
  auto text = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  r.Action = text("action");
  r.Path = text("path");
  auto it = j.find("paths");
  if (it != j.end() && it->is_array()) {
    for (const auto& v : *it) {
      if (v.is_string()) r.Paths.push_back(v.get<std::string>());
    }
  }
  return r;
}

bool RootIsUnavailable(const core::Error& err) {
  // The errno counts only on an invalid-root error; EACCES from any other failure gives false.
  if (!core::Is(err, localfs::ErrInvalidRoot)) return false;
  switch (core::ErrnoOf(err)) {
    case ENOENT:
    case ENOTDIR:  // a folder above it is gone or replaced for now
    case EACCES:
    case EPERM:
    case ENODEV:
    case ENXIO:
    case EIO:
    case ESTALE:
    case ENOMEDIUM:
    case EHOSTDOWN:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

bool LiesUnder(std::string_view path, std::string_view root) {
  std::string p = core::filepath::Clean(std::string(path));
  std::string r = core::filepath::Clean(std::string(root));
  if (p == r) return true;
  // The root already ends in the separator, so the test below would look for a second one and
  // reject /etc.
  if (r == "/") return !p.empty() && p[0] == '/';
  // The byte after the prefix must be a separator: /mnt/dd/a begins with /mnt/d, but its byte 6 is
  // 'd', so it lies outside.
  return p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/';
}

// Every list of the result holds values, so a copy shares nothing with the original.
localfs::ScanResult cloneLocalFSScanResult(const localfs::ScanResult& result) { return result; }

namespace {

struct lockMap {
  std::mutex mu;
  std::map<const localfs::Service*, std::shared_ptr<std::mutex>> locks;
};

lockMap& operationLocks() {
  static lockMap* m = new lockMap;  // lives to the end of the process, past static destructors
  return *m;
}

}  // namespace

std::unique_ptr<OperationLock> LockOperation(const localfs::Service* service) {
  std::shared_ptr<std::mutex> m;
  {
    lockMap& map = operationLocks();
    std::lock_guard<std::mutex> lock(map.mu);
    auto& slot = map.locks[service];
    if (!slot) slot = std::make_shared<std::mutex>();
    m = slot;
  }
  // The map's lock is released by now, so waiting for one service's mutex does not hold up callers
  // for another.
  return std::make_unique<OperationLock>(std::move(m));
}

// Whoever holds or awaits the old mutex keeps it through its shared pointer, while the next
// LockOperation makes a new one, so the two no longer exclude each other.
void DropOperationLock(const localfs::Service* service) {
  lockMap& map = operationLocks();
  std::lock_guard<std::mutex> lock(map.mu);
  map.locks.erase(service);
}

}  // namespace tessaron::localdata
