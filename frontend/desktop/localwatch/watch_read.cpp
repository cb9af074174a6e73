// What the watcher reads with: path keys, the retry rule for reads caught in a save, and the
// event payload.
#include <cerrno>

#include "core/filepath.h"
#include "core/files.h"
#include "core/format.h"
#include "core/time.h"
#include "frontend/desktop/localwatch/internal.h"
#include "frontend/desktop/localwatch/watcher_internal.h"
#include "platform/zipxml/zipxml.h"

namespace tessaron::localwatch {

// Matched with core::Is in isRetryableFileError: a locked file and an early end are retried, a
// closed watcher is not.
const core::Error ErrWatcherClosed = core::Error::New("localwatch: watcher is closed");
const core::Error ErrFileLocked = core::Error::New("localwatch: file is locked by another process");
const core::Error ErrEOF = core::Error::New("EOF");

core::Json ToJson(const UpdateEvent& e) {
  core::Json j = core::Json::object();
  j["event_type"] = e.EventType;
  j["file_path"] = e.FilePath;
  j["file_name"] = e.FileName;
  j["snapshot"] = ToJson(e.Snapshot);
  j["latency_ms"] = e.LatencyMs;
  j["emitted_at"] = core::FormatRFC3339Nano(e.EmittedAt);
  // The key is absent on success, not present and empty.
  if (!e.Error.empty()) j["error"] = e.Error;
  return j;
}

// The one rule for path identity: samePath and the key from canonicalPath both go through it, so
// they cannot disagree.
std::string normalizePathKey(std::string_view path) { return core::filepath::Clean(path); }

bool samePath(std::string_view a, std::string_view b) {
  return normalizePathKey(a) == normalizePathKey(b);
}

// A blank path is refused before it is made absolute. The key is derived from the final absolute
// path, so it must be recomputed if that path changes.
core::Result<CanonicalForm> canonicalPath(std::string_view path) {
  if (trimSpace(path).empty()) return ErrInvalidPath;
  core::Result<std::string> abs = core::filepath::Abs(core::filepath::Clean(path));
  if (!abs.ok()) return abs.error();
  CanonicalForm out;
  out.path = core::filepath::Clean(*abs);
  out.key = normalizePathKey(out.path);
  return out;
}

// A missing file counts too, since a save that replaces the file can leave its path empty for a
// moment.
bool isPlatformLockError(const core::Error& err) {
  switch (core::ErrnoOf(err)) {
    case ENOENT:
    case EACCES:
    case EPERM:
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
      return true;
    default:
      return false;
  }
}

// The permanent errors are tested first, so an error that wraps one of them is not retried even if
// it also matches a retryable kind. A broken or cut-off zip is retried because the workbook may be
// only half written.
bool isRetryableFileError(const core::Error& err) {
  if (!err) return false;
  for (const core::Error* fixed :
       {&ErrFileTooLarge, &ErrUnsupportedFormat, &ErrInvalidPath, &ErrWatcherClosed}) {
    if (core::Is(err, *fixed)) return false;
  }
  if (core::Is(err, ErrFileLocked) || core::Is(err, core::ErrNotExist) ||
      core::Is(err, zipxml::ErrFormat)) {
    return true;
  }
  if (core::Is(err, zipxml::ErrUnexpectedEOF) || core::Is(err, ErrEOF)) return true;
  return isPlatformLockError(err);
}

// Attempts count from 0: the first wait is 20 ms, the fourth 80 ms, and from the sixth on it stays
// at 150 ms. The bounds must follow the length of the table.
std::chrono::milliseconds retryDelay(int attempt) {
  static constexpr std::chrono::milliseconds kDelays[] = {
      std::chrono::milliseconds(20),  std::chrono::milliseconds(40),
      std::chrono::milliseconds(60),  std::chrono::milliseconds(80),
      std::chrono::milliseconds(120), std::chrono::milliseconds(150)};
  if (attempt < 0) return kDelays[0];
  if (attempt >= 6) return kDelays[5];
  return kDelays[attempt];
}

core::Result<DashboardSnapshot> readAndParseWithRetry(const core::Context& ctx, core::Clock& clock,
                                                      std::string_view path,
                                                      const DashboardSnapshot* previous,
                                                      const Options& given,
                                                      const FileReadFunc& read) {
  static const FileReadFunc kBounded = [](const core::Context& c, std::string_view p,
                                          int64_t limit) { return readFileBounded(c, p, limit); };
  // Binds without a copy; the default reader is static, so the reference stays valid throughout
  // the loop.
  const FileReadFunc& readFn = read ? read : kBounded;
  if (!isSupportedExtension(path)) return core::Errorf("%w: %s", ErrUnsupportedFormat, path);
  Options opts = WithDefaults(given);
  core::Time deadline =
      clock.Now() + std::chrono::duration_cast<core::Time::duration>(opts.LockRetryTimeout);
  for (int attempt = 0;; ++attempt) {
    if (ctx.Done()) return ctx.Err();
    core::Error failure;
    core::Result<std::string> data = readFn(ctx, path, opts.MaxFileSizeBytes);
    // An empty file is a failure only when the previous snapshot had rows. On a first read, or
    // after a snapshot without rows, it is parsed as it stands.
    if (!data.ok()) {
      failure = data.error();
    } else if (!data->empty() || previous == nullptr || previous->RowCount < 1) {
      core::Result<DashboardSnapshot> snap = parseFileBytes(path, *data, previous, opts);
      if (snap.ok()) return snap;
      failure = snap.error();
    } else {
      failure = ErrEOF;  // emptied and not yet written again
    }
    if (!isRetryableFileError(failure)) return failure;
    auto remaining = deadline - clock.Now();
    // Checked only after a failed attempt, so even a zero timeout allows one read. The caller gets
    // the last real failure, not a timeout error.
    if (remaining <= core::Time::duration::zero()) return failure;
    // The wait is cut to the time left: with 50 ms remaining, a 150 ms delay becomes 50 ms, and
    // one last read follows.
    auto wait = std::min<std::chrono::nanoseconds>(remaining, retryDelay(attempt));
    if (core::Error slept = clock.Sleep(ctx, wait)) return slept;
  }
}

}  // namespace tessaron::localwatch
