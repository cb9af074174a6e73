// The browser connector with the real window under an X server, signed in against a loopback
// backend that knows one website source; the built program, as the browser's native host, brings
// a scripted hello to App's broker.
// - The broker: starting the window publishes the private transport file, the host reaches the
//   broker, and closing the window takes the file away again.
// - The Browser panel of the Settings screen, with the built interface: the panel shows the
//   helper running and the website live, and Stop (after its confirmation) revokes the source at
//   the listed revision and the list comes back refreshed. A picture of the panel goes to the
//   build's screenshot folder (or TESSARON_SCREENSHOT_DIR).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "backend/services/browser/api/browser.grpc.pb.h"
#include "core/buildinfo.h"
#include "core/crypto.h"
#include "core/mutex.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/app_test_support.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/embedded_assets.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/app/window_test_support.h"
#include "frontend/desktop/browserconnector/distribution.h"
#include "frontend/desktop/browserconnector/privatefolder.h"
#include "platform/credstore/credstore.h"
#include "testing/process/process.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"
#include "testing/wait.h"

namespace tessaron::desktop {
namespace {

using namespace std::chrono_literals;

constexpr char kScreenshotDir[] = TESSARON_WINDOW_SCREENSHOTS;
const std::string kGrant = "0b6a1f32-5e2f-4b7a-9a51-2f7c3c1d9e10";
const std::string kInstance = "5d1c2f3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f";
const std::string kSource = "7e0c9b1a-2d3f-4e5a-8b6c-1d2e3f4a5b6c";
const std::string kOrigin = "https://work.example";

// One source that every registration confirms, listed as connected at revision 3 until a
// revocation, then as revoked at revision 4.
class OneSourceBrowser : public browser::v1::BrowserService::Service {
 public:
  grpc::Status ConnectSource(grpc::ServerContext*, const browser::v1::ConnectSourceRequest* req,
                             browser::v1::ConnectSourceResponse* resp) override {
    resp->set_source_json("{\"id\":\"" + kSource + "\",\"origin\":\"" + req->origin() +
                          "\",\"browser_instance_id\":\"" + req->browser_instance_id() +
                          "\",\"grant_id\":\"" + req->grant_id() +
                          "\",\"revision\":3,\"state\":\"connected\"}");
    return grpc::Status::OK;
  }
  grpc::Status ListSources(grpc::ServerContext*, const browser::v1::ListSourcesRequest*,
                           browser::v1::ListSourcesResponse* resp) override {
    core::MutexLock lock(mu);
    bool revoked = !revokes.empty();
    resp->set_sources_json("[{\"id\":\"" + kSource + "\",\"origin\":\"" + kOrigin +
                           "\",\"browser_name\":\"Chrome\",\"device_id\":\"d\","
                           "\"browser_instance_id\":\"" +
                           kInstance + "\",\"grant_id\":\"" + kGrant +
                           "\",\"revision\":" + (revoked ? "4" : "3") + ",\"state\":\"" +
                           (revoked ? "revoked" : "connected") + "\",\"last_seen_at\":null}]");
    resp->set_research_workflows(true);
    return grpc::Status::OK;
  }
  grpc::Status RevokeSource(grpc::ServerContext*, const browser::v1::RevokeSourceRequest* req,
                            browser::v1::RevokeSourceResponse*) override {
    core::MutexLock lock(mu);
    revokes.push_back(*req);
    return grpc::Status::OK;
  }
  core::Mutex mu;
  std::vector<browser::v1::RevokeSourceRequest> revokes TESSARON_GUARDED_BY(mu);
};

std::string frame(std::string_view text) {
  std::string out;
  uint32_t n = static_cast<uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  return out + std::string(text);
}

// Starts the signed-in App against a backend serving `browser`, pointed at the built host's
// browser folder with its credentials in memory: the folder, or the failure.
core::Result<std::filesystem::path> startWithBrowser(testing::SignedInApp& signedIn,
                                                     OneSourceBrowser& browser) {
  signedIn.server.AddService(&browser);
  if (core::Error err = signedIn.Start()) return err;
  auto folder = browserconnector::DirectoryFor(TESSARON_PROGRAM_PATH);
  if (!folder.ok()) return folder.error();
  signedIn.peer->SetBrowserFolder(*folder);
  signedIn.peer->SetBrowserStore(std::make_shared<credstore::MemoryStore>());
  return *folder;
}

// The origin the built extension connects from.
std::string extensionOrigin() {
  auto dist = browserconnector::browserDistribution();
  return dist.ok() ? dist->origins().at(0) : "";
}

TEST(AppWindow, TheBuiltHostReachesTheWindowsBrowserBroker) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  testing::TempHome home;
  testing::ExpectPassesInChild("AppWindow.DISABLED_BrowserBrokerInWindow", home.work(),
                               std::chrono::seconds(90));
}

TEST(AppWindow, DISABLED_BrowserBrokerInWindow) {
  testing::TempHome home;
  testing::SignedInApp signedIn("browser-window-test");
  OneSourceBrowser browser;
  auto folder = startWithBrowser(signedIn, browser);
  ASSERT_TRUE(folder.ok()) << folder.error().text();
  App& app = *signedIn.app;
  const std::filesystem::path transport = *folder / "transport.json";
  const std::string origin = extensionOrigin();
  ASSERT_FALSE(origin.empty());

  window::Bindings bindings;
  registerOperations(app, bindings);
  window::AssetTable assets(
      std::vector<window::Asset>{{"index.html", "<!doctype html><title>Tessaron</title>"}});
  std::string id = singleInstanceID(core::build::Channel(), builtinAPIAddress());
  window::Shell shell(desktopWindowOptions(app, bindings, assets, id, {}));

  bool published = false;
  testing::ChildResult host;
  std::thread driver([&] {
    if (shell.WaitPageLoaded(30s)) {
      published = testing::WaitUntil([&] { return std::filesystem::exists(transport); }, 10s,
                                     "the transport file");
      std::ofstream(home.work() / "hello.bin") << frame(
          "{\"type\":\"hello\",\"grant\":{\"id\":\"" + kGrant + "\",\"instance\":\"" + kInstance +
          "\",\"origin\":\"" + kOrigin + "\",\"tabID\":7,\"owner_scope\":\"\"}}");
      host = testing::RunChild(
          "/bin/sh",
          {"-c", "{ cat hello.bin; sleep 2; } | \"$0\" \"$1\"", TESSARON_PROGRAM_PATH, origin},
          home.work(), 30s);
    }
    shell.Close();
  });
  auto outcome = shell.Run();
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  EXPECT_TRUE(published);
  ASSERT_GT(host.out.size(), 4u) << host.err;
  auto reply = core::ParseJson(host.out.substr(4));
  ASSERT_TRUE(reply.ok()) << host.out;
  EXPECT_EQ((*reply)["type"], "connected") << host.out;
  EXPECT_EQ((*reply)["body"]["source_id"], kSource) << host.out;
  EXPECT_FALSE(std::filesystem::exists(transport));
}

TEST(AppWindow, TheBrowserPanelStopsALiveWebsite) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  testing::TempHome home;
  testing::ExpectPassesInChild("AppWindow.DISABLED_BrowserPanelInWindow", home.work(), 120s);
}

TEST(AppWindow, DISABLED_BrowserPanelInWindow) {
  testing::TempHome home;
  testing::SignedInApp signedIn("browser-panel-window-test");
  OneSourceBrowser browser;
  auto folder = startWithBrowser(signedIn, browser);
  ASSERT_TRUE(folder.ok()) << folder.error().text();
  App& app = *signedIn.app;
  const std::string extension = extensionOrigin();
  ASSERT_FALSE(extension.empty());

  window::Bindings bindings;
  registerOperations(app, bindings);
  testing::Reports reports;
  reports.Bind(bindings);
  auto options = desktopWindowOptions(app, bindings, embeddedInterfaceAssets(),
                                      singleInstanceID("test", "browser-panel"), {});
  window::Shell shell(std::move(options));

  std::string picture;
  testing::PageSteps step(shell, reports);
  std::thread host;
  std::thread driver([&] {
    auto done = [&] { shell.Close(); };
    if (!shell.WaitPageLoaded(30s)) return done();
    if (!step(
            "location.hash = '#settings'",
            "deep('tess-browser-panel')?.shadowRoot?.querySelector('.helper')?.textContent ?? null",
            "Browser helper running")) {
      return done();
    }
    // The extension's side: the built host relays one hello and stays open while the panel
    // works, so the session is live.
    std::ofstream(home.work() / "hello.bin")
        << frame("{\"type\":\"hello\",\"grant\":{\"id\":\"" + kGrant + "\",\"instance\":\"" +
                 kInstance + "\",\"origin\":\"" + kOrigin +
                 "\",\"tabID\":7,\"owner_scope\":\"\",\"browser_name\":\"Chrome\","
                 "\"observation_version\":2}}");
    host = std::thread([&] {
      (void)testing::RunChild(
          "/bin/sh",
          {"-c", "{ cat hello.bin; sleep 15; } | \"$0\" \"$1\"", TESSARON_PROGRAM_PATH, extension},
          home.work(), 30s);
    });
    if (!step("", "deep('.sites [data-source] .state')?.textContent ?? null", "Research ready")) {
      return done();
    }
    step("deep('.sites [data-source] .stop').click()", "deep('.confirm-stop') !== null", true);
    picture = testing::Screenshot(shell, reports, "browser-panel", kScreenshotDir);
    step("deep('.confirm-stop').click()",
         "deep('.sites [data-source] .state')?.textContent ?? null", "Revoked");
    done();
  });
  auto outcome = shell.Run();
  driver.join();
  if (host.joinable()) host.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  const std::vector<core::Json> want = {"Browser helper running", "Research ready", true,
                                        "Revoked"};
  ASSERT_EQ(step.seen.size(), want.size()) << "the page stopped answering";
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(step.seen[i], want[i]) << "step " << i;
  EXPECT_FALSE(picture.empty()) << "no picture of the panel was kept";
  core::MutexLock lock(browser.mu);
  ASSERT_EQ(browser.revokes.size(), 1u);
  EXPECT_EQ(browser.revokes[0].id(), kSource);
  EXPECT_EQ(browser.revokes[0].expected_revision(), 3);
  EXPECT_TRUE(core::Uuid::Parse(browser.revokes[0].request_id()).ok());
  EXPECT_FALSE(browser.revokes[0].connection_closed());
}

}  // namespace
}  // namespace tessaron::desktop
