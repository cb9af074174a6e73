/*
 * Drives the local search store through its real SQLite files, covering where they are placed,
 * what they contain, how they are erased and how they hold up under concurrent use. Tests usually
 * open a store inside a temporary home, write batches of made-up items, and then judge the result
 * through the store's own calls or through a separate raw SQLite connection that bypasses it. File
 * modes, hard links and directory counts show effects that the store's API does not report. The
 * last tests start helper programs with posix_spawn, because lock contention between processes and
 * death in the middle of a write need a second process. A returned core::Error converts to true on
 * failure, so ASSERT_FALSE around a call means that it succeeded.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto.h"
#include "core/files.h"
#include "core/json.h"
#include "frontend/desktop/localsearch/store_internal.h"
#include "frontend/desktop/localsearch/store_test_util.h"
#include "testing/temp_home/temp_home.h"

// POSIX leaves this declaration to the program. It hands the test's own environment on to the
// spawned helpers.
extern char** environ;

namespace tessaron::localsearch {
namespace {

namespace fs = std::filesystem;
using testing::makeItem;
using testing::mustOpen;
using testing::RawDB;
using testing::TempHome;

// Used wherever a test sets no deadline; the test of waiting for a connection derives its 50 ms
// timeout from it.
const core::Context kBg = core::Context::Background();

// Uses lstat, so a symbolic link would report itself and not its target. The mask drops the file
// type but keeps the special bits: a regular file's 0100600 becomes 0600. If lstat fails, the
// expectation is recorded and the zeroed struct gives mode 0.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A file that cannot be opened reads as an empty string, so a check that the content is all zeros
// also passes for a missing file unless the size is checked too.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates or truncates the file. The temporary stream is destroyed at the end of the statement, so
// the data is flushed and the file closed before the caller goes on.
void writeFile(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary) << data;
}

// Hashes the whole text and keeps the first bytes of the digest, each giving two hex digits: 16
// bytes become 32 characters. The count must not exceed the digest's length.
std::string hexPrefix(const std::string& text, size_t bytes) {
  core::Sha256Digest d = core::Sha256(text);
  return core::HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), bytes));
}

TEST(StoreFiles, PlaceNameSchemaAndModes) {
  TempHome home;
  // The padded arguments must give the same path as the trimmed ones, which is compared further
  // down.
  auto path = DefaultDBPath(" acme ", " ann ", " 7 ");
  ASSERT_TRUE(path.ok()) << path.error().text();
  fs::path subjectDir = home.path("cache/Tessaron/localsearch") / hexPrefix("ann", 16);
  // The file name hashes tenant, subject and epoch joined by NUL bytes: 4 + 1 + 3 + 1 + 1 = 10
  // bytes. The explicit length is needed because a plain C string would end at the first NUL. The
  // literal is split before the 7 because "\07" would be read as one octal escape.
  EXPECT_EQ(*path, (subjectDir / (hexPrefix(std::string("acme\0ann\0"
                                                        "7",
                                                        10),
                                            8) +
                                  ".sqlite"))
                       .string());
  EXPECT_EQ(*path, *DefaultDBPath("acme", "ann", "7"));
  // With three empty parts only the two separators are left to hash.
  EXPECT_EQ(fs::path(*DefaultDBPath("", "", "")).filename().string(),
            hexPrefix(std::string("\0\0", 2), 8) + ".sqlite");
  EXPECT_NE(*DefaultDBPath("acme", "ann", "8"), *path);

  // No DBPath is given, so the store has to derive the same path as DefaultDBPath.
  auto store = mustOpen({.TenantID = "acme", .SubjectID = "ann", .ACLEpoch = "7"});
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->DBPath(), *path);
  for (const fs::path& dir :
       {home.path("cache/Tessaron"), home.path("cache/Tessaron/localsearch"), subjectDir}) {
    EXPECT_EQ(modeOf(dir), 0700u) << dir;
  }
  // The -wal and -shm companions are there to be checked because the store is still open.
  for (const char* suffix : {"", "-wal", "-shm"})
    EXPECT_EQ(modeOf(*path + suffix), 0600u) << suffix;

  ASSERT_FALSE(store->UpsertBatch(kBg, {makeItem("d1", 2)}));
  ASSERT_FALSE(store->Close());

  RawDB raw(*path);
  std::set<std::string> objects;
  for (const auto& row : raw.rows("SELECT type || ' ' || name FROM sqlite_master")) {
    objects.insert(row);
  }
  // Each entry is the type, a space and the name, in the form the query above builds.
  const std::vector<std::string> declared = {"table search_sources",
                                             "table search_blobs",
                                             "table search_documents",
                                             "index idx_search_documents_parent",
                                             "index idx_search_documents_thread",
                                             "index idx_search_documents_file_path",
                                             "index idx_search_documents_source_path",
                                             "index idx_search_documents_source_uri",
                                             "index idx_search_documents_occurred",
                                             "index idx_search_documents_acl",
                                             "index idx_search_documents_blob",
                                             "table search_chunks",
                                             "index idx_search_chunks_doc_ord",
                                             "index idx_search_chunks_parent",
                                             "index idx_search_chunks_thread",
                                             "index idx_search_chunks_occurred",
                                             "index idx_search_chunks_acl",
                                             "table chunks_fts",
                                             "trigger search_chunks_ai",
                                             "trigger search_chunks_ad",
                                             "trigger search_chunks_au",
                                             "table entities_fts"};
  // Ties the list to the schema: a statement added there without a name here fails at this point.
  ASSERT_EQ(declared.size(), schemaStatements().size());
  for (const auto& o : declared) EXPECT_EQ(objects.count(o), 1u) << o;
  // Everything else is what SQLite and FTS5 make for them.
  for (const auto& o : objects) {
    bool own = std::find(declared.begin(), declared.end(), o) != declared.end();
    // The leading space anchors the match to the start of the name, since it separates type from
    // name: "table sqlite_sequence" matches, while a table with "sqlite_" in the middle of its
    // name does not.
    bool automatic = o.find(" sqlite_") != std::string::npos ||
                     o.rfind("table chunks_fts_", 0) == 0 || o.rfind("table entities_fts_", 0) == 0;
    EXPECT_TRUE(own || automatic) << o;
  }
  EXPECT_EQ(objects.count("table chunks_fts_data"), 1u);
  // FTS5 makes a _content table only when the index stores its own text, so this also pins down
  // that entities_fts is not an external-content table.
  EXPECT_EQ(objects.count("table entities_fts_content"), 1u);
  // SQLite creates this table only when some table uses AUTOINCREMENT.
  EXPECT_EQ(objects.count("table sqlite_sequence"), 1u);

  // A second open applies the schema again and keeps every row.
  auto again = mustOpen({.TenantID = "acme", .SubjectID = "ann", .ACLEpoch = "7"});
  ASSERT_NE(again, nullptr);
  auto stats = again->Stats(kBg);
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(stats->Documents, 1);
  EXPECT_EQ(stats->Chunks, 2);
}

TEST(StoreFiles, NoCacheFolderMeansNoDatabase) {
  TempHome home;
  ::unsetenv("XDG_CACHE_HOME");
  ::unsetenv("HOME");
  auto path = DefaultDBPath("t", "s", "e");
  ASSERT_FALSE(path.ok());
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(path.error().text().rfind("localsearch: resolve default db path: ", 0), 0u)
      << path.error().text();
  // Without a DBPath the store must work one out, so opening fails with the very error that
  // DefaultDBPath gives.
  auto store = OpenStore(kBg, {.TenantID = "t", .SubjectID = "s"});
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error().text(), path.error().text());
  ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
  // HOME is still unset here, so a relative cache folder is refused with nothing to fall back on.
  EXPECT_FALSE(DefaultDBPath("t", "s", "e").ok());
}

TEST(StoreFiles, ExplicitPathKeepsAnExistingFolderAsItIs) {
  TempHome home;
  fs::path shared = home.path("shared");
  fs::create_directories(shared);
  // Set explicitly because the mode create_directories gives depends on the process's umask.
  fs::permissions(shared, fs::perms(0755));
  auto store = mustOpen({.DBPath = (shared / "x.sqlite").string()});
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(modeOf(shared), 0755u);
  EXPECT_EQ(modeOf(shared / "x.sqlite"), 0600u);
  // Missing folders are made private.
  auto deep = mustOpen({.DBPath = (shared / "a/b/y.sqlite").string()});
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(modeOf(shared / "a"), 0700u);
  EXPECT_EQ(modeOf(shared / "a/b"), 0700u);
}

TEST(StoreLifecycle, CountersBlobsAndClosing) {
  TempHome home;
  fs::path cwd = fs::current_path();
  // A relative path is resolved against the working directory at the time of opening. The old
  // directory is restored before any assertion, so a failed open cannot leave later tests running
  // inside the temporary home.
  fs::current_path(home.root());
  auto store = mustOpen({.DBPath = "rel/db.sqlite"});
  fs::current_path(cwd);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->DBPath(), home.path("rel/db.sqlite").string());
  auto fresh = store->Stats(kBg);
  ASSERT_TRUE(fresh.ok());
  // Compares the whole text, which fixes the key order and shows that zero counts are written and
  // not left out.
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(*fresh)),
            "{\"db_path\":\"" + store->DBPath() +
                "\",\"sources\":0,\"blobs\":0,\"documents\":0,\"active_documents\":0,"
                "\"chunks\":0,\"needs_ocr_blobs\":0,\"cache_entries\":0}");

  auto missing = store->GetBlob(kBg, "abc");
  // Two levels of result: ok means that the lookup worked, and the empty optional inside means
  // that no such blob exists.
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  UpsertItem item = makeItem("d1");
  item.Blob = BlobRecord{
      .SHA256 = "abc", .MediaType = "application/pdf", .ByteSize = 9, .ExtractStatus = "needs_ocr"};
  ASSERT_FALSE(store->UpsertBatch(kBg, {item}));
  // The key is trimmed before the lookup, so the padded form finds the blob stored as "abc".
  auto blob = store->GetBlob(kBg, " abc ");
  ASSERT_TRUE(blob.ok());
  ASSERT_TRUE(blob->has_value());
  EXPECT_EQ((*blob)->ExtractStatus, "needs_ocr");
  EXPECT_EQ((*blob)->ByteSize, 9);
  // The item left this field unset, so the store must have filled it in.
  EXPECT_NE((*blob)->CreatedAt, core::Time{});
  EXPECT_EQ(store->Stats(kBg)->NeedsOCRBlobs, 1);

  // Another epoch: the file stays, the cache goes.
  store->state().cache.Put({"", "", "", "h"}, QueryResponse{}, store->state().cache.Generation());
  std::string path = store->DBPath();
  // The cache entry put just above gives this call something to drop; without it the count of 0
  // below would prove nothing. The epoch is trimmed, yet the path keeps the one it was opened
  // with.
  store->SetACLEpoch(" 9 ");
  EXPECT_EQ(store->ACLEpoch(), "9");
  EXPECT_EQ(store->DBPath(), path);
  EXPECT_EQ(store->Stats(kBg)->CacheEntries, 0);

  ASSERT_FALSE(store->Close());
  // Closing a second time is not an error.
  EXPECT_FALSE(store->Close());
  auto closed = store->Stats(kBg);
  ASSERT_FALSE(closed.ok());
  EXPECT_TRUE(core::Is(closed.error(), ErrStoreClosed));
  EXPECT_FALSE(store->UpsertBatch(kBg, {}));  // an empty batch touches nothing
  // Unlike the empty batch, a batch with an item needs the database and so reports that the store
  // is closed.
  EXPECT_TRUE(core::Is(store->UpsertBatch(kBg, {makeItem("d2")}), ErrStoreClosed));
  EXPECT_TRUE(core::Is(store->TombstoneDocument(kBg, "d1"), ErrStoreClosed));
  // Close folded the log: the file alone holds the rows.
  EXPECT_EQ(fs::file_size(store->DBPath() + "-wal"), 0u);

  // Erasing after Close still erases, and missing companions are no error.
  fs::remove(store->DBPath() + "-wal");
  ASSERT_FALSE(store->WipeOnSignOut());
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    EXPECT_FALSE(fs::exists(store->DBPath() + suffix)) << suffix;
  }
  EXPECT_TRUE(core::Is(store->Stats(kBg).error(), ErrStoreClosed));
}

// A damaged database is an error of Stats, not a row of zeros.
TEST(StoreLifecycle, StatsOfADamagedDatabaseIsAnError) {
  TempHome home;
  std::string path = home.path("damaged.sqlite").string();
  {
    auto store = mustOpen({.DBPath = path});
    ASSERT_NE(store, nullptr);
    std::vector<UpsertItem> items;
    for (int i = 0; i < 300; ++i) {
      UpsertItem item = makeItem("d" + std::to_string(i));
      // Each body is one letter repeated 400 times, chosen by item number: item 27 gets 'b', since
      // 27 % 26 is 1.
      for (ChunkRecord& c : item.Chunks) c.Body = std::string(400, 'a' + i % 26);
      items.push_back(std::move(item));
    }
    ASSERT_FALSE(store->UpsertBatch(kBg, std::move(items)));
    ASSERT_TRUE(store->Stats(kBg).ok());
    // Closing moves the rows from the log into the main file. Otherwise SQLite could read good
    // copies of the pages from the log and never meet the damage.
    ASSERT_FALSE(store->Close());
  }
  // Every page of the chunk table and its indexes is overwritten: the file opens, and the
  // chunks cannot be counted.
  int64_t pageSize = 0;
  std::vector<std::string> pages;
  {
    // The block closes this connection before the file is changed underneath it.
    RawDB db(path);
    pageSize = db.count("PRAGMA page_size");
    // dbstat gives a row per page here. Filtering on tbl_name brings in the table's indexes as
    // well, so a count cannot be answered from an undamaged index.
    pages = db.rows(
        "SELECT pageno FROM dbstat WHERE name IN (SELECT name FROM sqlite_master WHERE "
        "tbl_name = 'search_chunks' AND type IN ('table', 'index'))");
  }
  ASSERT_FALSE(pages.empty());
  {
    // Opening for both reading and writing keeps the existing content; out alone would truncate
    // the file.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string garbage(static_cast<size_t>(pageSize), '\xFF');
    for (const std::string& page : pages) {
      // SQLite numbers pages from 1, so with 4096-byte pages page 3 starts at byte 8192.
      f.seekp((std::stoll(page) - 1) * pageSize);
      f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
  }
  auto reopened = OpenStore(kBg, {.DBPath = path});
  // Page 1, with the root of the schema table, is not among the overwritten pages, so opening
  // still works and the error has to come from Stats.
  ASSERT_TRUE(reopened.ok()) << reopened.error().text();
  auto stats = (*reopened)->Stats(kBg);
  EXPECT_FALSE(stats.ok());
  (void)(*reopened)->Close();
}

TEST(StoreRows, ScannersAndRecordJson) {
  TempHome home;
  auto store = mustOpen({.DBPath = home.path("db.sqlite").string()});
  ASSERT_NE(store, nullptr);
  RawDB raw(store->DBPath());
  // Written with raw SQL to place values that the scanner must tolerate: text that is not JSON,
  // and zeros in two time columns that mean different things.
  raw.exec(
      "INSERT INTO search_documents (id, doc_kind, participants_json, provenance_json, "
      "deleted_at, occurred_at, created_at, updated_at) VALUES ('x', 'email', 'not json', "
      "'{\"k\":[1]}', 0, 0, 5, 6)");
  raw.exec(
      "INSERT INTO search_chunks (id, doc_id, locator_json, ordinal, occurred_at) VALUES ('c', "
      "'x', '[1]', 3, 60)");
  auto doc = SqlStmt::prepare(raw.get(), std::string("SELECT ") + kDocumentColumns +
                                             " FROM search_documents WHERE id = 'x'");
  ASSERT_TRUE(doc.ok());
  ASSERT_EQ(doc->step(), SQLITE_ROW);
  DocumentRecord d = scanDocumentRecord(*doc);
  ASSERT_TRUE(d.DeletedAt.has_value());
  // In this nullable column 0 is a real time, the start of 1970; only NULL would mean not deleted.
  EXPECT_EQ(unixSeconds(*d.DeletedAt), 0);
  // Here 0 stands for no time known and becomes the zero Time, not 1970.
  EXPECT_EQ(d.OccurredAt, core::Time{});
  // Unreadable JSON gives an empty list and does not fail the row.
  EXPECT_TRUE(d.Participants.empty());
  EXPECT_EQ(core::WriteJsonOrNull(d.Provenance), "{\"k\":[1]}");
  // Shows which empty fields stay and which go: title and owner_subject_id are written as empty
  // strings, while the empty participants are left out.
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(d)),
            "{\"id\":\"x\",\"doc_kind\":\"email\",\"occurred_at\":\"0001-01-01T00:00:00Z\","
            "\"title\":\"\",\"visibility_scope\":\"private\",\"owner_subject_id\":\"\","
            "\"provenance\":{\"k\":[1]},\"deleted_at\":\"1970-01-01T00:00:00Z\","
            "\"created_at\":\"1970-01-01T00:00:05Z\",\"updated_at\":\"1970-01-01T00:00:06Z\"}");

  auto chunk = SqlStmt::prepare(
      raw.get(), std::string("SELECT ") + kChunkColumns + " FROM search_chunks WHERE id = 'c'");
  ASSERT_TRUE(chunk.ok());
  ASSERT_EQ(chunk->step(), SQLITE_ROW);
  ChunkRecord c = scanChunkRecord(*chunk);
  EXPECT_EQ(c.Ordinal, 3);
  EXPECT_EQ(unixSeconds(c.OccurredAt), 60);
  EXPECT_TRUE(c.Locator.is_object() && c.Locator.empty());  // an array is no locator

  SourceRecord s{.ID = "s", .SourceKind = "local_fs"};
  // Unset times are still written, as year 1, while other empty fields such as the name are
  // dropped.
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(s)),
            "{\"id\":\"s\",\"source_kind\":\"local_fs\",\"last_synced_at\":"
            "\"0001-01-01T00:00:00Z\",\"updated_at\":\"0001-01-01T00:00:00Z\"}");
}

// ---- Erasure ------------------------------------------------------------------------------

TEST(StoreErase, OverwritesInPlaceAndNeverFollowsOrBlocks) {
  TempHome home;
  auto store = mustOpen({.DBPath = home.path("db/x.sqlite").string()});
  ASSERT_NE(store, nullptr);
  std::vector<UpsertItem> items;
  for (int i = 0; i < 50; ++i) items.push_back(makeItem("d" + std::to_string(i), 3));
  ASSERT_FALSE(store->UpsertBatch(kBg, items));
  std::string path = store->DBPath();
  // Taken before the erasure, a hard link shares the file's blocks.
  ASSERT_EQ(::link(path.c_str(), home.path("link").c_str()), 0);
  ASSERT_EQ(::link((path + "-wal").c_str(), home.path("wal-link").c_str()), 0);
  // A pipe in place of the journal would block an open for writing.
  ASSERT_EQ(::mkfifo((path + "-journal").c_str(), 0600), 0);
  // The store is still open at this point, unlike in the lifecycle test, where the erasure follows
  // Close.
  ASSERT_FALSE(store->WipeOnSignOut());
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    EXPECT_FALSE(fs::exists(path + suffix)) << suffix;
  }
  for (const char* link : {"link", "wal-link"}) {
    std::string left = readAll(home.path(link));
    // A non-zero size rules out truncation, and the next check finds only zero bytes: the old
    // blocks were overwritten, not just unlinked.
    EXPECT_GT(left.size(), 0u) << link;
    EXPECT_EQ(left.find_first_not_of('\0'), std::string::npos) << link;
  }

  // A zero-byte file is removed; a missing one is no error.
  writeFile(home.path("empty"), "");
  EXPECT_FALSE(secureRemoveFile(home.path("empty").string()));
  EXPECT_FALSE(fs::exists(home.path("empty")));
  EXPECT_FALSE(secureRemoveFile(home.path("never").string()));
  // A link in place of the file goes; what it points to stays as it was.
  writeFile(home.path("target"), "keep me");
  // The name is free because the wipe above removed the database file.
  fs::create_symlink(home.path("target"), home.path("db/x.sqlite"));
  EXPECT_FALSE(secureRemoveFile(home.path("db/x.sqlite").string()));
  // symlink_status looks at the link itself. A plain exists would follow a link that was left
  // behind and report on its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(home.path("db/x.sqlite"))));
  EXPECT_EQ(readAll(home.path("target")), "keep me");
}

TEST(StoreErase, EraseSubjectDatabasesReachesClosedFilesOfOneSubjectOnly) {
  TempHome home;
  std::string annFirst, bobPath;
  // The epoch is part of the file name but not of the folder, so the two rounds leave two
  // databases in one subject folder.
  for (const char* epoch : {"1", "2"}) {
    auto s = mustOpen({.TenantID = "t", .SubjectID = "ann", .ACLEpoch = epoch});
    ASSERT_NE(s, nullptr);
    ASSERT_FALSE(s->UpsertBatch(kBg, {makeItem("a")}));
    if (annFirst.empty()) annFirst = s->DBPath();
  }  // closed, files kept
  {
    auto s = mustOpen({.TenantID = "t", .SubjectID = "bob", .ACLEpoch = "1"});
    ASSERT_NE(s, nullptr);
    ASSERT_FALSE(s->UpsertBatch(kBg, {makeItem("b")}));
    bobPath = s->DBPath();
  }
  // A byte-for-byte copy taken before the erasure, so that any change to the other subject's file
  // shows.
  std::string bobBefore = readAll(bobPath);
  ASSERT_EQ(::link(annFirst.c_str(), home.path("ann-link").c_str()), 0);
  fs::path annDir = fs::path(annFirst).parent_path();
  // Two epochs times three files each: the database, its -wal and its -shm, which all remain after
  // closing.
  ASSERT_EQ(std::distance(fs::directory_iterator(annDir), fs::directory_iterator()), 6);

  ASSERT_FALSE(EraseSubjectDatabases(" ann "));
  EXPECT_FALSE(fs::exists(annDir));
  std::string left = readAll(home.path("ann-link"));
  EXPECT_EQ(left.find_first_not_of('\0'), std::string::npos);
  EXPECT_EQ(readAll(bobPath), bobBefore);
  EXPECT_FALSE(EraseSubjectDatabases("ann"));  // nothing left is no error
  EXPECT_FALSE(EraseSubjectDatabases("nobody"));
}

// ---- Concurrency --------------------------------------------------------------------------

TEST(StoreConcurrency, ReadsBesideBatchesAndCloseDuringReads) {
  TempHome home;
  auto store = mustOpen({.DBPath = home.path("c.sqlite").string()});
  ASSERT_NE(store, nullptr);
  std::atomic<int> batches{0}, reads{0}, torn{0}, unexpected{0};
  std::atomic<bool> stop{false};
  std::mutex firstMu;
  std::string first;  // the first unexpected error
  // Can be called from the writer and all readers at once, hence the lock around the first
  // message.
  auto note = [&](const core::Error& e) {
    std::lock_guard<std::mutex> lock(firstMu);
    if (first.empty()) first = e.text();
    ++unexpected;
  };
  // Batch b uses ids b * 24 to b * 24 + 23, so batch 2 writes 48 to 71 and no batch replaces
  // another's documents. Every committed batch therefore adds exactly 24 documents and 72 chunks,
  // which is what the reader's remainder test relies on.
  std::thread writer([&] {
    for (int b = 0; !stop; ++b) {
      std::vector<UpsertItem> items;
      for (int i = 0; i < 24; ++i) items.push_back(makeItem(std::to_string(b * 24 + i), 3));
      core::Error err = store->UpsertBatch(kBg, items);
      if (err) {
        // Being closed in the middle of the work is the expected end of this thread; any other
        // error counts against the test.
        if (!core::Is(err, ErrStoreClosed)) note(err);
        return;
      }
      ++batches;
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      for (;;) {
        // One reader checks the counts for half-written batches, while the other two keep
        // different queries running.
        if (r == 0) {
          auto s = store->Stats(kBg);
          if (!s.ok()) {
            if (!core::Is(s.error(), ErrStoreClosed)) note(s.error());
            return;
          }
          // A batch is seen whole or not at all (each count reads its own snapshot).
          if (s->Documents % 24 != 0 || s->Chunks % 72 != 0) ++torn;
        } else {
          auto files = store->loadIndexedFilesForSource(kBg, "src");
          auto blob = store->GetBlob(kBg, "none");
          if (!files.ok() || !blob.ok()) {
            const core::Error& e = files.ok() ? blob.error() : files.error();
            if (!core::Is(e, ErrStoreClosed)) note(e);
            return;
          }
        }
        ++reads;
      }
    });
  }
  // Keeps a stalled thread from hanging this wait; the two checks after the loop then tell which
  // side made no progress.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((batches < 5 || reads < 50) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_GE(batches.load(), 5) << "the writer made no progress";
  EXPECT_GE(reads.load(), 50) << "the readers made no progress";
  // Close comes before stop so that it meets a working writer and working readers. The readers
  // have no other way out of their loops: they end when a call reports the closed store.
  EXPECT_FALSE(store->Close());
  stop = true;
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(unexpected.load(), 0) << first;
  // Checked after the joins, when no thread can still hold a connection.
  EXPECT_EQ(store->state().db, nullptr);

  auto reopened = mustOpen({.DBPath = home.path("c.sqlite").string()});
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->Stats(kBg)->Documents % 24, 0);
}

TEST(StoreConcurrency, CancelledContextEndsAWaitForAConnection) {
  TempHome home;
  auto store = mustOpen({.DBPath = home.path("p.sqlite").string()});
  ASSERT_NE(store, nullptr);
  std::vector<ConnLease> held;
  // Takes every connection the store may hand out, so the next caller has to wait.
  for (int i = 0; i < kMaxConnections; ++i) {
    auto l = store->state().lease(kBg);
    ASSERT_TRUE(l.ok());
    held.push_back(std::move(*l));
  }
  auto [ctx, cancel] = core::Context::WithTimeout(kBg, std::chrono::milliseconds(50));
  auto waited = store->Stats(ctx);
  ASSERT_FALSE(waited.ok());
  EXPECT_TRUE(core::Is(waited.error(), core::ErrDeadlineExceeded));
  // Gives back a single connection, which is enough for Stats to work again after the wait that
  // timed out.
  held.pop_back();
  EXPECT_TRUE(store->Stats(kBg).ok());
  cancel();
  held.clear();
}

// ---- Another process writing ------------------------------------------------------------

// Opens beside another process that writes and checkpoints without pause: every open waits
// for the other's locks instead of failing at once with "database is locked".
TEST(StoreConcurrency, OpensBesideAnotherProcessThatWritesAndCheckpoints) {
  TempHome home;
  const std::string db = home.path("shared.sqlite").string();
  // Creates the schema before the other process starts. The temporary store is gone at the end of
  // this statement.
  ASSERT_NE(mustOpen({.DBPath = db}), nullptr);

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  std::string program = LOCALSEARCH_WRITER_CHILD;
  std::vector<char*> args{program.data(), const_cast<char*>(db.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the write end of the pipe, over which it reports that it
  // has started.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ASSERT_EQ(rc, 0);
  char ready[6] = {};
  // Waits for the child's five bytes. The parent has already closed its own write end, so a child
  // that dies early makes read return 0 instead of blocking. The sixth byte of the buffer stays
  // zero and ends the string.
  ssize_t got = ::read(out[0], ready, 5);
  ::close(out[0]);

  // Failures are counted, not asserted, so that the child is killed and reaped before an assertion
  // can leave the test.
  int failures = 0;
  std::string firstFailure;
  if (got == 5) {
    for (int i = 0; i < 2000; ++i) {
      auto conn = openConnection(db);
      if (!conn.ok()) {
        if (failures++ == 0) firstFailure = conn.error().text();
        // There is no usable connection to query here, so the round ends.
        continue;
      }
      if (core::Error err = execSQL(*conn, "SELECT COUNT(*) FROM search_sources")) {
        if (failures++ == 0) firstFailure = err.text();
      }
      sqlite3_close(*conn);
    }
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_EQ(std::string(ready), "ready");
  EXPECT_EQ(failures, 0) << firstFailure;
}

// ---- A crash inside a batch ---------------------------------------------------------------

int runChild(const std::string& db, long writeNumber) {
  std::string program = LOCALSEARCH_CRASH_CHILD;
  std::string n = std::to_string(writeNumber);
  // argv needs writable pointers and a closing null. The strings behind them must outlive the
  // spawn call.
  std::vector<char*> args{program.data(), const_cast<char*>(db.c_str()), n.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) ? WTERMSIG(status) : -100 - WEXITSTATUS(status);
}

// Lists each term occurrence in the full-text index with its row, column and offset, sorted so
// that two databases can be compared directly. The helper table lives in the temp schema and
// leaves the database file's own schema alone; dropping it first lets the function be called again
// on one connection.
std::vector<std::string> vocabulary(RawDB& db) {
  db.exec("DROP TABLE IF EXISTS temp.vocab");
  db.exec("CREATE VIRTUAL TABLE temp.vocab USING fts5vocab(main, chunks_fts, instance)");
  return db.rows("SELECT term, doc, col, offset FROM temp.vocab ORDER BY term, doc, col, offset");
}

TEST(StoreCrash, KilledInsideABatchLeavesAllOrNothingAndAConsistentIndex) {
  TempHome home;
  // Collects how many documents of the second batch survived each run.
  std::set<int64_t> outcomes;
  for (long writeNumber : {1L, 2L, 9L, 60L, 1'000'000L}) {
    SCOPED_TRACE("killed at log write " + std::to_string(writeNumber));
    std::string db = home.path("crash" + std::to_string(writeNumber) + ".sqlite").string();
    ASSERT_EQ(runChild(db, writeNumber), SIGKILL);
    {
      auto store = mustOpen({.DBPath = db});  // recovers from the log
      ASSERT_NE(store, nullptr);
    }
    RawDB raw(db);
    // The first batch must survive wherever the kill fell.
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM search_documents WHERE id LIKE 'a-%'"), 24);
    int64_t second = raw.count("SELECT COUNT(*) FROM search_documents WHERE id LIKE 'b-%'");
    EXPECT_TRUE(second == 0 || second == 24) << second;
    outcomes.insert(second);
    // Each document has three chunks: 72 rows if the second batch is lost, 144 if it was
    // committed.
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM search_chunks"), 3 * (24 + second));
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM entities_fts"), 24 + second);
    std::vector<std::string> vocab = vocabulary(raw);
    EXPECT_FALSE(vocab.empty());

    std::string copy = db + ".copy";
    // The index is rebuilt in a copy, so the recovered one is compared as the crash left it.
    // VACUUM INTO needs a target that does not exist yet, which the write number in the name
    // provides.
    raw.exec("VACUUM INTO '" + copy + "'");
    RawDB rebuilt(copy);
    // This FTS5 command discards the index and builds it anew from the content table.
    rebuilt.exec("INSERT INTO chunks_fts(chunks_fts) VALUES('rebuild')");
    EXPECT_TRUE(vocab == vocabulary(rebuilt)) << "the full-text index differs from its table";
  }
  // Both outcomes must have occurred; if every run ended the same way, only one side of all or
  // nothing would have been tested.
  EXPECT_EQ(outcomes, (std::set<int64_t>{0, 24}));
}

}  // namespace
}  // namespace tessaron::localsearch
