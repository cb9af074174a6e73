// A folder run killed with SIGKILL leaves every stored document whole and a full-text index
// that agrees with its table, and the next run completes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/format.h"
#include "frontend/desktop/localsearch/indexer_test_util.h"
#include "frontend/desktop/localsearch/localsearch.h"

// POSIX leaves the declaration of environ to the program. It has to stand outside the namespace to
// name the C library's variable.
extern char** environ;

namespace tessaron::localsearch {
namespace {

using namespace testing;
namespace fs = std::filesystem;
const core::Context kBg;

// Returns the signal number if the child was killed, -1 if it could not be started, and -100 minus
// the exit code if it exited: a completed run gives -100, an error -101. No exit can therefore be
// mistaken for SIGKILL.
int runChild(const std::string& db, const std::string& root, long fileNumber, long delayUs) {
  std::string program = LOCALSEARCH_INDEXER_CRASH_CHILD;
  std::string n = std::to_string(fileNumber);
  std::string d = std::to_string(delayUs);
  std::vector<char*> args{program.data(),
                          const_cast<char*>(db.c_str()),
                          const_cast<char*>(root.c_str()),
                          n.data(),
                          d.data(),
                          nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) ? WTERMSIG(status) : -100 - WEXITSTATUS(status);
}

// Lists each occurrence of a term with its row, column and offset, so two indexes compare equal
// only if their positions agree too. The table is created in temp and leaves the database file
// unchanged.
std::vector<std::string> vocabulary(RawDB& db) {
  db.exec("DROP TABLE IF EXISTS temp.vocab");
  db.exec("CREATE VIRTUAL TABLE temp.vocab USING fts5vocab(main, chunks_fts, instance)");
  return db.rows("SELECT term, doc, col, offset FROM temp.vocab ORDER BY term, doc, col, offset");
}

TEST(IndexerCrash, KilledRunLeavesWholeDocumentsAndTheNextRunCompletes) {
  constexpr int kFiles = 2000;
  IndexWorld w;
  for (int i = 0; i < kFiles; ++i) {
    // File 21 becomes d01/n0021.md with order INV-5021 and amount 147, so the files differ in
    // content and are spread over 20 folders.
    w.write(core::Format("d%02d/n%04d.md", i % 20, i),
            core::Format("# Plan %d\n\nShip order INV-%d on Friday.\n\n# Budget\n\nAmount %d.\n", i,
                         5000 + i, i * 7));
  }
  // Kills in the walk before anything is written, later from another thread (in an extraction
  // or a batch write), and near the end.
  const std::vector<std::pair<long, long>> kills = {{1, 0}, {700, 300}, {1990, 2000}};
  for (const auto& [at, delay] : kills) {
    SCOPED_TRACE(core::Format("killed at file %d after %d us", at, delay));
    std::string db = w.home.path(core::Format("crash%d.sqlite", at)).string();
    // Anything but SIGKILL means that the run finished or failed first, and the checks below would
    // then prove nothing about a crash.
    ASSERT_EQ(runChild(db, w.work.string(), at, delay), SIGKILL);
    {
      auto store = mustOpen({.DBPath = db, .TenantID = "t", .SubjectID = "s"});  // recovers
      ASSERT_NE(store, nullptr);
    }
    RawDB raw(db);
    // Every stored document has exactly the chunks its file gives.
    std::vector<std::string> docs = raw.rows(
        "SELECT d.file_path, (SELECT COUNT(*) FROM search_chunks c WHERE c.doc_id = d.id) "
        "FROM search_documents d");
    // Extracts the file again and compares chunk counts, so a document stored with part of its
    // chunks shows up. The earliest kill may leave no rows to compare.
    for (const std::string& row : docs) {
      std::string path = row.substr(0, row.find('|'));
      std::string bytes;
      {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
      }
      auto ex = ExtractBytes(kBg, fs::path(path).filename().string(), "", bytes, {});
      ASSERT_TRUE(ex.ok());
      EXPECT_EQ(row, path + "|" + std::to_string(ex->Chunks.size()));
    }
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM search_documents") % 24, 0) << "a torn batch";
    std::vector<std::string> vocab = vocabulary(raw);
    std::string copy = db + ".copy";
    // The rebuild runs on a copy, so the next run below starts from the index just as the crash
    // left it.
    raw.exec("VACUUM INTO '" + copy + "'");
    {
      RawDB rebuilt(copy);
      // FTS5 builds the index anew from its content table, giving the reference for the
      // comparison.
      rebuilt.exec("INSERT INTO chunks_fts(chunks_fts) VALUES('rebuild')");
      EXPECT_TRUE(vocab == vocabulary(rebuilt)) << "the full-text index differs from its table";
    }

    std::shared_ptr<Store> store = mustOpen({.DBPath = db, .TenantID = "t", .SubjectID = "s"});
    ASSERT_NE(store, nullptr);
    auto ix = NewIndexer({.Store = store, .Roots = {w.work.string()}});
    ASSERT_TRUE(ix.ok());
    IndexReport r;
    ASSERT_FALSE((*ix)->IndexRoots(kBg, {}, &r));
    EXPECT_EQ(r.Indexed + r.SkippedUnchanged, kFiles);
    // Documents that survived the kill must be recognised as unchanged, not extracted again. Had
    // 480 been stored, this run would skip 480 and index the other 1520.
    EXPECT_EQ(r.SkippedUnchanged, static_cast<int64_t>(docs.size()));
    EXPECT_TRUE(r.Errors.empty());
    EXPECT_EQ(store->Stats(kBg)->ActiveDocuments, kFiles);
  }
}

}  // namespace
}  // namespace tessaron::localsearch
