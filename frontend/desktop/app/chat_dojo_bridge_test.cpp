#include <gtest/gtest.h>

#include <thread>

#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/localwatch/localwatch.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

class ChatDojoBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.Set("TESSARON_CHAT_DOJO_TRACE_DIR", "off");
    home_.Set("TESSARON_CHAT_DOJO_POLICY", "");
    app_ = std::make_unique<App>();
    peer_ = std::make_unique<AppTestPeer>(*app_);
  }

  testing::TempHome home_;
  std::unique_ptr<App> app_;
  std::unique_ptr<AppTestPeer> peer_;
};

TEST_F(ChatDojoBridgeTest, RacingFirstUsesGetOneRecorderAndAResetNeverMakesOne) {
  peer_->resetChatDojo();
  EXPECT_FALSE(peer_->hasChatDojo());
  std::vector<chatdojo::Recorder*> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] { got[i] = &peer_->ensureChatDojo(); });
  }
  for (auto& t : threads) t.join();
  for (chatdojo::Recorder* r : got) EXPECT_EQ(r, got[0]);

  peer_->recordLocalFSEventToChatDojo("localfs:watch-error", core::Json());
  ASSERT_EQ(got[0]->Events().size(), 1u);
  peer_->resetChatDojo();
  EXPECT_TRUE(got[0]->Events().empty());
  EXPECT_EQ(&peer_->ensureChatDojo(), got[0]);
}

TEST_F(ChatDojoBridgeTest, LocalFileEventsBecomeTheirStreamEvents) {
  // A watcher's update whose snapshot carries no file name: the path's last element names it.
  localwatch::UpdateEvent update;
  update.EventType = "updated";
  update.FilePath = "/home/u/Books/Q3 forecast.xlsx";
  peer_->recordLocalFSEventToChatDojo("localfs:dashboard-updated", localwatch::ToJson(update));
  peer_->recordLocalFSEventToChatDojo("localfs:dashboard-updated", core::Json("odd"));
  peer_->recordLocalFSEventToChatDojo("localfs:watch-error", core::Json::object());
  peer_->recordLocalFSEventToChatDojo("localfs:scan-progress", core::Json::object());
  peer_->recordLocalFSEventToChatDojo("localfs:engine-ready", core::Json());

  core::Json brief = core::Json::parse(R"({"run_id":"r","proposals":[
    {"id":"wf-1","kind":"meeting_followup","title":" Weekly sync notes ","spec":{"known":{
      "trigger_summary":"After every MEETING ends","sources":[{"kind":"calendar"}],
      "steps":[{"verb":" summarise "},{"verb":""}],"approval_mode":"in_chat"}}},
    {"id":"wf-2","kind":"report","title":"","spec":{"known":{
      "trigger_summary":"When a profile changes or an email arrives","sources":[],
      "steps":[{"verb":"  "}],"approval_mode":""}}},
    {"id":"wf-3","kind":"digest","title":"Digest"}]})");
  peer_->recordLocalFSEventToChatDojo("localfs:engine-ready", brief);

  auto events = peer_->ensureChatDojo().Events();
  ASSERT_EQ(events.size(), 8u);
  const std::vector<std::string> fileVerbs = {"watch_save", "refresh_dashboard"};
  struct Want {
    std::string kind, source, trigger, approval, outcome, summary, workflow;
    std::vector<std::string> verbs;
  };
  const std::vector<Want> want = {
      {"file_updated", "file", "file_save", "live_view", "ok",
       "Watched workbook Q3 forecast.xlsx saved and refreshed its live dashboard.", "", fileVerbs},
      {"workflow_triggered", "file", "file_save", "live_view", "ok", "", "", fileVerbs},
      {"file_updated", "file", "file_save", "live_view", "ok",
       "A watched local workbook saved and refreshed its live dashboard.", "", fileVerbs},
      {"workflow_triggered", "file", "file_save", "live_view", "ok", "", "", fileVerbs},
      {"workflow_drifted", "file", "file_save", "live_view", "drift",
       "A watched local spreadsheet could not be refreshed on the latest save.", "", fileVerbs},
      {"workflow_discovered",
       "calendar",
       "meeting_end",
       "in_chat",
       "ok",
       "Discovered workflow candidate from live signals: Weekly sync notes",
       "wf-1",
       {"summarise"}},
      {"workflow_discovered", "file", "file_save", "approval_gated", "ok", "", "wf-2", {}},
      {"workflow_discovered",
       "file",
       "event",
       "approval_gated",
       "ok",
       "Discovered workflow candidate from live signals: Digest",
       "wf-3",
       {"digest"}},
  };
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& e = events[i];
    const auto& w = want[i];
    EXPECT_EQ(e.Kind, w.kind) << i;
    EXPECT_EQ(e.SourceKind, w.source) << i;
    EXPECT_EQ(e.TriggerKind, w.trigger) << i;
    EXPECT_EQ(e.ApprovalMode, w.approval) << i;
    EXPECT_EQ(e.Outcome, w.outcome) << i;
    EXPECT_EQ(e.LocalSummary, w.summary) << i;
    EXPECT_EQ(e.WorkflowID, w.workflow) << i;
    EXPECT_EQ(e.StepVerbs, w.verbs) << i;
  }
}

}  // namespace
}  // namespace tessaron::desktop
