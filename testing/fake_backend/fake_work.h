// A stateful work service for tests, served by FakeBackend: tasks created are kept (a repeated
// request id is refused with ALREADY_EXISTS), listed and fetched; workflows are kept by id with a
// revision that every save checks and raises. A test may make the next calls fail.
#pragma once

#include <grpcpp/grpcpp.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/services/work/api/work.grpc.pb.h"

namespace tessaron::testing {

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
  void FailGetWorkflowWith(std::optional<grpc::Status> status);
  // FindWorkflows and GetWorkflow answer these texts as they are while set.
  void SetRawWorkflowJson(std::optional<std::string> list, std::optional<std::string> one);
  // The next SaveWorkflow finds the stored revision raised, as when another writer came first.
  void ConflictNextSave();

  std::vector<work::v1::CreateTaskRequest> created() const;
  std::vector<work::v1::SaveWorkflowRequest> saves() const;
  std::string definitionOf(const std::string& id) const;
  int64_t revisionOf(const std::string& id) const;
  int findTaskCalls() const;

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
  grpc::Status SaveWorkflow(grpc::ServerContext*, const work::v1::SaveWorkflowRequest* req,
                            work::v1::SaveWorkflowResponse* resp) override;

 private:
  struct Workflow {
    std::string id;
    std::string title;
    int64_t revision = 0;
    std::string definition;
  };
  std::string recordJson(const Workflow& w, bool withDefinition) const;

  mutable std::mutex mu_;
  std::optional<grpc::Status> failCreate_;
  std::optional<grpc::Status> failGetWorkflow_;
  std::function<void()> onCreate_;
  std::map<std::string, std::string> requestIDs_;  // request id -> task id
  std::vector<work::v1::CreateTaskRequest> created_;
  std::vector<work::v1::HumanTask> tasks_;
  std::vector<Workflow> workflows_;
  std::vector<work::v1::SaveWorkflowRequest> saves_;
  bool listWithoutDefinitions_ = false;
  bool conflictNextSave_ = false;
  bool listTasksWithoutPayloads_ = false;
  std::optional<std::string> rawList_;
  std::optional<std::string> rawOne_;
  int findTaskCalls_ = 0;
};

}  // namespace tessaron::testing
