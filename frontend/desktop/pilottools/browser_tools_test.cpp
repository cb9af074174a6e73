#include "frontend/desktop/pilottools/browser_tools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/strings.h"
#include "frontend/desktop/pilotchat/pilotchat.h"
#include "frontend/desktop/pilottools/browser_fixture.h"

namespace tessaron::pilottools {
namespace {

using namespace std::chrono_literals;
using core::Json;

constexpr char kOwner[] = "local-pilot-owner";

// The chat engine's real store, a fake broker holding the sites, the local mock pilot's owner
// scope, and the chat-dojo events the runs record.
class BrowserToolsTest : public ::testing::Test {
 protected:
  BrowserToolsTest() : chat_(pilotchat::PilotChatDeps{}) {
    broker_ = std::make_shared<FakeBroker>();
    deps_.stage = [this](const core::Context& ctx, pilotchat::PendingChatAction& a) {
      return chat_.stagePendingChatAction(ctx, a);
    };
    deps_.approve = [this](const pilotchat::ChatActionApprovalRequest& req) {
      return chat_.approvePendingChatAction(req);
    };
    deps_.recordStreamEvent = [this](chatdojo::StreamEvent e) {
      std::lock_guard<std::mutex> lock(mu_);
      events_.push_back(std::move(e));
    };
    deps_.browser.broker = [this]() -> std::shared_ptr<BrowserBroker> { return broker_; };
    deps_.browser.services = [] {
      browserconnector::Services s;
      s.localPilot = [] { return true; };
      return s;
    };
  }

  core::Context turn(const std::string& request) {
    return pilotchat::withPilotChatTurnMeta(core::Context::Background(), "conv-1", request);
  }
  Json observe(const Json& args) {
    return toolObserveBrowserSite(turn("req-1"), deps_, args.dump());
  }
  Json interact(const Json& args) { return toolBrowserInteract(turn("req-1"), deps_, args.dump()); }
  Json approve(const std::string& id) {
    return toolApproveAndRunChatAction(turn("req-2"), deps_, Json{{"action_id", id}}.dump());
  }
  std::vector<chatdojo::StreamEvent> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }

  pilotchat::PilotChat chat_;
  std::shared_ptr<FakeBroker> broker_;
  PilotToolsDeps deps_;
  std::mutex mu_;
  std::vector<chatdojo::StreamEvent> events_;
};

TEST(BrowserTarget, Rules) {
  const std::string kOrigin = "blocked: only HTTPS origins without credentials are allowed";
  const std::string kURL = "blocked: url must be HTTPS on the requested origin";
  struct Case {
    const char* origin;
    const char* url;
    const char* wantOrigin;  // empty: refused with wantError
    const char* wantURL;
    std::string wantError;
  };
  const Case cases[] = {
      {"https://github.com", "", "https://github.com", "https://github.com/", ""},
      {" https://GitHub.com/ ", "", "https://GitHub.com", "https://GitHub.com/", ""},
      {"https://github.com/org/repo#top", "", "https://github.com", "https://github.com/org/repo",
       ""},
      {"https://app.example?tab=2", "", "https://app.example", "https://app.example/?tab=2", ""},
      {"https://app.example:8443", "https://APP.example:8443/a?b=c#frag",
       "https://app.example:8443", "https://APP.example:8443/a?b=c", ""},
      {"", "https://linear.app/team/issue/X-1", "https://linear.app",
       "https://linear.app/team/issue/X-1", ""},
      {"https://github.com", "https://gitlab.com/x", "", "", kURL},
      {"https://github.com", "http://github.com/x", "", "", kURL},
      {"https://github.com", "https://ann@github.com/x", "", "", kURL},
      {"https://github.com", "https://github.com:444/x", "", "", kURL},
      {"https://github.com", "not a url", "", "", kURL},
      {"https://ann@github.com", "", "", "", kOrigin},
      {"https://ann:pw@github.com", "", "", "", kOrigin},
      {"github.com", "", "", "", kOrigin},
      {"http://github.com", "", "", "", kOrigin},
      {"", "", "", "", kOrigin},
      {"file:///etc/passwd", "", "", "", kOrigin},
  };
  for (const Case& c : cases) {
    auto t = resolveBrowserTarget(c.origin, c.url);
    if (c.wantError.empty()) {
      ASSERT_TRUE(t.ok()) << c.origin << " | " << c.url << ": " << t.error().text();
      EXPECT_EQ(t->origin, c.wantOrigin) << c.origin << " | " << c.url;
      EXPECT_EQ(t->url, c.wantURL) << c.origin << " | " << c.url;
    } else {
      ASSERT_FALSE(t.ok()) << c.origin << " | " << c.url << " gave " << t->url;
      EXPECT_EQ(t.error().text(), c.wantError) << c.origin << " | " << c.url;
    }
  }
}

TEST_F(BrowserToolsTest, ObserveThenTypeAfterApproval) {
  broker_->addSite("https://GitHub.com", "src-gh", kOwner, "Edge");
  broker_->answer("observe", std::string(R"({"state":"ready","url":" https://github.com/x/y ",
      "title":"Issues · x/y","rows":[{"text":"Inbox","href":null},
      {"text":"Fix the login redirect loop","href":null}],
      "fields":[{"selector":"#q","label":"Search"}]})"));
  Json seen = observe({{"origin", "https://github.com"}, {"url", "https://github.com/x/y#c"}});
  EXPECT_EQ(seen["state"], "ready");
  EXPECT_EQ(seen["origin"], "https://github.com");
  EXPECT_EQ(seen["url"], "https://github.com/x/y");
  EXPECT_EQ(seen["browser_name"], "Microsoft Edge");
  EXPECT_EQ(seen["title"], "Issues · x/y");
  EXPECT_EQ(seen["rows"], Json::array({"Fix the login redirect loop"}));
  EXPECT_EQ(seen["connected_sites"], Json::array({"https://GitHub.com"}));
  EXPECT_EQ(seen["fields"].size(), 1u);
  ASSERT_EQ(broker_->sent().size(), 1u);
  FakeBroker::Sent look = broker_->sent()[0];
  EXPECT_EQ(look.sourceID, "src-gh");
  EXPECT_EQ(look.owner, kOwner);
  // The grant's own origin, which the broker compares exactly.
  EXPECT_EQ(look.command, Json::parse(R"({"op":"observe","origin":"https://GitHub.com",
      "url":"https://github.com/x/y","extract":{"mode":"snapshot","offset":0}})"));
  EXPECT_GT(look.budget, 11s);
  EXPECT_LE(look.budget, 12s);

  Json staged = interact({{"origin", "https://github.com"},
                          {"url", "https://github.com/x/y/issues/new"},
                          {"label", " Title "},
                          {"text", "  two leading spaces\n"},
                          {"submit", true}});
  ASSERT_EQ(staged["status"], "needs_chat_approval") << staged.dump();
  EXPECT_EQ(staged["label"], "Title");
  EXPECT_EQ(staged["next_step"],
            "Ask the user right here in chat to confirm this browser action (do NOT send to "
            "Inbox). Once they confirm, call approve_and_run_chat_action with "
            "action_id=\"act-1\".");
  std::vector<pilotchat::PendingChatAction> pending = chat_.listPendingChatActions("conv-1");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].text, "  two leading spaces\n");
  EXPECT_EQ(pending[0].summary,
            "Type into Title on https://github.com/x/y/issues/new (submit=true)");
  EXPECT_EQ(pending[0].purpose, "Interact with connected work site");
  EXPECT_EQ(staged["payload_hash"], pending[0].payloadHash);

  broker_->answer("type", std::string(R"({"state":"typed","detail":"done"})"));
  Json ran = approve("act-1");
  EXPECT_EQ(ran["ok"], true) << ran.dump();
  EXPECT_EQ(ran["state"], "typed");
  EXPECT_EQ(ran["detail"], "done");
  EXPECT_EQ(ran["action_id"], "act-1");
  EXPECT_EQ(ran["payload_hash"], pending[0].payloadHash);
  EXPECT_EQ(ran["browser_name"], "Microsoft Edge");
  std::vector<FakeBroker::Sent> sent = broker_->sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].command["op"], "observe");
  EXPECT_GT(sent[1].budget, 9s);
  EXPECT_LE(sent[1].budget, 10s);
  EXPECT_EQ(sent[2].command, Json::parse(R"({"op":"type","grant_id":"grant-src-gh",
      "origin":"https://GitHub.com","site":"https://GitHub.com",
      "url":"https://github.com/x/y/issues/new","action_id":"act-1",
      "text":"  two leading spaces\n","submit":true,"label":"Title"})"));
  EXPECT_GT(sent[2].budget, 59s);
  EXPECT_LE(sent[2].budget, 60s);
  std::vector<chatdojo::StreamEvent> ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].SourceKind, "browser");
  EXPECT_EQ(ev[0].Outcome, "approved");
  EXPECT_EQ(ev[0].StepVerbs,
            (std::vector<std::string>{"stage_browser_type", "in_chat_approve", "browser_type"}));
  EXPECT_EQ(ev[0].LocalSummary, "Ran in-chat approved browser action on https://github.com");
  EXPECT_EQ(approve("act-1")["error"], "chat action \"act-1\" was already executed");
}

TEST_F(BrowserToolsTest, RefusedTypingAndUnreadableAnswers) {
  broker_->addSite("https://linear.app", "src-lin", kOwner);
  auto stage = [&] {
    Json s = interact({{"origin", "https://linear.app"}, {"field", "#title"}, {"text", "x"}});
    return s["action_id"].get<std::string>();
  };
  // The extension's own fields come back; the user approved, so the event says so.
  broker_->answer("type", std::string(R"({"state":"access_required","detail":"grant it"})"));
  Json denied = approve(stage());
  EXPECT_EQ(denied["ok"], false);
  EXPECT_EQ(denied["state"], "access_required");
  EXPECT_EQ(denied["detail"], "grant it");
  EXPECT_EQ(events().back().Outcome, "approved");
  // No url: no look first; the field goes along, the blank label does not.
  EXPECT_EQ(broker_->sent().back().command["field"], "#title");
  EXPECT_FALSE(broker_->sent().back().command.contains("label"));

  broker_->answer("type", std::string("null"));
  Json raw = approve(stage());
  EXPECT_EQ(raw["ok"], true);
  EXPECT_EQ(raw["raw"], "null");

  broker_->answer("type", core::Error::New("connected browser unavailable"));
  Json failed = approve(stage());
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(failed["error"], "connected browser unavailable");
}

TEST_F(BrowserToolsTest, ApprovalRoadFailures) {
  // A site not connected, no control channel: the sentence with the connected sites.
  broker_->addSite("https://mail.example", "src-mail", kOwner);
  Json s = interact({{"origin", "https://x.example"}, {"label", "Name"}, {"text", "a"}});
  Json r = approve(s["action_id"]);
  EXPECT_EQ(r["ok"], false);
  EXPECT_TRUE(core::HasPrefix(r["error"].get<std::string>(), "site https://x.example is not"));
  EXPECT_EQ(r["connected_sites"], Json::array({"https://mail.example"}));

  // No broker.
  deps_.browser.broker = nullptr;
  s = interact({{"origin", "https://x.example"}, {"label", "Name"}, {"text", "b"}});
  r = approve(s["action_id"]);
  EXPECT_EQ(r["error"], kBrowserNotConnected);
  EXPECT_EQ(r["action_id"], s["action_id"]);
  EXPECT_TRUE(events().empty());
}

TEST_F(BrowserToolsTest, InteractArgumentsAndSummaries) {
  struct Case {
    Json args;
    std::string error;    // empty: staged
    std::string summary;  // of the staged action
  };
  const Case cases[] = {
      {{{"origin", "https://github.com"}, {"label", "Title"}, {"text", "x"}},
       "",
       "Type into Title on https://github.com/ (submit=false)"},
      {{{"origin", "https://github.com"}, {"field", "#body"}, {"text", "x"}},
       "",
       "Type into #body on https://github.com/ (submit=false)"},
      {{{"origin", "https://github.com"}, {"field", "#body"}, {"submit", true}},
       "",
       "Type into #body on https://github.com/ (submit=true)"},
      {{{"origin", "https://github.com"}, {"field", "#body"}, {"text", "  "}},
       "provide text to type into the field or set submit=true",
       ""},
      {{{"origin", "https://github.com"}, {"field", " "}, {"text", "x"}},
       "provide field or label identifying the input element to type into",
       ""},
      {{{"origin", "https://github.com"},
        {"url", "https://github.com/login"},
        {"field", "u"},
        {"text", "x"}},
       kBrowserSensitive,
       ""},
      {{{"origin", "http://github.com"}, {"field", "u"}, {"text", "x"}},
       "blocked: only HTTPS origins without credentials are allowed",
       ""},
      {{{"origin", "https://github.com"}, {"submit", "yes"}},
       "invalid browser_interact arguments",
       ""},
  };
  for (const Case& c : cases) {
    Json r = interact(c.args);
    if (c.error.empty()) {
      ASSERT_EQ(r["status"], "needs_chat_approval") << c.args.dump() << " " << r.dump();
      auto a = chat_.findPendingChatAction(r["action_id"].get<std::string>());
      ASSERT_TRUE(a.has_value());
      EXPECT_EQ(a->summary, c.summary);
    } else {
      EXPECT_EQ(r["error"], c.error) << c.args.dump();
      bool blocked = core::HasPrefix(c.error, "blocked:") || c.error == kBrowserSensitive;
      EXPECT_EQ(r.value("status", ""), blocked ? "blocked" : "") << c.args.dump();
    }
  }
  EXPECT_EQ(toolBrowserInteract(turn("r"), deps_, "[1]")["error"],
            "invalid browser_interact arguments");
  // Staging never asks the broker.
  EXPECT_TRUE(broker_->sent().empty());
  EXPECT_TRUE(broker_->opened().empty());
}

TEST_F(BrowserToolsTest, ObserveRowsSignInAndFailures) {
  broker_->addSite("https://mail.example", "src-mail", kOwner);
  // 45 rows, ten of them interface labels and two blank: thirty are kept, in order.
  Json rows = Json::array();
  for (int i = 0; i < 45; ++i) {
    std::string text = core::Format("Message number %d about the quarterly plan", i);
    if (i % 4 == 1 && i < 40) text = "Inbox";
    if (i == 2 || i == 6) text = "   ";
    rows.push_back({{"text", text}, {"href", nullptr}});
  }
  broker_->answer("observe", Json{{"state", "ready"}, {"rows", rows}}.dump());
  Json seen = observe({{"origin", "https://mail.example"}});
  ASSERT_EQ(seen["rows"].size(), 30u) << seen.dump();
  EXPECT_EQ(seen["rows"][0], "Message number 0 about the quarterly plan");
  EXPECT_EQ(seen["url"], "https://mail.example/");
  EXPECT_FALSE(seen.contains("fields"));
  for (const Json& row : seen["rows"]) EXPECT_NE(row, "Inbox");

  broker_->answer("observe", std::string(R"({"state":"needs_login","url":""})"));
  EXPECT_EQ(observe({{"origin", "https://mail.example"}, {"url", "https://mail.example/u/0"}}),
            Json::parse(R"({"state":"needs_login","origin":"https://mail.example",
                "url":"https://mail.example/u/0","browser_name":"Microsoft Edge",
                "detail":"The site requires signing in in your browser."})"));

  broker_->answer("observe", std::string(R"({"state":"ready","rows":"all of them"})"));
  EXPECT_EQ(observe({{"origin", "https://mail.example"}})["error"],
            "invalid browser observation payload");
  broker_->answer("observe", core::Error::New("browser command denied"));
  Json denied = observe({{"origin", "https://mail.example"}});
  EXPECT_EQ(denied["error"], "browser command denied");
  EXPECT_EQ(denied["connected_sites"], Json::array({"https://mail.example"}));

  EXPECT_EQ(observe({{"origin", "https://mail.example"}, {"url", "https://x.example/"}})["error"],
            "blocked: url must be HTTPS on the requested origin");
  EXPECT_EQ(observe({{"origin", "https://www.paypal.com"}})["status"], "blocked");
  EXPECT_EQ(toolObserveBrowserSite(turn("r"), deps_, "nope")["error"], "invalid arguments");
  Json notConnected = observe({{"origin", "https://other.example"}});
  EXPECT_EQ(notConnected["origin"], "https://other.example");
  EXPECT_EQ(notConnected["connected_sites"], Json::array({"https://mail.example"}));

  deps_.browser.services = [] { return browserconnector::Services{}; };
  EXPECT_EQ(observe({{"origin", "https://mail.example"}})["error"], kBrowserSessionUnavailable);
  deps_.browser.broker = nullptr;
  EXPECT_EQ(observe({{"origin", "https://mail.example"}})["error"], kBrowserNotConnected);
}

}  // namespace
}  // namespace tessaron::pilottools
