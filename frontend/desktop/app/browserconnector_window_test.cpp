// The browser connector with the real window under an X server: starting the window publishes
// the private transport file, the built program as the browser's native host reaches App's
// broker with a scripted hello, and closing the window takes the file away again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "backend/services/browser/api/browser.grpc.pb.h"
#include "core/buildinfo.h"
#include "core/crypto.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/app_test_support.h"
#include "frontend/desktop/app/dispatch.h"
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

const std::string kGrant = "0b6a1f32-5e2f-4b7a-9a51-2f7c3c1d9e10";
const std::string kInstance = "5d1c2f3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f";
const std::string kSource = "7e0c9b1a-2d3f-4e5a-8b6c-1d2e3f4a5b6c";
const std::string kOrigin = "https://work.example";

// Confirms every registration as the source kSource.
class ConfirmingBrowser : public browser::v1::BrowserService::Service {
 public:
  grpc::Status ConnectSource(grpc::ServerContext*, const browser::v1::ConnectSourceRequest* req,
                             browser::v1::ConnectSourceResponse* resp) override {
    resp->set_source_json("{\"id\":\"" + kSource + "\",\"origin\":\"" + req->origin() +
                          "\",\"browser_instance_id\":\"" + req->browser_instance_id() +
                          "\",\"grant_id\":\"" + req->grant_id() +
                          "\",\"revision\":1,\"state\":\"connected\"}");
    return grpc::Status::OK;
  }
};

std::string frame(std::string_view text) {
  std::string out;
  uint32_t n = static_cast<uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  return out + std::string(text);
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
  ConfirmingBrowser browser;
  signedIn.server.AddService(&browser);
  ASSERT_FALSE(signedIn.Start());
  App& app = *signedIn.app;
  auto folder = browserconnector::DirectoryFor(TESSARON_PROGRAM_PATH);
  ASSERT_TRUE(folder.ok());
  const std::filesystem::path transport = *folder / "transport.json";
  signedIn.peer->SetBrowserFolder(*folder);
  signedIn.peer->SetBrowserStore(std::make_shared<credstore::MemoryStore>());
  auto dist = browserconnector::browserDistribution();
  ASSERT_TRUE(dist.ok()) << dist.error().text();
  const std::string origin = dist->origins().at(0);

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

}  // namespace
}  // namespace tessaron::desktop
