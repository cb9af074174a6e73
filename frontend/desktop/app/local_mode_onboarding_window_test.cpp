// Onboarding in the real window of a local build under an X server. Before any sync Settings
// lists no synced site. After the first sign-in Home shows the setup steps: the company's own AWS
// is chosen as its hosting (kept on this computer only, in local mode); a mail site with no
// browser session and no token syncs to nothing and says what would help; then the meeting
// recorder's site is synced through a browser broker in this process, whose extension on a
// thread answers the first page's read by the site's selectors with three meetings, a moment
// late. The card is seen downloading, reaches Ready with the meetings counted and the upload
// "Local only", and Settings lists both sites. Pictures go to the build's screenshot folder (or
// TESSARON_SCREENSHOT_DIR), wide and at 700x500.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <thread>

#include "core/crypto.h"
#include "core/files.h"
#include "core/format.h"
#include "core/strings.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/embedded_assets.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/app/window_test_support.h"
#include "frontend/desktop/browserconnector/broker.h"
#include "frontend/desktop/browserconnector/callcontext.h"
#include "frontend/desktop/browserconnector/frames.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace bc = browserconnector;

constexpr char kScreenshotDir[] = TESSARON_SCREENSHOT_DIR;
const std::string kRecorder = "https://app.fireflies.ai";
const std::string kMail = "https://mail.google.com";
constexpr auto kAnswerDelay = std::chrono::milliseconds(2500);

// The extension's answer to the first page's read: the recorder's recent meetings as rows.
const char kMeetingRows[] =
    R"({"state":"ready","title":"Fireflies","at_end":true,"rows":[)"
    R"({"text":"Budget sync | Yesterday | Ana walked through the forecast. Action items: send deck to finance; book follow-up slot","href":"https://app.fireflies.ai/view/1"},)"
    R"({"text":"Roadmap review — Ana, Ben Ode, Cy — went over the Q3 goals and the hiring plan","href":"https://app.fireflies.ai/view/2"},)"
    R"({"text":"Vendor call | Dec 30 | Raj confirmed the new price list. Action items: update the vendor tracker","href":"https://app.fireflies.ai/view/3"}]})";

// A broker in this process with one site session of the meeting recorder for the local pilot's
// owner, and the extension's side: every command it is given is answered with the rows above.
class RecorderExtension {
 public:
  core::Error Start(const fs::path& folder) {
    bc::Config conf;
    conf.Directory = folder;
    conf.Register = [](const core::Context&, const bc::Grant&) -> core::Result<bc::Registration> {
      return bc::Registration{core::NewUuidV4().String(), std::string(bc::kLocalPilotOwner)};
    };
    conf.Revoke = [](const core::Context&, const bc::Registration&) { return core::Error(); };
    conf.RevokeStopped = [](const core::Context&, const std::string&,
                            const std::vector<std::string>&) { return core::Error(); };
    conf.Changed = [] {};
    auto b = bc::Broker::New(core::Context::Background(), std::move(conf), bc::BrokerOptions{});
    if (!b.ok()) return b.error();
    broker_ = *b;
    auto text = core::ReadFile(folder / "transport.json");
    if (!text.ok()) return text.error();
    auto transport = bc::parseConfiguration(*text);
    if (!transport.ok()) return transport.error();
    token_ = transport->Token;
    port_ = std::stoi(broker_->url().substr(std::string("http://127.0.0.1:").size()));
    const std::string connection = core::NewUuidV4().String();
    std::string hello =
        post(envelope("hello", connection,
                      "\"grant\":{\"id\":\"" + core::NewUuidV4().String() + "\",\"instance\":\"" +
                          core::NewUuidV4().String() + "\",\"origin\":\"" + kRecorder +
                          "\",\"tabID\":7,\"owner_scope\":\"" + std::string(bc::kLocalPilotOwner) +
                          "\",\"browser_name\":\"Chrome\",\"observation_version\":2}"));
    if (hello.find("\"connected\"") == std::string::npos) {
      return core::Errorf("the broker did not take the extension's hello: %s", hello);
    }
    thread_ = std::thread([this, connection] {
      while (!stop_) {
        std::string poll = post(envelope("poll", connection));
        auto cmd = core::ParseJson(poll);
        if (!cmd.ok() || !cmd->is_object() || cmd->value("type", "") != "command") {
          if (poll.empty()) std::this_thread::sleep_for(50ms);
          continue;
        }
        ++commands_;
        // Long enough for the card's downloading state to be looked at.
        std::this_thread::sleep_for(kAnswerDelay);
        post(envelope(
            "result", connection,
            "\"id\":\"" + (*cmd)["id"].get<std::string>() + "\",\"body\":" + kMeetingRows));
      }
    });
    return core::Error();
  }
  void Stop() {
    stop_ = true;
    if (broker_) (void)broker_->Close(core::Context::Background());
    if (thread_.joinable()) thread_.join();
  }
  ~RecorderExtension() { Stop(); }
  std::shared_ptr<bc::Broker> broker() const { return broker_; }
  int commands() const { return commands_; }

 private:
  static std::string envelope(const std::string& type, const std::string& connection,
                              const std::string& extra = "") {
    std::string out = "{\"type\":\"" + type + "\",\"connection\":\"" + connection + "\"";
    if (!extra.empty()) out += "," + extra;
    return out + "}";
  }
  std::string post(const std::string& body) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(std::chrono::seconds(15));
    httplib::Headers h = {{"Authorization", "Bearer " + token_}};
    httplib::Result r = client.Post("/native", h, body, "application/json");
    return r ? r->body : std::string();
  }

  std::shared_ptr<bc::Broker> broker_;
  std::string token_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> commands_{0};
};

void runChild(const std::string& test) {
  testing::TempHome home;
  home.Set("TESSARON_LOCAL_MOCK_PILOT", "1");
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");  // nothing answers there
  home.Set("TESSARON_API_HTTP_ADDR", "");
  home.Set("FIREFLIES_API_KEY", "");
  home.Set("GMAIL_ACCESS_TOKEN_A", "");
  home.Set("GMAIL_ACCESS_TOKEN_B", "");
  testing::ExpectPassesInChild("LocalModeWindow.DISABLED_" + test, home.work(), 240s);
}

TEST(LocalModeWindow, OnboardingSyncsTheMeetingRecorderWide) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  runChild("OnboardingWide");
}

TEST(LocalModeWindow, OnboardingSyncsTheMeetingRecorderNarrow) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  runChild("OnboardingNarrow");
}

void runOnboarding(int width, int height) {
  ASSERT_EQ(core::GetEnv("TESSARON_LOCAL_MOCK_PILOT"), "1");
  const std::string size = "-" + std::to_string(width);

  RecorderExtension extension;
  const fs::path brokerFolder = fs::path(core::GetEnv("HOME")) / "test-broker";
  ASSERT_FALSE(core::MkdirPrivate(brokerFolder.string()));
  ASSERT_FALSE(extension.Start(brokerFolder));

  auto app = NewApp();
  AppTestPeer peer(*app);
  window::Bindings bindings;
  registerOperations(*app, bindings);
  ASSERT_FALSE(app->SignInWithEmail(app->context(), "ann.lee@example.com").err);

  testing::Reports reports;
  reports.Bind(bindings);
  auto options = desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(),
                                      singleInstanceID("test", "onboarding" + size), {});
  testing::SizeWindow(options, width, height);
  window::Shell shell(std::move(options));

  const fs::path dir = testing::ScreenshotDir(kScreenshotDir);
  testing::PageSteps step(shell, reports);
  const std::string flowStep = "deep('#onboarding')?.dataset.step ?? null";
  const std::string card = "deep('.sync-card')";
  std::vector<std::string> pictures;
  std::vector<std::string> reached;
  bool empty = false, hosting = false, nothing = false, busy = false, ready = false,
       counted = false, local = false, listed = false;
  core::Json records;
  std::thread driver([&] {
    auto done = [&] { shell.Close(); };
    if (!shell.WaitPageLoaded(30s)) return done();
    // The connector started with the window; the site session lives in this process's broker.
    peer.setBrowserBroker(extension.broker());
    // Before any sync, Settings says there is none.
    empty = step.waitFor("location.hash = '#settings'",
                         "(deep('tess-synced-sites')?.shadowRoot?.querySelector('.empty-text')"
                         "?.textContent ?? '').length > 0",
                         true);
    step("deep('tess-synced-sites').parentElement.scrollIntoView({block: 'start'})", "true", true);
    pictures.push_back(
        testing::Screenshot(shell, reports, "onboarding-no-synced-sites" + size, dir));
    if (!step.waitFor("location.hash = '#home'", flowStep, "your_week")) return done();
    pictures.push_back(testing::Screenshot(shell, reports, "onboarding-your-week" + size, dir));
    if (!step("deep('[data-testid=onboarding-skip]').click()", flowStep, "privacy_hosting")) {
      return done();
    }
    reached.push_back("privacy_hosting");
    // The company's own AWS: the stack address and the hand-off note, and a choice that local
    // mode keeps on this computer only.
    hosting =
        step(
            "const own = deep('input[name=hosting][value=byoc_aws]'); own.click();"
            "own.dispatchEvent(new Event('change'))",
            "deep('input[name=hosting][value=byoc_aws]')?.checked ?? null", true) &&
        step.waitFor("deep('[data-testid=hosting-save]').click()",
                     "deep('[data-testid=hosting-saved]')?.textContent?.trim() ?? null",
                     "Saved on this computer only") &&
        step("", "(deep('[data-testid=byoc-url]')?.textContent ?? '').includes('quickcreate')",
             true) &&
        step("", "(deep('[data-testid=byoc-note]')?.textContent ?? '').includes('handoff')", true);
    step("deep('[data-testid=byoc-url]').scrollIntoView({block: 'center'})", "true", true);
    pictures.push_back(testing::Screenshot(shell, reports, "onboarding-hosting" + size, dir));
    for (const char* next : {"connect_files", "connect_extension", "connect_email"}) {
      if (!step("deep('[data-testid=onboarding-skip]').click()", flowStep, next)) return done();
      reached.push_back(next);
    }
    // Mail typed in: the browser holds no session of it and no token is set, so the sync is
    // ready with nothing, and the card says what would help.
    nothing = step("const box = deep('input[name=site-origin]'); box.value = '" + kMail +
                       "'; box.dispatchEvent(new Event('input'))",
                   "deep('input[name=site-origin]')?.value ?? null", kMail) &&
              step.waitFor("deep('[data-testid=site-sync-start]').click()",
                           "deep('[data-testid=sync-empty]') !== null", true, 20);
    step(card + ".scrollIntoView({block: 'center'})", "true", true);
    pictures.push_back(testing::Screenshot(shell, reports, "onboarding-sync-nothing" + size, dir));
    if (!step("deep('[data-testid=onboarding-skip]').click()", flowStep, "connect_meetings")) {
      return done();
    }
    reached.push_back("connect_meetings");
    if (!step("deep('[data-testid=site-suggestion][data-origin=\"" + kRecorder + "\"]').click()",
              "deep('[data-testid=site-suggestion][data-origin=\"" + kRecorder +
                  "\"]').getAttribute('aria-pressed')",
              "true")) {
      return done();
    }
    // The first page (its answer held back a moment, so the card is seen downloading), the
    // batch saved and kept here, then the discovery run over it.
    busy = step("deep('[data-testid=site-sync-start]').click()", card + "?.dataset.stage ?? null",
                "downloading");
    pictures.push_back(testing::Screenshot(shell, reports, "onboarding-sync-busy" + size, dir));
    ready = step.waitFor("", card + "?.dataset.stage ?? null", "ready", 20);
    counted = step("", "deep('[data-testid=sync-items]')?.textContent?.trim() ?? null", "3");
    local =
        step("", "deep('[data-testid=sync-upload]')?.textContent?.trim() ?? null", "Local only");
    step(card + ".scrollIntoView({block: 'center'})", "true", true);
    pictures.push_back(testing::Screenshot(shell, reports, "onboarding-sync-ready" + size, dir));
    listed =
        step.waitFor("location.hash = '#settings'",
                     "deep('tess-synced-sites')?.shadowRoot?.querySelector('li[data-origin=\"" +
                         kRecorder + "\"]')?.dataset.stage ?? null",
                     "ready");
    step("deep('tess-synced-sites').parentElement.scrollIntoView({block: 'start'})", "true", true);
    pictures.push_back(testing::Screenshot(shell, reports, "onboarding-synced-sites" + size, dir));
    auto list = app->LocalFSGetSiteSyncStatus();
    if (list.ok()) {
      records = core::Json::array();
      for (const auto& r : *list) records.push_back(r.ToJson());
    }
    done();
  });
  auto outcome = shell.Run();
  driver.join();
  extension.Stop();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  const std::string seen = core::WriteJsonOrNull(step.seen);
  EXPECT_TRUE(empty) << seen;
  EXPECT_EQ(reached.size(), 5u) << seen;
  EXPECT_TRUE(hosting) << seen;
  EXPECT_TRUE(nothing) << seen;
  EXPECT_TRUE(busy) << seen;
  EXPECT_TRUE(ready) << seen;
  EXPECT_TRUE(counted) << seen;
  EXPECT_TRUE(local) << seen;
  EXPECT_TRUE(listed) << seen;
  EXPECT_GE(extension.commands(), 1);
  // By site id: the recorder's sync, then the mail's with nothing in it.
  ASSERT_EQ(records.size(), 2u) << records.dump();
  EXPECT_EQ(records[0]["provider"], "fireflies");
  EXPECT_EQ(records[0]["items_downloaded"], 3);
  EXPECT_EQ(records[0]["upload_mode"], "local_only");
  EXPECT_EQ(records[1]["provider"], "gmail");
  EXPECT_EQ(records[1]["items_downloaded"], 0);
  for (const std::string& p : pictures) EXPECT_FALSE(p.empty()) << "no screenshot was taken";
  std::cout << "screenshots:";
  for (const std::string& p : pictures) std::cout << " " << p;
  std::cout << "\n";
}

TEST(LocalModeWindow, DISABLED_OnboardingWide) { runOnboarding(1280, 860); }
TEST(LocalModeWindow, DISABLED_OnboardingNarrow) { runOnboarding(700, 500); }

}  // namespace
}  // namespace tessaron::desktop
