// The frame: its refusals before any call, its time limits, the company fence and the failure
// table.
#include <atomic>
#include <chrono>
#include <thread>

#include "frontend/desktop/workflows/workflows_test_support.h"

namespace tessaron::workflows::testing {
namespace {

using namespace std::chrono_literals;
using grpc::StatusCode;

TEST_F(GatewayTest, RefusalsBeforeAnyCall) {
  // Two bytes are kept back for the quotes. With one space added the text is still valid JSON but
  // 1,048,577 bytes long, so that case fails on size alone.
  std::string big(1048576 - 2, 'x');
  std::string exact = "\"" + big + "\"";  // 1,048,576 bytes of JSON
  struct Case {
    std::string name;
    // Spoils one thing in dependencies and a request that are otherwise good, so each refusal has
    // a single cause.
    std::function<void(Deps&, WorkflowsRequest&)> set;
    StatusCode code;
    std::string message;
  } cases[] = {
      {"empty channel", [](Deps& d, WorkflowsRequest&) { d.channel = ""; },
       StatusCode::FAILED_PRECONDITION, kUnavailableInVersion},
      {"unknown channel", [](Deps& d, WorkflowsRequest&) { d.channel = "nightly"; },
       StatusCode::FAILED_PRECONDITION, kUnavailableInVersion},
      {"no work client", [](Deps& d, WorkflowsRequest&) { d.work = nullptr; },
       StatusCode::UNAVAILABLE, kServiceUnavailable},
      {"limit -1", [](Deps&, WorkflowsRequest& r) { r.Limit = -1; }, StatusCode::INVALID_ARGUMENT,
       "Invalid Work list filter."},
      {"limit 101", [](Deps&, WorkflowsRequest& r) { r.Limit = 101; }, StatusCode::INVALID_ARGUMENT,
       "Invalid Work list filter."},
      {"offset -1", [](Deps&, WorkflowsRequest& r) { r.Offset = -1; }, StatusCode::INVALID_ARGUMENT,
       "Invalid Work list filter."},
      {"offset 10001", [](Deps&, WorkflowsRequest& r) { r.Offset = 10001; },
       StatusCode::INVALID_ARGUMENT, "Invalid Work list filter."},
      {"definition one byte over", [&](Deps&, WorkflowsRequest& r) { r.Definition = exact + " "; },
       StatusCode::INVALID_ARGUMENT, "Invalid Work payload."},
      {"unclosed brace", [](Deps&, WorkflowsRequest& r) { r.ReviewPayload = "{\"a\":1"; },
       StatusCode::INVALID_ARGUMENT, "Invalid Work payload."},
      {"paused fence", [this](Deps&, WorkflowsRequest&) { fence_->pause(); },
       StatusCode::FAILED_PRECONDITION, kSwitchInProgress},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The change is made to the fixture's own dependencies, so they are copied here and put back
    // after the call.
    Deps saved = deps_;
    WorkflowsRequest r;
    r.Action = "find-workflows";
    c.set(deps_, r);
    auto got = Run(r);
    deps_ = saved;
    // The copy holds only a pointer to the fence, so putting it back does not undo a pause;
    // without this the next case would be refused as paused.
    fence_->resume();
    ASSERT_FALSE(got.ok());
    // These refusals return before the failure table is reached, so they keep their status code.
    EXPECT_EQ(CodeOf(got.error()), c.code);
    EXPECT_EQ(MessageOf(got.error()), c.message);
    // The page receives a status error in its gRPC form.
    EXPECT_EQ(got.error().text(), std::string("rpc error: code = ") + grpccall::CodeName(c.code) +
                                      " desc = " + c.message);
  }
  // Checked once for the whole table: no case reached the service.
  EXPECT_TRUE(work_.calls().empty());
}

TEST_F(GatewayTest, BoundsAndPayloadsAtTheirLimitsPass) {
  Reply("SaveWorkflow", "workflow_json: '{\"id\":\"wf-1\"}'");
  WorkflowsRequest r;
  r.Action = "save-workflow";
  // The largest values that pass; 101 and 10001 are refused in the test above. The bounds are
  // checked for this action too, although it lists nothing.
  r.Limit = 100;
  r.Offset = 10000;
  // Exactly 1,048,576 bytes with its quotes, the longest payload that passes.
  r.Definition = "\"" + std::string(1048576 - 2, 'x') + "\"";
  // A bare null is valid JSON, so a payload need not be an object.
  r.Inputs = "null";
  EXPECT_TRUE(Run(r).ok());
  ASSERT_EQ(work_.calls().size(), 1u);
  auto* sent = dynamic_cast<pb::SaveWorkflowRequest*>(work_.calls()[0].request.get());
  ASSERT_NE(sent, nullptr);
  // The payload arrives whole, so the transport accepts a message somewhat larger than the payload
  // limit.
  EXPECT_EQ(sent->definition_json().size(), 1048576u);
}

TEST_F(GatewayTest, TimeLimitsByAction) {
  // "Resume" gets the short limit because the control is compared with its case. Creating a
  // workflow gets the long one only when a browser source is named.
  struct Case {
    std::string json;
    std::chrono::seconds limit;
  } cases[] = {
      {R"({"action":"continue-run"})", 100s},
      {R"({"action":"run-workflow"})", 100s},
      {R"({"action":"control-run","control":"resume"})", 100s},
      {R"({"action":"control-run","control":"retry"})", 100s},
      {R"({"action":"control-run","control":"cancel"})", 30s},
      {R"({"action":"control-run","control":"Resume"})", 30s},
      {R"({"action":"create-workflow","browser_source_id":"s"})", 100s},
      {R"({"action":"test-workflow","browser_source_id":"s"})", 100s},
      {R"({"action":"create-workflow"})", 30s},
      {R"({"action":"find-workflows"})", 30s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = DecodeWorkflowsRequest(c.json);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(workTimeLimit(*r), c.limit);
  }
  // The limit reaches the call as its deadline.
  std::atomic<int64_t> seen_ms{0};
  auto deadline = [&seen_ms](grpc::ServerContext* ctx, const google::protobuf::Message&,
                             google::protobuf::Message* resp) {
    // The deadline is a point on the system clock, so taking away the present time gives what is
    // left when the call arrives.
    seen_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  ctx->deadline() - std::chrono::system_clock::now())
                  .count();
    dynamic_cast<pb::RunWorkflowResponse*>(resp)->set_run_json("{}");
    return grpc::Status::OK;
  };
  work_.Answer("RunWorkflow", deadline);
  ASSERT_TRUE(Run(R"({"action":"run-workflow"})").ok());
  // The way to the service uses up a little of the 100 s. The lower bound leaves 10 s for that and
  // still rules out the 30 s limit.
  EXPECT_GT(seen_ms.load(), 90'000);
  EXPECT_LE(seen_ms.load(), 100'000);
}

TEST(WorkFailure, SentencesByStatusCode) {
  // `shown` repeats the backend's message only for codes whose text is meant for the user; for the
  // others it is a fixed sentence, so "secret backend detail" does not get through.
  struct Case {
    StatusCode code;
    std::string message;
    std::string shown;
  } cases[] = {
      {StatusCode::CANCELLED, "x", kReopenInCompany},
      {StatusCode::INVALID_ARGUMENT, "Bad title.", "Bad title."},
      {StatusCode::NOT_FOUND, "That workflow is gone.", "That workflow is gone."},
      {StatusCode::ALREADY_EXISTS, "a", "a"},
      {StatusCode::PERMISSION_DENIED, "p", "p"},
      {StatusCode::RESOURCE_EXHAUSTED, "r", "r"},
      {StatusCode::FAILED_PRECONDITION, "", ""},
      {StatusCode::ABORTED, "Changed.", "Changed."},
      {StatusCode::UNAUTHENTICATED, "token", kSignInAgain},
      {StatusCode::UNKNOWN, "u", kCouldNotComplete},
      {StatusCode::DEADLINE_EXCEEDED, "d", kCouldNotComplete},
      {StatusCode::OUT_OF_RANGE, "o", kCouldNotComplete},
      {StatusCode::UNIMPLEMENTED, "i", kCouldNotComplete},
      {StatusCode::INTERNAL, "secret backend detail", kCouldNotComplete},
      {StatusCode::UNAVAILABLE, "down", kCouldNotComplete},
      {StatusCode::DATA_LOSS, "l", kCouldNotComplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(grpccall::CodeName(c.code));
    core::Error shown = workFailure(workv1::Refusal(c.code, c.message));
    // It must still count as an error when the message is empty, as in the FAILED_PRECONDITION
    // case.
    EXPECT_TRUE(shown);
    EXPECT_EQ(shown.text(), c.shown);
    // The result carries no status, so its text is the sentence alone, without the "rpc error"
    // prefix.
    EXPECT_FALSE(grpccall::StatusOf(shown));
  }
  // An error without a status is treated as UNKNOWN.
  EXPECT_EQ(workFailure(core::Error::New("plain")).text(), kCouldNotComplete);
}

TEST_F(GatewayTest, BackendOutcomesReachThePageAsSentences) {
  work_.Answer("GetWorkflow", [](grpc::ServerContext*, const google::protobuf::Message&,
                                 google::protobuf::Message*) {
    return grpc::Status(StatusCode::NOT_FOUND, "This workflow was deleted.");
  });
  auto gone = Run(R"({"action":"get-workflow","id":"wf-1"})");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().text(), "This workflow was deleted.");

  // Counts how often the frame reports a lost session: once for the UNAUTHENTICATED answer, and
  // not for the other failures here.
  int lost = 0;
  deps_.sessionLost = [&lost] { ++lost; };
  work_.Answer("GetRun", [](grpc::ServerContext*, const google::protobuf::Message&,
                            google::protobuf::Message*) {
    return grpc::Status(StatusCode::UNAUTHENTICATED, "expired");
  });
  // The backend's word "expired" is replaced by the fixed sentence, and the session is reported
  // lost before that.
  auto signin = Run(R"({"action":"get-run","id":"r"})");
  ASSERT_FALSE(signin.ok());
  EXPECT_EQ(signin.error().text(), kSignInAgain);
  EXPECT_EQ(lost, 1);

  // An object where a page's array belongs, and a more-flag without a next offset.
  Reply("FindRuns", "runs_json: '{}'");
  EXPECT_EQ(Run(R"({"action":"find-runs"})").error().text(), kCouldNotComplete);
  Reply("FindRuns", "runs_json: '[]' has_more: true");
  EXPECT_EQ(Run(R"({"action":"find-runs"})").error().text(), kCouldNotComplete);
  Reply("FindRuns", "runs_json: '[1]' next_offset: 50 has_more: true");
  // The items, the next offset and the flag are joined into one object for the page.
  EXPECT_EQ(*Run(R"({"action":"find-runs"})"), R"({"items":[1],"next_offset":50,"has_more":true})");
  // The two bad pages failed too, but the count has not moved.
  EXPECT_EQ(lost, 1);
}

TEST_F(GatewayTest, ACallPastItsDeadlineGetsTheGeneralSentence) {
  work_.Answer("FindWorkflows", [](grpc::ServerContext* ctx, const google::protobuf::Message&,
                                   google::protobuf::Message*) {
    while (!ctx->IsCancelled()) std::this_thread::sleep_for(5ms);
    return grpc::Status(StatusCode::CANCELLED, "gone");
  });
  // The frame's limit is a child of this context, so the 200 ms here end the call long before the
  // frame's own 30 s.
  auto [caller, cancel] = core::Context::WithTimeout(core::Context::Background(), 200ms);
  auto got = workflows(caller, deps_, *DecodeWorkflowsRequest(R"({"action":"find-workflows"})"));
  cancel();
  ASSERT_FALSE(got.ok());
  // The time ran out but the company did not change, so this is the general sentence and not the
  // one that asks to reopen.
  EXPECT_EQ(got.error().text(), kCouldNotComplete);
}

TEST_F(GatewayTest, APauseDuringTheCallCancelsItAndDropsTheAnswer) {
  // The service may still hold the call when the test ends: it shares what it touches.
  auto held = std::make_shared<std::atomic<bool>>(false);
  work_.Answer("FindWorkflows", [held](grpc::ServerContext* ctx, const google::protobuf::Message&,
                                       google::protobuf::Message* resp) {
    *held = true;
    // The cap lets the test fail after 10 s instead of hanging if the call is never cancelled.
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!ctx->IsCancelled() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
    // The handler answers with success even when cancelled, so an answer that does get back must
    // be dropped for the switch.
    dynamic_cast<pb::FindWorkflowsResponse*>(resp)->set_workflows_json("[]");
    return grpc::Status::OK;
  });
  // Waits until the service holds the call. A pause before that could be refused as a switch in
  // progress, which is a different path.
  std::thread switcher([&] {
    while (!*held) std::this_thread::sleep_for(2ms);
    fence_->pause();
  });
  auto started = std::chrono::steady_clock::now();
  auto got = Run(R"({"action":"find-workflows"})");
  // Joined before the first assertion: a failed one returns, and destroying a thread that is still
  // joinable ends the process.
  switcher.join();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(CodeOf(got.error()), StatusCode::CANCELLED);
  EXPECT_EQ(MessageOf(got.error()), kReopenInCompany);
  // The call itself was cancelled: the service holds it for 10 s unless it is.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(GatewayTest, AnAnswerThatArrivesAfterASwitchBeganIsDropped) {
  work_.Answer("GetWorkflow", [this](grpc::ServerContext*, const google::protobuf::Message&,
                                     google::protobuf::Message* resp) {
    // The scope ends before the answer leaves the service. Whether the call is cancelled or the
    // answer arrives first, the frame looks at the scope before the result, so the outcome is the
    // same.
    fence_->pause();
    dynamic_cast<pb::GetWorkflowResponse*>(resp)->set_workflow_json("{\"id\":\"old\"}");
    return grpc::Status::OK;
  });
  auto got = Run(R"({"action":"get-workflow","id":"old"})");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(MessageOf(got.error()), kReopenInCompany);
}

TEST_F(GatewayTest, TheRunnersCompanyScopeMustStillBeCurrent) {
  Reply("GetRun", "run_json: '{\"id\":\"r\"}'");
  WorkflowsRequest r;
  r.Action = "get-run";
  r.ID = "r";
  // The scope the runner started under, carried in its context for the frame to compare with the
  // fence's present one.
  core::Context began = fence_->current().ctx;
  EXPECT_TRUE(workflows(WithWorkCompany(core::Context::Background(), began), deps_, r).ok());
  EXPECT_EQ(work_.calls().size(), 1u);

  // The fence is open again afterwards but has a new scope, so the refusal comes from the
  // comparison and not from a pause.
  fence_->pause();
  fence_->resume();
  auto stale = workflows(WithWorkCompany(core::Context::Background(), began), deps_, r);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(CodeOf(stale.error()), StatusCode::CANCELLED);
  EXPECT_EQ(MessageOf(stale.error()), kCompanyChangedBefore);
  // A child of the current scope is not the scope itself.
  core::Context child = fence_->current().ctx.WithValue(&r, 1);
  // The comparison is by identity: a context made from the current scope is still alive, yet it is
  // refused.
  EXPECT_FALSE(workflows(WithWorkCompany(core::Context::Background(), child), deps_, r).ok());
  // Still the one call from the start of the test; both refusals came before the backend.
  EXPECT_EQ(work_.calls().size(), 1u);
}

TEST_F(GatewayTest, AnEndedCallerIsInterruptedBeforeAnyCall) {
  auto [caller, cancel] = core::Context::WithCancel(core::Context::Background());
  // Cancelled before the frame starts, so the limit made from it has already ended at the check
  // just before the call.
  cancel();
  auto got = workflows(caller, deps_, *DecodeWorkflowsRequest(R"({"action":"find-workflows"})"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(MessageOf(got.error()), kInterrupted);
  EXPECT_TRUE(work_.calls().empty());
}

TEST_F(GatewayTest, TheMockWorkServiceTakesTheRequestUnchecked) {
  // An empty channel and a limit of 500 would each be refused by the frame. The mock is asked
  // before either check, and receives the 500 unchanged.
  deps_.channel = "";
  WorkflowsRequest seen;
  deps_.mock = [&seen](const WorkflowsRequest& r) -> core::Result<std::string> {
    seen = r;
    return std::string("{\"mock\":true}");
  };
  auto got = Run(R"({"action":"find-workflows","limit":500})");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "{\"mock\":true}");
  EXPECT_EQ(seen.Limit, 500);
  EXPECT_TRUE(work_.calls().empty());
}

}  // namespace
}  // namespace tessaron::workflows::testing
