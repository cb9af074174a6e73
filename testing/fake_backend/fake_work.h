// A stateful work service for tests, served by FakeBackend: tasks created are kept (a repeated
// request id is refused with ALREADY_EXISTS), listed and fetched; workflows are kept by id with a
// revision that every save checks and raises. A test may make the next calls fail.
//
// It also records every unary call (method and request) and lets a test script any method,
// the stateful ones included, and both continuation streams; an unscripted method without
// state of its own answers UNIMPLEMENTED.
#pragma once

#include <google/protobuf/message.h>
#include <grpcpp/grpcpp.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/services/work/api/work.grpc.pb.h"

namespace tessaron::testing {

// Stands in for the work backend over a real gRPC connection, with its state in memory. The unary
// methods defined inline share one path: each hands its name, context, request and response to
// scripted(), returns the status that comes back, and falls back to UNIMPLEMENTED when there is
// none. The unary methods declared without a body have stored tasks and workflows to answer from.
// The two streaming methods have script slots of their own, because their streams do not fit the
// Script signature. Handlers run on gRPC's server threads while the test thread calls the setters
// and getters, so both sides share the fields below.
class FakeWorkService final : public work::v1::WorkService::Service {
 public:
  // Every CreateTask fails with this status while set (e.g. UNAVAILABLE for an outage).
  void FailCreateWith(std::optional<grpc::Status> status);
  // Runs inside each CreateTask before it is answered (to end a context mid-sync).
  void OnCreate(std::function<void()> fn);
  // A task the poll lists among completed reviews, in the order added.
  void AddTask(work::v1::HumanTask task);
  // A workflow record; "definition" is kept as JSON text and revision starts at the given one.
  void AddWorkflow(const std::string& id, const std::string& title, int64_t revision,
                   const std::string& definitionJson);
  // When set, FindWorkflows lists records without their definition (GetWorkflow still has it).
  void ListWithoutDefinitions(bool on);
  // When set, FindTasks lists tasks without their review payload (GetTask still has it).
  void ListTasksWithoutPayloads(bool on);
  // The optional lets one setter both arm and clear the failure, as with FailCreateWith:
  // std::nullopt is the value that stands for no failure.
  void FailGetWorkflowWith(std::optional<grpc::Status> status);
  // FindWorkflows and GetWorkflow answer these texts as they are while set.
  void SetRawWorkflowJson(std::optional<std::string> list, std::optional<std::string> one);
  // The next SaveWorkflow finds the stored revision raised, as when another writer came first.
  void ConflictNextSave();

  // Returned by value, so a test can walk the requests while server threads take in more; a
  // reference into the vector would dangle once it grew.
  std::vector<work::v1::CreateTaskRequest> created() const;
  // Also a copy: one taken before a step does not show the saves that the step causes, so fetch it
  // again after each step.
  std::vector<work::v1::SaveWorkflowRequest> saves() const;
  std::string definitionOf(const std::string& id) const;
  // The same type as the revision given to AddWorkflow, so the two compare without a cast: a
  // record seeded at 3 reads above 3 after an accepted save.
  int64_t revisionOf(const std::string& id) const;
  // Only a count, enough to see whether a poll has come round again; calls() has the requests
  // themselves.
  int findTaskCalls() const;

  // ---- Recording and scripting ----
  struct Call {
    // The bare RPC name, equal to the literal the handler passes to scripted(), with no package or
    // service in front.
    std::string method;  // "FindWorkflows"
    // Held through the base class because each RPC has its own request type; a test casts it down
    // by the method name, for example to GetRunRequest when method is "GetRun". The request gRPC
    // hands to a handler lives only as long as the call, so the record needs a message of its own.
    // With a shared_ptr a Call can be copied without cloning the message.
    std::shared_ptr<google::protobuf::Message> request;
  };
  // The newest kMaxRecordedCalls calls, oldest first.
  static constexpr size_t kMaxRecordedCalls = 4096;
  // The vector is a copy but the messages in it are shared, so treat them as read-only. Past the
  // limit an index no longer tells the number of the call: after 4100 calls the first entry is the
  // fifth call, as the first four have been dropped.
  std::vector<Call> calls() const;
  // Runs in place of the method's own behaviour; it may block (until the call is cancelled).
  using Script = std::function<grpc::Status(grpc::ServerContext*, const google::protobuf::Message&,
                                            google::protobuf::Message*)>;
  // The name has to equal the literal that the handler passes to scripted(), case included,
  // because the map compares keys exactly. The script sees request and response as plain Message
  // and must cast both to the types of that method before it reads or fills them. It runs on a
  // server thread, so whatever it captures by reference has to outlive the calls it may answer.
  void Answer(const std::string& method, Script fn);
  using TunnelStream = grpc::ServerReaderWriter<work::v1::ContinueRunViaTunnelResponse,
                                                work::v1::ContinueRunViaTunnelRequest>;
  using ServerStream = grpc::ServerWriter<work::v1::ContinueRunResponse>;
  // Kept apart from Answer because a two-way stream has no single request or response to pass
  // along: the function reads and writes through the stream, and the status it returns ends the
  // call.
  void AnswerTunnel(std::function<grpc::Status(grpc::ServerContext*, TunnelStream*)> fn);
  // Here the request arrives whole and the replies leave one by one through the writer; the
  // returned status closes the stream after the last of them.
  void AnswerContinueRun(
      std::function<grpc::Status(grpc::ServerContext*, const work::v1::ContinueRunRequest&,
                                 ServerStream*)>
          fn);

  // The request id makes a retry visible: a client that lost the first reply and sends the same id
  // again meets ALREADY_EXISTS instead of creating a second task. requestIDs_ remembers which task
  // the id belongs to.
  grpc::Status CreateTask(grpc::ServerContext*, const work::v1::CreateTaskRequest* req,
                          work::v1::CreateTaskResponse* resp) override;
  grpc::Status FindTasks(grpc::ServerContext*, const work::v1::FindTasksRequest* req,
                         work::v1::FindTasksResponse* resp) override;
  grpc::Status GetTask(grpc::ServerContext*, const work::v1::GetTaskRequest* req,
                       work::v1::GetTaskResponse* resp) override;
  grpc::Status FindWorkflows(grpc::ServerContext*, const work::v1::FindWorkflowsRequest* req,
                             work::v1::FindWorkflowsResponse* resp) override;
  grpc::Status GetWorkflow(grpc::ServerContext*, const work::v1::GetWorkflowRequest* req,
                           work::v1::GetWorkflowResponse* resp) override;
  // The revision check guards against lost updates: when two clients both read revision 4, the
  // first save raises it, so the second, still based on 4, no longer matches.
  grpc::Status SaveWorkflow(grpc::ServerContext*, const work::v1::SaveWorkflowRequest* req,
                            work::v1::SaveWorkflowResponse* resp) override;

  // The methods without state of their own: recorded, then scripted or UNIMPLEMENTED.
  grpc::Status SetWorkflowEnabled(grpc::ServerContext* ctx,
                                  const work::v1::SetWorkflowEnabledRequest* req,
                                  work::v1::SetWorkflowEnabledResponse* resp) override {
    // An empty optional means that no script is set, and only then does value_or supply the
    // fallback. A status from a script is passed on as it is: OK stays OK, and NOT_FOUND stays
    // NOT_FOUND. The name in the fallback's message tells a test which unscripted RPC was hit.
    return scripted("SetWorkflowEnabled", ctx, *req, resp)
        .value_or(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "SetWorkflowEnabled"));
  }
  grpc::Status RunWorkflow(grpc::ServerContext* ctx, const work::v1::RunWorkflowRequest* req,
                           work::v1::RunWorkflowResponse* resp) override {
    // The two literals do different work: the first is the key for recording and scripting, the
    // second only text in the error. A wrong first literal would file the call under another
    // method and run that method's script.
    return scripted("RunWorkflow", ctx, *req, resp)
        .value_or(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "RunWorkflow"));
  }
  grpc::Status FindRuns(grpc::ServerContext* ctx, const work::v1::FindRunsRequest* req,
                        work::v1::FindRunsResponse* resp) override {
    return scripted("FindRuns", ctx, *req, resp)
        .value_or(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "FindRuns"));
  }
  grpc::Status GetRun(grpc::ServerContext* ctx, const work::v1::GetRunRequest* req,
                      work::v1::GetRunResponse* resp) override {
    // The script fills resp in place. gRPC sends that message only when the returned status is OK;
    // with an error the client gets the status alone.
    return scripted("GetRun", ctx, *req, resp)
        .value_or(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "GetRun"));
  }
  grpc::Status ControlRun(grpc::ServerContext* ctx, const work::v1::ControlRunRequest* req,
                          work::v1::ControlRunResponse* resp) override {
    return scripted("ControlRun", ctx, *req, resp)
        .value_or(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "ControlRun"));
  }
  grpc::Status DelegateRun(grpc::ServerContext* ctx, const work::v1::DelegateRunRequest* req,
                           work::v1::DelegateRunResponse* resp) override {
    return scripted("DelegateRun", ctx, *req, resp)
        .value_or(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "DelegateRun"));
  }
  grpc::Status FindWorkflowShares(grpc::ServerContext* ctx,
                                  const work::v1::FindWorkflowSharesRequest* req,
                                  work::v1::FindWorkflowSharesResponse* resp) override {
    // An RPC newly added to the schema needs an override like this one. Without it the generated
    // base class answers UNIMPLEMENTED by itself, and the call can be neither scripted nor found
    // in calls().
    return scripted("FindWorkflowShares", ctx, *req, resp)
        .value_or(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "FindWorkflowShares"));
  }
  grpc::Status ShareWorkflow(grpc::ServerContext* ctx, const work::v1::ShareWorkflowRequest* req,
                             work::v1::ShareWorkflowResponse* resp) override {
    return scripted("ShareWorkflow", ctx, *req, resp)
        .value_or(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "ShareWorkflow"));
  }
  grpc::Status RemoveWorkflowShare(grpc::ServerContext* ctx,
                                   const work::v1::RemoveWorkflowShareRequest* req,
                                   work::v1::RemoveWorkflowShareResponse* resp) override {
    return scripted("RemoveWorkflowShare", ctx, *req, resp)
        .value_or(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "RemoveWorkflowShare"));
  }
  grpc::Status InviteWorkflowShare(grpc::ServerContext* ctx,
                                   const work::v1::InviteWorkflowShareRequest* req,
                                   work::v1::InviteWorkflowShareResponse* resp) override {
    return scripted("InviteWorkflowShare", ctx, *req, resp)
        .value_or(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "InviteWorkflowShare"));
  }
  grpc::Status FindWorkflowInvitations(grpc::ServerContext* ctx,
                                       const work::v1::FindWorkflowInvitationsRequest* req,
                                       work::v1::FindWorkflowInvitationsResponse* resp) override {
    return scripted("FindWorkflowInvitations", ctx, *req, resp)
        .value_or(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "FindWorkflowInvitations"));
  }
  grpc::Status CancelWorkflowInvitation(grpc::ServerContext* ctx,
                                        const work::v1::CancelWorkflowInvitationRequest* req,
                                        work::v1::CancelWorkflowInvitationResponse* resp) override {
    return scripted("CancelWorkflowInvitation", ctx, *req, resp)
        .value_or(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "CancelWorkflowInvitation"));
  }
  grpc::Status AcceptWorkflowInvitation(grpc::ServerContext* ctx,
                                        const work::v1::AcceptWorkflowInvitationRequest* req,
                                        work::v1::AcceptWorkflowInvitationResponse* resp) override {
    return scripted("AcceptWorkflowInvitation", ctx, *req, resp)
        .value_or(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "AcceptWorkflowInvitation"));
  }
  grpc::Status CopyWorkflow(grpc::ServerContext* ctx, const work::v1::CopyWorkflowRequest* req,
                            work::v1::CopyWorkflowResponse* resp) override {
    // No copy appears in workflows_ through this handler alone; a test that wants the client to
    // find one adds it with AddWorkflow.
    return scripted("CopyWorkflow", ctx, *req, resp)
        .value_or(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "CopyWorkflow"));
  }
  grpc::Status PreviewWorkflowDeletion(grpc::ServerContext* ctx,
                                       const work::v1::PreviewWorkflowDeletionRequest* req,
                                       work::v1::PreviewWorkflowDeletionResponse* resp) override {
    return scripted("PreviewWorkflowDeletion", ctx, *req, resp)
        .value_or(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "PreviewWorkflowDeletion"));
  }
  grpc::Status DeleteWorkflow(grpc::ServerContext* ctx, const work::v1::DeleteWorkflowRequest* req,
                              work::v1::DeleteWorkflowResponse* resp) override {
    // An OK from the script does not by itself take the record out of workflows_, so a later
    // FindWorkflows can still list it.
    return scripted("DeleteWorkflow", ctx, *req, resp)
        .value_or(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "DeleteWorkflow"));
  }
  grpc::Status TransferWorkflow(grpc::ServerContext* ctx,
                                const work::v1::TransferWorkflowRequest* req,
                                work::v1::TransferWorkflowResponse* resp) override {
    return scripted("TransferWorkflow", ctx, *req, resp)
        .value_or(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "TransferWorkflow"));
  }
  grpc::Status UpdateTask(grpc::ServerContext* ctx, const work::v1::UpdateTaskRequest* req,
                          work::v1::UpdateTaskResponse* resp) override {
    // The tasks given to AddTask are not edited here; the script has to put into resp the task
    // state that the client should see.
    return scripted("UpdateTask", ctx, *req, resp)
        .value_or(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "UpdateTask"));
  }
  grpc::Status RespondTask(grpc::ServerContext* ctx, const work::v1::RespondTaskRequest* req,
                           work::v1::RespondTaskResponse* resp) override {
    return scripted("RespondTask", ctx, *req, resp)
        .value_or(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "RespondTask"));
  }
  grpc::Status DecideTaskReview(grpc::ServerContext* ctx,
                                const work::v1::DecideTaskReviewRequest* req,
                                work::v1::DecideTaskReviewResponse* resp) override {
    return scripted("DecideTaskReview", ctx, *req, resp)
        .value_or(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "DecideTaskReview"));
  }
  grpc::Status ReviseReviewTask(grpc::ServerContext* ctx,
                                const work::v1::ReviseReviewTaskRequest* req,
                                work::v1::ReviseReviewTaskResponse* resp) override {
    return scripted("ReviseReviewTask", ctx, *req, resp)
        .value_or(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "ReviseReviewTask"));
  }
  grpc::Status IssueWorkflowWebhook(grpc::ServerContext* ctx,
                                    const work::v1::IssueWorkflowWebhookRequest* req,
                                    work::v1::IssueWorkflowWebhookResponse* resp) override {
    return scripted("IssueWorkflowWebhook", ctx, *req, resp)
        .value_or(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "IssueWorkflowWebhook"));
  }
  grpc::Status RevokeWorkflowWebhook(grpc::ServerContext* ctx,
                                     const work::v1::RevokeWorkflowWebhookRequest* req,
                                     work::v1::RevokeWorkflowWebhookResponse* resp) override {
    return scripted("RevokeWorkflowWebhook", ctx, *req, resp)
        .value_or(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "RevokeWorkflowWebhook"));
  }
  grpc::Status GetWorkflowWebhook(grpc::ServerContext* ctx,
                                  const work::v1::GetWorkflowWebhookRequest* req,
                                  work::v1::GetWorkflowWebhookResponse* resp) override {
    return scripted("GetWorkflowWebhook", ctx, *req, resp)
        .value_or(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "GetWorkflowWebhook"));
  }
  grpc::Status DownloadRunArtifact(grpc::ServerContext* ctx,
                                   const work::v1::DownloadRunArtifactRequest* req,
                                   work::v1::DownloadRunArtifactResponse* resp) override {
    // A unary call, so the content goes out as one message and has to fit the client's receive
    // limit, 4 MB by default in gRPC.
    return scripted("DownloadRunArtifact", ctx, *req, resp)
        .value_or(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "DownloadRunArtifact"));
  }
  // Cannot go through scripted(), which wants one request to record and one response to fill; its
  // function comes from AnswerTunnel.
  grpc::Status ContinueRunViaTunnel(grpc::ServerContext* ctx, TunnelStream* stream) override;
  // Has a single request but no response object, since the replies leave through the writer, so it
  // too has its own slot, filled by AnswerContinueRun.
  grpc::Status ContinueRun(grpc::ServerContext* ctx, const work::v1::ContinueRunRequest* req,
                           ServerStream* stream) override;

 private:
  // Records the call; the script's status when the method is scripted.
  std::optional<grpc::Status> scripted(const char* method, grpc::ServerContext* ctx,
                                       const google::protobuf::Message& req,
                                       google::protobuf::Message* resp);

  struct Workflow {
    std::string id;
    std::string title;
    int64_t revision = 0;
    std::string definition;
  };
  // withDefinition lets the list and the single fetch share one builder while only the list drops
  // the definition. The record comes by reference: a caller passing an element of workflows_ has
  // to hold mu_ until this returns, because a growing vector moves its elements.
  std::string recordJson(const Workflow& w, bool withDefinition) const;

  // Mutable so that const readers such as calls() and revisionOf() can lock it. A std::mutex is
  // not recursive, so code holding it must not call a member that locks it again. The same goes
  // for test callbacks: a script may block or call back into this object, and under the lock it
  // would stall the other handlers and the setters.
  mutable std::mutex mu_;
  std::optional<grpc::Status> failCreate_;
  std::optional<grpc::Status> failGetWorkflow_;
  // Empty until OnCreate sets it; calling an empty std::function throws std::bad_function_call, so
  // it needs a check first.
  std::function<void()> onCreate_;
  std::map<std::string, std::string> requestIDs_;  // request id -> task id
  std::vector<work::v1::CreateTaskRequest> created_;
  std::vector<work::v1::HumanTask> tasks_;
  // A vector keeps the records in the order they were added; the price is that a lookup by id has
  // to walk it.
  std::vector<Workflow> workflows_;
  std::vector<work::v1::SaveWorkflowRequest> saves_;
  bool listWithoutDefinitions_ = false;
  // Stands for one conflict only, unlike the two listing flags beside it, which hold until they
  // are switched off.
  bool conflictNextSave_ = false;
  bool listTasksWithoutPayloads_ = false;
  // Optional rather than a plain string, because an empty text is itself a reply a test may want
  // to send and must differ from "not set". The list and the single record are separate, so one
  // can be broken while the other stays normal.
  std::optional<std::string> rawList_;
  std::optional<std::string> rawOne_;
  int findTaskCalls_ = 0;
  // Bounded by kMaxRecordedCalls, so a client that polls for a long time cannot make it grow
  // without end.
  std::vector<Call> calls_;
  std::map<std::string, Script> scripts_;
  std::function<grpc::Status(grpc::ServerContext*, TunnelStream*)> tunnel_;
  std::function<grpc::Status(grpc::ServerContext*, const work::v1::ContinueRunRequest&,
                             ServerStream*)>
      continueRun_;
};

}  // namespace tessaron::testing
