// tessaron-search-tool as a child process on a store written through the local search package.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/json.h"
#include "core/time.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "testing/process/process.h"
#include "testing/temp_home/temp_home.h"

namespace {

namespace ls = tessaron::localsearch;
using tessaron::core::Json;
using tessaron::testing::RunChild;

TEST(SearchTool, RunsOneToolOnAStoreFile) {
  tessaron::testing::TempHome home;
  const std::string db = home.path("index.sqlite").string();
  {
    auto ctx = tessaron::core::Context::Background();
    auto store = ls::OpenStore(ctx, {.DBPath = db, .TenantID = "t1", .SubjectID = "ann"});
    ASSERT_TRUE(store.ok()) << store.error().text();
    ls::UpsertItem it;
    it.Document.ID = "doc-1";
    it.Document.DocKind = "document";
    it.Document.Title = "Lisbon offsite";
    it.Document.OccurredAt = *tessaron::core::ParseRFC3339("2025-04-01T10:00:00Z");
    ls::ChunkRecord c;
    c.ID = "doc-1#0";
    c.Body = "Train tickets for the Lisbon offsite.";
    it.Chunks = {c};
    ASSERT_FALSE((*store)->UpsertBatch(ctx, {it}));
  }
  auto run = [&](const std::string& tool, const std::string& args) {
    const std::string file = home.path("args.json").string();
    std::ofstream(file) << args;
    return RunChild(SEARCH_TOOL, {db, "t1", "ann", tool, file}, home.work());
  };

  auto found = run("search_workspace_history", R"({"query": "lisbon", "limit": 15.9})");
  ASSERT_EQ(found.status, 0) << found.err;
  auto map = tessaron::core::ParseJson(found.out);
  ASSERT_TRUE(map.ok()) << found.out;
  ASSERT_EQ((*map)["hits"].size(), 1u);
  EXPECT_EQ((*map)["hits"][0]["doc_id"], "doc-1");

  auto opened = run("open_search_receipt", R"({"doc_id": "doc-1"})");
  ASSERT_EQ(opened.status, 0) << opened.err;
  EXPECT_EQ((*tessaron::core::ParseJson(opened.out))["document"]["title"], "Lisbon offsite");

  auto refused = run("search_workspace_history", "{}");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ((*tessaron::core::ParseJson(refused.out))["error"],
            "localsearch: invalid argument: query, person, or date range is required");
  EXPECT_EQ(run("no_such_tool", "{}").status, 2);
}

}  // namespace
