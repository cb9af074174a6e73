// tessaron-describe-query as a child process: a statement with its values, a file query with its
// sheet, and a usage error.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "testing/process/process.h"

namespace {

tessaron::testing::ChildResult Describe(const std::vector<std::string>& args) {
  return tessaron::testing::RunChild(
      DESCRIBE_QUERY_TOOL, args, std::filesystem::temp_directory_path(), std::chrono::seconds(30));
}

TEST(DescribeQueryToolTest, PrintsTheTitleAndTheDefinition) {
  auto sql = Describe({"sql", "SELECT COUNT(*) FROM orders WHERE a = 1", "[7]"});
  EXPECT_EQ(sql.status, 0) << sql.err;
  EXPECT_EQ(sql.out,
            "Count of rows\nCount of rows from orders, filtered by one condition, using one "
            "supplied value.\n");
  auto file = Describe({"file", R"({"select":["customer_name","order_date"]})", "Orders"});
  EXPECT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(file.out,
            "Customer name and order date\nCustomer name and order date read from worksheet "
            "Orders of the saved workbook.\n");
  EXPECT_EQ(Describe({"table", "x"}).status, 2);
  EXPECT_EQ(Describe({}).status, 2);
}

}  // namespace
