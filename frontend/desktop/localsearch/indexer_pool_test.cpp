/*
 * Runs the folder indexer with a pool of two extraction helpers that misbehave by file name or
 * mail header, and checks that such input costs its own item and not the run. Both tests write
 * files into an IndexWorld, run IndexRoots more than once with one indexer, and read the outcome
 * from the IndexReport and the database. The runs of a test share one store, so each count depends
 * on what the runs before it left there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/context.h"
#include "frontend/desktop/extract/office_fixtures.h"
#include "frontend/desktop/localsearch/indexer_test_util.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "frontend/desktop/localsearch/store_test_util.h"

namespace tessaron::localsearch {
namespace {

using testing::IndexWorld;
using testing::RawDB;

const core::Context kBg = core::Context::Background();

std::shared_ptr<ExtractionPool> pool(const char* helper, int workers) {
  // The limits are what turn a greedy file into an error: 512ll << 20 is 536,870,912 bytes of
  // memory, and 1000 ms is one second of CPU time.
  auto p = ExtractionPool::New({.HelperPath = helper,
                                .Workers = workers,
                                .MemoryLimitBytes = 512ll << 20,
                                .CPULimitMillis = 1000,
                                .HelperArguments = {"--misbehave-by-name"}});
  EXPECT_TRUE(p.ok()) << p.error().text();
  return *p;
}

TEST(ExtractionPool, AFolderRunGoesOnPastFilesThatHarmTheirHelper) {
  IndexWorld w;
  w.write("a/good-one.txt", "alpha report");
  w.write("a/crash-me.txt", "boom");
  w.write("b/hog-me.md", "memory");
  w.write("b/spin-me.txt", "cpu");
  w.write("c/good-two.md", "beta report");
  w.write("c/quarter.pdf", extract::testing::onePagePDF("Quarterly numbers"));
  auto ix = NewIndexer({.Store = w.store,
                        .Roots = {w.work.string()},
                        .Extraction = pool(LOCALSEARCH_MISBEHAVING_HELPER, 2)});
  ASSERT_TRUE(ix.ok()) << ix.error().text();
  IndexReport report;
  // A core::Error is true when it holds an error, so this asserts that the run itself succeeded;
  // the three harmful files are reported in Errors.
  ASSERT_FALSE((*ix)->IndexRoots(kBg, {}, &report));
  EXPECT_EQ(report.Indexed, 3);
  std::vector<std::string> errors = report.Errors;
  // Sorted so that the comparison does not depend on the order in which the run met the files.
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors, (std::vector<std::string>{"crash-me.txt: could not be read: its reader stopped",
                                              "hog-me.md: needs too much memory",
                                              "spin-me.txt: took too long to read"}));
  EXPECT_EQ(w.active(), 3);

  // The harmful files are tried again on the next run (they were never indexed), the rest is
  // unchanged.
  IndexReport again;
  ASSERT_FALSE((*ix)->IndexRoots(kBg, {}, &again));
  EXPECT_EQ(again.SkippedUnchanged, 3);
  EXPECT_EQ(again.Errors.size(), 3u);
  EXPECT_EQ(w.active(), 3);
}

TEST(ExtractionPool, AMailFileLosesOnlyTheMessageThatHarmsItsHelper) {
  IndexWorld w;
  // extra is placed among the headers, so it must be empty or whole lines that each end in a
  // newline. The id also names the attachment: "ann" gives crash-ann.txt, whose name makes the
  // helper that reads it crash.
  auto message = [](const std::string& id, const std::string& extra) {
    return "From " + id + "@example.com Tue Mar  5 10:00:00 2024\nFrom: " + id +
           "@example.com\nTo: bob@example.com\nSubject: About " + id + "\nMessage-ID: <" + id +
           "@example.com>\n" + extra +
           "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n"
           "--b\nContent-Type: text/plain\n\nNotes of " +
           id +
           ".\n--b\nContent-Type: text/plain\nContent-Disposition: attachment; "
           "filename=crash-" +
           id + ".txt\n\nattached\n--b--\n";
  };
  auto ix = NewIndexer({.Store = w.store,
                        .Roots = {w.work.string()},
                        .Extraction = pool(LOCALSEARCH_MISBEHAVING_HELPER, 2)});
  ASSERT_TRUE(ix.ok()) << ix.error().text();
  RawDB db(w.dbPath);
  auto mails = [&] {
    return db.rows(
        "SELECT title FROM search_documents WHERE doc_kind = 'email' AND deleted_at IS NULL "
        "ORDER BY title");
  };
  const std::vector<std::string> all = {"About ann", "About bea", "About cy"};

  w.write("box.mbox", message("ann", "") + message("bea", "") + message("cy", ""));
  IndexReport first;
  ASSERT_FALSE((*ix)->IndexRoots(kBg, {}, &first));
  // Indexed counts messages here, not files or attachments: one mailbox gives 3.
  EXPECT_EQ(first.Indexed, 3);
  EXPECT_TRUE(first.Errors.empty());
  EXPECT_EQ(mails(), all);
  // Each attachment crashed the helper that read it: indexed as unsupported, with its mail.
  EXPECT_EQ(db.rows("SELECT DISTINCT extract_status FROM search_blobs"),
            std::vector<std::string>{"unsupported"});
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM search_documents WHERE doc_kind = 'attachment' AND "
                     "deleted_at IS NULL"),
            3);

  // The second message now harms the helper that parses it: the others are indexed, it is
  // named, and its document from the earlier run is kept, as the file is read again next run.
  w.write("box.mbox",
          message("ann", "") + message("bea", "X-Misbehave: crash\n") + message("cy", ""));
  IndexReport second;
  ASSERT_FALSE((*ix)->IndexRoots(kBg, {}, &second));
  // ann and cy are written again; the title of bea still listed below comes from the first run,
  // because a pass with a lost message tombstones no message.
  EXPECT_EQ(second.Indexed, 2);
  EXPECT_EQ(second.Errors,
            std::vector<std::string>{"box.mbox: message 2: could not be read: its reader stopped"});
  EXPECT_EQ(mails(), all);
  IndexReport third;
  ASSERT_FALSE((*ix)->IndexRoots(kBg, {}, &third));
  // The incomplete pass stamped no mail with the file's time and size, so the file cannot pass as
  // unchanged.
  EXPECT_EQ(third.SkippedUnchanged, 0);
  EXPECT_EQ(third.Errors.size(), 1u);
}

}  // namespace
}  // namespace tessaron::localsearch
