// The watermark file: one private JSON file per identity, written in one step (a temporary file
// in the same folder, flushed, then renamed over the old one) so a crash leaves the old file or
// the new one, never a mix.
//
// The encoder streams the text instead of building a JSON value first: a source may carry
// 50,000 content hashes, and the file is rewritten after every applied page. The decoder reads
// into nlohmann's map-backed value for the same reason (its ordered value inserts each key in
// linear time).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/crypto.h"
#include "core/files.h"
#include "core/format.h"
#include "core/utf8.h"
#include "frontend/desktop/localingest/internal.h"

namespace tessaron::localingest {

namespace {

// ---- Encoding ----

class Writer {
 public:
  // Keeps only the pointer; the string belongs to the caller and must outlive the writer.
  explicit Writer(std::string* out) : out_(out) {}

  // Starts an object or array one level deeper. Each open needs a matching close, or the
  // indentation and commas of everything after it go wrong.
  void open(char c) {
    out_->push_back(c);
    ++depth_;
    first_ = true;
  }
  void close(char c) {
    --depth_;
    // If nothing was written since open, the bracket closes on the same line, giving "{}".
    if (!first_) newline();
    out_->push_back(c);
    // The closed container is itself an item of the one around it, so whatever follows there needs
    // a comma.
    first_ = false;
  }
  // Writes the separator, the escaped name and the colon. Exactly one value must follow, through
  // str, integer, boolean, time or open, none of which adds a comma itself.
  void key(std::string_view k) {
    item();
    core::AppendJsonString(out_, k);
    out_->append(": ");
  }
  // Must be called before each array value; it does for arrays what key does for objects.
  void element() { item(); }
  void str(std::string_view v) { core::AppendJsonString(out_, v); }
  void integer(int64_t v) {
    // The longest value, -9223372036854775808, takes 20 characters and a terminator, so 24 bytes
    // always suffice.
    char buf[24];
    int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    out_->append(buf, static_cast<size_t>(n));
  }
  void boolean(bool v) { out_->append(v ? "true" : "false"); }
  void time(core::Time t) {
    out_->push_back('"');
    // The text goes in without escaping, so timeText must not yield quotes, backslashes or control
    // characters.
    out_->append(timeText(t));
    out_->push_back('"');
  }

  void field(std::string_view k, std::string_view v) {
    key(k);
    str(v);
  }
  void field(std::string_view k, int64_t v) {
    key(k);
    integer(v);
  }
  // Has its own name because a bool overload of field would capture string literals: C++ prefers
  // converting const char* to bool over building a string_view.
  void fieldBool(std::string_view k, bool v) {
    key(k);
    boolean(v);
  }
  void fieldTime(std::string_view k, core::Time t) {
    key(k);
    time(t);
  }

 private:
  // Ends the previous item with a comma, unless this is the first in its container, and moves to a
  // new indented line.
  void item() {
    if (!first_) out_->push_back(',');
    first_ = false;
    newline();
  }
  void newline() {
    out_->push_back('\n');
    out_->append(static_cast<size_t>(depth_) * 2, ' ');
  }
  std::string* out_;
  // The number of open containers; each adds two spaces of indentation.
  int depth_ = 0;
  // True until the innermost open container gets its first item. One flag is enough, because close
  // sets it for the container around.
  bool first_ = true;
};

// Writes one source as an object. The names must match those that readWatermark, readLive and
// readBackfill ask for. The pause flag, etag, last error and both hash collections are left out
// when unset or empty, so the reader must accept their absence.
void writeWatermark(Writer& w, const SourceWatermark& m) {
  w.open('{');
  w.field("source_id", m.SourceID);
  w.field("provider", m.Provider);
  w.field("status", m.Status);
  if (m.Paused) w.fieldBool("paused", true);
  w.key("live");
  w.open('{');
  w.field("kind", m.Live.Kind);
  w.field("position", m.Live.Position);
  if (!m.Live.ETag.empty()) w.field("etag", m.Live.ETag);
  w.fieldTime("last_sync_at", m.Live.LastSyncAt);
  w.field("delta_count", m.Live.DeltaCount);
  w.field("tombstone_epoch", m.Live.TombstoneEpoch);
  w.close('}');
  w.key("backfill");
  w.open('{');
  w.field("position", m.Backfill.Position);
  w.fieldTime("oldest_indexed_at", m.Backfill.OldestIndexedAt);
  w.fieldTime("newest_indexed_at", m.Backfill.NewestIndexedAt);
  w.field("total_docs", m.Backfill.TotalDocs);
  w.field("total_attachments", m.Backfill.TotalAttachments);
  w.fieldBool("backfill_complete", m.Backfill.BackfillComplete);
  w.field("backfill_depth_years", m.Backfill.BackfillDepthYears);
  w.fieldTime("last_step_at", m.Backfill.LastStepAt);
  w.close('}');
  w.field("superseded_count", m.SupersededCount);
  w.field("tombstone_count", m.TombstoneCount);
  w.field("filtered_count", m.FilteredCount);
  w.field("deduped_count", m.DedupedCount);
  w.field("consecutive_errors", m.ConsecutiveErrors);
  w.fieldTime("next_retry_at", m.NextRetryAt);
  if (!m.LastError.empty()) w.field("last_error", m.LastError);
  w.fieldTime("updated_at", m.UpdatedAt);
  if (!m.ContentHashes.empty()) {
    w.key("content_hashes");
    w.open('{');
    for (const auto& [k, v] : m.ContentHashes) w.field(k, v);  // a std::map: byte order
    w.close('}');
  }
  // Kept as an array beside the map because the map is sorted by key and cannot hold the sequence
  // of the keys.
  if (!m.HashOrder.empty()) {
    w.key("hash_order");
    w.open('[');
    for (const std::string& k : m.HashOrder) {
      w.element();
      w.str(k);
    }
    w.close(']');
  }
  w.close('}');
}

// ---- Decoding ----

using PlainJson = nlohmann::json;

// Stops at the first bad field and may leave the cursor partly filled. That does no harm in
// DecodeWatermarkFile, which drops the whole record on an error.
core::Error readLive(const PlainJson& j, LiveCursor* c) {
  if (auto err = readString(j, "kind", &c->Kind)) return err;
  if (auto err = readString(j, "position", &c->Position)) return err;
  if (auto err = readString(j, "etag", &c->ETag)) return err;
  if (auto err = readTime(j, "last_sync_at", &c->LastSyncAt)) return err;
  if (auto err = readInt(j, "delta_count", &c->DeltaCount)) return err;
  return readInt(j, "tombstone_epoch", &c->TombstoneEpoch);
}

core::Error readBackfill(const PlainJson& j, BackfillCursor* c) {
  if (auto err = readString(j, "position", &c->Position)) return err;
  if (auto err = readTime(j, "oldest_indexed_at", &c->OldestIndexedAt)) return err;
  if (auto err = readTime(j, "newest_indexed_at", &c->NewestIndexedAt)) return err;
  if (auto err = readInt(j, "total_docs", &c->TotalDocs)) return err;
  if (auto err = readInt(j, "total_attachments", &c->TotalAttachments)) return err;
  if (auto err = readBool(j, "backfill_complete", &c->BackfillComplete)) return err;
  if (auto err = readInt(j, "backfill_depth_years", &c->BackfillDepthYears)) return err;
  return readTime(j, "last_step_at", &c->LastStepAt);
}

// Reads one source into a fresh record. The caller has already skipped null, so anything but an
// object is a type error here.
core::Error readWatermark(const PlainJson& j, SourceWatermark* w) {
  if (!j.is_object()) return wrongType("sources", "objects");
  if (auto err = readString(j, "source_id", &w->SourceID)) return err;
  if (auto err = readString(j, "provider", &w->Provider)) return err;
  if (auto err = readString(j, "status", &w->Status)) return err;
  if (auto err = readBool(j, "paused", &w->Paused)) return err;
  // Without a "live" member the cursor keeps its defaults; a member of another type fails the read
  // instead of being ignored. The backfill member is treated the same way.
  if (const PlainJson* live = member(j, "live")) {
    if (!live->is_object()) return wrongType("live", "an object");
    if (auto err = readLive(*live, &w->Live)) return err;
  }
  if (const PlainJson* backfill = member(j, "backfill")) {
    if (!backfill->is_object()) return wrongType("backfill", "an object");
    if (auto err = readBackfill(*backfill, &w->Backfill)) return err;
  }
  if (auto err = readInt(j, "superseded_count", &w->SupersededCount)) return err;
  if (auto err = readInt(j, "tombstone_count", &w->TombstoneCount)) return err;
  if (auto err = readInt(j, "filtered_count", &w->FilteredCount)) return err;
  if (auto err = readInt(j, "deduped_count", &w->DedupedCount)) return err;
  if (auto err = readInt(j, "consecutive_errors", &w->ConsecutiveErrors)) return err;
  if (auto err = readTime(j, "next_retry_at", &w->NextRetryAt)) return err;
  if (auto err = readString(j, "last_error", &w->LastError)) return err;
  if (auto err = readTime(j, "updated_at", &w->UpdatedAt)) return err;
  if (auto err = readStringMap(j, "content_hashes", &w->ContentHashes)) return err;
  return readStringList(j, "hash_order", &w->HashOrder);
}

core::Error decodeError(const core::Error& cause) {
  return core::Annotate("decode watermark store", cause);
}

// Creates the folder and its missing parents, each owner-only.
core::Error mkdirAll(const fs::path& dir) {
  struct stat st {};
  // stat follows symbolic links, so a link to a directory is accepted as the directory.
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return core::PathError("mkdir", dir.string(), ENOTDIR);
  }
  fs::path parent = dir.parent_path();
  // Ends the recursion: a relative path such as "a/b" goes to "a" and then to an empty parent, and
  // the root is its own parent.
  if (!parent.empty() && parent != dir) {
    if (auto err = mkdirAll(parent)) return err;
  }
  // Another process may create the folder between the stat above and this call, so EEXIST counts
  // as success. The mode applies only to folders created here; existing parents keep theirs.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return core::PathError("mkdir", dir.string(), errno);
  }
  return {};
}

// write may take only part of the data: if 60 of 100 bytes went out, the view shrinks to the last
// 40 and the loop goes on. A call interrupted by a signal is repeated. On any other error the
// errno value goes to code and the file is left incomplete.
bool writeAll(int fd, std::string_view data, int* code) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      *code = errno;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string EncodeWatermarkFile(const WatermarkMap& watermarks, core::Time savedAt) {
  std::string out;
  size_t hashes = 0;
  for (const auto& [id, w] : watermarks) hashes += w.ContentHashes.size();
  // An estimate that avoids repeated growth, not a limit: one source with 50,000 hashes reserves
  // 1024 + 1024 + 9,600,000 bytes, and longer text still fits by growing.
  out.reserve(1024 + watermarks.size() * 1024 + hashes * 192);
  Writer w(&out);
  w.open('{');
  w.field("version", int64_t{1});
  w.fieldTime("updated_at", savedAt);
  w.key("sources");
  w.open('{');
  for (const auto& [id, m] : watermarks) {
    w.key(id);
    writeWatermark(w, m);
  }
  w.close('}');
  w.close('}');
  out.push_back('\n');
  return out;
}

// Returns all sources or an error, never part of them: one bad record fails the whole file. A file
// holding just null, or an object without "sources", gives an empty map.
core::Result<WatermarkMap> DecodeWatermarkFile(std::string_view text) {
  // nlohmann's reader would skip a byte-order mark and stop at a NUL; the file's format has
  // neither, so refuse them as the strict check does, with its reader's error.
  if (!core::IsJsonValue(text)) {
    // Runs the strict parser for the sake of its error. Should it accept the text after all, the
    // general syntax error is returned, so refused text cannot slip through.
    auto strict = core::ParseJson(text);
    return decodeError(strict.ok() ? core::ErrJsonSyntax : strict.error());
  }
  // With exceptions off, a failed parse returns a discarded value, which has to be tested before
  // any other use.
  PlainJson doc = PlainJson::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return decodeError(core::ErrJsonSyntax);
  WatermarkMap out;
  if (doc.is_null()) return out;
  if (!doc.is_object()) return decodeError(wrongType("file", "an object"));
  int64_t version = 0;
  // The version and the time below are read so that a value of the wrong type fails the decode;
  // neither becomes part of the result.
  if (auto err = readInt(doc, "version", &version)) return decodeError(err);
  core::Time updated{};
  if (auto err = readTime(doc, "updated_at", &updated)) return decodeError(err);
  const PlainJson* sources = member(doc, "sources");
  if (sources == nullptr) return out;
  if (!sources->is_object()) return decodeError(wrongType("sources", "an object"));
  for (auto it = sources->begin(); it != sources->end(); ++it) {
    // A null source is skipped, while any other value that is not an object is an error in
    // readWatermark.
    if (it.value().is_null()) continue;
    SourceWatermark w;
    if (auto err = readWatermark(it.value(), &w)) return decodeError(err);
    // The id stored in the record wins over the key it was filed under; the key only fills a gap.
    // If the records under "a" and "b" both carry the source_id "x", the later one, "b", replaces
    // the other under "x".
    if (w.SourceID.empty()) w.SourceID = it.key();
    std::string id = w.SourceID;
    out[id] = std::move(w);
  }
  return out;
}

// Names an identity without showing its tenant or subject. The result becomes the file name, so
// any change to the trimming, the separator or the length makes existing files impossible to find.
std::string TenantSubjectHash(std::string_view tenant, std::string_view subject) {
  std::string input(core::TrimSpace(tenant));
  // The NUL keeps the two parts apart: without it, "ab" with "c" and "a" with "bc" would give the
  // same hash.
  input.push_back('\0');
  input.append(core::TrimSpace(subject));
  core::Sha256Digest d = core::Sha256(input);
  // Uses the first 16 of the digest's 32 bytes, which makes 32 hexadecimal characters.
  return core::HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), 16));
}

fs::path WatermarkPathInDir(const fs::path& base, std::string_view tenant,
                            std::string_view subject) {
  return base / "Tessaron" / "ingest-watermarks" / (TenantSubjectHash(tenant, subject) + ".json");
}

core::Result<fs::path> DefaultWatermarkPath(std::string_view tenant, std::string_view subject) {
  auto cache = core::UserCacheDir();
  if (!cache.ok()) return core::Annotate("resolve user cache dir", cache.error());
  return WatermarkPathInDir(*cache, tenant, subject);
}

core::Result<std::shared_ptr<WatermarkStore>> NewWatermarkStore(std::string_view baseDir,
                                                                std::string_view tenant,
                                                                std::string_view subject) {
  // The hash trims both parts, so blank tenants would all share one file per subject; they are
  // refused before a path is made.
  if (core::TrimSpace(tenant).empty() || core::TrimSpace(subject).empty()) {
    return core::Error::New("localingest: tenantID and subjectID are required for watermark store");
  }
  fs::path path;
  // A blank base folder selects the user's cache folder, and failing to find that is returned as
  // an error.
  if (core::TrimSpace(baseDir).empty()) {
    auto p = DefaultWatermarkPath(tenant, subject);
    if (!p.ok()) return p.error();
    path = *p;
  } else {
    path = WatermarkPathInDir(fs::path(std::string(baseDir)), tenant, subject);
  }
  return std::shared_ptr<WatermarkStore>(new WatermarkStore(std::move(path)));
}

// A missing or empty file gives an empty map, so a first run is not a failure. Other read errors
// and undecodable content are returned, and the caller must not take them for an empty store. The
// lock keeps Load, Save and WipeOnSignOut on the same store object from overlapping.
core::Result<WatermarkMap> WatermarkStore::Load() {
  core::MutexLock lock(mu_);
  auto data = core::ReadFile(path_);
  if (!data.ok()) {
    if (core::Is(data.error(), core::ErrNotExist)) return WatermarkMap{};
    return core::Annotate("read watermark store", data.error());
  }
  if (data->empty()) return WatermarkMap{};
  return DecodeWatermarkFile(*data);
}

core::Error WatermarkStore::Save(const WatermarkMap& watermarks, core::Time now) {
  core::MutexLock lock(mu_);
  if (auto err = mkdirAll(dir_)) return core::Annotate("create watermark dir", err);
  (void)::chmod(dir_.c_str(), 0700);
  // A default-constructed time stands for "not given" and is replaced by the system clock.
  if (now == core::Time{}) now = core::SystemClock().Now();

  std::string data = EncodeWatermarkFile(watermarks, now);

  // The random name together with O_EXCL means the file is always a new one; open fails if the
  // name exists, even as a symbolic link.
  fs::path tmp = dir_ / (".wm-" + core::HexEncode(core::RandomBytes(8)) + ".tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return core::Annotate("create watermark temp file",
                          core::PathError("open", tmp.string(), errno));
  }
  // Common cleanup for the steps before the rename. The caller passes errno as an argument, so its
  // value is captured before close and unlink can overwrite it.
  auto fail = [&](std::string_view step, std::string_view op, int code) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return core::Annotate(step, core::PathError(op, tmp.string(), code));
  };
  // The process umask can remove bits from the mode given to open; fchmod sets exactly 0600.
  if (::fchmod(fd, 0600) != 0) return fail("chmod watermark temp file", "chmod", errno);
  int code = 0;
  if (!writeAll(fd, data, &code)) return fail("write watermark temp file", "write", code);
  // Must come before the rename; otherwise a crash could leave the final name pointing at data
  // that never reached the disk.
  if (::fsync(fd) != 0) return fail("sync watermark temp file", "sync", errno);
  int closed = ::close(fd);
  // Cleared even if close failed, so that fail does not close the number again; another thread may
  // already have been given it.
  fd = -1;
  if (closed != 0) return fail("close watermark temp file", "close", errno);
  if (::rename(tmp.c_str(), path_.c_str()) != 0) {
    // Saved first, because the unlink that follows may change errno.
    int e = errno;
    ::unlink(tmp.c_str());
    return core::Annotate("rename watermark file",
                          core::Error::WithCause(core::Format("rename %s %s: %s", tmp.string(),
                                                              path_.string(), core::ErrnoText(e)),
                                                 core::ErrnoError(e)));
  }
  (void)::chmod(path_.c_str(), 0600);
  return {};
}

// Removes this identity's file and leaves the folder. A file that is already gone counts as
// success, so the call can be repeated, and a later Load returns an empty map.
core::Error WatermarkStore::WipeOnSignOut() {
  core::MutexLock lock(mu_);
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    return core::Annotate("remove watermark file",
                          core::PathError("remove", path_.string(), errno));
  }
  return {};
}

}  // namespace tessaron::localingest
