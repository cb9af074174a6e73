// The discovery refresh's landed road into the real bridge: the runner's signals, the brief's
// scan and its repositories reach the radar, and the radar's connected tools reach the brief's
// harnesses.
#include <gtest/gtest.h>

#include "frontend/desktop/searchtools/searchtools.h"
#include "frontend/desktop/toolradar/bridge.h"

namespace tessaron::toolradar {
namespace {

namespace le = localengine;

// Four sources must each yield one tool: a connected tool, a chat, the repositories and a scanned
// file. LastPass is denied and must vanish on the way, which leaves four records out of five
// names.
TEST(Roads, ADiscoveryRunReachesTheRadarAndItsHarnesses) {
  std::vector<std::string> events;
  // The callback holds events by reference, so events is declared before the bridge and outlives
  // it.
  auto bridge = std::make_shared<ToolRadarBridge>(
      [&](std::string_view name, const core::Json&) { events.emplace_back(name); });
  searchtools::HarnessRefreshDeps deps;
  deps.radar = bridge;
  deps.signalsSnapshot = [] {
    le::BrowserSignals s;
    s.ConnectedTools = {"Slack", "LastPass"};
    le::ChatSignal c;
    c.Text = "moving the tickets to Linear";
    s.Chats.push_back(c);
    return s;
  };
  deps.refreshHarnessTools = [bridge](le::CompanyHarness* c, le::UserHarness* u) {
    bridge->RefreshHarnessTools(c, u);
  };
  le::DiscoveryBrief brief;
  brief.Company = le::CompanyHarness{};
  brief.Company->LocalRepos.resize(2);
  // One repository has only a path and the other only a name; both must count, giving the "matched
  // 2 local files" expected for github below.
  brief.Company->LocalRepos[0].Path = "/src/a";
  brief.Company->LocalRepos[1].Name = "b";
  brief.User = le::UserHarness{};
  localfs::FileEntry f;
  f.Path = "/home/u/Docs/forecast.pbix";
  f.Name = "forecast.pbix";
  brief.Scan.Spreadsheets.push_back(f);

  searchtools::refreshToolRadarAndHarness(core::Context::Background(), deps, &brief);

  // The whole refresh announces itself once, however many sources it carried.
  EXPECT_EQ(events, std::vector<std::string>{"toolradar:updated"});
  std::map<std::string, ToolCandidate> byID;
  for (const auto& c : bridge->Snapshot(true).Candidates) byID[c.ToolID] = c;
  ASSERT_EQ(byID.size(), 4u);
  EXPECT_EQ(byID["github"].Signals.at(0).Detail, "matched 2 local files");
  EXPECT_EQ(byID["powerbi"].Signals.at(0).Kind, "local_files");
  EXPECT_EQ(byID["linear"].Signals.at(0).Kind, "chat_mention");
  EXPECT_EQ(byID["slack"].Status, "connected");
  // Only connected tools enter the harnesses; linear, github and powerbi are still candidates.
  EXPECT_EQ(brief.Company->ActiveTools, std::vector<std::string>{"Slack"});
  EXPECT_EQ(brief.User->ActiveTools, std::vector<std::string>{"Slack"});
}

}  // namespace
}  // namespace tessaron::toolradar
