// The Quends and Work-chat catalogue bridges against scripted services on a real gRPC server.
#include "frontend/desktop/assistantbridge/quends.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/fake_backend/fake_backend.h"

namespace tessaron::assistantbridge {
namespace {

namespace qpb = ::tessaron::quends::v1;
namespace apb = ::tessaron::assistantv1::pb;

// A scripted service that answers two methods. The others keep the generated base class's
// UNIMPLEMENTED answer, which QuendsGateAndFailures uses through GetTranscript.
class People final : public qpb::QuendsService::Service {
 public:
  grpc::Status ListPeople(grpc::ServerContext*, const qpb::ListPeopleRequest* r,
                          qpb::ListPeopleResponse* out) override {
    // Echoing the query as the name shows that the payload was parsed and reached the server:
    // {"query":"Ada"} must come back as "Ada".
    out->add_people()->set_name(r->query());  // the other fields at their defaults
    return grpc::Status::OK;
  }
  grpc::Status SendHuddleMessage(grpc::ServerContext*, const qpb::SendHuddleMessageRequest*,
                                 qpb::SendHuddleMessageResponse*) override {
    // The call would succeed here, so the NotFound expected with the pilot off must come from the
    // bridge's gate.
    return grpc::Status::OK;
  }
};

class Catalogue final : public apb::AssistantService::Service {
 public:
  grpc::Status ListConversations(grpc::ServerContext*, const apb::ListConversationsRequest*,
                                 apb::ListConversationsResponse* out) override {
    // The bridge must print this as "{}", whereas the Quends bridge writes out a person's empty
    // fields as "".
    out->set_next_page_token("");  // every field at its default
    return grpc::Status::OK;
  }
  grpc::Status SaveConversationMetadata(grpc::ServerContext*,
                                        const apb::SaveConversationMetadataRequest*,
                                        apb::SaveConversationMetadataResponse*) override {
    // This text must not reach the user: the save test expects the bridge's own sentence for
    // Aborted.
    return grpc::Status(grpc::StatusCode::ABORTED, "version moved");
  }
};

class BridgesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_.AddService(&people_);
    backend_.AddService(&catalogue_);
    // Start gives a value that is true on failure. The fatal ASSERT ends the setup there, before
    // any stub is dialled.
    ASSERT_FALSE(backend_.Start());
    quends_ = qpb::QuendsService::NewStub(backend_.Dial());
    assistant_ = apb::AssistantService::NewStub(backend_.Dial());
    // deps_ only borrows these pointers; the fixture's unique_ptr members own the stubs and must
    // outlive each bridge call.
    deps_.quends = quends_.get();
    deps_.assistant = assistant_.get();
    deps_.fence = fence_.get();
    // Reads pilot_ at the time of the call, so a test can flip the gate without filling deps_
    // again.
    deps_.workQuendsPilot = [this](const core::Context&) { return pilot_; };
  }

  // Folds a result into one string so that a single comparison covers it: the JSON on success,
  // "code: message" on failure.
  static std::string Show(const BridgeResult& r) {
    return r.data.empty() ? r.code + ": " + r.message : r.data;
  }

  // Members are destroyed in reverse order, so the stubs go before the backend, and the backend
  // before the services registered with it. Keep this order.
  People people_;
  Catalogue catalogue_;
  testing::FakeBackend backend_;
  std::unique_ptr<qpb::QuendsService::Stub> quends_;
  std::unique_ptr<apb::AssistantService::Stub> assistant_;
  std::shared_ptr<connection::RpcScope> fence_ = std::make_shared<connection::RpcScope>();
  BridgeDeps deps_;
  bool pilot_ = true;
};

TEST_F(BridgesTest, QuendsCalls) {
  // Pins the size of the method table, so adding or dropping a method must be matched here.
  EXPECT_EQ(QuendsMethods().size(), 37u);
  EXPECT_EQ(Show(Quends(deps_, "ListPeople", R"({"query":"Ada"})")),
            R"({"people":[{"subject_id":"","name":"Ada","email":""}]})");
  // Refused before any call: a name in another case, a name outside the table, an unknown field,
  // text that is not JSON, and a payload beyond 8 MiB.
  const std::string invalid = "InvalidArgument: Check the request and try again.";
  // Forgets the successful call above, so that the check below sees just the refused ones.
  backend_.ClearCalls();
  EXPECT_EQ(Show(Quends(deps_, "listPeople", "{}")), invalid);
  EXPECT_EQ(Show(Quends(deps_, "Reconcile", "{}")), invalid);
  EXPECT_EQ(Show(Quends(deps_, "ListPeople", R"({"nickname":"x"})")), invalid);
  EXPECT_EQ(Show(Quends(deps_, "ListPeople", "not json")), invalid);
  // 2 + (limit - 1) bytes is one over the limit. Trailing spaces are valid JSON, so nothing but
  // the size can cause the refusal.
  std::string big = "{}" + std::string(kQuendsMaxPayloadBytes - 1, ' ');
  EXPECT_EQ(Show(Quends(deps_, "ListPeople", big)),
            "ResourceExhausted: The request exceeds a limit. Try again later.");
  EXPECT_TRUE(backend_.methods().empty());
  big.pop_back();  // exactly 8 MiB: parsed and sent
  EXPECT_EQ(Show(Quends(deps_, "ListPeople", big)),
            R"({"people":[{"subject_id":"","name":"","email":""}]})");
  // A request above the send limit is refused unsent.
  std::string huge = R"({"query":")" + std::string(kQuendsMaxSendBytes, 'a') + R"("})";
  EXPECT_EQ(Quends(deps_, "ListPeople", huge).code, "ResourceExhausted");
  // The one recorded call is the payload of exactly 8 MiB; the huge one added none.
  EXPECT_EQ(backend_.methods().size(), 1u);
}

TEST_F(BridgesTest, QuendsGateAndFailures) {
  pilot_ = false;
  EXPECT_EQ(Show(Quends(deps_, "SendHuddleMessage", "{}")),
            "NotFound: This item is unavailable or access has changed.");
  EXPECT_TRUE(backend_.methods().empty());
  // The pilot is still off, yet this method gets the server's UNIMPLEMENTED: the gate does not
  // stop it as it stops SendHuddleMessage.
  EXPECT_EQ(Show(Quends(deps_, "GetTranscript", "{}")),
            "Unimplemented: The connected backend does not have Quends enabled.");
  // Dependencies with nothing filled in must give a sentence for the user.
  BridgeDeps none;
  EXPECT_EQ(Show(Quends(none, "ListPeople", "{}")),
            "Unavailable: Quends is temporarily unavailable. Try again.");
  EXPECT_EQ(ToJson(QuendsFailure(grpc::StatusCode::UNAUTHENTICATED)),
            (core::Json{{"code", "Unauthenticated"}, {"message", "Sign in again to use Quends."}}));
  // The data appears as a JSON object, not as quoted text, and the empty code and message are left
  // out.
  EXPECT_EQ(ToJson(BridgeResult{R"({"a":1})", "", ""}), (core::Json{{"data", {{"a", 1}}}}));
}

TEST_F(BridgesTest, WorkChatCatalog) {
  EXPECT_EQ(Show(WorkChatCatalog(deps_, "list", "{}")), "{}");
  EXPECT_EQ(Show(WorkChatCatalog(deps_, "save", R"({"conversation_id":"c-1","pinned":true})")),
            "Aborted: This Work chat changed. Reload it before trying again.");
  backend_.ClearCalls();
  EXPECT_EQ(Show(WorkChatCatalog(deps_, "rename", "{}")),
            "InvalidArgument: Check the Work chat details and try again.");
  EXPECT_EQ(Show(WorkChatCatalog(deps_, "list", R"({"shared":true})")),
            "InvalidArgument: Check the Work chat details and try again.");
  // 2 + (limit - 2) bytes is exactly the limit; the space pushed next makes it one too many, and
  // pop_back later restores the accepted size.
  std::string payload = "{}" + std::string(kWorkChatMaxPayloadBytes - 2, ' ');
  payload.push_back(' ');
  EXPECT_EQ(Show(WorkChatCatalog(deps_, "list", payload)),
            "ResourceExhausted: Work chats are temporarily unavailable. Try again.");
  EXPECT_TRUE(backend_.methods().empty());
  payload.pop_back();  // exactly 32 KiB
  EXPECT_EQ(Show(WorkChatCatalog(deps_, "list", payload)), "{}");

  pilot_ = false;
  // With the pilot off this bridge answers PermissionDenied, where the Quends bridge answers
  // NotFound.
  EXPECT_EQ(Show(WorkChatCatalog(deps_, "list", "{}")),
            "PermissionDenied: This Work chat is unavailable or access has changed.");
  pilot_ = true;
  backend_.ClearCalls();
  // A fence paused beforehand must stop the call before it reaches the server.
  fence_->pause();
  EXPECT_EQ(Show(WorkChatCatalog(deps_, "list", "{}")),
            "Canceled: The company changed. Reopen this conversation.");
  EXPECT_TRUE(backend_.methods().empty());
  // Reopens the fence, so that the cancellation expected next can come only from the pause made
  // inside the gate.
  fence_->resume();
  // A switch during the call: the pilot gate runs inside it.
  deps_.workQuendsPilot = [this](const core::Context&) {
    fence_->pause();
    return true;
  };
  EXPECT_EQ(WorkChatCatalog(deps_, "list", "{}").code, "Canceled");
  BridgeDeps none;
  EXPECT_EQ(WorkChatCatalog(none, "list", "{}").code, "Unavailable");
}

}  // namespace
}  // namespace tessaron::assistantbridge
