#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "frontend/desktop/networkcapture/test_support.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::networkcapture {
namespace {

namespace fs = std::filesystem;

const std::string kToken(64, 'a');

class CollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_.root() / "capture" / "queue");
    Config cfg;
    cfg.Directory = (home_.root() / "capture").string();
    cfg.Key = "k";
    cfg.Source = testSource();
    cfg.Remote = std::make_shared<RecordingRemote>();
    manager_ = std::make_unique<Manager>(cfg, nullptr, nullptr, nullptr);
    collector_ = std::make_unique<Collector>(*manager_, kToken, core::Context::Background(), ready_,
                                             failed_, stopAck_);
    auto port = collector_->Listen();
    ASSERT_TRUE(port.ok());
    collector_->Serve();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port.value());
  }
  void TearDown() override { collector_->Close(); }

  httplib::Result post(const std::string& body, const std::string& token = kToken,
                       const std::string& path = "/record") {
    return client_->Post(path.c_str(), {{"Authorization", "Bearer " + token}}, body,
                         "application/json");
  }

  testing::TempHome home_;
  std::unique_ptr<Manager> manager_;
  std::shared_ptr<Latch> ready_ = std::make_shared<Latch>();
  std::shared_ptr<Latch> failed_ = std::make_shared<Latch>();
  std::shared_ptr<Latch> stopAck_ = std::make_shared<Latch>();
  std::unique_ptr<Collector> collector_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(CollectorTest, RefusesWrongRequestsAsNotFound) {
  auto get = client_->Get("/record", {{"Authorization", "Bearer " + kToken}});
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 404);
  EXPECT_EQ(get->body, "404 page not found\n");
  std::string offByOne = kToken.substr(0, 63) + "b";
  for (auto* r : {&offByOne}) {
    auto res = post(R"({"dropped":0})", *r);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
  }
  auto longer = post(R"({"dropped":0})", kToken + "a");
  ASSERT_TRUE(longer);
  EXPECT_EQ(longer->status, 404);
  auto slash = post(R"({"dropped":0})", kToken, "/record/");
  ASSERT_TRUE(slash);
  EXPECT_EQ(slash->status, 404);
  auto big = post(std::string(1048577, ' '));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
}

TEST_F(CollectorTest, StopConfirmationExactBytesOnly) {
  auto spaced = post(R"({"stopped": true})");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->status, 503);
  EXPECT_FALSE(stopAck_->Closed());
  EXPECT_EQ(manager_->State().CollectorRejected, 1);
  auto exact = post(R"({"stopped":true})");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->status, 204);
  EXPECT_TRUE(stopAck_->Closed());
}

TEST_F(CollectorTest, ReadyMessage) {
  for (const char* bad : {"127.0.0.1:0", "localhost:8080", "127.0.0.01:80", "127.0.0.1:65536"}) {
    auto res = post(core::Format(R"({"ready":true,"proxy_address":%q})", std::string(bad)));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << bad;
  }
  EXPECT_FALSE(ready_->Closed());
  // A helper proof while native tracking is off is refused.
  auto helper = post(R"({"ready":true,"native_helper":{"pid":5,"created":1,"executable":"/x"}})");
  ASSERT_TRUE(helper);
  EXPECT_EQ(helper->status, 503);
  EXPECT_TRUE(failed_->Closed());
  auto ok = post(R"({"ready":true,"proxy_address":"127.0.0.1:8080"})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 204);
  EXPECT_TRUE(ready_->Closed());
  EXPECT_EQ(manager_->State().ProxyAddress, "127.0.0.1:8080");
}

TEST_F(CollectorTest, CountersAndStopRequest) {
  ASSERT_EQ(post(R"({"dropped":5,"peak_rss_bytes":100})")->status, 204);
  ASSERT_EQ(post(R"({"dropped":3,"peak_rss_bytes":50})")->status, 204);
  auto state = manager_->State();
  EXPECT_EQ(state.Dropped, 5);
  EXPECT_EQ(state.PeakRSSBytes, 100);
  EXPECT_EQ(state.LastError, "Some observations could not reach the upload queue.");
  // Without "dropped", or with a value out of its range, it is no counters message.
  EXPECT_EQ(post(R"({"peak_rss_bytes":1})")->status, 503);
  EXPECT_EQ(post(R"({"dropped":1,"peak_rss_bytes":-1})")->status, 503);

  ManagerTestPeer(*manager_).setStopping(true);
  auto stop = post(R"({"dropped":5})");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->status, 200);
  EXPECT_EQ(stop->body, R"({"stop":true})");
  EXPECT_EQ(stop->get_header_value("Content-Type"), "application/json");
}

TEST_F(CollectorTest, ExchangesGoToTheQueue) {
  auto res = post(exchangeText("e1"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_EQ(manager_->State().Recorded, 1);
}

TEST(ConstantTimeEqualTest, Cases) {
  EXPECT_TRUE(constantTimeEqual("abc", "abc"));
  EXPECT_FALSE(constantTimeEqual("abc", "abd"));
  EXPECT_FALSE(constantTimeEqual("abc", "abcd"));
  EXPECT_TRUE(constantTimeEqual("", ""));
}

}  // namespace
}  // namespace tessaron::networkcapture
