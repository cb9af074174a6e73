/*
 * Drives the bridge with a radar in memory and a sink that records each event, then compares what
 * a call returns with what was sent. The counts of events build up through a test, so adding or
 * moving a call shifts the later expectations.
 */
#include "frontend/desktop/toolradar/bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/time.h"

namespace tessaron::toolradar {
namespace {

namespace le = localengine;

struct Recorder {
  std::vector<std::pair<std::string, core::Json>> events;
  // The sink keeps a pointer to this recorder, so the recorder must stay in place and outlive the
  // bridge. The tests declare it first, which destroys it last.
  localdata::Emitter sink() {
    return [this](std::string_view name, const core::Json& payload) {
      events.emplace_back(std::string(name), payload);
    };
  }
};

le::BrowserSignals meeting(const std::string& transcript) {
  le::BrowserSignals s;
  le::MeetingSignal m;
  m.Transcript = transcript;
  s.Meetings.push_back(m);
  return s;
}

TEST(Bridge, ActionsCheckTheIdFirstAndQuoteAnUnknownAction) {
  // The id, the bridge and the action are all bad here, and the error shows which check comes
  // first.
  auto blank = SetToolRadarAction(nullptr, "  ", "bogus");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().text(), "toolradar: tool_id is required");
  auto missing = SetToolRadarAction(nullptr, "slack", "ignore");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "toolradar: unavailable");

  Recorder rec;
  ToolRadarBridge bridge(rec.sink());
  auto bad = SetToolRadarAction(&bridge, "slack", " Pause\t\"x\" ");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "toolradar: unsupported action \" Pause\\t\\\"x\\\" \"");
  // An unknown action is turned away before the radar is called, so there is no event.
  EXPECT_TRUE(rec.events.empty());

  auto none = GetToolRadarSnapshot(nullptr, true);
  EXPECT_TRUE(none.Candidates.empty());
  EXPECT_FALSE(none.AllowBrowserDomainRadar);
  EXPECT_NE(core::WriteJsonOrNull(ToJson(none)).find("\"candidates\":[]"), std::string::npos);
}

TEST(Bridge, EveryChangeSendsTheFilteredSnapshot) {
  Recorder rec;
  ToolRadarBridge bridge(rec.sink());
  // The landed road: signals as JSON, repositories by path.
  ASSERT_FALSE(bridge.IngestSignals({"/r/a", "/r/b"}, le::ToJson(meeting("Slack and Gong")), {}));
  // The JSON overload passes through the typed one, and the two together send a single event.
  ASSERT_EQ(rec.events.size(), 1u);
  EXPECT_EQ(rec.events[0].first, "toolradar:updated");
  EXPECT_EQ(rec.events[0].second["candidates"].size(), 3u);  // github, slack, gong

  auto before = std::chrono::system_clock::now();
  auto snoozed = SetToolRadarAction(&bridge, "Slack", " SNOOZE ");
  ASSERT_TRUE(snoozed.ok());
  // The snoozed tool leaves the filtered list, 3 - 1 = 2, but Snapshot(true) below still holds all
  // three.
  EXPECT_EQ(snoozed->Candidates.size(), 2u);
  ASSERT_EQ(rec.events.size(), 2u);
  EXPECT_EQ(rec.events[1].second["candidates"].size(), 2u);
  auto all = bridge.Snapshot(true);
  ASSERT_EQ(all.Candidates.size(), 3u);
  const ToolCandidate* slack = nullptr;
  for (const auto& c : all.Candidates) {
    if (c.ToolID == "slack") slack = &c;
  }
  ASSERT_NE(slack, nullptr);
  EXPECT_EQ(slack->Status, "snoozed");
  // The clock was read before the call, so the difference cannot be below 168 hours; the extra
  // minute allows for the time the call takes.
  auto week = *slack->SnoozedUntil - before;
  EXPECT_GE(week, std::chrono::hours(168));
  EXPECT_LT(week, std::chrono::hours(168) + std::chrono::minutes(1));

  ASSERT_TRUE(SetToolRadarAction(&bridge, "gong", "never_ask").ok());
  ASSERT_TRUE(SetToolRadarAction(&bridge, "github", "connect").ok());
  // An id the radar does not know is no error and still sends a snapshot.
  auto unknown = SetToolRadarAction(&bridge, "nosuchtool", "ignore");
  ASSERT_TRUE(unknown.ok());
  // Of three candidates slack is snoozed and gong is never asked about, which leaves github; a
  // connected tool stays in the filtered list.
  ASSERT_EQ(unknown->Candidates.size(), 1u);
  EXPECT_EQ(unknown->Candidates[0].Status, "connected");
  // One event each for the ingest, snooze, never_ask, connect and the unknown id.
  EXPECT_EQ(rec.events.size(), 5u);
  EXPECT_EQ(rec.events.back().second["candidates"].size(), 1u);

  le::CompanyHarness company;
  bridge.RefreshHarnessTools(&company, nullptr);
  EXPECT_EQ(company.ActiveTools, std::vector<std::string>{"GitHub"});

  ASSERT_FALSE(bridge.WipeOnSignOut());
  // Only the wipe adds an event, since RefreshHarnessTools sends none.
  ASSERT_EQ(rec.events.size(), 6u);
  EXPECT_TRUE(rec.events.back().second["candidates"].empty());
  EXPECT_TRUE(bridge.Snapshot(true).Candidates.empty());
}

TEST(Bridge, BadSignalsAreRefusedWithoutAnEvent) {
  Recorder rec;
  ToolRadarBridge bridge(rec.sink());
  // An array cannot be decoded as signals, so the error comes back before anything is ingested.
  EXPECT_TRUE(bridge.IngestSignals({}, core::Json::array(), {}));
  EXPECT_TRUE(rec.events.empty());
  ASSERT_FALSE(bridge.IngestSignals({}, nullptr, {}));               // nothing but an empty batch
  ASSERT_FALSE(bridge.IngestSignals({}, core::Json::object(), {}));  // local data's index run
  // Both empty batches succeed, and each sends a snapshot although no tool was found.
  EXPECT_EQ(rec.events.size(), 2u);
}

}  // namespace
}  // namespace tessaron::toolradar
