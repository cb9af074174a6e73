// The connector's services against the scripted backend with a running broker, and helpers
// that act as the extension: site sessions opened by hello and control sessions that answer
// the desktop's requests to open a website.
#pragma once

#include <future>

#include "frontend/desktop/browserconnector/connector_fixture.h"

namespace tessaron::browserconnector {

inline const std::string kOtherBrowser = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";

class SitesFixture : public ConnectorFixture {
 public:
  void SetUp() override {
    ConnectorFixture::SetUp();
    core::MutexLock lock(browser_.mu);
    browser_.echoConnect = true;
  }

  // A site session registered by the scripted backend as a source named like its grant.
  std::string openSite(const std::string& origin, const std::string& instance = kBrowser,
                       uint32_t version = 2, const std::string& browser = "Chrome") {
    std::string grant = core::NewUuidV4().String();
    std::string body = "{\"type\":\"hello\",\"connection\":\"" + core::NewUuidV4().String() +
                       "\",\"grant\":{\"id\":\"" + grant + "\",\"instance\":\"" + instance +
                       "\",\"origin\":\"" + origin +
                       "\",\"tabID\":7,\"owner_scope\":\"\",\"browser_name\":\"" + browser +
                       "\",\"observation_version\":" + std::to_string(version) + "}}";
    auto [status, reply] = post(body);
    EXPECT_NE(reply.find("\"connected\""), std::string::npos) << status << " " << reply;
    return grant;
  }

  // A control session of instance; returns its connection.
  std::string openControl(const std::string& instance = kBrowser,
                          const std::string& browser = "Edge") {
    std::string c = core::NewUuidV4().String();
    auto [status, reply] =
        post("{\"type\":\"control\",\"connection\":\"" + c + "\",\"body\":{\"instance\":\"" +
             instance + "\",\"browser_name\":\"" + browser + "\"}}");
    EXPECT_NE(reply.find("\"connected\""), std::string::npos) << status << " " << reply;
    return c;
  }

  // The extension's side of one open request on a control session: polls until a command
  // comes (or about 3 s pass), runs then (a site hello, say), and answers with state. Returns
  // the command's body, empty when none came.
  std::future<std::string> answerOpen(const std::string& connection, const std::string& state,
                                      std::function<void()> then = nullptr) {
    return std::async(std::launch::async, [this, connection, state, then] {
      for (int i = 0; i < 10; ++i) {
        auto [status, reply] =
            post("{\"type\":\"control_poll\",\"connection\":\"" + connection + "\"}");
        auto v = core::ParseJson(reply);
        if (!v.ok() || !v->is_object() || v->value("type", "") != "command") continue;
        if (then) then();
        std::string id = (*v)["id"];
        post("{\"type\":\"control_result\",\"connection\":\"" + connection + "\",\"id\":\"" + id +
             "\",\"body\":{\"state\":\"" + state + "\"}}");
        return core::WriteJsonOrNull((*v)["body"]);
      }
      return std::string();
    });
  }

  void setSources(std::string json) {
    core::MutexLock lock(browser_.mu);
    browser_.sources = std::move(json);
  }

  std::shared_ptr<Broker> broker() { return connector_.broker(); }
};

}  // namespace tessaron::browserconnector
