// OpenSearchReceipt and CheckEntityTimeline as the page calls them, over an index of a granted
// folder opened through the identity gate (a stand-in for the verified identity).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/json.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/app_test_support.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/localsearch/localsearch.h"

namespace tessaron::desktop {
namespace {

namespace fs = std::filesystem;

using ReceiptTimelineOperations = testing::BoundAppTest;

TEST_F(ReceiptTimelineOperations, RefusalsAndArgumentForms) {
  for (const char* name : {"OpenSearchReceipt", "CheckEntityTimeline"}) {
    SCOPED_TRACE(name);
    auto out =
        call(name, core::Json::array({core::Json::object({{"doc_id", "d"}, {"entity", "x"}})}));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().text().rfind("localsearch: permission denied", 0), 0u)
        << out.error().text();
  }
  StandInForAVerifiedPerson();
  EXPECT_EQ(call("OpenSearchReceipt", core::Json::array({"d"})).error().text(),
            "argument 1 must be an object");
  EXPECT_EQ(call("OpenSearchReceipt", core::Json::array({nullptr})).error().text(),
            "localsearch: invalid argument: doc_id or chunk_id is required");
  EXPECT_EQ(call("CheckEntityTimeline", core::Json::array({nullptr})).error().text(),
            "localsearch: invalid argument: entity is required");
}

TEST_F(ReceiptTimelineOperations, OpensASheetHitAndTracesAPerson) {
  StandInForAVerifiedPerson();
  fs::path folder = home_.work() / "Team";
  fs::create_directories(folder);
  std::ofstream(folder / "roster.csv") << "name,team\nDana Whitfield,sales\nBo Lind,ops\n";
  std::ofstream(folder / "notes.txt") << "Dana Whitfield presented the plan.\n";
  auto bridge = peer_->localSearchBridge();
  localsearch::IndexReport report;
  ASSERT_FALSE(bridge->IndexRoots(core::Context::Background(), "t-1", "s-1", "e-1",
                                  {folder.string()}, &report));

  auto hits = call("SearchWorkspaceHistory",
                   core::Json::array({core::Json::object({{"query", "Whitfield sales"}})}));
  ASSERT_TRUE(hits.ok()) << hits.error().text();
  const core::Json* sheetHit = nullptr;
  // The hit of the rows, not of the sheet's summary.
  for (const core::Json& h : (*hits)["hits"]) {
    if (h["doc_kind"] == "spreadsheet" && h["receipt"]["locator"].value("start_row", 0) == 2) {
      sheetHit = &h;
    }
  }
  ASSERT_NE(sheetHit, nullptr) << hits->dump();
  auto opened =
      call("OpenSearchReceipt",
           core::Json::array({core::Json::object({{"receipt", (*sheetHit)["receipt"]}})}));
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  ASSERT_TRUE(opened->contains("spreadsheet_range")) << opened->dump();
  EXPECT_EQ((*opened)["spreadsheet_range"]["rows"][0],
            core::Json::array({"Dana Whitfield", "sales"}));
  EXPECT_EQ((*opened)["document"]["doc_kind"], "spreadsheet");

  auto line =
      call("CheckEntityTimeline",
           core::Json::array({core::Json::object({{"person", "Dana Whitfield"}, {"limit", 3.0}})}));
  ASSERT_TRUE(line.ok()) << line.error().text();
  EXPECT_EQ((*line)["entity"], "Dana Whitfield");
  EXPECT_EQ((*line)["total_mentions"], 2);
  EXPECT_LE((*line)["milestones"].size(), 3u);
}

}  // namespace
}  // namespace tessaron::desktop
