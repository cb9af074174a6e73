#include "backend/services/realtime/api/realtime_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_backend/schema_census.h"

namespace tessaron::realtime::v2 {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(RealtimeSchema, Census) {
  const auto* file = WatchRequest::descriptor()->file();
  EXPECT_EQ(file->name(), "backend/services/realtime/api/v2/realtime.proto");
  EXPECT_EQ(file->package(), "tessaron.realtime.v2");
  EXPECT_EQ(file->dependency_count(), 0);
  EXPECT_EQ(file->enum_type_count(), 0);
  EXPECT_THAT(tessaron::testing::SchemaConventionViolations(file), IsEmpty());
  EXPECT_THAT(tessaron::testing::MessageNames(file), ElementsAre("WatchRequest", "WatchResponse"));
  ASSERT_EQ(file->service_count(), 1);
  EXPECT_THAT(tessaron::testing::MethodCensus(file->service(0)), ElementsAre("Watch (server)"));
}

WatchResponse Make(bool heartbeat, bool sync_all, std::vector<std::string> domains,
                   std::string id = "6f1c2a4e-8d3b-4f7a-9e21-0c5d7b8a9f10") {
  WatchResponse r;
  r.set_heartbeat(heartbeat);
  r.set_sync_all(sync_all);
  for (auto& d : domains) r.add_domains(d);
  r.set_id(id);
  return r;
}

TEST(RealtimeSignal, ReadsAsTheWatchLoopDoes) {
  struct Case {
    const char* name;
    WatchResponse response;
    Signal::Kind kind;
    uint32_t mask;
  } cases[] = {
      {"heartbeat outranks sync_all and domains", Make(true, true, {"quends"}),
       Signal::Kind::kHeartbeat, 0},
      {"sync_all with domains refreshes all", Make(false, true, {"work"}), Signal::Kind::kChange,
       kAllAreas},
      {"named areas", Make(false, false, {"quends", "alerts", "config"}), Signal::Kind::kChange,
       kAreaQuends | kAreaAlerts | kAreaConfig},
      {"every area by name",
       Make(false, false, {"quends", "work", "views", "memory", "config", "alerts"}),
       Signal::Kind::kChange, kAllAreas},
      {"names compare exactly", Make(false, false, {"Quends", " work", "Alerts"}),
       Signal::Kind::kChange, 0},
      {"nothing set", Make(false, false, {}), Signal::Kind::kIgnored, 0},
  };
  for (const auto& c : cases) {
    Signal s = ReadSignal(c.response);
    EXPECT_EQ(s.kind, c.kind) << c.name;
    EXPECT_EQ(s.mask, c.mask) << c.name;
  }
  // Unknown names still reach the interface.
  Signal unknown = ReadSignal(Make(false, false, {"future-area"}));
  EXPECT_THAT(unknown.domains, ElementsAre("future-area"));
  EXPECT_EQ(unknown.mask, 0u);
}

TEST(RealtimeSignal, KeepsAUuidIdAndReplacesAnythingElse) {
  const std::string good = "6F1C2A4E-8D3B-4F7A-9E21-0C5D7B8A9F10";
  EXPECT_EQ(ReadSignal(Make(false, true, {}, good)).id, good);
  for (const char* bad : {"", "not-a-uuid", "6f1c2a4e8d3b4f7a9e210c5d7b8a9f10"}) {
    Signal a = ReadSignal(Make(false, true, {}, bad));
    Signal b = ReadSignal(Make(false, true, {}, bad));
    EXPECT_TRUE(core::Uuid::Parse(a.id).ok()) << bad;
    EXPECT_NE(a.id, b.id) << "each replacement is fresh";
  }
}

TEST(RealtimeWatchEnd, StatusCodes) {
  using grpc::StatusCode;
  struct Case {
    StatusCode code;
    bool signed_in;
    WatchEnd end;
  } cases[] = {
      {StatusCode::PERMISSION_DENIED, true, WatchEnd::kAccessLost},
      {StatusCode::FAILED_PRECONDITION, true, WatchEnd::kDisabled},
      {StatusCode::UNIMPLEMENTED, true, WatchEnd::kDisabled},
      {StatusCode::UNAUTHENTICATED, true, WatchEnd::kReconnecting},
      {StatusCode::UNAUTHENTICATED, false, WatchEnd::kAccessLost},
      {StatusCode::UNAVAILABLE, false, WatchEnd::kReconnecting},
      {StatusCode::OK, true, WatchEnd::kReconnecting},
      {StatusCode::DEADLINE_EXCEEDED, true, WatchEnd::kReconnecting},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyWatchEnd(c.code, c.signed_in), c.end) << c.code << " " << c.signed_in;
  }
  EXPECT_EQ(WatchEndWord(WatchEnd::kAccessLost), "access_lost");
  EXPECT_EQ(WatchEndWord(WatchEnd::kDisabled), "disabled");
  EXPECT_EQ(WatchEndWord(WatchEnd::kReconnecting), "reconnecting");
}

class ScriptedRealtime final : public RealtimeService::Service {
 public:
  grpc::Status Watch(grpc::ServerContext*, const WatchRequest* req,
                     grpc::ServerWriter<WatchResponse>* writer) override {
    request_bytes = req->ByteSizeLong();
    writer->Write(Make(true, false, {}, ""));
    writer->Write(Make(false, false, {"quends"}));
    return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "gone");
  }
  size_t request_bytes = 99;
};

TEST(RealtimeClient, WatchStreamsFromTheLoopbackServer) {
  ScriptedRealtime service;
  tessaron::testing::FakeBackend backend;
  backend.AddService(&service);
  ASSERT_FALSE(backend.Start());
  auto client = NewRealtimeServiceClient(backend.Dial());

  grpc::ClientContext ctx;
  auto stream = client->Watch(&ctx, WatchRequest());
  std::vector<Signal::Kind> kinds;
  WatchResponse r;
  while (stream->Read(&r)) kinds.push_back(ReadSignal(r).kind);
  grpc::Status st = stream->Finish();
  EXPECT_THAT(kinds, ElementsAre(Signal::Kind::kHeartbeat, Signal::Kind::kChange));
  EXPECT_EQ(st.error_code(), grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_EQ(ClassifyWatchEnd(st.error_code(), true), WatchEnd::kAccessLost);
  EXPECT_EQ(service.request_bytes, 0u);
  EXPECT_THAT(backend.methods(), ElementsAre("/tessaron.realtime.v2.RealtimeService/Watch"));
}

}  // namespace
}  // namespace tessaron::realtime::v2
