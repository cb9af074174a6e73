// The updater's operations through App, called as the page calls them, with a signed-in App on a
// headless window and a stand-in update library beside this test program (the test build's
// configuration: the production channel's feed under https://downloads.example/): the start on
// the page's load, the record the runtime information shows, the manual check, the required
// update and its retry, and the install question to the page and its answer.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "core/buildinfo.h"
#include "core/crypto.h"
#include "core/files.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_support.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/embedded_assets.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/updates/updates.h"
#include "platform/credstore/test_keyring.h"
#include "testing/fake_backend/update_required.h"
#include "testing/temp_home/temp_home.h"
#include "testing/wait.h"

namespace tessaron::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBase = "https://downloads.example/";
const std::string kFeed = kBase + "production/linux/appcast.xml";
const std::string kKey = core::Base64Encode(std::string(32, 'k'));

fs::path library() { return core::ExecutablePath().parent_path() / "libtessaron-updater.so"; }

// The stand-in's own entry points, reached while the binding has it loaded.
template <typename Fn>
Fn fake(const char* name) {
  void* h = ::dlopen(library().c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return nullptr;
  auto fn = reinterpret_cast<Fn>(::dlsym(h, name));
  ::dlclose(h);  // the binding's own handle keeps it loaded
  return fn;
}
std::string fakeLog() {
  auto fn = fake<const char* (*)()>("fake_log");
  return fn != nullptr ? fn() : "<not loaded>";
}
// Calls the callback the binding set (0 error … 5 cancelled), as the library's threads do.
intptr_t fire(int which) {
  auto fn = fake<intptr_t (*)(int)>("fake_fire");
  return fn != nullptr ? fn(which) : -2;
}

class AppUpdates : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(credstore::testing::UsePrivateKeyring());
    updates::resetProcessUpdates();
    home.Set("TESSARON_TEST_UPDATE_BASE", kBase);
    home.Set("TESSARON_TEST_UPDATE_KEY", kKey);
    home.Set("XDG_CONFIG_DIRS", (home.root() / "xdg").string());
    ASSERT_FALSE(signedIn.Start());
    registerOperations(*signedIn.app, bindings);
    shell = std::make_unique<window::Shell>(
        desktopWindowOptions(*signedIn.app, bindings, embeddedInterfaceAssets(),
                             singleInstanceID("test", "app-updates"), {}),
        window::Shell::Kind::kHeadless);
    ui = std::thread([this] { (void)shell->Run(); });
    ASSERT_TRUE(shell->WaitPageLoaded(30s));
    // The page-loaded hook runs just after the page counts as loaded.
    ASSERT_TRUE(static_cast<bool>(::tessaron::testing::WaitUntil(
        [&] { return record()["enabled"] == true; }, 10s, "the updater to start")));
  }

  void TearDown() override {
    if (shell) shell->Close();
    if (ui.joinable()) ui.join();
    shell.reset();
    signedIn.app.reset();
    updates::resetProcessUpdates();
  }

  core::Json call(const std::string& name, core::Json args = core::Json::array()) {
    auto r = shell->CallFromPage(name, args);
    EXPECT_TRUE(r.ok()) << name << ": " << r.error().text();
    return r.ok() ? *r : core::Json(nullptr);
  }
  core::Json record() { return call("GetRuntimeInfo")["updates"]; }

  // The events of that name so far.
  std::vector<core::Json> events(const std::string& name) {
    std::vector<core::Json> out;
    for (const auto& e : shell->Events()) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }
  // Whether a required-update event from the from-th on came with that detail, waiting for it.
  bool sawDetail(size_t from, std::string_view detail) {
    return static_cast<bool>(::tessaron::testing::WaitUntil(
        [&] {
          auto r = events("updates:required");
          for (size_t i = from; i < r.size(); ++i) {
            if (r[i]["detail"] == std::string(detail)) return true;
          }
          return false;
        },
        20s, detail));
  }
  bool waitForEvents(const std::string& name, size_t count) {
    return static_cast<bool>(::tessaron::testing::WaitUntil(
        [&] { return events(name).size() >= count; }, 20s, name.c_str()));
  }

  ::tessaron::testing::TempHome home;
  testing::SignedInApp signedIn{"app-updates-test"};
  window::Bindings bindings;
  std::unique_ptr<window::Shell> shell;
  std::thread ui;
};

TEST_F(AppUpdates, ThePageLoadStartsTheUpdaterAndTheRecordFollowsIt) {
  EXPECT_EQ(fakeLog(), "key=" + kKey + ";url=" + kFeed +
                           ";registry=Software\\Tessaron\\Updates\\production;details=Tessaron,"
                           "Tessaron," +
                           std::string(core::build::Version()) +
                           ";build=" + std::string(core::build::BuildNumber()) +
                           ";automatic=1;interval=3600;init;");
  core::Json u = record();
  EXPECT_EQ(u["enabled"], true);
  EXPECT_EQ(u["can_check"], true);
  EXPECT_EQ(u["automatic"], true);
  EXPECT_EQ(u["status"], "unknown");
  EXPECT_EQ(u["feed_url"], kFeed);
  EXPECT_EQ(u["last_checked_at"], "");

  // "Check for updates": one check while it runs, however often it is asked.
  call("CheckForUpdates");
  call("CheckForUpdates");
  std::string log = fakeLog();
  EXPECT_EQ(log.substr(log.size() - 11), "init;check;") << log;
  u = record();
  EXPECT_EQ(u["status"], "checking");
  EXPECT_EQ(u["checking"], true);

  // The library's answer ends the check; its last check time is shown.
  auto setLast = fake<void (*)(int64_t)>("fake_set_last");
  ASSERT_NE(setLast, nullptr);
  setLast(1'700'000'000);
  EXPECT_EQ(fire(4), 0);
  u = record();
  EXPECT_EQ(u["status"], "current");
  EXPECT_EQ(u["checking"], false);
  EXPECT_EQ(u["last_checked_at"], "2023-11-14T22:13:20Z");
  EXPECT_EQ(fire(3), 0);
  EXPECT_EQ(record()["status"], "available");
}

TEST_F(AppUpdates, ARequiredUpdateCoversThePageUntilTheBackendTakesTheBuild) {
  // Nothing required: the retry has nothing to do.
  EXPECT_EQ(call("RetryForcedUpdate"), true);

  // The backend refuses the build on the page's next call.
  signedIn.authSvc.SetStatus(testing::UpdateRequiredStatus(900));
  (void)shell->CallFromPage("GetAuthState", core::Json::array());
  ASSERT_TRUE(waitForEvents("updates:required", 1));
  core::Json first = events("updates:required")[0];
  EXPECT_EQ(first["minimum_build"], 900);
  EXPECT_EQ(first["current_build"], std::string(core::build::BuildNumber()));
  EXPECT_EQ(first["version"], std::string(core::build::Version()));
  EXPECT_EQ(first["channel"], "production");
  EXPECT_EQ(first["can_update"], true);
  // The attempt asked the updater's window to check, and the screen says where to install.
  EXPECT_TRUE(sawDetail(0, updates::kInstallFromWindow));
  EXPECT_NE(fakeLog().find(";check;"), std::string::npos) << fakeLog();
  core::Json u = record();
  EXPECT_EQ(u["required_build"], 900);
  EXPECT_EQ(u["required_detail"], std::string(updates::kInstallFromWindow));

  // Try again while the backend still refuses: still required.
  size_t before = events("updates:required").size();
  EXPECT_EQ(call("RetryForcedUpdate"), false);
  EXPECT_GT(events("updates:required").size(), before);
  EXPECT_EQ(record()["required_build"], 900);
  // Its new attempt finds the updater's window still checking.
  EXPECT_TRUE(sawDetail(before, updates::kWindowOpen));

  // A backend failure says nothing about the build: the screen stays, with the sentence.
  signedIn.authSvc.SetStatus(grpc::Status(grpc::StatusCode::INTERNAL, "boom"));
  EXPECT_EQ(call("RetryForcedUpdate"), false);
  EXPECT_EQ(record()["required_build"], 900);
  EXPECT_EQ(events("updates:required").back()["detail"], std::string(updates::kUnreachable));
  EXPECT_EQ(record()["required_detail"], std::string(updates::kUnreachable));
  EXPECT_TRUE(events("updates:cleared").empty());

  // The backend takes the build again: the screen goes.
  signedIn.authSvc.SetStatus(grpc::Status::OK);
  EXPECT_EQ(call("RetryForcedUpdate"), true);
  ASSERT_TRUE(waitForEvents("updates:cleared", 1));
  u = record();
  EXPECT_EQ(u["required_build"], 0);
  EXPECT_EQ(u["required_detail"], "");
}

TEST_F(AppUpdates, TheInstallQuestionGoesToThePageAndItsAnswerBack) {
  // The library asks whether the program may close; the page says yes.
  auto asked = std::async(std::launch::async, [] { return fire(1); });
  ASSERT_TRUE(waitForEvents("updates:prepare-install", 1));
  core::Json q = events("updates:prepare-install")[0];
  EXPECT_EQ(q["forced"], false);
  std::string id = q["request_id"];
  EXPECT_FALSE(id.empty());
  // An answer to another question, and one without its yes or no, change nothing.
  call("ConfirmUpdateInstall", core::Json::array({"another", true}));
  EXPECT_FALSE(shell->CallFromPage("ConfirmUpdateInstall", core::Json::array({id})).ok());
  EXPECT_EQ(asked.wait_for(200ms), std::future_status::timeout);
  call("ConfirmUpdateInstall", core::Json::array({id, true}));
  EXPECT_EQ(asked.get(), 1);

  // While that install goes ahead a second question is refused, without asking the page.
  EXPECT_EQ(fire(1), 0);
  EXPECT_EQ(events("updates:prepare-install").size(), 1u);

  // The install is cancelled: the page hears of it.
  EXPECT_EQ(fire(5), 0);
  ASSERT_TRUE(waitForEvents("updates:install-cancelled", 1));
  EXPECT_EQ(events("updates:install-cancelled")[0]["request_id"], id);
  EXPECT_EQ(record()["status"], "cancelled");

  // The page says no (a form holds unsaved text): refused, and the page hears of it.
  asked = std::async(std::launch::async, [] { return fire(1); });
  ASSERT_TRUE(waitForEvents("updates:prepare-install", 2));
  std::string second = events("updates:prepare-install")[1]["request_id"];
  EXPECT_NE(second, id);
  call("ConfirmUpdateInstall", core::Json::array({second, false}));
  EXPECT_EQ(asked.get(), 0);
  ASSERT_TRUE(waitForEvents("updates:install-cancelled", 2));
  EXPECT_EQ(events("updates:install-cancelled")[1]["request_id"], second);
}

}  // namespace
}  // namespace tessaron::desktop
