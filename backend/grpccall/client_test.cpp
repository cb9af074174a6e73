/*
 * Checks the typed client template against a probe service. One test sends a call through a fake
 * backend and compares the path the server recorded with the one built from the generated name;
 * the others cover method lookup and the route table without any call.
 */
#include <gtest/gtest.h>

#include "backend/grpccall/grpccall.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_backend/probe.grpc.pb.h"

namespace tessaron::grpccall {
namespace {

namespace probe = ::tessaron::testing::v1;

// Returns the request's text with an OK status, just enough for a call to complete.
class EchoProbe final : public probe::ProbeService::Service {
  grpc::Status Ping(grpc::ServerContext*, const probe::PingRequest* req,
                    probe::PingResponse* resp) override {
    resp->set_text(req->text());
    return grpc::Status::OK;
  }
};

TEST(ClientTemplate, MethodPathsComeFromTheGeneratedServiceName) {
  EXPECT_EQ(ServiceName<probe::ProbeService>(), "tessaron.testing.v1.ProbeService");
  const auto* service = ServiceDescriptor<probe::ProbeService>();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->full_name(), ServiceName<probe::ProbeService>());

  // The path the client names is the one the server sees.
  EchoProbe echo;
  // echo is declared before backend, so it is destroyed after the backend that was given its
  // address.
  tessaron::testing::FakeBackend backend;
  backend.AddService(&echo);
  ASSERT_TRUE(backend.Start().ok());
  std::unique_ptr<Client<probe::ProbeService>> client =
      NewClient<probe::ProbeService>(backend.Dial());
  grpc::ClientContext cc;
  probe::PingRequest req;
  probe::PingResponse resp;
  ASSERT_TRUE(client->Ping(&cc, req, &resp).ok());
  // Comparing the whole list also proves that exactly one call was recorded. The literal below
  // then pins the path's text independently of MethodPath.
  EXPECT_EQ(backend.methods(), (std::vector<std::string>{MethodPath<probe::ProbeService>("Ping")}));
  EXPECT_EQ(MethodPath<probe::ProbeService>("Ping"), "/tessaron.testing.v1.ProbeService/Ping");
}

TEST(ClientTemplate, FindMethodTakesTheShortNameOrTheFullPath) {
  struct Case {
    const char* method;
    const char* found;  // nullptr: none
  };
  const Case cases[] = {
      {"Ping", "Ping"},
      {"Watch", "Watch"},
      {"/tessaron.testing.v1.ProbeService/Ping", "Ping"},
      {"/tessaron.testing.v1.ProbeService/", nullptr},
      {"/tessaron.testing.v1.ProbeService", nullptr},
      {"/tessaron.testing.v1.ProbeServiceX/Ping", nullptr},
      {"/tessaron.other.v1.ProbeService/Ping", nullptr},
      {"/Ping", nullptr},
      {"ping", nullptr},
      {"Unknown", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto* m = FindMethod<probe::ProbeService>(c.method);
    if (c.found == nullptr) {
      EXPECT_EQ(m, nullptr) << c.method;
    } else {
      // The assertion ends the test on nullptr, before m->name() would dereference it.
      ASSERT_NE(m, nullptr) << c.method;
      EXPECT_EQ(m->name(), c.found);
    }
  }
}

TEST(ClientTemplate, ServiceRoutesOfAServiceWithoutMappings) {
  // Methods without an HTTP option are skipped, so a service with none has an empty table, while a
  // null descriptor is an error.
  EXPECT_TRUE(ServiceRoutes<probe::ProbeService>().empty());
  EXPECT_FALSE(ReadHttpRoutes(nullptr).ok());
}

}  // namespace
}  // namespace tessaron::grpccall
