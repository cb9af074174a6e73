/*
 * Starts the built command line tool as a child process and checks its exit status, its report and
 * its error text. Each test gets its own temporary folder, which holds the policy files it writes
 * and is the folder handed to each run. Nothing is shared between tests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/json.h"
#include "testing/process/process.h"

namespace {

namespace fs = std::filesystem;
using tessaron::testing::RunChild;

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "searchdojo-tool-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs a writable buffer.
    dir_ = ::mkdtemp(tmpl.data());
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form keeps a failed cleanup from throwing.
    fs::remove_all(dir_, ec);
  }
  std::string write(const std::string& name, const std::string& text) {
    fs::path p = dir_ / name;
    // The unnamed stream closes at the end of the statement, so the text is in the file before the
    // child reads it.
    std::ofstream(p) << text;
    return p.string();
  }
  fs::path dir_;
};

TEST_F(ToolTest, EvalPrintsTheReport) {
  auto run = RunChild(SEARCHDOJO_TOOL, {"eval", "--split", "dev"}, dir_);
  ASSERT_EQ(run.status, 0) << run.err;
  auto report = tessaron::core::ParseJson(run.out);
  ASSERT_TRUE(report.ok()) << run.out;
  EXPECT_EQ((*report)["split"], "dev");
  EXPECT_EQ((*report)["query_count"], 16);
  EXPECT_EQ((*report)["acl_leak_count"], 0);

  auto tuned = RunChild(
      SEARCHDOJO_TOOL,
      {"eval", "--policy", write("p.json", R"({"policy_id": "tuned"})"), "--split", "all"}, dir_);
  ASSERT_EQ(tuned.status, 0) << tuned.err;
  auto all = tessaron::core::ParseJson(tuned.out);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ((*all)["policy_id"], "tuned");
  EXPECT_EQ((*all)["split"], "");
  // The dev split above covers 16 of these 38 queries.
  EXPECT_EQ((*all)["query_count"], 38);
}

TEST_F(ToolTest, PolicyPrintsTheSummaryOrTheRefusal) {
  auto ok = RunChild(SEARCHDOJO_TOOL, {"policy", write("ok.json", R"({"rrf_k": 60})")}, dir_);
  EXPECT_EQ(ok.status, 0);
  EXPECT_THAT(ok.out, ::testing::StartsWith("search-v3-refined-synonyms-radar@3.0.0 [hist=true"));
  EXPECT_THAT(ok.out, ::testing::HasSubstr(" rrfK=60 "));

  auto refused = RunChild(SEARCHDOJO_TOOL,
                          {"policy", write("bad.json", R"({"flags": {"skip_acl": 1}})")}, dir_);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "tessaron-searchdojo: searchdojo: security red-zone violation: policy field "
            "\"flags.skip_acl\" is forbidden (ACL, RLS, and O5 denylist are immutable)\n");
  // A refused policy prints no summary line, so a script reading standard output gets nothing.
  EXPECT_TRUE(refused.out.empty());

  // "test" is not one of the three split names, and policy needs a file.
  EXPECT_EQ(RunChild(SEARCHDOJO_TOOL, {"eval", "--split", "test"}, dir_).status, 2);
  EXPECT_EQ(RunChild(SEARCHDOJO_TOOL, {"policy"}, dir_).status, 2);
}

}  // namespace
