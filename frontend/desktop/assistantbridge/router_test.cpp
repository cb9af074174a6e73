// The assistant router and its relays against a scripted AssistantService on a real gRPC
// server (loopback) and a loopback chat-completions gateway.
#include "frontend/desktop/assistantbridge/router.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backend/grpccall/grpccall.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/mutex.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_inference/fake_inference.h"

namespace tessaron::assistantbridge {
namespace {

using namespace std::chrono_literals;
using testing::GatewayAnswer;
using ChatStream = grpc::ServerReaderWriter<pb::ChatViaTunnelResponse, pb::ChatViaTunnelRequest>;
using PrepStream =
    grpc::ServerReaderWriter<pb::PrepareReplyViaTunnelResponse, pb::PrepareReplyViaTunnelRequest>;

// Accepted only with its internal_only policy: RoutesAndCompanies sends the same model without the
// policy and expects the turn to fail.
constexpr char kQwen[] =
    R"({"model":"qwen3.8-27b","tessaron_data_policy":"internal_only","messages":[]})";
// The opposite rule to kQwen: this model passes without a data policy and is refused when the body
// says internal_only.
constexpr char kDeepseek[] = R"({"model":"deepseek/deepseek-v4.1-flash-1017","messages":[]})";
// The kDeepseek model with "stream":true. In a chat turn the answer is relayed as it arrives,
// while reply preparation posts the same body and reads one whole answer.
constexpr char kStreamed[] =
    R"({"model":"deepseek/deepseek-v4.1-flash-1017","stream":true,"messages":[]})";

// Each method runs the script the test installs, or answers UNIMPLEMENTED. The chat stream
// records what the client sent.
//
// The streaming scripts are installed through SetChat and SetPrepare: a call the client has
// already given up on may still be ending on a server thread when the test installs its next
// script, so each call runs its own reference to the script it started with, and installing
// waits until the calls of the one it replaces have ended, so that one turn's stragglers never
// log into the next turn's record.
class Scripted final : public pb::AssistantService::Service {
 public:
  using ChatFn = std::function<grpc::Status(grpc::ServerContext*, ChatStream*)>;
  using PrepFn = std::function<grpc::Status(grpc::ServerContext*, PrepStream*)>;

  void SetChat(ChatFn fn) { install(chat_, std::move(fn)); }
  void SetPrepare(PrepFn fn) { install(prepare_, std::move(fn)); }
  // Waits (bounded) until no streaming call is running; false when one still is.
  bool WaitIdle(std::chrono::milliseconds bound = 10s) {
    core::MutexLock lock(mu_);
    // The deadline is fixed once, so repeated wakeups cannot stretch the wait beyond the bound.
    const auto until = std::chrono::steady_clock::now() + bound;
    while (streaming_ > 0) {
      // The count is read again after a timeout, because the last call may have ended just as the
      // time ran out; that still counts as idle.
      if (!idle_.WaitUntil(mu_, until) && streaming_ > 0) return false;
    }
    return true;
  }

  // These two are read by the handlers without mu_, unlike the streaming scripts, so a test sets
  // them only while no such call is running.
  std::function<grpc::Status(const pb::ListTurnsRequest&, pb::ListTurnsResponse*)> listTurns;
  std::function<grpc::Status(const pb::ListReviewRunsRequest&, pb::ListReviewRunsResponse*)>
      listRuns;
  // The response message is filled in even when this holds a failure, so one field is enough to
  // test both outcomes.
  grpc::Status unary = grpc::Status::OK;  // the answer of the other unary methods

  grpc::Status ChatViaTunnel(grpc::ServerContext* ctx, ChatStream* s) override {
    {
      // Copied: the context's metadata lives only as long as the call.
      core::MutexLock lock(mu_);
      // Only the latest call's headers are kept. Without the clear, the multimap would collect the
      // values of earlier turns and Meta() could return an old one.
      metadata_.clear();
      for (const auto& [k, v] : ctx->client_metadata()) {
        metadata_.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
      }
    }
    // The slot is passed by reference without the lock; run() reads it under mu_.
    return run(chat_, ctx, s);
  }
  grpc::Status PrepareReplyViaTunnel(grpc::ServerContext* ctx, PrepStream* s) override {
    return run(prepare_, ctx, s);
  }
  grpc::Status ListTurns(grpc::ServerContext*, const pb::ListTurnsRequest* r,
                         pb::ListTurnsResponse* out) override {
    return listTurns ? listTurns(*r, out) : Unimplemented();
  }
  grpc::Status ListReviewRuns(grpc::ServerContext*, const pb::ListReviewRunsRequest* r,
                              pb::ListReviewRunsResponse* out) override {
    return listRuns ? listRuns(*r, out) : Unimplemented();
  }
  grpc::Status TruncateConversation(grpc::ServerContext*, const pb::TruncateConversationRequest*,
                                    pb::TruncateConversationResponse* out) override {
    // Differs from the 3 that the local truncate hook returns in LocalTurnsStayLocal, so the
    // number in the answer tells which side produced it.
    out->set_hidden(2);
    return unary;
  }
  grpc::Status RateTurn(grpc::ServerContext*, const pb::RateTurnRequest*,
                        pb::RateTurnResponse*) override {
    return unary;
  }
  grpc::Status GetReviewRun(grpc::ServerContext*, const pb::GetReviewRunRequest* r,
                            pb::GetReviewRunResponse* out) override {
    // Echoes the requested id, so a test can see that the run ID reached the backend.
    out->mutable_run()->set_id(r->id());
    return unary;
  }
  grpc::Status DecideReviewTask(grpc::ServerContext*, const pb::DecideReviewTaskRequest*,
                                pb::DecideReviewTaskResponse* out) override {
    out->mutable_run()->set_id("run-1");
    return unary;
  }

  // Called by the scripts on server threads while the test thread may be reading, so the log is
  // locked here and handed out by received() as a copy.
  void Log(const pb::ChatViaTunnelRequest& r) {
    core::MutexLock lock(mu_);
    received_.push_back(r);
  }
  void ClearLog() {
    core::MutexLock lock(mu_);
    received_.clear();
  }
  std::vector<pb::ChatViaTunnelRequest> received() {
    core::MutexLock lock(mu_);
    return received_;
  }
  std::string Meta(const std::string& key) {
    core::MutexLock lock(mu_);
    auto it = metadata_.find(key);
    return it == metadata_.end() ? "" : it->second;
  }

 private:
  static grpc::Status Unimplemented() {
    return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "not scripted");
  }
  // Waits for the old script's calls and then swaps in the new script. A call that outlasts the
  // wait fails the test, but the script is still installed.
  template <typename Fn>
  void install(std::shared_ptr<const Fn>& slot, Fn fn) {
    // Must come before the lock below, since WaitIdle() takes mu_ itself.
    EXPECT_TRUE(WaitIdle()) << "a call of the previous script is still running";
    // Declared before the lock, so after the swap the old script is released only once mu_ is free
    // again, and destroying its captures cannot run under the mutex.
    auto next = std::make_shared<const Fn>(std::move(fn));
    core::MutexLock lock(mu_);
    slot.swap(next);
    // The replaced script is freed here or by the last call still holding it.
  }
  // Runs one streaming call and counts it for WaitIdle(). The script is held by its own shared
  // pointer, so a swap during the call cannot destroy the function being executed.
  template <typename Fn, typename Stream>
  grpc::Status run(const std::shared_ptr<const Fn>& slot, grpc::ServerContext* ctx, Stream* s) {
    std::shared_ptr<const Fn> fn;
    {
      core::MutexLock lock(mu_);
      // The script is taken and the call counted under one lock, so install() can never see zero
      // running calls while a call already holds the old script.
      fn = slot;
      ++streaming_;
    }
    // Runs without mu_, because scripts call Log(), which locks it. A slot that was never set and
    // an empty function both answer UNIMPLEMENTED.
    grpc::Status st = fn && *fn ? (*fn)(ctx, s) : Unimplemented();
    core::MutexLock lock(mu_);
    // Only the last call to end wakes the waiters; WaitIdle() has no use for a count that is still
    // above zero.
    if (--streaming_ == 0) idle_.NotifyAll();
    return st;
  }

  core::Mutex mu_;
  core::CondVar idle_;
  std::shared_ptr<const ChatFn> chat_ TESSARON_GUARDED_BY(mu_);
  std::shared_ptr<const PrepFn> prepare_ TESSARON_GUARDED_BY(mu_);
  int streaming_ TESSARON_GUARDED_BY(mu_) = 0;
  std::vector<pb::ChatViaTunnelRequest> received_ TESSARON_GUARDED_BY(mu_);
  // A multimap, since gRPC allows the same metadata key more than once in a call.
  std::multimap<std::string, std::string> metadata_ TESSARON_GUARDED_BY(mu_);
};

// Builds a frame that asks the client to make a model call with this body on behalf of the given
// company. ScriptChat() waits for an answer after such a frame unless the body is empty.
pb::ChatViaTunnelResponse CallFrame(const std::string& body, const std::string& org = "org-1") {
  pb::ChatViaTunnelResponse f;
  f.set_inference_request(body);
  f.set_organization_id(org);
  return f;
}

// Two frames with the same id describe one step: the later one replaces the state of the earlier,
// as the streamed turn test shows with "running" and then "done".
pb::ChatViaTunnelResponse StepFrame(const std::string& id, const std::string& state) {
  pb::ChatViaTunnelResponse f;
  f.mutable_progress()->mutable_step()->set_id(id);
  f.mutable_progress()->mutable_step()->set_state(state);
  f.mutable_progress()->mutable_step()->set_label("Searching your files");
  return f;
}

// Builds the frame that carries the turn's result. The scripts put it last, after any steps and
// model calls.
pb::ChatViaTunnelResponse ReplyFrame(const std::string& intent = "chat",
                                     const std::string& message = "Here you are") {
  pb::ChatViaTunnelResponse f;
  f.mutable_reply()->set_intent(intent);
  f.mutable_reply()->set_message(message);
  return f;
}

// Gives each test its own gRPC server, gateway, client and fence, and a RouterDeps wired to them.
// Tests adjust deps_ or a copy of it, script the service and then call Assistant(), which blocks
// until the turn has its result.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service is registered before the server starts, and the stub is made only afterwards,
    // because it needs the running server to dial.
    backend_.AddService(&service_);
    // Start() yields a true value on failure, so false here means that the server is up. ASSERT
    // stops the setup instead of running a test without a server.
    ASSERT_FALSE(backend_.Start());
    ASSERT_FALSE(gateway_.Start());
    client_ = pb::AssistantService::NewStub(backend_.Dial());
    deps_.channel = "production";
    deps_.assistant = client_.get();
    deps_.fence = fence_.get();
    deps_.exchange = testing::CurlExchange(gateway_.url());
    deps_.streamExchange = testing::CurlStreamExchange(gateway_.url());
    // Records each event and then calls the test's hook with the number of events so far, the
    // first being 1. The hook runs with mu_ held, so it must not call Events().
    deps_.emit = [this](const core::Json& p) {
      core::MutexLock lock(mu_);
      events_.push_back(p);
      if (onEvent_) onEvent_(events_.size());
    };
    // Counted rather than flagged, so a test can also notice a second report of the same lost
    // session.
    deps_.sessionLost = [this] { ++sessionLost_; };
    deps_.finishGrace = 500ms;
  }

  // The backend sends `frames` in turn; after a model-call request it reads the answer.
  void ScriptChat(std::vector<pb::ChatViaTunnelResponse> frames) {
    // The frames are captured by value, since the script runs on a server thread after
    // ScriptChat() has returned.
    service_.SetChat([this, frames](grpc::ServerContext* ctx, ChatStream* s) {
      pb::ChatViaTunnelRequest in;
      // The first message is the client's request, so received() holds the ask at index 0 and the
      // model-call answers from index 1 on.
      if (!s->Read(&in)) return grpc::Status::OK;
      service_.Log(in);
      for (const auto& f : frames) {
        // A cancelled turn or a failed write ends the script quietly; tests judge the outcome by
        // what Assistant() returns, not by the server's status.
        if (ctx->IsCancelled() || !s->Write(f)) return grpc::Status::OK;
        // Waiting for the answer before the next frame keeps the log in call order. A call with an
        // empty body gets no wait, so the frame after it is sent straight away.
        if (!f.inference_request().empty()) {
          if (!s->Read(&in)) return grpc::Status::OK;
          service_.Log(in);
        }
      }
      while (s->Read(&in)) service_.Log(in);
      return grpc::Status::OK;
    });
    // Safe to clear only after SetChat(), which has waited for the previous script's calls; before
    // that, one of them could still add an entry.
    service_.ClearLog();
  }

  AssistantRequest Message(std::string text = "How did sales do?") {
    AssistantRequest r;
    r.action = "message";
    r.conversationID = "c-1";
    r.requestID = "r-1";
    r.message = std::move(text);
    return r;
  }
  // Uses the same conversation and request ids as Message() but leaves the text empty. Tests
  // overwrite the ids where a local or a failing turn is wanted.
  AssistantRequest Action(std::string action) {
    AssistantRequest r;
    r.action = std::move(action);
    r.conversationID = "c-1";
    r.requestID = "r-1";
    return r;
  }

  // Events pile up over all turns of one test, so a test with several turns looks at the last
  // entry or counts from what came before.
  std::vector<core::Json> Events() {
    core::MutexLock lock(mu_);
    return events_;
  }

  // Folds a result into one string so a single comparison covers value, code and text: "ok: {}"
  // for success, "NotFound: gone" for an error that carries a gRPC status, and the bare text for
  // other errors.
  static std::string StatusText(const core::Result<std::string>& r) {
    if (r.ok()) return "ok: " + *r;
    auto st = grpccall::StatusOf(r.error());
    if (!st) return r.error().text();
    return std::string(grpccall::CodeName(st->error_code())) + ": " + st->error_message();
  }

  // Declared before backend_, which is given its address, so it is destroyed after the server.
  // client_ and fence_ likewise come before deps_, which holds plain pointers to them.
  Scripted service_;
  testing::FakeBackend backend_;
  testing::FakeInference gateway_;
  std::unique_ptr<pb::AssistantService::Stub> client_;
  std::shared_ptr<connection::RpcScope> fence_ = std::make_shared<connection::RpcScope>();
  RouterDeps deps_;
  core::Mutex mu_;
  std::vector<core::Json> events_ TESSARON_GUARDED_BY(mu_);
  // Set by a test between turns and called from emit, on whatever thread delivers the event.
  std::function<void(size_t)> onEvent_;
  // Atomic because the callback may run on another thread than the one that checks it.
  std::atomic<int> sessionLost_{0};
};

// ---- The gates, over the channels ----

TEST_F(RouterTest, ChannelGatesRefuseBeforeAnyCall) {
  // Each row is one request in one channel. Setting workflow adds a step ID, which alone is enough
  // to make the request count as a workflow one.
  struct Case {
    std::string channel;
    std::string action;
    bool workflow;
    std::string want;  // the refusal, or "" when the action reaches the backend
  };
  const std::string review = kReviewUnavailable;
  const std::string workflow = kWorkflowUnavailable;
  // Review actions pass in beta only, among the channels listed. Workflow requests pass in
  // production and beta but not in the empty channel, where plain history still works. The last
  // row shows that action names are matched by case: "Message" is not "message".
  const std::vector<Case> cases = {
      {"production", "prepare-reply", false, review},
      {"production", "resume-review-run", false, review},
      {"production", "get-review-run", false, review},
      {"production", "list-review-runs", false, review},
      {"production", "decide-review-task", false, review},
      {"production", "history", true, ""},
      {"beta", "get-review-run", false, ""},
      {"beta", "history", true, ""},
      {"", "get-review-run", false, review},
      {"", "history", true, workflow},
      {"", "message", true, workflow},
      {"", "history", false, ""},
      {"production", "Message", false, kInvalidAction},
  };
  // The rows that are let through with "history" end in ListTurns, which would answer
  // UNIMPLEMENTED without a script.
  service_.listTurns = [](const pb::ListTurnsRequest&, pb::ListTurnsResponse*) {
    return grpc::Status::OK;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel + " " + c.action);
    // Clears the record per row, so the checks below count this row's calls alone.
    backend_.ClearCalls();
    deps_.channel = c.channel;
    AssistantRequest r = Action(c.action);
    r.runID = "run-1";
    if (c.workflow) r.stepID = "step-1";
    auto got = Assistant(deps_, r);
    if (c.want.empty()) {
      EXPECT_TRUE(got.ok()) << got.error().text();
      // Exactly one call: the action reached the backend and was not repeated or split.
      EXPECT_EQ(backend_.methods().size(), 1u);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text(), c.want);
      // A refusal must come before any traffic, not as a reaction to a backend error.
      EXPECT_TRUE(backend_.methods().empty());
    }
  }
}

TEST_F(RouterTest, ReviewActionsInBeta) {
  deps_.channel = "beta";
  AssistantRequest decide = Action("decide-review-task");
  // The capital letter is deliberate input: decisions are compared exactly, so this is refused and
  // nothing is sent.
  decide.decision = "Approve";
  auto refused = Assistant(deps_, decide);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), kInvalidDecision);
  EXPECT_TRUE(backend_.methods().empty());

  int polled = 0;
  // The count is a plain int read right after Assistant() returns, so the test relies on the poll
  // running within the call. The context must carry a deadline, or a slow poll could hold the
  // answer back without end.
  deps_.local.pollApprovedReviewTasks = [&](const core::Context& ctx) {
    ++polled;
    EXPECT_TRUE(ctx.Deadline().has_value());
    return true;
  };
  decide.decision = "approve";
  EXPECT_EQ(StatusText(Assistant(deps_, decide)), R"(ok: {"run":{"id":"run-1"}})");
  decide.decision = "reject";
  EXPECT_TRUE(Assistant(deps_, decide).ok());
  // Two decisions were accepted but only the approval polls; a rejection leaves no approved task
  // to pick up.
  EXPECT_EQ(polled, 1);

  // A backend without the review list answers a conversation's list as empty, not other lists.
  AssistantRequest list = Action("list-review-runs");
  // listRuns is not scripted, so the backend answers UNIMPLEMENTED. With a conversation ID that
  // becomes an empty list; without one, below, the same status is an error.
  EXPECT_EQ(StatusText(Assistant(deps_, list)), "ok: {}");
  list.conversationID.clear();
  EXPECT_EQ(StatusText(Assistant(deps_, list)), kCouldNotFinish);
}

// ---- The local chat road ----

TEST_F(RouterTest, LocalTurnsStayLocal) {
  std::vector<std::string> rated;
  // This hook decides the road by request ID: "local-1" belongs to the local side, anything else
  // to the backend.
  deps_.local.hasTurn = [](std::string_view, std::string_view req) { return req == "local-1"; };
  // Returns 3 for a named turn, against the backend's 2, so the answer shows which count was used.
  deps_.local.truncate = [](std::string_view, std::string_view req) { return req.empty() ? 0 : 3; };
  deps_.local.rate = [&](std::string_view, std::string_view req, std::string_view rating,
                         std::string_view) {
    rated.push_back(std::string(req) + "=" + std::string(rating));
  };

  AssistantRequest t = Action("truncate");
  t.requestID = "local-1";
  EXPECT_EQ(StatusText(Assistant(deps_, t)), R"(ok: {"hidden":3})");
  AssistantRequest r = Action("rate");
  r.requestID = "local-1";
  // An invalid rating on a local turn must be refused before the rate hook runs; the check of
  // `rated` below would otherwise show "local-1=meh" too.
  r.rating = "meh";
  auto bad = Assistant(deps_, r);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "rating must be up, down or empty");
  r.rating = "up";
  EXPECT_EQ(StatusText(Assistant(deps_, r)), "ok: {}");
  EXPECT_TRUE(backend_.methods().empty());
  EXPECT_EQ(rated, std::vector<std::string>{"local-1=up"});

  // A backend turn: the backend first, then the local copy follows.
  r.requestID = "r-9";
  EXPECT_EQ(StatusText(Assistant(deps_, r)), "ok: {}");
  t.requestID = "r-9";
  // The answer carries the backend's count of 2, not the 3 of the local hook.
  EXPECT_EQ(StatusText(Assistant(deps_, t)), R"(ok: {"hidden":2})");
  EXPECT_EQ(
      backend_.methods(),
      (std::vector<std::string>{"/tessaron.assistant.v1.AssistantService/RateTurn",
                                "/tessaron.assistant.v1.AssistantService/TruncateConversation"}));
  // The second entry shows that the local copy was rated after the backend accepted the rating.
  EXPECT_EQ(rated, (std::vector<std::string>{"local-1=up", "r-9=up"}));
}

TEST_F(RouterTest, HistoryMergesAndReturnsTheBackendsFailure) {
  service_.listTurns = [](const pb::ListTurnsRequest& r, pb::ListTurnsResponse* out) {
    if (r.conversation_id() == "broken") return grpc::Status(grpc::StatusCode::NOT_FOUND, "gone");
    out->add_turns()->set_request_id("b-1");
    return grpc::Status::OK;
  };
  // Adds one local turn behind the backend's, so the expected JSON fixes both the content and the
  // order: b-1, then l-1.
  deps_.local.mergeHistory = [](std::string_view,
                                const std::optional<pb::ListTurnsResponse>& backend) {
    pb::ListTurnsResponse out = *backend;
    out.add_turns()->set_request_id("l-1");
    return std::optional<pb::ListTurnsResponse>(out);
  };
  EXPECT_EQ(StatusText(Assistant(deps_, Action("history"))),
            R"(ok: {"turns":[{"request_id":"b-1"},{"request_id":"l-1"}]})");
  // The merge hook is still installed here, yet the backend's failure is the result; local turns
  // do not hide it.
  AssistantRequest broken = Action("history");
  broken.conversationID = "broken";
  EXPECT_EQ(StatusText(Assistant(deps_, broken)), "NotFound: gone");
}

TEST_F(RouterTest, MessageTriesTheLocalRoadFirst) {
  // shouldRun is the gate and tryTurn does the work. tryTurn would accept any message, so the
  // second turn reaches the backend only because the gate said no.
  deps_.local.shouldRun = [](const AssistantRequest& r) { return r.message == "local please"; };
  deps_.local.tryTurn = [](const core::Context&, const AssistantRequest&) {
    return std::pair<std::string, bool>(R"({"intent":"chat","message":"from here"})", true);
  };
  EXPECT_EQ(StatusText(Assistant(deps_, Message("local please"))),
            R"(ok: {"intent":"chat","message":"from here"})");
  EXPECT_TRUE(backend_.methods().empty());
  // Not accepted by the gate: the backend relay.
  ScriptChat({ReplyFrame()});
  EXPECT_EQ(StatusText(Assistant(deps_, Message("remote"))),
            R"(ok: {"intent":"chat","message":"Here you are"})");
}

TEST_F(RouterTest, LocalModeSaysWhatItNeedsAndWhatItLacks) {
  // A copy, so the channel and the missing stub do not leak into the fixture's own deps_.
  RouterDeps local = deps_;
  local.channel = "local";
  local.mockSwitch = true;
  local.assistant = nullptr;
  bool ready = false;
  bool answers = false;
  local.local.modelReady = [&] { return ready; };
  local.local.tryTurn = [&](const core::Context&, const AssistantRequest&) {
    // The second value says whether the turn was answered; with false the text is not used and the
    // caller reports a failure.
    return std::pair<std::string, bool>(answers ? R"({"message":"from your model"})" : "", answers);
  };
  // Three states in turn: no model ready, a model that is ready but gives no answer, and one that
  // answers. Each of the first two has its own message, and neither falls back to a backend.
  EXPECT_EQ(StatusText(Assistant(local, Message())), kLocalModelNeeded);
  ready = true;
  EXPECT_EQ(StatusText(Assistant(local, Message())), kLocalModelFailed);
  answers = true;
  EXPECT_EQ(StatusText(Assistant(local, Message())), R"(ok: {"message":"from your model"})");
  for (const char* action : {"list-review-runs", "get-review-run", "prepare-reply",
                             "resume-review-run", "decide-review-task"}) {
    // The requests lack run IDs and decisions, so getting this one text for all five actions shows
    // that the mode is checked before the fields.
    EXPECT_EQ(StatusText(Assistant(local, Action(action))), kLocalNoReviewRuns) << action;
  }
  EXPECT_TRUE(backend_.methods().empty());
}

// ---- Outcomes and the error table ----

TEST_F(RouterTest, ErrorTable) {
  // Each row is a status from the backend and the text the caller should see.
  struct Case {
    grpc::StatusCode code;
    std::string want;
  };
  // Four treatments: NOT_FOUND and PERMISSION_DENIED keep code and message, INVALID_ARGUMENT and
  // ABORTED keep the message alone, INTERNAL and UNAVAILABLE are replaced by a general text, and
  // UNAUTHENTICATED asks the user to sign in again.
  const std::vector<Case> cases = {
      {grpc::StatusCode::NOT_FOUND, "NotFound: no such conversation"},
      {grpc::StatusCode::PERMISSION_DENIED, "PermissionDenied: no such conversation"},
      {grpc::StatusCode::INVALID_ARGUMENT, "no such conversation"},
      {grpc::StatusCode::ABORTED, "no such conversation"},
      {grpc::StatusCode::INTERNAL, kCouldNotFinish},
      {grpc::StatusCode::UNAVAILABLE, kCouldNotFinish},
      {grpc::StatusCode::UNAUTHENTICATED, kSignInAgain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    service_.unary = grpc::Status(c.code, "no such conversation");
    EXPECT_EQ(StatusText(Assistant(deps_, Action("truncate"))), c.want);
  }
  // Of the seven rows only UNAUTHENTICATED may report the session as lost.
  EXPECT_EQ(sessionLost_, 1);
}

TEST_F(RouterTest, NoBackendAndPausedFence) {
  RouterDeps none = deps_;
  none.assistant = nullptr;
  EXPECT_EQ(StatusText(Assistant(none, Message())), kBackendUnavailable);
  // A paused fence refuses a turn at its start, before a call is made; CompanySwitchDuringATurn
  // covers the pause that comes later.
  fence_->pause();
  EXPECT_EQ(StatusText(Assistant(deps_, Message())), kSwitchInProgress);
  EXPECT_TRUE(backend_.methods().empty());
}

TEST_F(RouterTest, DeadlineAndCancellation) {
  // Never reads or answers, so the turn can end only through the client's deadline or
  // cancellation.
  service_.SetChat([](grpc::ServerContext* ctx, ChatStream*) {
    while (!ctx->IsCancelled()) std::this_thread::sleep_for(5ms);
    return grpc::Status::OK;
  });
  deps_.limit = 300ms;
  EXPECT_EQ(StatusText(Assistant(deps_, Message())),
            std::string("DeadlineExceeded: ") + kTookTooLong);

  auto [window, closeWindow] = core::Context::WithCancel(core::Context::Background());
  // The normal limit is put back, so that the second turn ends by the window closing and not by
  // the 300 ms deadline.
  deps_.limit = kAssistantLimit;
  deps_.windowContext = [w = window] { return std::optional<core::Context>(w); };
  // Assistant() blocks this thread, so the window has to be closed from another one, after a delay
  // that lets the turn get under way.
  std::thread closer([c = closeWindow] {
    std::this_thread::sleep_for(200ms);
    c();
  });
  EXPECT_EQ(StatusText(Assistant(deps_, Message())), std::string("Canceled: ") + kRequestCancelled);
  // Needed on every path: destroying a std::thread that is still joinable ends the process. The
  // check above is an EXPECT for that reason, as an ASSERT would return past the join.
  closer.join();
}

TEST_F(RouterTest, CompanySwitchDuringATurn) {
  const std::string changed = std::string("Canceled: ") + kCompanyChanged;
  // While the turn streams: the first event pauses the fence, which cancels the call.
  ScriptChat({StepFrame("s1", "running"), StepFrame("s2", "running")});
  // Runs inside emit, so the pause happens while the relay is in the middle of handling a step.
  onEvent_ = [this](size_t) { fence_->pause(); };
  EXPECT_EQ(StatusText(Assistant(deps_, Message())), changed);
  // Without this the second turn would be refused at its start with kSwitchInProgress.
  fence_->resume();

  // After the relay has its reply: the switch still wins over the answer.
  core::ManualClock clock;
  // The manual clock stands still, so the spacing between events never elapses and a held event
  // goes out only by an explicit flush.
  core::TimerQueue timers(clock);
  deps_.timers = &timers;
  ScriptChat({StepFrame("s1", "running"), StepFrame("s2", "running"), ReplyFrame()});
  // The count includes the one event of the first turn. Here s1 goes out at once as event 2, s2 is
  // held because no time has passed, and the flush for the reply sends it as event 3, which pauses
  // the fence.
  onEvent_ = [this](size_t n) {
    if (n == 3) fence_->pause();  // the reply's flush, after the stream has ended
  };
  EXPECT_EQ(StatusText(Assistant(deps_, Message())), changed);
  // `timers` is local to this test while deps_ lives on in the fixture, so the pointer is dropped
  // before it dangles.
  deps_.timers = nullptr;
}

// ---- The chat turn relay ----

TEST_F(RouterTest, AskCarriesTheRequestUntrimmed) {
  ScriptChat({ReplyFrame()});
  // The spaces around the message and the page must reach the backend as they are.
  AssistantRequest r = Message("  spaced  ");
  r.page = " work/pilot ";
  r.workflowID = "wf-1";
  r.workflowRevision = 7;
  r.stepID = "st-1";
  r.browserStartURL = "https://example.com/";
  ASSERT_TRUE(Assistant(deps_, r).ok());
  // Index 0 is the first message of the stream, which carries the ask.
  const pb::Ask ask = service_.received().at(0).ask();
  EXPECT_EQ(ask.message(), "  spaced  ");
  EXPECT_EQ(ask.page(), " work/pilot ");
  EXPECT_EQ(ask.tool_protocol_version(), 2u);
  EXPECT_EQ(ask.workflow_id(), "wf-1");
  EXPECT_EQ(ask.workflow_revision(), 7);
  EXPECT_EQ(ask.step_id(), "st-1");
  EXPECT_TRUE(ask.relay_streaming());
  EXPECT_EQ(ask.browser_start_url(), "https://example.com/");
  // Only its presence is checked, since the value is not fixed by the test.
  EXPECT_FALSE(service_.Meta("x-tessaron-client-utc-offset").empty());

  // The same request with an empty second argument: the protocol version drops to 1 and the
  // workflow fields are left out, although r still has them set.
  pb::Ask plain = WorkflowAssistantAsk(r, "");
  EXPECT_EQ(plain.tool_protocol_version(), 1u);
  EXPECT_TRUE(plain.workflow_id().empty());
}

TEST_F(RouterTest, RoundLimitsByChannel) {
  for (auto [channel, limit] : {std::pair<std::string, int>{"production", 8}, {"", 4}}) {
    SCOPED_TRACE(channel);
    deps_.channel = channel;
    std::vector<pb::ChatViaTunnelResponse> frames;
    // The gateway's record covers both passes of the loop, so the second pass needs this starting
    // point.
    const size_t before = gateway_.requests().size();
    // Scripts one call more than allowed but queues answers for the allowed ones only. In
    // production that makes 9 call frames and 8 answers; in the empty channel, 5 and 4.
    for (int i = 0; i <= limit; ++i) {
      frames.push_back(CallFrame(kQwen));
      if (i < limit) gateway_.Push(GatewayAnswer::Json(testing::CompletionBody("ok")));
    }
    frames.push_back(ReplyFrame());
    ScriptChat(frames);
    EXPECT_EQ(StatusText(Assistant(deps_, Message())), kCouldNotFinish);
    // The limit's calls were made and answered; the one beyond it was refused unsent.
    int answers = 0;
    // The ask has no inference status, so counting the non-zero ones leaves just the model-call
    // answers.
    for (const auto& r : service_.received()) answers += r.inference_status() != 0;
    EXPECT_EQ(answers, limit);
    EXPECT_EQ(gateway_.requests().size() - before, static_cast<size_t>(limit));
  }
}

TEST_F(RouterTest, RoutesAndCompanies) {
  struct Case {
    std::string name;
    std::vector<pb::ChatViaTunnelResponse> calls;
    std::string signedIn;
    bool ok;
  };
  // Besides the model and policy pairs, the rows fix the company rule: the first call binds the
  // turn to its company, a signed-in company binds it beforehand, and a call for another one ends
  // the turn.
  const std::vector<Case> cases = {
      {"both routes", {CallFrame(kQwen), CallFrame(kDeepseek)}, "", true},
      {"qwen without policy", {CallFrame(R"({"model":"qwen3.8-27b","messages":[]})")}, "", false},
      {"deepseek internal",
       {CallFrame(
           R"({"model":"deepseek/deepseek-v4.1-flash-1017","tessaron_data_policy":"internal_only"})")},
       "",
       false},
      {"repeat of the first company", {CallFrame(kQwen), CallFrame(kQwen)}, "", true},
      {"second company", {CallFrame(kQwen), CallFrame(kQwen, "org-2")}, "", false},
      {"the signed-in company", {CallFrame(kQwen)}, "org-1", true},
      {"another than the signed-in one", {CallFrame(kQwen, "org-2")}, "org-1", false},
      {"empty body", {CallFrame("")}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One answer per call, even for calls that will be refused. Unused answers may stay queued for
    // the next row, which does no harm because they are all the same.
    for (size_t i = 0; i < c.calls.size(); ++i) {
      gateway_.Push(GatewayAnswer::Json(testing::CompletionBody("ok")));
    }
    std::vector<pb::ChatViaTunnelResponse> frames = c.calls;
    frames.push_back(ReplyFrame());
    ScriptChat(frames);
    // Empty means no company is known in advance, so the first call's company is taken.
    deps_.organizationID = c.signedIn;
    auto got = Assistant(deps_, Message());
    EXPECT_EQ(got.ok(), c.ok) << StatusText(got);
    if (!c.ok) {
      EXPECT_EQ(got.error().text(), kCouldNotFinish);
    }
  }
}

TEST_F(RouterTest, GatewayAnswers) {
  // A 503 with a body goes back as it came; the backend decides.
  gateway_.Push(GatewayAnswer::Json(R"({"error":"busy"})", 503));
  ScriptChat({CallFrame(kQwen), ReplyFrame()});
  // The turn succeeds despite the 503, because the scripted backend goes on to send its reply.
  ASSERT_TRUE(Assistant(deps_, Message()).ok());
  // Index 0 is the ask, so index 1 is the answer to the model call.
  EXPECT_EQ(service_.received().at(1).inference_status(), 503);

  // 204 with an empty body ends the turn.
  gateway_.Push(GatewayAnswer::Json("", 204));
  ScriptChat({CallFrame(kQwen), ReplyFrame()});
  // The script had a reply ready, but an answer without content fails the turn on the client's
  // side.
  EXPECT_EQ(StatusText(Assistant(deps_, Message())), kCouldNotFinish);
}

TEST_F(RouterTest, StreamedTurnShowsTextThenBrokenStreamSendsPartialOutput) {
  gateway_.Push(
      GatewayAnswer::Events(testing::CompletionChunks({"Hel", "lo"}, "thinking it over")));
  // Both step frames use the id s1, so the final view holds a single step whose state has moved
  // from running to done.
  ScriptChat({StepFrame("s1", "running"), CallFrame(kStreamed), StepFrame("s1", "done"),
              ReplyFrame("chat", "Hello")});
  EXPECT_EQ(StatusText(Assistant(deps_, Message())), R"(ok: {"intent":"chat","message":"Hello"})");
  std::vector<core::Json> events = Events();
  ASSERT_FALSE(events.empty());
  // Each event holds the whole view, not a difference: the last one has "Hel" and "lo" joined.
  EXPECT_EQ(events.back()["text"], "Hello");
  EXPECT_EQ(events.back()["thinking"], "thinking it over");
  EXPECT_EQ(events.back()["steps"][0]["state"], "done");
  EXPECT_EQ(events.back()["request_id"], "r-1");

  // Broken after some text: the partial output goes back with 502, one more frame is read and
  // the turn ends with the call's failure.
  gateway_.Push(GatewayAnswer::Events(testing::CompletionChunks({"Par", "tial"}, "", false), true));
  ScriptChat({CallFrame(kStreamed), ReplyFrame()});
  EXPECT_EQ(StatusText(Assistant(deps_, Message())), kCouldNotFinish);
  auto received = service_.received();
  // The ask and the partial answer, and nothing after them. ASSERT guards the index used below.
  ASSERT_EQ(received.size(), 2u);
  // The 502 tells the backend that the call broke, while the body still carries what had arrived.
  EXPECT_EQ(received[1].inference_status(), 502);
  EXPECT_FALSE(received[1].inference_response().empty());
}

TEST_F(RouterTest, MissingExchangesAndMeasurements) {
  RouterDeps bare = deps_;
  // With both exchanges gone, no model call can be made; which message the user gets then depends
  // on inferenceOrigin, set further down.
  bare.exchange = nullptr;
  bare.streamExchange = nullptr;
  ScriptChat({CallFrame(kQwen), ReplyFrame()});
  EXPECT_EQ(StatusText(Assistant(bare, Message())), kConnectTunnelChat);
  bare.inferenceOrigin = true;
  ScriptChat({CallFrame(kStreamed), ReplyFrame()});
  EXPECT_EQ(StatusText(Assistant(bare, Message())), kInferenceUnavailable);

  AssistantRequest fresh = Message();
  // Asks for fresh data, which puts a condition on the reply: a "clarify" reply passes without
  // measurements, a "chat" reply does not.
  fresh.refreshData = true;
  ScriptChat({ReplyFrame("clarify", "Which quarter?")});
  EXPECT_TRUE(Assistant(deps_, fresh).ok());
  ScriptChat({ReplyFrame("chat")});
  EXPECT_EQ(StatusText(Assistant(deps_, fresh)), kMeasurementsNeedUpdate);
  pb::ChatViaTunnelResponse stale = ReplyFrame("chat");
  // Each add_measurements() call appends an entry, so this reply holds two: one with only a time
  // and one with only the stale flag.
  stale.mutable_reply()->add_measurements()->mutable_computed_at()->set_seconds(1'700'000'000);
  stale.mutable_reply()->add_measurements()->set_stale(true);
  ScriptChat({stale});
  EXPECT_EQ(StatusText(Assistant(deps_, fresh)), kMeasurementsStale);
}

// ---- Reply preparation ----

TEST_F(RouterTest, PreparationChecksAndRounds) {
  // The review actions are refused in the fixture's production channel, so their own checks can be
  // reached only here.
  deps_.channel = "beta";
  AssistantRequest start = Action("prepare-reply");
  start.runID = "run-1";
  // The two actions have opposite rules: starting forbids a run ID, resuming requires one. Both
  // are checked before a call is made.
  EXPECT_EQ(StatusText(Assistant(deps_, start)), "start cannot include a run ID");
  EXPECT_EQ(StatusText(Assistant(deps_, Action("resume-review-run"))), "run ID is required");
  EXPECT_TRUE(backend_.methods().empty());

  // Every call unstreamed, four at most.
  std::atomic<int> answered{0};
  // Captures `answered` by reference. Installing the next script waits for this one's calls to
  // end, so none is left counting when the test returns.
  service_.SetPrepare([&](grpc::ServerContext*, PrepStream* s) {
    pb::PrepareReplyViaTunnelRequest in;
    if (!s->Read(&in)) return grpc::Status::OK;
    for (int i = 0; i < 5; ++i) {
      pb::PrepareReplyViaTunnelResponse call;
      call.set_inference_request(kStreamed);
      call.set_organization_id("org-1");
      // The fifth read fails when the client refuses the call and ends the stream, so `answered`
      // stops at 4.
      if (!s->Write(call) || !s->Read(&in)) return grpc::Status::OK;
      ++answered;
    }
    while (s->Read(&in)) {
    }
    return grpc::Status::OK;
  });
  // One answer more than the limit, so that a fifth call would succeed and be counted instead of
  // failing for lack of an answer.
  for (int i = 0; i < 5; ++i) gateway_.Push(GatewayAnswer::Json(testing::CompletionBody("draft")));
  start.runID.clear();
  EXPECT_EQ(StatusText(Assistant(deps_, start)), kCouldNotFinish);
  EXPECT_EQ(answered, 4);
  for (const auto& r : gateway_.requests()) {
    EXPECT_EQ(r.body, kStreamed);  // posted unchanged, read as a whole answer
  }

  service_.SetPrepare([](grpc::ServerContext*, PrepStream* s) {
    pb::PrepareReplyViaTunnelRequest in;
    if (!s->Read(&in)) return grpc::Status::OK;
    pb::PrepareReplyViaTunnelResponse done;
    // Echoes the run ID except for run-7, which is answered with run-8. A resume must return the
    // run it asked for, so that mismatch fails.
    done.mutable_run()->set_id(in.run_id() == "run-7" ? "run-8" : in.run_id());
    s->Write(done);
    while (s->Read(&in)) {
    }
    return grpc::Status::OK;
  });
  AssistantRequest resume = Action("resume-review-run");
  resume.runID = "run-3";
  EXPECT_EQ(StatusText(Assistant(deps_, resume)), R"(ok: {"run":{"id":"run-3"}})");
  resume.runID = "run-7";
  EXPECT_EQ(StatusText(Assistant(deps_, resume)), kCouldNotFinish);
}

}  // namespace
}  // namespace tessaron::assistantbridge
