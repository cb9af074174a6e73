/*
 * Checks how App feeds its chat dojo recorder, first through local-files events handed in by a
 * test peer, then through the operations bound for the page. The fixture sets the environment
 * before it makes the App, because the recorder is built from the environment at its first use.
 * The second fixture adds the bindings and calls operations by name with JSON arguments, so
 * argument reading and error passing are covered too. Results are mostly read back from the
 * recorder's own event list, in the order the events were recorded.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/utf8.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/localwatch/localwatch.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

class ChatDojoBridgeTest : public ::testing::Test {
 protected:
  // The variables must be set before the first ensureChatDojo call, which is when the recorder
  // reads them; later changes would not reach a recorder already made.
  void SetUp() override {
    home_.Set("TESSARON_CHAT_DOJO_TRACE_DIR", "off");
    home_.Set("TESSARON_CHAT_DOJO_POLICY", "");
    app_ = std::make_unique<App>();
    peer_ = std::make_unique<AppTestPeer>(*app_);
  }

  // Declared first and so destroyed last: the peer goes before the App it refers to, and both go
  // before the temporary home.
  testing::TempHome home_;
  std::unique_ptr<App> app_;
  std::unique_ptr<AppTestPeer> peer_;
};

// Covers the race in ensureChatDojo and the promise that its reference stays good: a reset empties
// the recorder in place and never replaces it.
TEST_F(ChatDojoBridgeTest, RacingFirstUsesGetOneRecorderAndAResetNeverMakesOne) {
  // With no recorder yet, a reset has nothing to empty and must not create one.
  peer_->resetChatDojo();
  EXPECT_FALSE(peer_->hasChatDojo());
  // Sized up front so that each thread writes its own element and the vector never reallocates
  // under them.
  std::vector<chatdojo::Recorder*> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    // The index is captured by value, since the loop changes it while threads are starting; the
    // vector is shared by reference.
    threads.emplace_back([&, i] { got[i] = &peer_->ensureChatDojo(); });
  }
  // Joining comes before the comparison, which reads what the threads wrote.
  for (auto& t : threads) t.join();
  for (chatdojo::Recorder* r : got) EXPECT_EQ(r, got[0]);

  // The watch-error branch does not look at its payload, so a null one still records one event.
  peer_->recordLocalFSEventToChatDojo("localfs:watch-error", core::Json());
  ASSERT_EQ(got[0]->Events().size(), 1u);
  peer_->resetChatDojo();
  // Reading through the old pointer shows that the object itself survived the reset.
  EXPECT_TRUE(got[0]->Events().empty());
  EXPECT_EQ(&peer_->ensureChatDojo(), got[0]);
}

// The calls add 2 + 2 + 1 + 0 + 0 + 3 = 8 events: two for each dashboard update, one for the watch
// error, none for the unhandled name or the null brief, and one for each proposal.
TEST_F(ChatDojoBridgeTest, LocalFileEventsBecomeTheirStreamEvents) {
  // A watcher's update whose snapshot carries no file name: the path's last element names it.
  localwatch::UpdateEvent update;
  update.EventType = "updated";
  update.FilePath = "/home/u/Books/Q3 forecast.xlsx";
  peer_->recordLocalFSEventToChatDojo("localfs:dashboard-updated", localwatch::ToJson(update));
  // A payload that is a string has no members, so the file name reads as empty and the general
  // summary is used; both events are still recorded.
  peer_->recordLocalFSEventToChatDojo("localfs:dashboard-updated", core::Json("odd"));
  peer_->recordLocalFSEventToChatDojo("localfs:watch-error", core::Json::object());
  // No branch handles this name, so nothing is recorded.
  peer_->recordLocalFSEventToChatDojo("localfs:scan-progress", core::Json::object());
  peer_->recordLocalFSEventToChatDojo("localfs:engine-ready", core::Json());

  // Each proposal takes a different path. In wf-1 the capitals in MEETING are lowered and the
  // blank verb is dropped. In wf-2 "profile" contains "file", which is tested before "email", so
  // the trigger is file_save; its steps are given but blank, so no verb remains. wf-3 has no spec,
  // so the defaults stand and its kind becomes the one verb.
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
  // Fatal on a mismatch, because the loop below indexes the events by the expected rows.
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

// The operations as the page calls them, through their bindings.
class ChatDojoOperationsTest : public ChatDojoBridgeTest {
 protected:
  // The base part runs first because it makes the App that the operations are bound to.
  void SetUp() override {
    ChatDojoBridgeTest::SetUp();
    registerChatDojoOperations(*app_, bindings_);
  }
  // Runs an operation as bound; an unknown name comes back as an error instead of a null call.
  core::Result<core::Json> call(const std::string& name, core::Json args) {
    const window::Operation* op = bindings_.Find(name);
    if (op == nullptr) return core::Error::New("not bound: " + name);
    return (*op)(core::Context::Background(), args);
  }
  // Picks out the draft telemetry events, so that other kinds in the recorder cannot disturb the
  // counts.
  std::vector<chatdojo::StreamEvent> drafts() {
    std::vector<chatdojo::StreamEvent> out;
    for (auto& e : peer_->ensureChatDojo().Events()) {
      if (e.Kind == "draft_edit_telemetry") out.push_back(e);
    }
    return out;
  }
  // The bound functions keep a plain pointer to the App; as a member of the derived class this is
  // destroyed before the App is.
  window::Bindings bindings_;
};

// Refused telemetry must leave the recorder as it was, so the count is compared after each case
// and grows just for the accepted one.
TEST_F(ChatDojoOperationsTest, DraftTelemetryIsCheckedBeforeAnythingIsRecorded) {
  const std::string head = R"({"outcome":"sent_light_edit")";
  // Blanks before the closing brace bring valid JSON to the exact limit: 28 bytes of head, 4,067
  // blanks and one brace make 4,096.
  const std::string exact = head + std::string(4096 - head.size() - 1, ' ') + "}";
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // "" when recorded; a prefix otherwise
  };
  const std::vector<Case> cases = {
      {"4,096 bytes", exact, ""},
      {"4,097 bytes, the excess blanks", exact + " ", "draft edit telemetry exceeds 4096 bytes"},
      {"an array", "[]", "draft edit telemetry must be a JSON object"},
      {"an empty text", "", "draft edit telemetry must be a JSON object"},
      {"an unknown key", R"({"subject":"Q3"})", "invalid draft edit telemetry JSON: "},
      {"a second object", R"({"outcome":"skipped"}{})",
       "unexpected trailing tokens in draft edit telemetry JSON"},
  };
  size_t recorded = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = call("ChatDojoRecordDraftEditTelemetry", core::Json::array({" task-1 ", c.text}));
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_TRUE(got->is_null());
      ++recorded;
    } else {
      ASSERT_FALSE(got.ok());
      // Compared as a prefix, since the unknown-key message goes on with detail after the colon.
      EXPECT_EQ(got.error().text().substr(0, c.error.size()), c.error) << got.error().text();
    }
    EXPECT_EQ(drafts().size(), recorded);
  }
  auto events = drafts();
  ASSERT_EQ(events.size(), 1u);
  // The blanks around the task ID were trimmed before it was stored.
  EXPECT_EQ(events[0].RequestID, "task-1");
  ASSERT_TRUE(events[0].DraftTelemetry);
  EXPECT_EQ(events[0].DraftTelemetry->Outcome, "sent_light_edit");
  EXPECT_EQ(app_->ChatDojoScorecard(core::Context::Background()).DraftEditSummary->SentTotal, 1);
}

TEST_F(ChatDojoOperationsTest, ALongTaskIDKeepsItsFirst128CodePoints) {
  std::string id;
  // Alternates one-byte and two-byte characters, 300 bytes in UTF-8. A cut at 128 bytes would
  // split a character: 42 pairs fill 126 bytes, "a" is the 127th, and the 128th is half of the
  // next one.
  for (int i = 0; i < 200; ++i) id += i % 2 ? "\u00e9" : "a";
  id = core::ParseJson("\"" + id + "\"")->get<std::string>();
  ASSERT_EQ(core::RuneCount(id), 200u);
  // The leading blanks must go before the cut, or they would use up two of the 128 places. The
  // call returns an error that tests true on failure.
  ASSERT_FALSE(app_->ChatDojoRecordDraftEditTelemetry(core::Context::Background(), "  " + id,
                                                      R"({"outcome":"skipped"})"));
  auto events = drafts();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].RequestID, core::FirstRunes(id, 128));
  EXPECT_EQ(core::RuneCount(events[0].RequestID), 128u);
}

TEST_F(ChatDojoOperationsTest, PolicyApplyExportAndTheRecordings) {
  const chatdojo::Policy before = app_->ChatDojoGetPolicy(core::Context::Background());
  auto bad = call("ChatDojoApplyPolicy", core::Json::array({R"({"max_tool_rounds":20})"}));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "chatdojo: max_tool_rounds must be between 1 and 12");
  // A refused policy leaves the one in force untouched.
  EXPECT_EQ(app_->ChatDojoGetPolicy(core::Context::Background()), before);

  auto good = call("ChatDojoApplyPolicy", core::Json::array({R"({"max_tool_rounds":3})"}));
  ASSERT_TRUE(good.ok()) << good.error().text();
  EXPECT_EQ((*good)["max_tool_rounds"], 3);
  EXPECT_EQ(*call("ChatDojoGetPolicy", core::Json::array()), *good);
  // Blank text is accepted and brings back the default policy.
  auto restored = call("ChatDojoApplyPolicy", core::Json::array({"  "}));
  ASSERT_TRUE(restored.ok());
  EXPECT_EQ(*restored, chatdojo::ToJson(chatdojo::DefaultPolicy()));

  // Tracing is off here: a blank folder has nowhere to go, a named one is written.
  EXPECT_EQ(*call("ChatDojoTraceDir", core::Json::array()), "");
  auto none = call("ChatDojoExportSnapshot", core::Json::array({" "}));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "chatdojo: trace directory not configured");
  const std::string folder = (home_.home() / "exports").string();
  auto path = call("ChatDojoExportSnapshot", core::Json::array({folder}));
  ASSERT_TRUE(path.ok()) << path.error().text();
  EXPECT_EQ(*path, folder + "/distilled_report.json");
  EXPECT_TRUE(std::filesystem::exists(path->get<std::string>()));

  // The arguments are request ID, page, work item origin and reason; the page ends up as the
  // source kind and the reason as the summary, both trimmed.
  ASSERT_TRUE(call("ChatDojoRecordDashboardOpenFailure",
                   core::Json::array({"", " Home ", "", " no sheet "}))
                  .ok());
  ASSERT_TRUE(
      call("ChatDojoRecordToolRefusal", core::Json::array({" r1 ", " ", " blocked "})).ok());
  auto events = peer_->ensureChatDojo().Events();
  // Just the two marks count: the policy changes and the export above added no stream events.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Kind, "dashboard_open_failed");
  EXPECT_EQ(events[0].SourceKind, "Home");
  EXPECT_EQ(events[0].LocalSummary, "no sheet");
  EXPECT_EQ(events[1].Kind, "tool_refused");
  EXPECT_EQ(events[1].RequestID, "r1");
  // A blank tool name is recorded as "unknown".
  EXPECT_EQ(events[1].StepVerbs, std::vector<std::string>{"unknown"});
  auto report = call("ChatDojoDistillReport", core::Json::array());
  ASSERT_TRUE(report.ok());
  EXPECT_EQ((*report)["scorecard"]["total_stream_events"], 2);
}

}  // namespace
}  // namespace tessaron::desktop
