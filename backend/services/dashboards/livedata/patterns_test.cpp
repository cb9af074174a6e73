/*
 * A single table drives the three live-data matchers: each row names the function to call, the
 * text and the expected answer. The rows concentrate on the edges, such as length limits, first
 * characters, empty runs and trailing line breaks.
 */
#include "backend/services/dashboards/livedata/patterns.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaron::dashboards::livedata {
namespace {

TEST(LiveDataPatterns, WholeTextMatches) {
  struct Case {
    bool (*match)(std::string_view);
    std::string text;
    bool want;
  };
  // One leading character plus 63 more makes the longest id allowed, 64; one more is refused.
  // Columns likewise pass with nine digits and fail with ten.
  const Case kCases[] = {
      {IsLiveDataID, "a", true},
      {IsLiveDataID, "9lives_x-y", true},
      {IsLiveDataID, "a" + std::string(63, 'b'), true},
      {IsLiveDataID, "a" + std::string(64, 'b'), false},
      {IsLiveDataID, "_lead", false},
      {IsLiveDataID, "-lead", false},
      {IsLiveDataID, "", false},
      {IsLiveDataID, "abc\n", false},
      {IsLiveDataPath, "rows.0.total", true},
      {IsLiveDataPath, "_meta.count", true},
      {IsLiveDataPath, "0rows", false},
      {IsLiveDataPath, "rows..total", false},
      {IsLiveDataPath, "rows.", false},
      {IsLiveDataPath, "rows\n", false},
      {IsLiveDataColumn, "column_1", true},
      {IsLiveDataColumn, "column_123456789", true},
      {IsLiveDataColumn, "column_", false},
      {IsLiveDataColumn, "column_1234567890", false},
      {IsLiveDataColumn, "column_1\n", false},
      {IsLiveDataColumn, "Column_1", false},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.match(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace tessaron::dashboards::livedata
