#include "backend/services/quends/api/quends_client.h"

#include <gmock/gmock.h>
#include <google/api/annotations.pb.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "backend/services/quends/api/quends_mock.grpc.pb.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_backend/schema_census.h"

namespace tessaron::quends::v1 {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(QuendsSchema, Census) {
  const auto* file = Person::descriptor()->file();
  EXPECT_EQ(file->package(), "tessaron.quends.v1");
  ASSERT_EQ(file->dependency_count(), 2);
  EXPECT_EQ(file->dependency(0)->name(), "google/api/annotations.proto");
  EXPECT_EQ(file->dependency(1)->name(), "google/protobuf/timestamp.proto");
  EXPECT_THAT(tessaron::testing::SchemaConventionViolations(file), IsEmpty());

  std::vector<std::string> enums;
  for (int i = 0; i < file->enum_type_count(); ++i) enums.push_back(file->enum_type(i)->name());
  EXPECT_THAT(enums, ElementsAre("ConversationKind", "HuddleState", "CaptureState", "ArtifactKind",
                                 "CommsVisibility", "CommsDirection", "CommsGatekeeperStatus"));
  auto messages = tessaron::testing::MessageNames(file);
  ASSERT_EQ(messages.size(), 96u);
  EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 8),
            (std::vector<std::string>{"Person", "Conversation", "Reaction", "Message", "Huddle",
                                      "Artifact", "TranscriptSegment", "ListPeopleRequest"}));
  EXPECT_EQ(messages.back(), "SearchGiphyResponse");
  EXPECT_EQ(file->FindMessageTypeByName("SupportCase")->index(), 71);
  EXPECT_EQ(file->FindMessageTypeByName("ExternalQuend")->index(), 83);

  // Only three fields have explicit presence; no record has a oneof of its own.
  std::vector<std::string> with_presence;
  for (int i = 0; i < file->message_type_count(); ++i) {
    const auto* m = file->message_type(i);
    for (int f = 0; f < m->field_count(); ++f) {
      if (m->field(f)->has_presence() && !m->field(f)->message_type()) {
        with_presence.push_back(m->field(f)->full_name());
      }
    }
    EXPECT_EQ(m->real_oneof_decl_count(), 0) << m->name();
  }
  EXPECT_THAT(with_presence, ElementsAre("tessaron.quends.v1.SetMessageStateRequest.saved",
                                         "tessaron.quends.v1.SetMessageStateRequest.pinned",
                                         "tessaron.quends.v1.SetPreferencesRequest.muted"));

  ASSERT_EQ(file->service_count(), 1);
  EXPECT_THAT(
      tessaron::testing::MethodCensus(file->service(0)),
      ElementsAre("ListSupportCases", "OpenSupportCase", "ListSupportMessages",
                  "SendSupportMessage", "MarkSupportRead", "ListPeople", "ListConversations",
                  "GetConversation", "CreateConversation", "UpdateConversation", "ListMessages",
                  "MarkMessagesRead", "SetTyping", "ListTyping", "SendMessage", "UpdateMessage",
                  "SetReaction", "SetMessageState", "SetPreferences", "UploadAttachment",
                  "CreateHuddle", "ListHuddles", "GetHuddle", "JoinHuddle", "EndHuddle",
                  "InviteHuddle", "ListHuddleInvitations", "ListHuddleMessages",
                  "SendHuddleMessage", "GetHuddleBriefContext", "ListArtifacts",
                  "GetArtifactDownload", "GetTranscript", "HandleWebhook", "Reconcile",
                  "ListExternalQuends", "ListExternalTimeline", "SendExternalReply",
                  "ShareCommsSummary", "SearchGiphy"));
}

TEST(QuendsSchema, HttpRoutesBindRealFields) {
  const auto* service = Person::descriptor()->file()->service(0);
  std::map<std::string, int> verbs;
  std::vector<std::string> unrouted;
  const std::regex var(R"(\{([a-z_]+)\})");
  for (int i = 0; i < service->method_count(); ++i) {
    const auto* m = service->method(i);
    if (!m->options().HasExtension(google::api::http)) {
      unrouted.push_back(m->name());
      continue;
    }
    const auto& rule = m->options().GetExtension(google::api::http);
    std::string path;
    switch (rule.pattern_case()) {
      case google::api::HttpRule::kGet:
        verbs["GET"]++;
        path = rule.get();
        break;
      case google::api::HttpRule::kPost:
        verbs["POST"]++;
        path = rule.post();
        break;
      case google::api::HttpRule::kPut:
        verbs["PUT"]++;
        path = rule.put();
        break;
      case google::api::HttpRule::kPatch:
        verbs["PATCH"]++;
        path = rule.patch();
        break;
      case google::api::HttpRule::kDelete:
        verbs["DELETE"]++;
        path = rule.delete_();
        break;
      default:
        ADD_FAILURE() << m->name();
    }
    const bool has_body = rule.pattern_case() != google::api::HttpRule::kGet &&
                          rule.pattern_case() != google::api::HttpRule::kDelete;
    EXPECT_EQ(rule.body(), has_body ? "*" : "") << m->name();
    for (std::sregex_iterator it(path.begin(), path.end(), var), end; it != end; ++it) {
      EXPECT_NE(m->input_type()->FindFieldByName((*it)[1]), nullptr)
          << m->name() << " binds " << (*it)[1];
    }
  }
  EXPECT_THAT(unrouted, ElementsAre("GetHuddleBriefContext", "Reconcile"));
  EXPECT_EQ(verbs,
            (std::map<std::string, int>{{"GET", 16}, {"POST", 16}, {"PUT", 4}, {"PATCH", 2}}));
  const auto& webhook =
      service->FindMethodByName("HandleWebhook")->options().GetExtension(google::api::http);
  EXPECT_EQ(webhook.post(), "/webhooks/getstream/{product}");
}

TEST(QuendsRules, HuddleAndCaptureGroups) {
  struct Case {
    HuddleState state;
    bool open, joinable, final;
  } cases[] = {
      {HUDDLE_STATE_UNSPECIFIED, false, false, false},
      {HUDDLE_STATE_PROVISIONING, true, false, false},
      {HUDDLE_STATE_READY, true, true, false},
      {HUDDLE_STATE_ACTIVE, true, true, false},
      {HUDDLE_STATE_ENDING, false, false, false},
      {HUDDLE_STATE_ENDED, false, false, true},
      {HUDDLE_STATE_FAILED, false, false, true},
      {static_cast<HuddleState>(7), false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HuddleIsOpen(c.state), c.open) << c.state;
    EXPECT_EQ(HuddleIsJoinable(c.state), c.joinable) << c.state;
    EXPECT_EQ(HuddleIsFinal(c.state), c.final) << c.state;
  }
  EXPECT_TRUE(CaptureIsFinal(CAPTURE_STATE_READY));
  EXPECT_TRUE(CaptureIsFinal(CAPTURE_STATE_FAILED));
  EXPECT_FALSE(CaptureIsFinal(CAPTURE_STATE_PROCESSING));
  EXPECT_FALSE(CaptureIsFinal(CAPTURE_STATE_UNSPECIFIED));

  EXPECT_TRUE(IsGatewayMethod("ListSupportCases"));
  EXPECT_TRUE(IsGatewayMethod("SearchGiphy"));
  for (const char* m : {"GetHuddleBriefContext", "HandleWebhook", "Reconcile", "listPeople", ""}) {
    EXPECT_FALSE(IsGatewayMethod(m)) << m;
  }
  EXPECT_TRUE(IsPilotGatedMethod("ListHuddleInvitations"));
  EXPECT_FALSE(IsPilotGatedMethod("ListHuddles"));
}

TEST(QuendsRecords, AbsentAndUnnamedValues) {
  // Getters of an absent record yield zero values; an absent time stays absent.
  const Conversation& none = GetConversationResponse().conversation();
  EXPECT_EQ(none.unread_count(), 0);
  EXPECT_EQ(none.kind(), CONVERSATION_KIND_UNSPECIFIED);
  EXPECT_FALSE(none.has_created_at());
  EXPECT_FALSE(JoinHuddleResponse().huddle().has_ended_at());

  // An unnamed enumeration number survives the wire unchanged.
  Huddle h;
  h.set_state(static_cast<HuddleState>(7));
  Huddle back;
  ASSERT_TRUE(back.ParseFromString(h.SerializeAsString()));
  EXPECT_EQ(static_cast<int>(back.state()), 7);
}

class ScriptedQuends final : public QuendsService::Service {
 public:
  grpc::Status ListExternalQuends(grpc::ServerContext*, const ListExternalQuendsRequest* req,
                                  ListExternalQuendsResponse* resp) override {
    resp->add_quends()->set_display_name(req->query());
    return grpc::Status::OK;
  }
};

TEST(QuendsClient, CallsReachTheLoopbackServerByFullMethodName) {
  ScriptedQuends service;
  tessaron::testing::FakeBackend backend;
  backend.AddService(&service);
  ASSERT_FALSE(backend.Start());
  auto client = NewQuendsServiceClient(backend.Dial());

  grpc::ClientContext ctx;
  ListExternalQuendsRequest req;
  req.set_query("acme");
  ListExternalQuendsResponse resp;
  ASSERT_TRUE(client->ListExternalQuends(&ctx, req, &resp).ok());
  ASSERT_EQ(resp.quends_size(), 1);
  EXPECT_EQ(resp.quends(0).display_name(), "acme");

  // A method the server does not script is its status, unchanged.
  grpc::ClientContext ctx2;
  SearchGiphyResponse gifs;
  EXPECT_EQ(client->SearchGiphy(&ctx2, SearchGiphyRequest(), &gifs).error_code(),
            grpc::StatusCode::UNIMPLEMENTED);

  // A deadline that has passed ends the call with DEADLINE_EXCEEDED, passed through.
  grpc::ClientContext ctx3;
  ctx3.set_deadline(std::chrono::system_clock::now() - std::chrono::seconds(1));
  EXPECT_EQ(client->ListExternalQuends(&ctx3, req, &resp).error_code(),
            grpc::StatusCode::DEADLINE_EXCEEDED);

  auto methods = backend.methods();
  ASSERT_GE(methods.size(), 2u);
  EXPECT_EQ(methods[0], "/tessaron.quends.v1.QuendsService/ListExternalQuends");
  EXPECT_EQ(methods[1], "/tessaron.quends.v1.QuendsService/SearchGiphy");
}

TEST(QuendsClient, MockStubStandsInForTheClient) {
  MockQuendsServiceStub mock;
  EXPECT_CALL(mock, ListPeople).WillOnce(::testing::Return(grpc::Status::CANCELLED));
  QuendsServiceClient& client = mock;
  grpc::ClientContext ctx;
  ListPeopleResponse resp;
  EXPECT_EQ(client.ListPeople(&ctx, ListPeopleRequest(), &resp).error_code(),
            grpc::StatusCode::CANCELLED);
}

}  // namespace
}  // namespace tessaron::quends::v1
