#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "core/files.h"
#include "core/json.h"
#include "testing/process/process.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;

class TerminalLedgerToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "ledger-tool-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(dir_); }

  testing::ChildResult Tool(const std::vector<std::string>& args) {
    return testing::RunChild(TERMINAL_LEDGER_TOOL, args, dir_);
  }
  fs::path dir_;
};

TEST_F(TerminalLedgerToolTest, OpensAFolderAsTheProgramDoesAndPrintsItsLedger) {
  auto fresh = Tool({"fresh"});
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  auto j = core::ParseJson(fresh.out);
  ASSERT_TRUE(j.ok()) << fresh.out;
  EXPECT_EQ((*j)["migration"], "fresh");
  EXPECT_TRUE((*j)["owners"].empty());
  std::string id = (*j)["ledger_id"];
  EXPECT_EQ(Tool({"fresh", "--expect", id}).status, 0);
  auto wrong = Tool({"fresh", "--expect", "0b9c6a4e-34d1-4c1e-9a43-5a8e2d5f7c10"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err,
            "tessaron-terminal-ledger: terminal metadata is unavailable; do not repeat effects\n");

  fs::create_directory(dir_ / "legacy");
  fs::copy_file(fs::path(LEDGER_TESTDATA) / "legacy_journal.json", dir_ / "legacy/sessions.json");
  auto legacy = Tool({(dir_ / "legacy").string()});
  ASSERT_EQ(legacy.status, 0) << legacy.err;
  j = core::ParseJson(legacy.out);
  ASSERT_TRUE(j.ok()) << legacy.out;
  EXPECT_EQ((*j)["migration"], "legacy");
  ASSERT_EQ((*j)["owners"].size(), 1u);
  const core::Json& owner = (*j)["owners"][0];
  EXPECT_EQ(owner["owner"]["SubjectID"], "user-1");
  ASSERT_EQ(owner["sessions"].size(), 2u);
  EXPECT_EQ(owner["sessions"][0]["state"], "lost");
  EXPECT_EQ(owner["sessions"][1]["state"], "exited");

  EXPECT_EQ(Tool({}).status, 2);
  EXPECT_EQ(Tool({"a", "b"}).status, 2);
}

}  // namespace
}  // namespace tessaron
