/*
 * Checks names that must match, names that must not (empty text, misplaced dots, trailing line
 * breaks, a non-ASCII letter), and that the compiled pattern equals the constant.
 */
#include "backend/services/dashboards/definition/names.h"

#include <gtest/gtest.h>

namespace tessaron::dashboards::definition {
namespace {

TEST(DottedName, WholeTextMatches) {
  for (const char* ok : {"sales", "sales.by_region", "a.b.c", "Q3_2026.v2", "_"}) {
    EXPECT_TRUE(IsDottedName(ok)) << ok;
  }
  for (const char* bad : {"", "a..b", ".a", "a.", "a b", "a-b", "sales\n", "sales.by\n", "é"}) {
    EXPECT_FALSE(IsDottedName(bad)) << bad;
  }
  EXPECT_EQ(dottedNamePattern().pattern(), kDottedNamePattern);
}

}  // namespace
}  // namespace tessaron::dashboards::definition
