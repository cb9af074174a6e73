/*
 * Tests that IsSourceID accepts lower-case runs joined by single hyphens and refuses misplaced
 * hyphens, other characters and a trailing line break.
 */
#include "backend/services/dashboards/source/patterns.h"

#include <gtest/gtest.h>

namespace tessaron::dashboards::source {
namespace {

TEST(SourceIDPattern, WholeTextMatches) {
  for (const char* ok : {"crm", "crm-eu2", "a1-b2-c3", "x"}) EXPECT_TRUE(IsSourceID(ok)) << ok;
  for (const char* bad : {"", "Crm", "1crm", "crm-", "crm--eu", "-crm", "crm_eu", "crm\n"}) {
    EXPECT_FALSE(IsSourceID(bad)) << bad;
  }
}

}  // namespace
}  // namespace tessaron::dashboards::source
