#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/context.h"
#include "frontend/desktop/extract/office_fixtures.h"
#include "frontend/desktop/localsearch/indexer_test_util.h"
#include "frontend/desktop/localsearch/localsearch.h"

namespace tessaron::localsearch {
namespace {

using testing::IndexWorld;

const core::Context kBg = core::Context::Background();

std::shared_ptr<ExtractionPool> pool(const char* helper, int workers) {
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
  ASSERT_FALSE((*ix)->IndexRoots(kBg, {}, &report));
  EXPECT_EQ(report.Indexed, 3);
  std::vector<std::string> errors = report.Errors;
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

}  // namespace
}  // namespace tessaron::localsearch
