// Test support for the folder indexer: a tree of real files under a temporary home, a store
// beside it, and reads of what the index holds for a path.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "frontend/desktop/localsearch/store_test_util.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::localsearch::testing {

namespace fs = std::filesystem;

inline void writeFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

// Sets the modification time of p to sec seconds and nsec nanoseconds.
inline void setMtime(const fs::path& p, int64_t sec, int64_t nsec = 0) {
  struct timespec times[2];
  times[0].tv_sec = sec;
  times[0].tv_nsec = nsec;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// A home with a folder "work" to grant and a store of the identity t / s in the cache.
struct IndexWorld {
  TempHome home;
  fs::path work = home.path("home/work");
  std::shared_ptr<Store> store;
  std::string dbPath;

  IndexWorld() {
    fs::create_directories(work);
    dbPath = home.path("index.sqlite").string();
    store = mustOpen({.DBPath = dbPath, .TenantID = "t", .SubjectID = "s"});
  }
  fs::path at(const std::string& rel) const { return work / rel; }
  void write(const std::string& rel, const std::string& data) { writeFile(at(rel), data); }

  // The number of active documents at a path, and in all.
  int64_t activeAt(const std::string& path) {
    RawDB db(dbPath);
    return db.count(
        "SELECT COUNT(*) FROM search_documents WHERE deleted_at IS NULL AND "
        "file_path = '" +
        path + "'");
  }
  int64_t active() {
    RawDB db(dbPath);
    return db.count("SELECT COUNT(*) FROM search_documents WHERE deleted_at IS NULL");
  }
};

}  // namespace tessaron::localsearch::testing
