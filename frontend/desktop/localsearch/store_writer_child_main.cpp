// A child for the open-beside-a-writer test: another process that, as fast as it can and until
// it is killed, opens the store's database, writes to it, folds the log back with a truncating
// checkpoint and closes it again (the last connection to close checkpoints once more and removes
// the log, holding the database file's exclusive lock meanwhile).
//
//   localsearch_store_writer_child DBPATH
//
// It prints "ready" once its first round is done.
#include <sqlite3.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DBPATH\n", argv[0]);
    return 2;
  }
  for (long round = 0;; ++round) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 3;
    sqlite3_busy_timeout(db, 5000);
    std::string sql =
        "PRAGMA journal_mode=WAL;"
        "INSERT INTO search_sources (id, source_kind, updated_at) VALUES ('writer', 'test', " +
        std::to_string(round) +
        ") ON CONFLICT(id) DO UPDATE SET updated_at = excluded.updated_at;"
        "PRAGMA wal_checkpoint(TRUNCATE);";
    // A failed round is not fatal: the parent's opens may hold a lock for a moment.
    (void)sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (round == 0) {
      std::puts("ready");
      std::fflush(stdout);
    }
  }
}
