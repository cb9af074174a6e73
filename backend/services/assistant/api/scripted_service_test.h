// A scripted AssistantService for the tests of this package: each method runs the script the
// test installs (or answers UNIMPLEMENTED), and the relay streams record what the client sent
// and whether the client half-closed or cancelled.
#pragma once

#include <grpcpp/grpcpp.h>

#include <functional>
#include <mutex>
#include <vector>

#include "backend/services/assistant/api/client.h"

namespace tessaron::assistantv1 {

// How the client's side of a relay stream ended, as the server saw it.
enum class ClientEnd { kOpen, kHalfClosed, kCancelled };

// The script reads on a server thread while the test asks for received() and end() from its own,
// so the mutex guards both the list and the end. One object logs one stream at a time.
template <typename Req, typename Resp>
class RelayScript {
 public:
  using Stream = grpc::ServerReaderWriter<Resp, Req>;

  // Reads the next client message, recording it; false at the client's end.
  bool Read(grpc::ServerContext* ctx, Stream* stream, Req* out) {
    // Waits for the client without holding the lock, so the test can look at what has arrived so
    // far while the script is blocked here.
    if (stream->Read(out)) {
      std::lock_guard<std::mutex> lock(mu_);
      received_.push_back(*out);
      return true;
    }
    std::lock_guard<std::mutex> lock(mu_);
    // A failed read looks the same for a half-close and a cancelled call; only the context tells
    // them apart.
    end_ = ctx->IsCancelled() ? ClientEnd::kCancelled : ClientEnd::kHalfClosed;
    return false;
  }
  // Waits for the client's end after the script is done with the stream.
  void DrainToEnd(grpc::ServerContext* ctx, Stream* stream) {
    Req ignored;
    // Read does all the work, so messages that come in while draining are recorded too.
    while (Read(ctx, stream, &ignored)) {
    }
  }

  std::vector<Req> received() const {
    // Returns a copy made under the lock; a reference would be used after the lock is released.
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
  }
  ClientEnd end() const {
    std::lock_guard<std::mutex> lock(mu_);
    return end_;
  }
  void Clear() {
    // Needed before a log is used for another stream, or the old messages and the old end would be
    // taken for the new one's.
    std::lock_guard<std::mutex> lock(mu_);
    received_.clear();
    end_ = ClientEnd::kOpen;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Req> received_;
  ClientEnd end_ = ClientEnd::kOpen;
};

// Each method looks up its script when the call comes in, so a test may swap scripts between
// calls. Nothing guards the members, so they must not be changed while a call is running.
class ScriptedAssistant final : public AssistantServiceServer {
 public:
  using ChatStream = grpc::ServerReaderWriter<pb::ChatViaTunnelResponse, pb::ChatViaTunnelRequest>;
  using PrepStream =
      grpc::ServerReaderWriter<pb::PrepareReplyViaTunnelResponse, pb::PrepareReplyViaTunnelRequest>;

  // The two relay scripts get the stream itself and run the whole exchange; their return value
  // becomes the final status of the call.
  std::function<grpc::Status(grpc::ServerContext*, ChatStream*)> chat;
  std::function<grpc::Status(grpc::ServerContext*, PrepStream*)> prepare;
  std::function<grpc::Status(const pb::ListConversationsRequest&, pb::ListConversationsResponse*)>
      list_conversations;
  std::function<grpc::Status(const pb::SaveConversationMetadataRequest&,
                             pb::SaveConversationMetadataResponse*)>
      save_conversation;
  std::function<grpc::Status(const pb::ListReviewRunsRequest&, pb::ListReviewRunsResponse*)>
      list_review_runs;
  std::function<grpc::Status(const pb::DecideReviewTaskRequest&, pb::DecideReviewTaskResponse*)>
      decide;
  std::function<grpc::Status(const pb::GetReviewRunRequest&, pb::GetReviewRunResponse*)> get_run;

  // Filled only when a script reads through the log's Read or DrainToEnd. Reading from the stream
  // directly leaves no record.
  RelayScript<pb::ChatViaTunnelRequest, pb::ChatViaTunnelResponse> chat_log;
  RelayScript<pb::PrepareReplyViaTunnelRequest, pb::PrepareReplyViaTunnelResponse> prep_log;

  grpc::Status ChatViaTunnel(grpc::ServerContext* ctx, ChatStream* stream) override {
    return chat ? chat(ctx, stream) : Unimplemented();
  }
  grpc::Status PrepareReplyViaTunnel(grpc::ServerContext* ctx, PrepStream* stream) override {
    return prepare ? prepare(ctx, stream) : Unimplemented();
  }
  grpc::Status ListConversations(grpc::ServerContext*, const pb::ListConversationsRequest* req,
                                 pb::ListConversationsResponse* resp) override {
    return list_conversations ? list_conversations(*req, resp) : Unimplemented();
  }
  grpc::Status SaveConversationMetadata(grpc::ServerContext*,
                                        const pb::SaveConversationMetadataRequest* req,
                                        pb::SaveConversationMetadataResponse* resp) override {
    return save_conversation ? save_conversation(*req, resp) : Unimplemented();
  }
  grpc::Status ListReviewRuns(grpc::ServerContext*, const pb::ListReviewRunsRequest* req,
                              pb::ListReviewRunsResponse* resp) override {
    return list_review_runs ? list_review_runs(*req, resp) : Unimplemented();
  }
  grpc::Status DecideReviewTask(grpc::ServerContext*, const pb::DecideReviewTaskRequest* req,
                                pb::DecideReviewTaskResponse* resp) override {
    return decide ? decide(*req, resp) : Unimplemented();
  }
  grpc::Status GetReviewRun(grpc::ServerContext*, const pb::GetReviewRunRequest* req,
                            pb::GetReviewRunResponse* resp) override {
    return get_run ? get_run(*req, resp) : Unimplemented();
  }

 private:
  // Uses the status a gRPC server gives for a method it does not have, so an empty script can play
  // a backend that lacks the method.
  static grpc::Status Unimplemented() {
    return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "not scripted");
  }
};

}  // namespace tessaron::assistantv1
