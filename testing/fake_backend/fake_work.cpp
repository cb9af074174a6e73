/*
 * Answers the work service's calls from tasks and workflows the test puts in memory. Each unary
 * call first goes through scripted, which records the request and runs the test's own answer for
 * that method if there is one; otherwise the built-in behaviour follows. The two streaming calls
 * are recorded as well but have no built-in answer. One mutex, mu_, guards all the state, and the
 * test's functions are copied out and run without it, so they may call the service's setters.
 */
#include "testing/fake_backend/fake_work.h"

#include <nlohmann/json.hpp>

namespace tessaron::testing {

void FakeWorkService::FailCreateWith(std::optional<grpc::Status> status) {
  std::lock_guard<std::mutex> lock(mu_);
  // Stays in force for every later CreateTask until it is cleared with nullopt.
  failCreate_ = std::move(status);
}

void FakeWorkService::OnCreate(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  onCreate_ = std::move(fn);
}

void FakeWorkService::AddTask(work::v1::HumanTask task) {
  std::lock_guard<std::mutex> lock(mu_);
  tasks_.push_back(std::move(task));
}

void FakeWorkService::AddWorkflow(const std::string& id, const std::string& title, int64_t revision,
                                  const std::string& definitionJson) {
  std::lock_guard<std::mutex> lock(mu_);
  // The definition is kept as text and parsed only when a record is written out. Ids are not
  // checked for duplicates; lookups stop at the first match.
  workflows_.push_back({id, title, revision, definitionJson});
}

void FakeWorkService::ListWithoutDefinitions(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  // Affects FindWorkflows only; GetWorkflow still sends the definition, so a client has to fetch
  // it there.
  listWithoutDefinitions_ = on;
}

void FakeWorkService::ListTasksWithoutPayloads(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  listTasksWithoutPayloads_ = on;
}

void FakeWorkService::FailGetWorkflowWith(std::optional<grpc::Status> status) {
  std::lock_guard<std::mutex> lock(mu_);
  failGetWorkflow_ = std::move(status);
}

void FakeWorkService::SetRawWorkflowJson(std::optional<std::string> list,
                                         std::optional<std::string> one) {
  std::lock_guard<std::mutex> lock(mu_);
  // Sent to the client as is, so it can be malformed on purpose. Setting either one also changes
  // SaveWorkflow, which then only records the request.
  rawList_ = std::move(list);
  rawOne_ = std::move(one);
}

void FakeWorkService::ConflictNextSave() {
  std::lock_guard<std::mutex> lock(mu_);
  // Used up by the next save that finds its workflow by id; a save that creates a workflow leaves
  // it set.
  conflictNextSave_ = true;
}

std::vector<work::v1::CreateTaskRequest> FakeWorkService::created() const {
  std::lock_guard<std::mutex> lock(mu_);
  return created_;
}

std::vector<work::v1::SaveWorkflowRequest> FakeWorkService::saves() const {
  std::lock_guard<std::mutex> lock(mu_);
  return saves_;
}

std::string FakeWorkService::definitionOf(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const Workflow& w : workflows_) {
    if (w.id == id) return w.definition;
  }
  return "";
}

int64_t FakeWorkService::revisionOf(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const Workflow& w : workflows_) {
    if (w.id == id) return w.revision;
  }
  return -1;
}

int FakeWorkService::findTaskCalls() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Counts only the calls the built-in FindTasks handled; scripted ones show up in calls() alone.
  return findTaskCalls_;
}

std::vector<FakeWorkService::Call> FakeWorkService::calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

void FakeWorkService::Answer(const std::string& method, Script fn) {
  std::lock_guard<std::mutex> lock(mu_);
  // The key must be the exact name the RPC method passes to scripted, such as "GetTask". Setting
  // it again replaces the script, and an empty function brings back the built-in answer.
  scripts_[method] = std::move(fn);
}

void FakeWorkService::AnswerTunnel(
    std::function<grpc::Status(grpc::ServerContext*, TunnelStream*)> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  tunnel_ = std::move(fn);
}

void FakeWorkService::AnswerContinueRun(
    std::function<grpc::Status(grpc::ServerContext*, const work::v1::ContinueRunRequest&,
                               ServerStream*)>
        fn) {
  std::lock_guard<std::mutex> lock(mu_);
  continueRun_ = std::move(fn);
}

// Returns nullopt when no script is set, which tells the caller to go on with its built-in answer.
// The request is recorded in both cases.
std::optional<grpc::Status> FakeWorkService::scripted(const char* method, grpc::ServerContext* ctx,
                                                      const google::protobuf::Message& req,
                                                      google::protobuf::Message* resp) {
  Script script;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // req is known only by its base type here, so New makes an empty message of the real type to
    // copy into. The copy is needed because calls() can be read after gRPC has freed the request.
    std::shared_ptr<google::protobuf::Message> copy(req.New());
    copy->CopyFrom(req);
    // A long-running caller (a fuzz target) keeps one service for millions of calls.
    if (calls_.size() >= kMaxRecordedCalls) calls_.erase(calls_.begin());
    calls_.push_back({method, std::move(copy)});
    auto it = scripts_.find(method);
    // Copied so it can run after the lock is released, even if a test replaces it meanwhile.
    if (it != scripts_.end()) script = it->second;
  }
  if (!script) return std::nullopt;
  return script(ctx, req, resp);
}

grpc::Status FakeWorkService::ContinueRunViaTunnel(grpc::ServerContext* ctx, TunnelStream* stream) {
  std::function<grpc::Status(grpc::ServerContext*, TunnelStream*)> fn;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (calls_.size() >= kMaxRecordedCalls) calls_.erase(calls_.begin());
    // Recorded with a null request, since the messages arrive on the stream later; readers of
    // calls() must allow for that.
    calls_.push_back({"ContinueRunViaTunnel", nullptr});
    fn = tunnel_;
  }
  if (!fn) return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "ContinueRunViaTunnel");
  return fn(ctx, stream);
}

grpc::Status FakeWorkService::ContinueRun(grpc::ServerContext* ctx,
                                          const work::v1::ContinueRunRequest* req,
                                          ServerStream* stream) {
  std::function<grpc::Status(grpc::ServerContext*, const work::v1::ContinueRunRequest&,
                             ServerStream*)>
      fn;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (calls_.size() >= kMaxRecordedCalls) calls_.erase(calls_.begin());
    calls_.push_back({"ContinueRun", std::make_shared<work::v1::ContinueRunRequest>(*req)});
    fn = continueRun_;
  }
  if (!fn) return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "ContinueRun");
  return fn(ctx, *req, stream);
}

grpc::Status FakeWorkService::CreateTask(grpc::ServerContext* ctx,
                                         const work::v1::CreateTaskRequest* req,
                                         work::v1::CreateTaskResponse* resp) {
  // A scripted answer ends the call here, so the request appears in calls() but not in created().
  if (auto s = scripted("CreateTask", ctx, *req, resp)) return *s;
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(mu_);
    hook = onCreate_;
  }
  // Runs without the lock and before the checks below, so the hook can block the call or set
  // FailCreateWith for this very request.
  if (hook) hook();
  std::lock_guard<std::mutex> lock(mu_);
  if (failCreate_) return *failCreate_;
  // Requests without an id are never taken for repeats. A repeated id is refused, and the answer
  // does not carry the first task's id.
  if (!req->request_id().empty() && requestIDs_.count(req->request_id())) {
    return grpc::Status(grpc::StatusCode::ALREADY_EXISTS, "task already exists");
  }
  // Numbered by accepted requests: after two of them the next is "task-3". Refused ones use up no
  // number.
  std::string id = "task-" + std::to_string(created_.size() + 1);
  requestIDs_[req->request_id()] = id;
  // Created tasks are not added to tasks_, so FindTasks and GetTask see only what AddTask put
  // there.
  created_.push_back(*req);
  resp->mutable_task()->set_id(id);
  resp->mutable_task()->set_title(req->title());
  return grpc::Status::OK;
}

grpc::Status FakeWorkService::FindTasks(grpc::ServerContext* ctx,
                                        const work::v1::FindTasksRequest* req,
                                        work::v1::FindTasksResponse* resp) {
  if (auto s = scripted("FindTasks", ctx, *req, resp)) return *s;
  std::lock_guard<std::mutex> lock(mu_);
  ++findTaskCalls_;
  for (const work::v1::HumanTask& t : tasks_) {
    // The limit counts matching tasks, not those looked at: with a limit of 2 and five matches,
    // the loop stops after the second. Zero or less means no limit.
    if (req->limit() > 0 && resp->tasks_size() >= req->limit()) break;
    // An unspecified state or kind does not filter; when both are given, a task must match both.
    if (req->state() != work::v1::TASK_STATE_UNSPECIFIED && t.state() != req->state()) continue;
    if (req->kind() != work::v1::TASK_KIND_UNSPECIFIED && t.kind() != req->kind()) continue;
    work::v1::HumanTask* listed = resp->add_tasks();
    *listed = t;
    // Clears the copy in the answer, not the stored task, so GetTask still returns the payload.
    if (listTasksWithoutPayloads_) listed->clear_review_payload_json();
  }
  return grpc::Status::OK;
}

grpc::Status FakeWorkService::GetTask(grpc::ServerContext* ctx, const work::v1::GetTaskRequest* req,
                                      work::v1::GetTaskResponse* resp) {
  if (auto s = scripted("GetTask", ctx, *req, resp)) return *s;
  std::lock_guard<std::mutex> lock(mu_);
  for (const work::v1::HumanTask& t : tasks_) {
    if (t.id() == req->id()) {
      *resp->mutable_task() = t;
      return grpc::Status::OK;
    }
  }
  return grpc::Status(grpc::StatusCode::NOT_FOUND, "no such task");
}

// The callers already hold mu_, which is not recursive, so this must not lock it.
std::string FakeWorkService::recordJson(const Workflow& w, bool withDefinition) const {
  nlohmann::ordered_json j = {{"id", w.id}, {"title", w.title}, {"revision", w.revision}};
  if (withDefinition) {
    // Puts the definition in as nested JSON rather than a quoted string. The last argument turns
    // exceptions off, so text that does not parse gives a discarded value instead of throwing.
    j["definition"] = nlohmann::ordered_json::parse(w.definition, nullptr, false);
  }
  return j.dump();
}

grpc::Status FakeWorkService::FindWorkflows(grpc::ServerContext* ctx,
                                            const work::v1::FindWorkflowsRequest* req,
                                            work::v1::FindWorkflowsResponse* resp) {
  if (auto s = scripted("FindWorkflows", ctx, *req, resp)) return *s;
  std::lock_guard<std::mutex> lock(mu_);
  // The raw text wins over the stored workflows and ignores the request's limit.
  if (rawList_) {
    resp->set_workflows_json(*rawList_);
    return grpc::Status::OK;
  }
  std::string out = "[";
  int n = 0;
  for (const Workflow& w : workflows_) {
    if (req->limit() > 0 && n >= req->limit()) break;
    // n is still 0 for the first record, so commas come only between records. The same counter
    // serves the limit check above.
    if (n++) out += ",";
    out += recordJson(w, !listWithoutDefinitions_);
  }
  out += "]";
  resp->set_workflows_json(out);
  return grpc::Status::OK;
}

grpc::Status FakeWorkService::GetWorkflow(grpc::ServerContext* ctx,
                                          const work::v1::GetWorkflowRequest* req,
                                          work::v1::GetWorkflowResponse* resp) {
  if (auto s = scripted("GetWorkflow", ctx, *req, resp)) return *s;
  std::lock_guard<std::mutex> lock(mu_);
  // Checked before the raw text, so a set failure wins when both are in force.
  if (failGetWorkflow_) return *failGetWorkflow_;
  if (rawOne_) {
    resp->set_workflow_json(*rawOne_);
    return grpc::Status::OK;
  }
  for (const Workflow& w : workflows_) {
    if (w.id == req->id()) {
      resp->set_workflow_json(recordJson(w, true));
      return grpc::Status::OK;
    }
  }
  return grpc::Status(grpc::StatusCode::NOT_FOUND, "workflow not found");
}

grpc::Status FakeWorkService::SaveWorkflow(grpc::ServerContext* ctx,
                                           const work::v1::SaveWorkflowRequest* req,
                                           work::v1::SaveWorkflowResponse* resp) {
  if (auto s = scripted("SaveWorkflow", ctx, *req, resp)) return *s;
  std::lock_guard<std::mutex> lock(mu_);
  // With raw JSON in force, nothing is stored and no revision is checked; the save is noted and
  // answered with an empty response.
  if (rawList_ || rawOne_) {
    saves_.push_back(*req);
    return grpc::Status::OK;
  }
  // A save without an id makes a new workflow, titled as its definition says.
  if (req->id().empty() && req->expected_revision() == 0) {
    auto definition = nlohmann::json::parse(req->definition_json(), nullptr, false);
    // The number comes from the workflows already held: with two stored, the new one is
    // "wf-new-3". It starts at revision 1, which the next save must expect.
    Workflow w{"wf-new-" + std::to_string(workflows_.size() + 1), "", 1, req->definition_json()};
    // value() throws on anything but an object, so is_object has to come first. A missing or
    // non-string title leaves the title empty.
    if (definition.is_object() && definition.value("title", nlohmann::json()).is_string()) {
      w.title = definition["title"].get<std::string>();
    }
    workflows_.push_back(w);
    saves_.push_back(*req);
    resp->set_workflow_json(recordJson(w, true));
    return grpc::Status::OK;
  }
  for (Workflow& w : workflows_) {
    if (w.id != req->id()) continue;
    // Acts as if someone else had saved first. With the stored revision and the expected one both
    // 4, the stored one becomes 5 and the check below refuses the save; a retry expecting 5
    // succeeds and leaves 6.
    if (conflictNextSave_) {
      conflictNextSave_ = false;
      w.revision++;
    }
    if (w.revision != req->expected_revision()) {
      return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "revision mismatch");
    }
    w.revision++;
    // Replaces the definition only; the stored title stays as it was.
    w.definition = req->definition_json();
    // Refused saves do not get this far, so saves() lists accepted ones while calls() has them
    // all, up to its cap.
    saves_.push_back(*req);
    resp->set_workflow_json(recordJson(w, true));
    return grpc::Status::OK;
  }
  return grpc::Status(grpc::StatusCode::NOT_FOUND, "workflow not found");
}

}  // namespace tessaron::testing
