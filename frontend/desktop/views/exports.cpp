// Workbook exports: the whole-file road, the chunked road with its registry, and the opening of
// a saved Excel file.
#include "frontend/desktop/views/exports.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>

#include "core/crypto.h"
#include "core/filepath.h"
#include "core/files.h"
#include "core/mutex.h"
#include "frontend/desktop/views/internal.h"

namespace tessaron::views {

namespace {

// Saves bytes sent by the interface to a file the user picks, in one call or in parts.
// SaveWorkbookFile runs the delivery check, then writes the whole file through writeWorkbookExport
// or hands a request with a mode to saveWorkbookPart. There "begin" puts an entry in the
// process-wide registry, "chunk" fills its temporary file in order, and "finish" moves that file
// over the chosen path. Both roads write beside the target and rename, so a failed write leaves
// the target as it was. The registry's mutex guards the entries, and a part reaches an entry only
// when its owner matches.
core::Error Sentence(const char* text) { return core::Error::New(text); }

// A temporary file in the folder of `path`, owner-only, named ".tessaron-export-" and a random
// part; its name in *name.
int CreateBeside(const std::string& path, std::string* name) {
  // The target's own folder is used because rename fails across file systems.
  std::string dir = core::filepath::Dir(path);
  *name = core::filepath::Join({dir, std::string(kExportTempPrefix) + "XXXXXX"});
  // mkostemp replaces the X characters in place, so *name holds the real name after success.
  return ::mkostemp(name->data(), O_CLOEXEC);
}

bool Exists(const std::string& path) {
  // lstat does not follow links, so a symbolic link whose target is missing still counts as a
  // taken name.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The path the user confirms: the dialog, then the extension repair. A repaired path that names
// a file already there was never confirmed, so the dialog asks again, proposing it. "" for a
// cancel.
core::Result<std::string> ChoosePath(const Deps& deps, const std::string& name) {
  std::optional<core::Context> window = deps.windowContext ? deps.windowContext() : std::nullopt;
  if (!window || !deps.saveDialog) return Sentence(kExportNeedsDesktop);
  window::DialogOptions options;
  options.title = kExportDialogTitle;
  options.default_name = name;
  while (true) {
    auto chosen = deps.saveDialog(*window, options);
    if (!chosen.ok()) return Sentence(kSaveDialogFailed);
    if (chosen->empty()) return std::string();
    std::string repaired = repairExtension(*chosen, name);
    // An unchanged name needs no second look, as the dialog confirmed that very path. With
    // "data.csv" proposed, "summary" becomes "summary.csv"; if that exists the loop proposes it,
    // and accepting it ends here with the name unchanged.
    if (repaired == *chosen || !Exists(repaired)) return repaired;
    options.default_folder = core::filepath::Dir(repaired);
    options.default_name = core::filepath::Base(repaired);
  }
}

// Reads exactly n bytes or returns false. pread may give fewer than asked, so the loop goes on
// from `done`; an interrupted call is repeated, and reaching the end of the file early is a
// failure.
bool ReadAllAt(int fd, std::string* out, size_t n, int64_t offset) {
  out->resize(n);
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd, out->data() + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// One chunked export between "begin" and its end. There is no destructor, so the descriptor and
// the temporary file must be dealt with by Discard or by "finish" before the entry is erased.
struct WorkbookExport {
  std::string documentID;
  const void* owner = nullptr;
  int fd = -1;
  std::string tempPath;
  std::string path;
  int64_t total = 0;
  // Bytes accepted without a gap from offset 0, at most `total`; the next new chunk must start
  // exactly here.
  int64_t received = 0;
  bool open = false;
  // The fence's context as it was at "begin"; once it is no longer alive, Ended reports the export
  // as over even before `expires`.
  std::optional<core::Context> scope;
  core::Time expires{};
};

// Closes the temporary file and removes it; what fails here is of no use to anyone.
void Discard(WorkbookExport& e) {
  if (e.fd >= 0) ::close(e.fd);
  e.fd = -1;
  if (!e.tempPath.empty()) ::unlink(e.tempPath.c_str());
  e.tempPath.clear();
}

// Keyed by export ID across all owners, so an ID held by one owner is taken for the others too.
struct Registry {
  core::Mutex mu;
  std::map<std::string, std::unique_ptr<WorkbookExport>> exports TESSARON_GUARDED_BY(mu);
};
Registry& Exports() {
  static Registry* r = new Registry;  // process-wide, never destroyed
  return *r;
}

// Discards the export and takes it out of the registry.
void Drop(Registry& reg, std::map<std::string, std::unique_ptr<WorkbookExport>>::iterator it)
    TESSARON_REQUIRES(reg.mu) {
  Discard(*it->second);
  reg.exports.erase(it);
}

bool Ended(const WorkbookExport& e, core::Time now) {
  return now >= e.expires || !internal::ScopeAlive(e.scope);
}

core::Error DecodeBytes(const core::Json& j, std::string_view key, std::string* out) {
  std::string text;
  if (core::Error err = core::ReadString(j, key, &text)) return err;
  auto bytes = core::Base64Decode(text);
  if (!bytes.ok()) return core::Wrap(core::ErrJsonType, std::string(key) + " is not Base64");
  *out = std::move(*bytes);
  return core::Error();
}

WorkbookSave OpenAfterSave(const core::Context& ctx, opener::Opener& opener, const std::string& p) {
  return {true, openWorkbookExport(ctx, opener, p)};
}

}  // namespace

core::Error FromJson(const core::Json& j, WorkbookFileRequest* out) {
  if (!j.is_object()) return core::Wrap(core::ErrJsonType, "the request is not an object");
  // Filled locally first, so *out stays untouched when a field is refused; the first error skips
  // the remaining reads.
  WorkbookFileRequest r;
  core::Error err = core::ReadString(j, "document_id", &r.DocumentID);
  if (!err) err = core::ReadString(j, "mode", &r.Mode);
  if (!err) err = core::ReadString(j, "export_id", &r.ExportID);
  if (!err) err = core::ReadInt(j, "total_bytes", &r.TotalBytes);
  if (!err) err = core::ReadInt(j, "offset", &r.Offset);
  if (!err) err = core::ReadString(j, "name", &r.Name);
  if (!err) err = DecodeBytes(j, "data", &r.Data);
  if (!err) err = core::ReadBool(j, "open", &r.Open);
  if (err) return err;
  *out = std::move(r);
  return core::Error();
}

core::Error writeWorkbookExport(const std::string& path, std::string_view data) {
  std::string temp;
  int fd = CreateBeside(path, &temp);
  if (fd < 0) return core::ErrnoError(errno);
  // The flush comes before the rename, so the target's name is not given to data that failed to
  // reach the disk.
  bool ok = internal::WriteAllAt(fd, data, 0) && ::fsync(fd) == 0;
  // close stands first in the expression so that it runs even after a failed write; its own
  // failure counts as well.
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return core::Error();
  // Saved before unlink can overwrite errno.
  int code = errno;
  ::unlink(temp.c_str());
  return core::ErrnoError(code ? code : EIO);
}

core::Error openWorkbookExport(const core::Context& ctx, opener::Opener& opener,
                               const std::string& path) {
  auto [bounded, cancel] = core::Context::WithTimeout(ctx, kOpenExportLimit);
  core::Error err = opener.OpenChecked(bounded, path, kOpenExportLimit);
  cancel();
  if (err) return Sentence(kExportNotOpened);
  return core::Error();
}

WorkbookSave SaveWorkbookFile(const Deps& deps, opener::Opener& opener,
                              const WorkbookFileRequest& request) {
  if (!request.DocumentID.empty()) {
    if (core::Error err = authorizeDocumentDelivery(deps, request.DocumentID)) return {false, err};
  }
  if (!request.Mode.empty()) return saveWorkbookPart(deps, opener, request);
  // Name and size are judged before the dialog opens, so a refused export asks the user nothing.
  auto name =
      workbookExportName(request.Name, static_cast<int64_t>(request.Data.size()), request.Open);
  if (!name.ok()) return {false, name.error()};
  auto path = ChoosePath(deps, *name);
  if (!path.ok()) return {false, path.error()};
  if (path->empty()) return {false, core::Error()};
  if (writeWorkbookExport(*path, request.Data)) return {false, Sentence(kExportNotSaved)};
  if (!request.Open) return {true, core::Error()};
  // Called without a test for an empty function: ChoosePath would already have returned an error.
  std::optional<core::Context> window = deps.windowContext();
  return OpenAfterSave(window ? *window : core::Context::Background(), opener, *path);
}

core::Error beginWorkbookExport(const Deps& deps, const WorkbookFileRequest& request,
                                const std::string& path) {
  if (!core::Uuid::Parse(request.ExportID).ok() || request.TotalBytes < 1 ||
      request.TotalBytes > kMaxExportBytes) {
    return Sentence(kExportNameRefused);
  }
  core::Time now = internal::ClockOf(deps).Now();
  Registry& reg = Exports();
  core::MutexLock lock(reg.mu);
  int mine = 0;
  // Ended entries of every owner are discarded on the way, so they neither count towards the limit
  // nor keep their ID occupied.
  for (auto it = reg.exports.begin(); it != reg.exports.end();) {
    if (Ended(*it->second, now)) {
      Discard(*it->second);
      it = reg.exports.erase(it);
      continue;
    }
    if (it->second->owner == deps.owner) ++mine;
    ++it;
  }
  if (reg.exports.count(request.ExportID) > 0 || mine >= kEntriesPerOwner) {
    return Sentence(kFinishCurrentExport);
  }
  auto e = std::make_unique<WorkbookExport>();
  e->fd = CreateBeside(path, &e->tempPath);
  // The entry joins the registry only at the end, so a failure here leaves nothing registered.
  if (e->fd < 0) return Sentence(kExportLocationUnopenable);
  e->documentID = request.DocumentID;
  e->owner = deps.owner;
  e->path = path;
  e->total = request.TotalBytes;
  e->open = request.Open;
  e->scope = internal::ReadFence(deps).ctx;
  e->expires = now + kEntryLifetime;
  reg.exports[request.ExportID] = std::move(e);
  return core::Error();
}

WorkbookSave saveWorkbookPart(const Deps& deps, opener::Opener& opener,
                              const WorkbookFileRequest& request) {
  if (request.Mode == "begin") {
    if (request.TotalBytes < 1 || request.TotalBytes > kMaxExportBytes) {
      return {false, Sentence(kExportNameRefused)};
    }
    // No data has arrived yet; the length of 1 merely passes the name rule's size test, since the
    // real total was checked above.
    auto name = workbookExportName(request.Name, 1, request.Open);
    if (!name.ok()) return {false, name.error()};
    auto path = ChoosePath(deps, *name);
    if (!path.ok()) return {false, path.error()};
    if (path->empty()) return {false, core::Error()};
    return {true, beginWorkbookExport(deps, request, *path)};
  }

  Registry& reg = Exports();
  core::MutexLock lock(reg.mu);
  auto it = reg.exports.find(request.ExportID);
  // Another owner's ID gets the same answer as an unknown one.
  if (it == reg.exports.end() || it->second->owner != deps.owner) {
    return {false, Sentence(kReopenExport)};
  }
  WorkbookExport& e = *it->second;
  // Tested before expiry, so cancelling an ended export succeeds quietly instead of reporting
  // kExportExpired.
  if (request.Mode == "cancel") {
    Drop(reg, it);
    return {false, core::Error()};
  }
  if (Ended(e, internal::ClockOf(deps).Now())) {
    Drop(reg, it);
    return {false, Sentence(kExportExpired)};
  }
  if (request.Mode == "chunk") {
    const auto n = static_cast<int64_t>(request.Data.size());
    // Offset is bounded by `received` before the sum is formed, so the sum cannot overflow. With
    // total 10 and received 5, offset 6 leaves a gap and is refused, and offset 5 with 6 bytes is
    // refused because it reaches 11.
    if (n < 1 || n > kExportChunkBytes || request.Offset < 0 || request.Offset > e.received ||
        request.Offset + n > e.total) {
      return {false, Sentence(kInvalidExportChunk)};
    }
    if (request.Offset == e.received) {
      // A failed write leaves `received` as it was, so the same chunk can be sent again over the
      // partly written bytes.
      if (!internal::WriteAllAt(e.fd, request.Data, e.received)) {
        return {false, Sentence(kExportNotWritten)};
      }
      e.received += n;
      return {true, core::Error()};
    }
    std::string before;
    // An offset below `received` is a repeat: it is accepted only when the file holds the same
    // bytes, and `received` does not move.
    if (!ReadAllAt(e.fd, &before, request.Data.size(), request.Offset) || before != request.Data) {
      return {false, Sentence(kExportChunkChanged)};
    }
    return {true, core::Error()};
  }
  // An unknown mode ends here too. The entry is kept, so missing chunks can still follow.
  if (request.Mode != "finish" || e.received != e.total) {
    return {false, Sentence(kExportIncomplete)};
  }
  if (!e.documentID.empty()) {
    // Uses the document recorded at "begin", not the one in this request, so a "finish" that omits
    // it is still checked.
    if (core::Error err = authorizeDocumentDelivery(deps, e.documentID)) {
      Drop(reg, it);
      return {false, err};
    }
  }
  if (e.fd >= 0) {
    bool flushed = ::fsync(e.fd) == 0;
    bool closed = ::close(e.fd) == 0;
    e.fd = -1;
    if (!flushed || !closed) return {false, Sentence(kExportFinishFailed)};
  }
  if (::rename(e.tempPath.c_str(), e.path.c_str()) != 0) {
    return {false, Sentence(kExportNotReplaced)};
  }
  e.tempPath.clear();
  // Copied out first, because erase destroys the entry `e` refers to.
  std::string path = e.path;
  bool open = e.open;
  reg.exports.erase(it);
  if (!open) return {true, core::Error()};
  std::optional<core::Context> window = deps.windowContext ? deps.windowContext() : std::nullopt;
  return OpenAfterSave(window ? *window : core::Context::Background(), opener, path);
}

// Takes the registry's lock, so it waits for a part in progress before removing the owner's
// entries.
void closeWorkbookExports(const void* owner) {
  Registry& reg = Exports();
  core::MutexLock lock(reg.mu);
  for (auto it = reg.exports.begin(); it != reg.exports.end();) {
    if (it->second->owner == owner) {
      Discard(*it->second);
      it = reg.exports.erase(it);
    } else {
      ++it;
    }
  }
}

int workbookExportCount(const void* owner) {
  Registry& reg = Exports();
  core::MutexLock lock(reg.mu);
  int n = 0;
  for (const auto& [id, e] : reg.exports) n += e->owner == owner ? 1 : 0;
  return n;
}

}  // namespace tessaron::views
