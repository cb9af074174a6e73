// The store's life: where its file lives, opening, counters, closing and erasure.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "core/crypto.h"
#include "core/filepath.h"
#include "core/files.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/store_internal.h"

namespace tessaron::localsearch {

namespace {

constexpr size_t kWipeChunk = 32768;
constexpr int kDefaultCacheCapacity = 256;
constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};

std::string trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }

// The folder of one subject's databases below `base` (the "localsearch" folder).
std::string subjectFolder(const std::string& base, std::string_view subject) {
  core::Sha256Digest d = core::Sha256(trimmed(subject));
  return core::filepath::Join(
      {base, core::HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), 16))});
}

core::Result<std::string> localSearchBase() {
  auto cache = core::AppCacheDir();
  if (!cache.ok()) return core::Errorf("localsearch: resolve default db path: %w", cache.error());
  std::string dir = cache->string();
  if (core::TrimSpace(dir).empty()) {
    return core::Errorf("localsearch: resolve default db path: %w",
                        core::Error::New("no user cache folder"));
  }
  return core::filepath::Join({dir, "localsearch"});
}

// Creates the missing folders of dir with mode 0700 each and makes them 0700 again (the umask
// may have narrowed or widened nothing, but a folder made by another run may differ). Folders
// that existed before are left as they are unless they are `privateRoot` or below it: an
// explicit database path in a shared folder must not change that folder's mode.
core::Error mkdirPrivateAll(const std::string& dir, const std::string& privateRoot) {
  std::vector<std::string> missing;
  std::string cur = dir;
  for (;;) {
    struct stat st {};
    if (::stat(cur.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return core::PathError("mkdir", cur, ENOTDIR);
      break;
    }
    if (errno != ENOENT) return core::PathError("stat", cur, errno);
    missing.push_back(cur);
    std::string parent = core::filepath::Dir(cur);
    if (parent == cur) break;
    cur = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      return core::PathError("mkdir", *it, errno);
    }
    ::chmod(it->c_str(), 0700);
  }
  bool ours =
      !privateRoot.empty() && (dir == privateRoot || core::HasPrefix(dir, privateRoot + "/"));
  if (ours && missing.empty() && ::chmod(dir.c_str(), 0700) != 0) {
    return core::PathError("chmod", dir, errno);
  }
  return {};
}

// Creates the database file owner-only before the library does, so the file and the companions
// it creates with the same mode are never readable by others, whatever the folder.
void precreatePrivate(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

core::Error firstOf(core::Error a, core::Error b) { return a ? a : b; }

// Closes connections, reporting the first failure.
core::Error closeAll(const std::vector<sqlite3*>& conns) {
  core::Error first;
  for (sqlite3* db : conns) {
    finalizeCachedStatements(db);
    int rc = sqlite3_close(db);
    if (rc != SQLITE_OK) {
      first = firstOf(first, sqliteError(db, rc));
      // A connection with unfinished statements stays open; close it when they are done.
      sqlite3_close_v2(db);
    }
  }
  return first;
}

}  // namespace

// ---- Helpers ------------------------------------------------------------------------------

std::string sha256Hex(std::string_view bytes) { return core::Sha256Hex(bytes); }

std::string NewUUIDv7() { return core::NewUuidV7().String(); }

std::string deterministicUUID(std::string_view text) {
  core::Sha256Digest d = core::Sha256(text);
  core::Uuid u;
  std::copy(d.begin(), d.begin() + 16, u.bytes.begin());
  u.bytes[6] = static_cast<uint8_t>((u.bytes[6] & 0x0F) | 0x50);
  u.bytes[8] = static_cast<uint8_t>((u.bytes[8] & 0x3F) | 0x80);
  return u.String();
}

int64_t unixSeconds(core::Time t) {
  auto d = t.time_since_epoch();
  auto s = std::chrono::floor<std::chrono::seconds>(d);
  return s.count();
}

core::Time timeFromSeconds(int64_t s) {
  if (s <= 0) return core::Time{};
  return core::FromUnixSeconds(s);
}

core::Json timeJson(core::Time t) {
  if (t == core::Time{}) return "0001-01-01T00:00:00Z";
  return core::FormatRFC3339Nano(t);
}

core::Error secureRemoveFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return core::PathError("lstat", path, errno);
  }
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    // O_NOFOLLOW and O_NONBLOCK: should the entry change between the look and the open, a link
    // is not followed and a pipe does not block. Only the same regular file is overwritten.
    int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      struct stat now {};
      if (::fstat(fd, &now) == 0 && S_ISREG(now.st_mode) && now.st_ino == st.st_ino &&
          now.st_dev == st.st_dev) {
        static const std::string zeros(kWipeChunk, '\0');
        off_t left = now.st_size;
        bool failed = false;
        while (left > 0 && !failed) {
          size_t n = static_cast<size_t>(std::min<off_t>(left, static_cast<off_t>(kWipeChunk)));
          ssize_t w = ::write(fd, zeros.data(), n);
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) {
            failed = true;
          } else {
            left -= w;
          }
        }
        ::fsync(fd);
      }
      ::close(fd);
    }
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return core::PathError("remove", path, errno);
  return {};
}

core::Result<std::string> DefaultDBPath(std::string_view tenant, std::string_view subject,
                                        std::string_view aclEpoch) {
  auto base = localSearchBase();
  if (!base.ok()) return base.error();
  std::string identity = trimmed(tenant);
  identity.push_back('\0');
  identity += trimmed(subject);
  identity.push_back('\0');
  identity += trimmed(aclEpoch);
  core::Sha256Digest d = core::Sha256(identity);
  std::string name =
      core::HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), 8)) + ".sqlite";
  return core::filepath::Join({subjectFolder(*base, subject), name});
}

core::Error EraseSubjectDatabases(std::string_view subject) {
  auto base = localSearchBase();
  if (!base.ok()) return base.error();
  std::string dir = subjectFolder(*base, subject);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    if (errno == ENOENT) return {};
    return core::PathError("open", dir, errno);
  }
  std::vector<std::string> entries;
  while (dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    entries.push_back(core::filepath::Join({dir, name}));
  }
  ::closedir(d);
  core::Error first;
  for (const std::string& path : entries) first = firstOf(first, secureRemoveFile(path));
  if (::rmdir(dir.c_str()) != 0 && errno != ENOENT) {
    first = firstOf(first, core::PathError("remove", dir, errno));
  }
  return first;
}

// ---- Opening ------------------------------------------------------------------------------

core::Result<std::unique_ptr<Store>> OpenStore(const core::Context& ctx, StoreOptions options) {
  if (ctx.Done()) return ctx.Err();
  std::string path = trimmed(options.DBPath);
  std::string privateRoot;
  if (auto base = localSearchBase(); base.ok()) privateRoot = *base;
  if (path.empty()) {
    auto def = DefaultDBPath(options.TenantID, options.SubjectID, options.ACLEpoch);
    if (!def.ok()) return def.error();
    path = *def;
  }
  auto abs = core::filepath::Abs(path);
  if (!abs.ok()) return core::Errorf("localsearch: resolve db path: %w", abs.error());
  path = *abs;

  if (core::Error err = mkdirPrivateAll(core::filepath::Dir(path), privateRoot)) {
    return core::Errorf("localsearch: create db directory: %w", err);
  }
  precreatePrivate(path);
  // A new file gets its schema in one transaction with a rollback journal, which has nothing to
  // keep for a file that was empty: the tables' first pages are written once, where the log
  // would take them and then write them again into the file. The log follows.
  struct stat before {};
  const bool fresh = ::stat(path.c_str(), &before) == 0 && before.st_size == 0;

  auto first = openConnection(path, fresh ? JournalKind::rollback : JournalKind::writeAhead);
  if (!first.ok()) return first.error();
  sqlite3* db = *first;
  for (const std::string& pragma : pragmaStatements()) {
    if (fresh && pragma == kWriteAheadPragma) continue;
    if (core::Error err = execSQL(db, pragma)) {
      sqlite3_close(db);
      return core::Errorf("localsearch: apply pragma %q: %w", pragma, err);
    }
  }
  if (fresh) {
    if (core::Error err = execSQL(db, "BEGIN IMMEDIATE")) {
      sqlite3_close(db);
      return core::Errorf("localsearch: apply schema: %w", err);
    }
  }
  for (const std::string& stmt : schemaStatements()) {
    if (core::Error err = execSQL(db, stmt)) {
      sqlite3_close(db);  // an open transaction is rolled back
      return core::Errorf("localsearch: apply schema: %w", err);
    }
  }
  if (fresh) {
    const std::string toLog = std::string("COMMIT; ") + kWriteAheadPragma +
                              " PRAGMA synchronous=NORMAL; PRAGMA cache_spill=ON;";
    if (core::Error err = execSQL(db, toLog)) {
      sqlite3_close(db);
      return core::Errorf("localsearch: apply pragma %q: %w", kWriteAheadPragma, err);
    }
  }
  if (core::Error err = migrateEntityRowids(db)) {
    sqlite3_close(db);
    return core::Errorf("localsearch: apply schema: %w", err);
  }
  if (core::Error err = restoreFullTextAutomerge(db)) {
    sqlite3_close(db);
    return core::Errorf("localsearch: apply schema: %w", err);
  }
  ::chmod(path.c_str(), 0600);
  for (const char* suffix : kCompanions) {
    if (std::string_view(suffix) != "-journal") ::chmod((path + suffix).c_str(), 0600);
  }

  auto state = std::make_unique<Store::State>(options.CacheCapacity > 0 ? options.CacheCapacity
                                                                        : kDefaultCacheCapacity);
  {
    core::WriterLock lock(state->mu);
    state->db = std::make_shared<ConnPool>(path);
    state->db->adopt(db);
    state->aclEpoch = trimmed(options.ACLEpoch);
  }
  state->dbPath = path;
  state->tenantID = trimmed(options.TenantID);
  state->subjectID = trimmed(options.SubjectID);
  state->maxBytes = options.MaxBytes > 0 ? options.MaxBytes : kDefaultMaxBytes;
  state->nowFn = std::move(options.NowFn);
  return std::unique_ptr<Store>(new Store(std::move(state)));
}

// ---- State --------------------------------------------------------------------------------

core::Result<std::shared_ptr<ConnPool>> Store::State::getDB() const {
  core::ReaderLock lock(mu);
  if (closed || db == nullptr) return ErrStoreClosed;
  return db;
}

core::Result<ConnLease> Store::State::lease(const core::Context& ctx) const {
  auto pool = getDB();
  if (!pool.ok()) return pool.error();
  return (*pool)->lease(ctx);
}

Store::Store(std::unique_ptr<State> state) : s_(std::move(state)) {}

Store::~Store() {
  if (s_ != nullptr) (void)Close();
}

std::string Store::DBPath() const {
  core::ReaderLock lock(s_->mu);
  return s_->dbPath;
}

std::string Store::ACLEpoch() const {
  core::ReaderLock lock(s_->mu);
  return s_->aclEpoch;
}

void Store::SetACLEpoch(std::string_view epoch) {
  {
    core::WriterLock lock(s_->mu);
    s_->aclEpoch = trimmed(epoch);
  }
  s_->cache.Wipe();
}

void Store::WipeRAM() { s_->cache.Wipe(); }

const std::string& Store::tenantID() const { return s_->tenantID; }
const std::string& Store::subjectID() const { return s_->subjectID; }
int64_t Store::maxBytes() const { return s_->maxBytes; }

core::Time Store::now() const {
  core::Time t = s_->nowFn ? s_->nowFn() : std::chrono::system_clock::now();
  return t;
}

// ---- Closing and erasure ------------------------------------------------------------------

core::Error Store::Close() {
  core::MutexLock write(s_->writeMu);
  // The open group's batches are kept; its lease must be back before the pool shuts down.
  (void)endWriteGroup(*s_);
  std::shared_ptr<ConnPool> pool;
  {
    core::WriterLock lock(s_->mu);
    if (s_->closed) return {};
    s_->closed = true;
    pool = std::exchange(s_->db, nullptr);
  }
  s_->cache.Wipe();
  if (pool == nullptr) return {};
  std::vector<sqlite3*> conns = pool->shutdown(kLeaseReturnBound);
  if (conns.empty()) {
    // Every connection is still lent out to a read that has not come back; fold the log
    // through a connection of our own.
    auto extra = openConnection(s_->dbPath);
    if (extra.ok()) conns.push_back(*extra);
  }
  if (!conns.empty()) (void)execSQL(conns.front(), "PRAGMA wal_checkpoint(TRUNCATE);");
  return closeAll(conns);
}

core::Error Store::WipeOnSignOut() {
  core::MutexLock write(s_->writeMu);
  abandonWriteGroup(*s_);  // the files are erased anyway
  std::shared_ptr<ConnPool> pool;
  std::string path;
  {
    core::WriterLock lock(s_->mu);
    path = s_->dbPath;
    pool = std::exchange(s_->db, nullptr);
    s_->closed = true;
  }
  s_->cache.Wipe();
  core::Error first;
  if (pool != nullptr) first = closeAll(pool->shutdown(kLeaseReturnBound));
  if (!path.empty()) {
    first = firstOf(first, secureRemoveFile(path));
    for (const char* suffix : kCompanions) first = firstOf(first, secureRemoveFile(path + suffix));
  }
  return first;
}

// ---- Reads --------------------------------------------------------------------------------

core::Result<StoreStats> Store::Stats(const core::Context& ctx) {
  auto lease = s_->lease(ctx);
  if (!lease.ok()) return lease.error();
  StoreStats stats;
  stats.DBPath = DBPath();
  stats.CacheEntries = s_->cache.Len();
  struct Count {
    const char* sql;
    int64_t* out;
  };
  const Count counts[] = {
      {"SELECT COUNT(*) FROM search_sources", &stats.Sources},
      {"SELECT COUNT(*) FROM search_blobs", &stats.Blobs},
      {"SELECT COUNT(*) FROM search_documents", &stats.Documents},
      {"SELECT COUNT(*) FROM search_documents WHERE deleted_at IS NULL", &stats.ActiveDocuments},
      {"SELECT COUNT(*) FROM search_chunks", &stats.Chunks},
      {"SELECT COUNT(*) FROM search_blobs WHERE extract_status = ?", &stats.NeedsOCRBlobs},
  };
  // A count that cannot be taken is an error: zeros from a damaged database would read as an
  // empty index.
  for (const Count& c : counts) {
    auto st = SqlStmt::prepare(*lease, c.sql);
    if (!st.ok()) return st.error();
    if (sqlite3_bind_parameter_count(st->get()) > 0) st->bind(1, std::string_view("needs_ocr"));
    int rc = st->step();
    if (rc != SQLITE_ROW) return lease->error(rc);
    *c.out = st->int64(0);
  }
  return stats;
}

core::Result<std::optional<BlobRecord>> Store::GetBlob(const core::Context& ctx,
                                                       std::string_view sha256) {
  auto lease = s_->lease(ctx);
  if (!lease.ok()) return lease.error();
  auto st = SqlStmt::prepare(*lease,
                             "SELECT sha256, media_type, byte_size, extract_status, "
                             "extracted_chars, ocr_attempted, created_at FROM search_blobs "
                             "WHERE sha256 = ?");
  if (!st.ok()) return st.error();
  st->bind(1, core::TrimSpace(sha256));
  int rc = st->step();
  if (rc == SQLITE_DONE) return std::optional<BlobRecord>();
  if (rc != SQLITE_ROW) return lease->error(rc);
  BlobRecord b;
  b.SHA256 = st->text(0);
  b.MediaType = st->text(1);
  b.ByteSize = st->int64(2);
  b.ExtractStatus = st->text(3);
  b.ExtractedChars = st->int64(4);
  b.OCRAttempted = st->int64(5) != 0;
  b.CreatedAt = timeFromSeconds(st->int64(6));
  return std::optional<BlobRecord>(std::move(b));
}

}  // namespace tessaron::localsearch
