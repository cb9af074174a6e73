// SearchWorkspaceHistory as the page calls it: the argument forms, and the search of an index
// opened through the identity gate (here a stand-in for the verified identity).
#include <gtest/gtest.h>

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

class WorkspaceSearchOperation : public testing::BoundAppTest {
 protected:
  core::Result<core::Json> call(const core::Json& args) {
    return BoundAppTest::call("SearchWorkspaceHistory", args);
  }
};

TEST_F(WorkspaceSearchOperation, ArgumentFormsAndTheSignedOutRefusal) {
  // Signed out: the identity gate refuses before anything is read.
  auto out = call(core::Json::array({core::Json::object({{"query", "budget"}})}));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().text().rfind("localsearch: permission denied", 0), 0u)
      << out.error().text();

  StandInForAVerifiedPerson();
  EXPECT_EQ(call(core::Json::array()).error().text(), "argument 1 must be an object");
  EXPECT_EQ(call(core::Json::array({"budget"})).error().text(), "argument 1 must be an object");
  // A null argument is an empty one: the tool names what is missing.
  EXPECT_EQ(call(core::Json::array({nullptr})).error().text(),
            "localsearch: invalid argument: query, person, or date range is required");
}

TEST_F(WorkspaceSearchOperation, SearchesTheIdentitysIndex) {
  StandInForAVerifiedPerson();
  fs::path folder = home_.work() / "Notes";
  fs::create_directories(folder);
  std::ofstream(folder / "offsite.txt") << "Offsite in Porto: boat trip and a workshop.\n";
  localsearch::IndexReport report;
  core::Error err = peer_->localSearchBridge()->IndexRoots(
      core::Context::Background(), "t-1", "s-1", "e-1", {folder.string()}, &report);
  ASSERT_FALSE(err) << err.text();

  auto r =
      call(core::Json::array({core::Json::object({{"query", "porto workshp"}, {"limit", 5.9}})}));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ((*r)["query"], "porto workshp");
  ASSERT_EQ((*r)["hits"].size(), 1u) << r->dump();
  EXPECT_EQ((*r)["hits"][0]["title"], "offsite.txt");
  EXPECT_EQ((*r)["hits"][0]["origins"], core::Json::array({"local"}));
  EXPECT_EQ((*r)["hits"][0]["receipt"]["source_kind"], "local_fs");
  EXPECT_EQ((*r)["cache_hit"], false);
  auto again =
      call(core::Json::array({core::Json::object({{"query", "porto workshp"}, {"limit", 5}})}));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)["cache_hit"], true);
}

}  // namespace
}  // namespace tessaron::desktop
