// Staged original files and staged workbook content: received from the interface in chunks into
// an unnamed temporary file, hashed as they arrive, leased by one transfer attempt at a time and
// discarded once a transfer has completed; and the verified download of a document's original.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>

#include "backend/grpccall/grpccall.h"
#include "backend/services/dashboards/api/v2/download.h"
#include "core/crypto.h"
#include "core/files.h"
#include "core/format.h"
#include "core/mutex.h"
#include "core/strings.h"
#include "frontend/desktop/views/internal.h"

namespace tessaron::views {

namespace {

namespace v2 = dashboards::v2;
using internal::TempFile;

// One staged file from its begin to its discard, read and changed under the registry's lock.
// `owner` and `backend` serve only as identities to compare. `received` never passes `total`, and
// `digest` is filled exactly when the two become equal.
struct OriginalUpload {
  const void* owner = nullptr;
  const void* backend = nullptr;
  std::optional<core::Context> scope;
  std::shared_ptr<TempFile> file;
  std::string name;
  int64_t total = 0;
  int64_t received = 0;
  // Fed in order of arrival, which equals file order only because stageOriginal refuses a chunk at
  // any other offset.
  std::unique_ptr<core::Sha256Stream> hash = std::make_unique<core::Sha256Stream>();
  std::string digest;  // the hash's lower-case hex once the last byte is in
  // True from leaseUpload to releaseOriginal. Meanwhile the sweep passes the entry over, and a
  // further chunk or a second lease is refused.
  bool busy = false;
  // A cancel that came during a lease; releaseOriginal carries it out.
  bool discard = false;
  core::Time expires;
  bool workbook = false;
};

// Holds the uploads of all owners in the process, keyed by random handle. The one mutex covers the
// entries as well as the map.
class UploadsRegistry {
 public:
  core::Mutex mu;
  std::map<std::string, std::shared_ptr<OriginalUpload>> uploads TESSARON_GUARDED_BY(mu);
};

// Allocated once and never deleted, so it can still be used while other static objects are
// destroyed at exit.
UploadsRegistry& Registry() {
  static UploadsRegistry* r = new UploadsRegistry();
  return *r;
}

// Closes the staging file (its bytes go with it) unless a lease still reads it; that lease's
// copy closes it at its release.
void discardOriginal(OriginalUpload& u) { u.file.reset(); }

// The strict `<` pairs with the sweep's `>=`, so at the exact moment of expiry an entry is both
// unusable and due for removal.
bool originalActive(const OriginalUpload& u, const Deps& deps, core::Time now) {
  return u.owner == deps.owner && u.backend == deps.backend && now < u.expires &&
         internal::ScopeAlive(u.scope);
}

std::string Handle(const std::string& handle) {
  core::Json j = {{"handle", handle}};
  return core::WriteJsonOrNull(j);
}

}  // namespace

// Serves begin, status, chunk and cancel under the registry's lock, file writes included, so calls
// for different uploads wait for each other. A handle that is unknown, expired, of another owner
// or of the other kind is answered alike, which tells the caller nothing about foreign uploads.
core::Result<std::string> stageOriginal(const Deps& deps, const ViewsRequest& request) {
  std::string action = request.Action;
  bool workbook = false;
  if (core::HasPrefix(action, "workbook-")) {
    workbook = true;
    // The prefix is 9 characters long: `workbook-chunk` becomes `original-chunk`, and the flag
    // alone remembers the kind.
    action = "original-" + action.substr(9);
  }
  UploadsRegistry& r = Registry();
  core::MutexLock lock(r.mu);
  const core::Time now = internal::ClockOf(deps).Now();
  // Runs on each call, whatever its action, in place of a timer. Busy entries stay, since
  // releaseOriginal tests their expiry itself.
  for (auto it = r.uploads.begin(); it != r.uploads.end();) {
    OriginalUpload& u = *it->second;
    if (!u.busy && (now >= u.expires || !internal::ScopeAlive(u.scope))) {
      discardOriginal(u);
      it = r.uploads.erase(it);
    } else {
      ++it;
    }
  }

  if (action == "original-begin") {
    if (deps.backend == nullptr || request.FileSize < 1 || request.FileSize > kMaxStagedBytes) {
      return core::Error::New(kFileTooLarge);
    }
    const std::string& name = request.FileName;
    if (!workbookExportName(name, 1, false).ok() || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos) {
      return core::Error::New(kInvalidFileName);
    }
    // Counted after the sweep, so idle expired uploads take up no place; both kinds count
    // together.
    int mine = 0;
    for (const auto& [h, u] : r.uploads) mine += u->owner == deps.owner ? 1 : 0;
    if (mine >= kEntriesPerOwner) return core::Error::New(kFinishUpload);
    auto file = internal::CreateUnnamedTemp("tessaron-original-upload-", "");
    if (!file.ok()) return core::Error::New(kNotStaged);
    auto u = std::make_shared<OriginalUpload>();
    u->owner = deps.owner;
    u->backend = deps.backend;
    u->file = std::move(*file);
    u->name = name;
    u->total = request.FileSize;
    u->expires = now + kEntryLifetime;
    u->workbook = workbook;
    internal::FenceScope fence = internal::ReadFence(deps);
    // A closed fence leaves no entry behind. Otherwise its context becomes the upload's scope, and
    // the upload stops being usable when that context ends.
    if (fence.closed) {
      discardOriginal(*u);
      return core::Error::New(kReopenInOrganization);
    }
    u->scope = fence.ctx;
    std::string handle = core::NewUuidV4().String();
    r.uploads[handle] = std::move(u);
    return Handle(handle);
  }

  auto it = r.uploads.find(request.OriginalHandle);
  OriginalUpload* u = it == r.uploads.end() ? nullptr : it->second.get();
  const bool usable = u != nullptr && u->workbook == workbook && originalActive(*u, deps, now);
  // Answered before the check below, so an unusable handle gives `available: false` and not an
  // error.
  if (action == "original-status") {
    core::Json j = {{"available", usable && u->received == u->total}};
    return core::WriteJsonOrNull(j);
  }
  if (!usable) return core::Error::New(kUploadExpired);
  if (action == "original-cancel") {
    if (u->busy) {
      u->discard = true;
    } else {
      discardOriginal(*u);
      r.uploads.erase(it);
    }
    return std::string("{}");
  }
  if (u->busy) return core::Error::New(kBeingSaved);
  const int64_t n = static_cast<int64_t>(request.ChunkData.size());
  // The offset must be exactly what has arrived, so gaps, repeats and reordering are refused. With
  // a total of 10 and 6 received, only offset 6 with 1 to 4 bytes fits, within kStagedChunkBytes.
  if (action == "original-chunk" && request.ChunkOffset == u->received && n >= 1 &&
      n <= kStagedChunkBytes && n <= u->total - u->received) {
    // The write comes before the hash and the count, so after a failure both are unchanged and the
    // same chunk can be sent again to the same offset.
    if (!internal::WriteAllAt(u->file->fd(), request.ChunkData, u->received)) {
      return core::Error::New(kNotStaged);
    }
    u->hash->Update(request.ChunkData);
    u->received += n;
    // No update can follow this, because nothing remains and a chunk needs at least one byte.
    if (u->received == u->total) u->digest = u->hash->FinishHex();
    return std::string("{}");
  }
  return core::Error::New(kChunkIncomplete);
}

// Gives a complete upload to one reader at a time. Each lease must be handed to releaseOriginal,
// or the entry stays busy and the sweep never removes it.
core::Result<OriginalLease> leaseUpload(const Deps& deps, const std::string& handle,
                                        bool workbook) {
  UploadsRegistry& r = Registry();
  core::MutexLock lock(r.mu);
  auto it = r.uploads.find(handle);
  if (it == r.uploads.end()) return core::Error::New(kUploadIncomplete);
  OriginalUpload& u = *it->second;
  if (u.workbook != workbook || !originalActive(u, deps, internal::ClockOf(deps).Now()) || u.busy ||
      u.received != u.total || !u.file) {
    return core::Error::New(kUploadIncomplete);
  }
  // An earlier attempt may have read through this same descriptor and moved its position.
  // Rewinding before `busy` is set means a failure here leaves the upload free to lease.
  if (::lseek(u.file->fd(), 0, SEEK_SET) != 0) return core::ErrnoError(errno);
  u.busy = true;
  OriginalLease lease;
  lease.handle = handle;
  lease.upload = it->second;
  // A shut-down that discards the upload meanwhile must not close the file under the reader.
  lease.file = u.file;
  lease.fd = u.file->fd();
  lease.name = u.name;
  lease.size = u.total;
  lease.sha256 = u.digest;
  return lease;
}

// A failed transfer keeps the upload for another attempt, provided it is still active and was not
// cancelled meanwhile.
void releaseOriginal(const Deps& deps, const OriginalLease& lease, bool completed) {
  UploadsRegistry& r = Registry();
  core::MutexLock lock(r.mu);
  auto it = r.uploads.find(lease.handle);
  // closeOriginalUploads may have removed the entry during the lease; comparing the pointers makes
  // sure that only the leased upload is touched.
  if (it == r.uploads.end() || it->second.get() != lease.upload.get()) return;
  OriginalUpload& u = *it->second;
  u.busy = false;
  if (completed || u.discard || !originalActive(u, deps, internal::ClockOf(deps).Now())) {
    discardOriginal(u);
    r.uploads.erase(it);
  }
}

void closeOriginalUploads(const void* owner) {
  UploadsRegistry& r = Registry();
  core::MutexLock lock(r.mu);
  for (auto it = r.uploads.begin(); it != r.uploads.end();) {
    // Busy entries go as well. Their later release finds no entry and returns.
    if (it->second->owner == owner) {
      discardOriginal(*it->second);
      it = r.uploads.erase(it);
    } else {
      ++it;
    }
  }
}

// Sweeps nothing, so expired uploads that are still registered are counted.
int originalUploadCount(const void* owner) {
  UploadsRegistry& r = Registry();
  core::MutexLock lock(r.mu);
  int n = 0;
  for (const auto& [h, u] : r.uploads) n += u->owner == owner ? 1 : 0;
  return n;
}

// ---- The verified download ----

namespace {

// The temporary file of a download beside its target; removed on every way out but the last.
class DownloadTemp {
 public:
  ~DownloadTemp() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  bool Create(const std::filesystem::path& target) {
    std::filesystem::path folder = target.parent_path();
    // A bare file name has an empty parent, which stands for the current folder.
    if (folder.empty()) folder = ".";
    // Made in the target's own folder because rename does not work across file systems.
    std::string name = (folder / ".tessaron-original-XXXXXX").string();
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) return false;
    path_ = name;
    return true;
  }
  int fd() const { return fd_; }
  // Flushes and closes; the errno text of the failing step.
  core::Error FlushAndClose() {
    if (::fsync(fd_) != 0) return core::ErrnoError(errno);
    int fd = fd_;
    // Given up before close, so the destructor cannot close the number a second time after another
    // thread may have been given it.
    fd_ = -1;
    if (::close(fd) != 0) return core::ErrnoError(errno);
    return core::Error();
  }
  bool MoveTo(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return false;
    // The file now lives under the target's name, so the destructor has nothing left to remove.
    path_.clear();
    return true;
  }

 private:
  int fd_ = -1;
  std::string path_;
};

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link counts as existing even when it points to
  // nothing.
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Reads the first frame for the file's name, asks where to save, then writes the remaining frames
// to a temporary file and renames it last. Until that rename, whatever stood at the target is
// untouched. The stream stays open while the dialog is shown.
core::Result<std::string> downloadOriginal(const core::Context& ctx, const Deps& deps,
                                           const ViewsRequest& request) {
  core::Context call_ctx = ctx;
  core::CancelFunc cancel = [] {};
  std::unique_ptr<core::ScopedOnDone> fence_tie;
  if (deps.fence != nullptr) {
    connection::RpcScope::State st = deps.fence->current();
    if (st.paused) return core::Error::New(kWaitForSwitch);
    std::tie(call_ctx, cancel) = core::Context::WithCancel(ctx);
    // Ends the call when the fence's context ends, in addition to the caller's own.
    fence_tie = std::make_unique<core::ScopedOnDone>(st.ctx, cancel);
  }
  struct Leave {
    core::CancelFunc& cancel;
    std::unique_ptr<core::ScopedOnDone>& tie;
    // Unties the fence first, then cancels to release the derived context, on each return from
    // here on.
    ~Leave() {
      tie.reset();
      cancel();
    }
  } leave{cancel, fence_tie};

  v2::DownloadFileRequest q;
  q.set_id(request.ID);
  q.set_version(request.FileVersion);
  grpccall::CallContext call(call_ctx);
  if (grpc::Status s = call.ContextStatus(); !s.ok()) return grpccall::StatusError(s);
  auto stream = deps.views->DownloadFile(call.get(), q);
  // Every way out of an unfinished stream cancels it before collecting its end.
  auto abandon = [&](core::Error err) -> core::Error {
    call.get()->TryCancel();
    (void)stream->Finish();
    return err;
  };
  v2::DownloadVerifier verifier;
  v2::DownloadFileResponse frame;
  // No first frame means either a failed call, whose status is returned, or a stream that ended
  // well but empty.
  if (!stream->Read(&frame)) {
    grpc::Status s = stream->Finish();
    if (!s.ok()) return grpccall::StatusError(s);
    return core::Error::New(kInvalidMetadata);
  }
  auto meta = verifier.First(frame);
  if (!meta.ok()) return abandon(core::Error::New(kInvalidMetadata));
  auto cleaned = workbookExportName(meta->filename, 1, false);
  if (!cleaned.ok()) return abandon(cleaned.error());

  std::optional<core::Context> window = deps.windowContext ? deps.windowContext() : std::nullopt;
  if (!window || !deps.saveDialog) return abandon(core::Error::New(kOpenDesktopApp));
  window::DialogOptions options;
  options.title = "Download original file";
  options.default_name = *cleaned;
  std::string target;
  while (true) {
    auto chosen = deps.saveDialog(call_ctx, options);
    if (!chosen.ok()) return abandon(core::Error::New(kSaveDialogFailed));
    // An empty path without an error is a dismissed dialog: the answer is a success that saved
    // nothing.
    if (chosen->empty()) {
      (void)abandon(core::Error());
      return std::string(R"({"saved":false})");
    }
    target = repairExtension(*chosen, *cleaned);
    // The dialog confirmed the name the user typed, not the one with the extension added: a
    // file already under the added name is asked about again rather than replaced unseen.
    if (target == *chosen || !Exists(target)) break;
    std::filesystem::path repaired(target);
    options.default_name = repaired.filename().string();
    options.default_folder = repaired.parent_path().string();
  }

  DownloadTemp temp;
  if (!temp.Create(target)) return abandon(core::Error::New(kLocationUnopenable));
  int64_t written = 0;
  while (stream->Read(&frame)) {
    auto chunk = verifier.Next(frame);
    // A frame is verified before its bytes are written, and any refusal drops the temporary file
    // through its destructor.
    if (!chunk.ok()) return abandon(core::Error::New(kOriginalIncomplete));
    if (!internal::WriteAllAt(temp.fd(), *chunk, written)) {
      return abandon(core::Error::New(kOriginalNotSaved));
    }
    written += static_cast<int64_t>(chunk->size());
  }
  // Read returns false at a normal end and on a failure alike; only this status tells them apart.
  // The stream is finished from here on, so the returns no longer go through `abandon`.
  if (grpc::Status s = stream->Finish(); !s.ok()) return grpccall::StatusError(s);
  if (verifier.Finish()) return core::Error::New(kIntegrityFailed);
  // Flushed before the rename, so the target's name is not given to bytes that have yet to reach
  // the disk.
  if (core::Error err = temp.FlushAndClose()) return err;
  // Looked at once more after the flush, which can take long, so a call cancelled by then leaves
  // the target as it was.
  if (call_ctx.Done()) return call_ctx.Err();
  if (!temp.MoveTo(target)) return core::Error::New(kOriginalNotSaved);
  return std::string(R"({"saved":true})");
}

}  // namespace tessaron::views
