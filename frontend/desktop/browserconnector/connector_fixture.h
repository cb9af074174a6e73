// A browser connector's services against a loopback backend: a scripted browser service and a
// scripted identity that record every call, a sign-in that hands out a fixed token, and a
// private credential store.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "backend/services/browser/api/browser.grpc.pb.h"
#include "core/crypto.h"
#include "core/files.h"
#include "core/mutex.h"
#include "frontend/desktop/browserconnector/callcontext.h"
#include "frontend/desktop/browserconnector/frames.h"
#include "frontend/desktop/browserconnector/lifecycle.h"
#include "platform/credstore/credstore.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_backend/hold.h"
#include "testing/fake_identity/fake_identity.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::browserconnector {

inline const std::string kGrant = "0b6a1f32-5e2f-4b7a-9a51-2f7c3c1d9e10";
inline const std::string kBrowser = "5d1c2f3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f";
inline const std::string kSource = "7e0c9b1a-2d3f-4e5a-8b6c-1d2e3f4a5b6c";
inline const std::string kOrigin = "https://work.example";

// A source document as the backend writes it.
inline std::string sourceJson(const std::string& id, const std::string& state = "connected",
                              int64_t revision = 3, const std::string& instance = kBrowser,
                              const std::string& grant = kGrant,
                              const std::string& origin = kOrigin) {
  return "{\"id\":\"" + id + "\",\"origin\":\"" + origin + "\",\"browser_name\":\"Chrome\"," +
         "\"device_id\":\"d\",\"browser_instance_id\":\"" + instance + "\",\"grant_id\":\"" +
         grant + "\",\"revision\":" + std::to_string(revision) + ",\"state\":\"" + state +
         "\",\"last_seen_at\":null}";
}

class ScriptedBrowser : public browser::v1::BrowserService::Service {
 public:
  grpc::Status ListSources(grpc::ServerContext*, const browser::v1::ListSourcesRequest*,
                           browser::v1::ListSourcesResponse* resp) override {
    core::MutexLock lock(mu);
    resp->set_sources_json(sources);
    resp->set_public_hn_workflows(publicHN);
    resp->set_research_workflows(true);
    return grpc::Status::OK;
  }
  grpc::Status ConnectSource(grpc::ServerContext*, const browser::v1::ConnectSourceRequest* req,
                             browser::v1::ConnectSourceResponse* resp) override {
    core::MutexLock lock(mu);
    connects.push_back(*req);
    // Without a scripted answer every grant connects as kSource on the origin it asks for, or,
    // when echoing, as a source named like its grant.
    if (echoConnect) {
      resp->set_source_json(sourceJson(req->grant_id(), "connected", 3, req->browser_instance_id(),
                                       req->grant_id(), req->origin()));
      return grpc::Status::OK;
    }
    resp->set_source_json(connectAnswer.empty()
                              ? sourceJson(kSource, "connected", 3, req->browser_instance_id(),
                                           req->grant_id(), req->origin())
                              : connectAnswer);
    return grpc::Status::OK;
  }
  grpc::Status RevokeSource(grpc::ServerContext*, const browser::v1::RevokeSourceRequest* req,
                            browser::v1::RevokeSourceResponse*) override {
    core::MutexLock lock(mu);
    revokes.push_back(*req);
    auto it = revokeFailures.find(req->id());
    return it == revokeFailures.end() ? grpc::Status::OK : it->second;
  }
  grpc::Status NextCommand(grpc::ServerContext* ctx, const browser::v1::NextCommandRequest* req,
                           browser::v1::NextCommandResponse* resp) override {
    holdNext.Wait(ctx);
    core::MutexLock lock(mu);
    fetches.push_back(*req);
    if (!commands.empty()) {
      *resp = commands.front();
      commands.pop_front();
    }
    return grpc::Status::OK;
  }
  grpc::Status CompleteCommand(grpc::ServerContext*, const browser::v1::CompleteCommandRequest* req,
                               browser::v1::CompleteCommandResponse*) override {
    core::MutexLock lock(mu);
    completions.push_back(*req);
    return grpc::Status::OK;
  }

  grpc::Status ReplaceSource(grpc::ServerContext*, const browser::v1::ReplaceSourceRequest* req,
                             browser::v1::ReplaceSourceResponse*) override {
    core::MutexLock lock(mu);
    replaces.push_back(*req);
    return grpc::Status::OK;
  }
  grpc::Status PlanResearch(grpc::ServerContext*, const browser::v1::PlanResearchRequest* req,
                            browser::v1::PlanResearchResponse* resp) override {
    core::MutexLock lock(mu);
    researchPlans.push_back(*req);
    resp->set_message(planMessage);
    resp->set_definition_json(planDefinition);
    return grpc::Status::OK;
  }
  grpc::Status PlanPublicWorkflow(grpc::ServerContext*,
                                  const browser::v1::PlanPublicWorkflowRequest* req,
                                  browser::v1::PlanPublicWorkflowResponse* resp) override {
    core::MutexLock lock(mu);
    publicPlans.push_back(*req);
    resp->set_message(planMessage);
    resp->set_definition_json(planDefinition);
    return grpc::Status::OK;
  }

  core::Mutex mu;
  bool echoConnect TESSARON_GUARDED_BY(mu) = false;
  bool publicHN TESSARON_GUARDED_BY(mu) = false;
  std::string planMessage TESSARON_GUARDED_BY(mu) = "planned";
  std::string planDefinition TESSARON_GUARDED_BY(mu) =
      R"({"steps":[],"triggers":[{"id":"schedule","kind":"cron","schedule":"*/5 * * * *"}]})";
  std::vector<browser::v1::ReplaceSourceRequest> replaces TESSARON_GUARDED_BY(mu);
  std::vector<browser::v1::PlanResearchRequest> researchPlans TESSARON_GUARDED_BY(mu);
  std::vector<browser::v1::PlanPublicWorkflowRequest> publicPlans TESSARON_GUARDED_BY(mu);
  std::string sources TESSARON_GUARDED_BY(mu) = "[]";
  std::string connectAnswer TESSARON_GUARDED_BY(mu);
  std::map<std::string, grpc::Status> revokeFailures TESSARON_GUARDED_BY(mu);
  std::deque<browser::v1::NextCommandResponse> commands TESSARON_GUARDED_BY(mu);
  std::vector<browser::v1::ConnectSourceRequest> connects TESSARON_GUARDED_BY(mu);
  std::vector<browser::v1::RevokeSourceRequest> revokes TESSARON_GUARDED_BY(mu);
  std::vector<browser::v1::NextCommandRequest> fetches TESSARON_GUARDED_BY(mu);
  std::vector<browser::v1::CompleteCommandRequest> completions TESSARON_GUARDED_BY(mu);
  testing::Hold holdNext;
};

// WhoAmI answers `first` once and `later` after, so a test can move the identity between
// two calls.
class ScriptedIdentity : public testing::FakeIdentity {
 public:
  explicit ScriptedIdentity(auth::v1::WhoAmIResponse who) : FakeIdentity(std::move(who)) {}
  grpc::Status WhoAmI(grpc::ServerContext* ctx, const auth::v1::WhoAmIRequest* req,
                      auth::v1::WhoAmIResponse* resp) override {
    grpc::Status s = FakeIdentity::WhoAmI(ctx, req, resp);
    core::MutexLock lock(mu);
    if (++calls > 1 && later) *resp = *later;
    return s;
  }
  core::Mutex mu;
  int calls TESSARON_GUARDED_BY(mu) = 0;
  std::optional<auth::v1::WhoAmIResponse> later TESSARON_GUARDED_BY(mu);
};

class FixedTokens final : public connection::TokenSource {
 public:
  core::Result<std::string> Token(const core::Context&) override {
    if (!signedIn) return core::Error::New("signed out");
    return std::string("token-1");
  }
  bool SignedIn() override { return signedIn; }
  std::atomic<bool> signedIn{true};
};

class ConnectorFixture : public ::testing::Test {
 public:
  void SetUp() override {
    server_.AddService(&browser_);
    server_.AddService(&identity_);
    for (grpc::Service* extra : extraServices_) server_.AddService(extra);
    ASSERT_FALSE(server_.Start());
    connection::BackendClientOptions o;
    o.address = server_.address();
    auto client = connection::newBackendClient(
        tokens_, [] {}, [](int64_t) {}, o);
    ASSERT_TRUE(client.ok()) << client.error().text();
    backend_ = std::shared_ptr<connection::BackendClient>(std::move(*client));
  }
  void TearDown() override {
    stopBrowserConnector(connector_);
    if (backend_) backend_->Close();
  }

  Services services() {
    Services s;
    s.backend = backend_;
    s.signIn = tokens_;
    s.store = store_;
    s.connector = &connector_;
    return s;
  }

  // Starts the connector with the development distribution in the temporary home.
  void start() {
    StartOptions o;
    if (!folder_.empty()) {
      o.distribution = [] { return browserDistribution(); };
    }
    o.services = [this] { return services(); };
    o.notify = [this] { ++changed_; };
    if (!o.distribution) {
      o.distribution = [] { return browserDistribution("development", "", ""); };
    }
    o.folder = [this] { return core::Result<std::filesystem::path>(folder()); };
    o.broker.pollWait = std::chrono::milliseconds(300);
    startBrowserConnector(connector_, core::Context::Background(), std::move(o));
    ASSERT_TRUE(connector_.broker());
  }

  // Posts an envelope to the running broker as a native host would.
  std::pair<int, std::string> post(const std::string& body) {
    auto text = core::ReadFile(folder() / "transport.json");
    if (!text.ok()) return {0, ""};
    auto conf = parseConfiguration(*text);
    if (!conf.ok()) return {0, ""};
    std::string url = conf->URL;
    int port = std::stoi(url.substr(url.rfind(':') + 1));
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(std::chrono::seconds(20));
    auto r = client.Post("/native", {{"Authorization", "Bearer " + conf->Token}}, body,
                         "application/json");
    if (!r) return {0, ""};
    return {r->status, r->body};
  }
  static std::string hello(const std::string& connection, const std::string& grant = kGrant) {
    return "{\"type\":\"hello\",\"connection\":\"" + connection + "\",\"grant\":{\"id\":\"" +
           grant + "\",\"instance\":\"" + kBrowser + "\",\"origin\":\"" + kOrigin +
           "\",\"tabID\":7,\"owner_scope\":\"\"}}";
  }

  // The broker's folder: the temporary home's, unless a test set folder_ (the build's own
  // distribution is used then, as a real host expects).
  std::filesystem::path folder() const {
    return folder_.empty() ? home_.work() / "browser" : folder_;
  }

  std::string owner() { return ownerScopeOf(server_.address(), "tenant_1", "org_1", "user_1"); }

  testing::TempHome home_;
  ScriptedBrowser browser_;
  ScriptedIdentity identity_{testing::AcmeMember()};
  testing::FakeBackend server_;
  std::shared_ptr<FixedTokens> tokens_ = std::make_shared<FixedTokens>();
  std::shared_ptr<connection::BackendClient> backend_;
  std::shared_ptr<credstore::MemoryStore> store_ = std::make_shared<credstore::MemoryStore>();
  Connector connector_;
  std::atomic<int> changed_{0};
  std::filesystem::path folder_;
  // Further scripted services, added before the server starts.
  std::vector<grpc::Service*> extraServices_;
};

}  // namespace tessaron::browserconnector
