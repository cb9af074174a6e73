/*
 * Tests the relay and server roads against a fake backend in the same process, along with the
 * runner page check and the prep sheet rules. A relay test fills a ScriptedWork script, calls the
 * client on its own thread, then compares the result with the frames the service recorded and the
 * exchange calls kept in calls_. Scripts must be complete before the call starts, because the
 * handlers read them without a lock. Frames the desktop sent are read through Received(), which
 * waits for the handler to finish.
 */
#include "backend/services/work/api/continuation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "backend/grpccall/grpccall.h"
#include "backend/services/assistant/api/relay.h"
#include "backend/services/work/api/runs.h"
#include "core/crypto.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_inference/fake_inference.h"

namespace tessaron::workv1 {
namespace {

using namespace std::chrono_literals;

// Falls back to the error's own text when it carries no gRPC status, so a failed comparison still
// shows what came back.
std::string MessageOf(const core::Error& err) {
  auto status = grpccall::StatusOf(err);
  return status ? status->error_message() : err.text();
}

// A model-call body for the continuation's route, padded to `size` bytes when given.
std::string CallBody(size_t size = 0, std::string_view model = kContinuationModel,
                     std::string_view policy = kContinuationDataPolicy) {
  std::string head = "{\"model\":\"" + std::string(model) + "\",\"tessaron_data_policy\":\"" +
                     std::string(policy) + "\",\"pad\":\"";
  std::string tail = "\"}";
  // The comparison keeps the unsigned subtraction from wrapping when size is 0 or too small. With
  // the default route, head and tail take 71 bytes, so a size of 262144 gives 262073 bytes of
  // padding and a body of exactly that size.
  size_t pad = size > head.size() + tail.size() ? size - head.size() - tail.size() : 0;
  return head + std::string(pad, 'x') + tail;
}

pb::ContinueRunViaTunnelResponse Request(std::string body, std::string org = "org-1") {
  pb::ContinueRunViaTunnelResponse f;
  f.set_inference_request(std::move(body));
  f.set_organization_id(std::move(org));
  return f;
}

pb::ContinueRunViaTunnelResponse Result(const std::string& run_id) {
  pb::ContinueRunViaTunnelResponse f;
  f.set_run_json("{\"id\":\"" + run_id + "\",\"state\":\"running\"}");
  return f;
}

// Plays a script of service frames; after each model-call request it reads one answer. Records
// what the desktop sent.
class ScriptedWork : public WorkServiceServer {
 public:
  std::vector<pb::ContinueRunViaTunnelResponse> tunnel_script;
  std::vector<pb::ContinueRunResponse> server_script;
  // True keeps the handler reading after its script until the desktop closes or cancels. False
  // lets it return OK at once, which the desktop sees as an orderly end of the stream.
  bool hold_open = true;

  grpc::Status ContinueRunViaTunnel(
      grpc::ServerContext*,
      grpc::ServerReaderWriter<pb::ContinueRunViaTunnelResponse, pb::ContinueRunViaTunnelRequest>*
          stream) override {
    std::vector<pb::ContinueRunViaTunnelRequest> got;
    pb::ContinueRunViaTunnelRequest in;
    // The opening frame is stored first, so in the recorded list index 0 is the opening and index
    // 1 the first answer.
    if (stream->Read(&in)) {
      got.push_back(in);
      for (const auto& frame : tunnel_script) {
        if (!stream->Write(frame)) break;
        // A frame without a request, such as the run, gets no answer, so waiting for one here
        // would stall the rest of the script.
        if (frame.inference_request().empty()) continue;
        // This read fails when the desktop ends the exchange instead of answering, and the rest of
        // the script is then dropped.
        if (!stream->Read(&in)) break;
        got.push_back(in);
      }
      // Hold the call open until the desktop ends it.
      while (hold_open && stream->Read(&in)) got.push_back(in);
    }
    // Reached on every path, even when no opening frame came, so that Received() need not run into
    // its time limit.
    Finish(std::move(got));
    return grpc::Status::OK;
  }

  grpc::Status ContinueRun(grpc::ServerContext*, const pb::ContinueRunRequest* request,
                           grpc::ServerWriter<pb::ContinueRunResponse>* writer) override {
    for (const auto& frame : server_script) {
      if (!writer->Write(frame)) break;
    }
    // Must come before the lock below: Finish takes mu_ itself, and a std::mutex cannot be locked
    // twice by one thread.
    Finish({});
    std::lock_guard<std::mutex> lock(mu_);
    server_request_ = *request;
    return grpc::Status::OK;
  }

  // What the desktop sent on the relay, once the call has ended on the server.
  std::vector<pb::ContinueRunViaTunnelRequest> Received() {
    std::unique_lock<std::mutex> lock(mu_);
    // The desktop can return before the handler has stored its list, hence the wait. The predicate
    // also covers a handler that finished earlier, and the limit turns a stuck handler into a
    // failed assertion instead of a hang.
    cv_.wait_for(lock, 5s, [this] { return done_; });
    return received_;
  }

 private:
  void Finish(std::vector<pb::ContinueRunViaTunnelRequest> got) {
    {
      // The inner block releases the mutex before the notify, so a woken waiter can take it at
      // once.
      std::lock_guard<std::mutex> lock(mu_);
      received_ = std::move(got);
      done_ = true;
    }
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::vector<pb::ContinueRunViaTunnelRequest> received_;
  pb::ContinueRunRequest server_request_;
};

class ContinuationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_.AddService(&service_);
    // Start returns an error that converts to true when set, so ASSERT_FALSE means success. The
    // checks further down that return a core::Error are read the same way.
    ASSERT_FALSE(backend_.Start());
    client_ = NewWorkServiceClient(backend_.Dial());
  }

  // An exchange that answers every call with `status` and records the organisations.
  modelcall::InferenceExchange Answering(int status = 200, std::string body = "{\"ok\":true}") {
    // status and body are captured by value because the returned function outlives this call. It
    // also holds the fixture's pointer, so it must not be used after the test.
    return [this, status, body](const core::Context& ctx, std::string_view request) {
      // No lock is needed: ContinueRunViaTunnel calls the exchange on the test's own thread.
      calls_.push_back({modelcall::InferenceOrganization(ctx), std::string(request)});
      return modelcall::ExchangeResult{body, status, {}};
    };
  }

  core::Result<std::string> Continue(const modelcall::InferenceExchange& exchange) {
    return ContinueRunViaTunnel(*client_, core::Context::Background(), params_, exchange);
  }

  // Members are destroyed in reverse order, so the client goes first, then the backend, and last
  // the service that the backend was given a pointer to.
  ScriptedWork service_;
  tessaron::testing::FakeBackend backend_;
  std::unique_ptr<WorkServiceClient> client_;
  // All three values are set, so these parameters pass the argument check and each test reaches
  // the stream.
  ContinueParams params_{"run-1", "req-1", 7};
  std::vector<std::pair<std::string, std::string>> calls_;
};

TEST_F(ContinuationTest, FourModelCallsThenTheRun) {
  // Four is the most calls the relay allows. The run that follows is still accepted, because
  // OnFrame handles a run before it looks at the count.
  for (int i = 0; i < 4; ++i) service_.tunnel_script.push_back(Request(CallBody()));
  service_.tunnel_script.push_back(Result("run-1"));
  auto run = Continue(Answering(200));
  ASSERT_TRUE(run.ok()) << run.error().text();
  EXPECT_EQ(*run, "{\"id\":\"run-1\",\"state\":\"running\"}");

  auto sent = service_.Received();
  // One opening frame plus four answers.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].run_id(), "run-1");
  EXPECT_EQ(sent[0].request_id(), "req-1");
  EXPECT_EQ(sent[0].expected_revision(), 7);
  // The opening frame carries no answer fields, and the loop below checks the reverse, that
  // answers do not repeat the run id.
  EXPECT_TRUE(sent[0].inference_response().empty());
  EXPECT_EQ(sent[0].inference_status(), 0);
  for (size_t i = 1; i < sent.size(); ++i) {
    EXPECT_TRUE(sent[i].run_id().empty());
    EXPECT_EQ(sent[i].inference_response(), "{\"ok\":true}");
    EXPECT_EQ(sent[i].inference_status(), 200);
  }
  ASSERT_EQ(calls_.size(), 4u);
  EXPECT_EQ(calls_[0].first, "org-1");
  EXPECT_EQ(calls_[0].second, CallBody());
}

TEST_F(ContinuationTest, RunAtOnceSendsOnlyTheFirstFrame) {
  service_.tunnel_script.push_back(Result("run-1"));
  ASSERT_TRUE(Continue(Answering()).ok());
  // Closing the sending side is not a message, so only the opening frame is recorded.
  EXPECT_EQ(service_.Received().size(), 1u);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(ContinuationTest, AFifthModelCallEndsTheExchange) {
  // The first four requests are answered, which brings the machine's count to 4. The fifth is
  // refused before the exchange is called, so calls_ stays at 4.
  for (int i = 0; i < 5; ++i) service_.tunnel_script.push_back(Request(CallBody()));
  auto run = Continue(Answering());
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(MessageOf(run.error()), "Invalid workflow inference request.");
  EXPECT_EQ(grpccall::StatusCodeOf(run.error()), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(calls_.size(), 4u);
}

TEST_F(ContinuationTest, RequestSizeBound) {
  // The body is padded to exactly the limit, which is still allowed; the next test goes one byte
  // over.
  service_.tunnel_script = {Request(CallBody(kMaxInferenceRequestBytes)), Result("run-1")};
  ASSERT_TRUE(Continue(Answering()).ok());
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].second.size(), kMaxInferenceRequestBytes);
}

TEST_F(ContinuationTest, OversizedRequestIsRefused) {
  // At 262145 bytes the request fails on its size before its route is read, so the sentence is the
  // one for a bad request rather than for bad routing.
  service_.tunnel_script = {Request(CallBody(kMaxInferenceRequestBytes + 1)), Result("run-1")};
  auto run = Continue(Answering());
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(MessageOf(run.error()), "Invalid workflow inference request.");
  EXPECT_TRUE(calls_.empty());
}

TEST_F(ContinuationTest, ForeignCompanyModelOrDataPolicyIsRefused) {
  // Each script breaks one routing rule: a company that changes midway, another model, another
  // data policy, a "model" key given twice, and a body that is not JSON. The doubled key has the
  // right model first, so a reader that kept the first copy would let it through.
  const std::vector<std::vector<pb::ContinueRunViaTunnelResponse>> scripts = {
      {Request(CallBody()), Request(CallBody(), "org-2")},
      {Request(CallBody(0, "other-model"))},
      {Request(CallBody(0, kContinuationModel, "external"))},
      {Request("{\"model\":\"qwen3.8-27b\",\"model\":\"other\","
               "\"tessaron_data_policy\":\"internal_only\"}")},
      {Request("not json")},
  };
  for (size_t i = 0; i < scripts.size(); ++i) {
    // Each script gets its own service, since done_ is never reset and a reused one would make
    // Received() return early.
    ScriptedWork service;
    service.tunnel_script = scripts[i];
    tessaron::testing::FakeBackend backend;
    backend.AddService(&service);
    ASSERT_FALSE(backend.Start());
    auto client = NewWorkServiceClient(backend.Dial());
    calls_.clear();
    auto run = ContinueRunViaTunnel(*client, core::Context::Background(), params_, Answering());
    ASSERT_FALSE(run.ok()) << i;
    EXPECT_EQ(MessageOf(run.error()), "Invalid workflow model or company routing.") << i;
    // Only script 0 reaches the exchange: its first request is in order and fixes org-1, and its
    // second is refused for org-2.
    EXPECT_EQ(calls_.size(), i == 0 ? 1u : 0u) << i;
  }
}

TEST_F(ContinuationTest, ResultForAnotherRunFails) {
  // The JSON is well formed and only the id differs from the run-1 in params_.
  service_.tunnel_script = {Result("run-2")};
  auto run = Continue(Answering());
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(MessageOf(run.error()), "Invalid workflow continuation identity.");
}

TEST_F(ContinuationTest, ResultThatAlsoAsksForACallFails) {
  auto mixed = Result("run-1");
  // A company id alone, without a request, is enough to make the frame ambiguous. The run id is
  // right, so the refusal can only come from the mixture.
  mixed.set_organization_id("org-1");
  service_.tunnel_script = {mixed};
  EXPECT_EQ(MessageOf(Continue(Answering()).error()), "Invalid workflow continuation result.");
}

TEST_F(ContinuationTest, WithoutAnExchangeTheAnswerIsFailedPrecondition) {
  service_.tunnel_script = {Request(CallBody()), Result("run-1")};
  // A default-constructed exchange converts to false, which the driver passes to the machine as
  // having none. The request itself is within bounds, so the missing exchange is what ends the
  // call.
  auto run = Continue(modelcall::InferenceExchange());
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(grpccall::StatusCodeOf(run.error()), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(MessageOf(run.error()), "Connect the AWS tunnel to continue this workflow.");
}

TEST_F(ContinuationTest, AnswersOutsideTheBoundsAreNeverSent) {
  // 99 and 600 lie just outside the accepted 100 to 599, and the third pair has a good status but
  // an empty body.
  for (auto [status, body] : {std::pair<int, std::string>{99, "{}"}, {600, "{}"}, {200, ""}}) {
    ScriptedWork service;
    service.tunnel_script = {Request(CallBody()), Result("run-1")};
    tessaron::testing::FakeBackend backend;
    backend.AddService(&service);
    ASSERT_FALSE(backend.Start());
    auto client = NewWorkServiceClient(backend.Dial());
    auto run = ContinueRunViaTunnel(*client, core::Context::Background(), params_,
                                    Answering(status, body));
    ASSERT_FALSE(run.ok()) << status;
    EXPECT_EQ(MessageOf(run.error()), "Invalid workflow inference response.") << status;
    // Only the opening frame was recorded, so the bad answer stopped on the desktop.
    EXPECT_EQ(service.Received().size(), 1u) << status;
  }
}

TEST_F(ContinuationTest, GatewayErrorStatusIsRelayedAndExchangeErrorsPassThrough) {
  service_.tunnel_script = {Request(CallBody()), Result("run-1")};
  // 500 lies within 100 to 599, so it is relayed like a success and the run that follows is
  // accepted.
  ASSERT_TRUE(Continue(Answering(500, "{\"error\":\"busy\"}")).ok());
  EXPECT_EQ(service_.Received()[1].inference_status(), 500);

  ScriptedWork failing;
  failing.tunnel_script = {Request(CallBody()), Result("run-1")};
  tessaron::testing::FakeBackend backend;
  backend.AddService(&failing);
  ASSERT_FALSE(backend.Start());
  auto client = NewWorkServiceClient(backend.Dial());
  const core::Error broken = core::Error::New("gateway unreachable");
  auto run = ContinueRunViaTunnel(*client, core::Context::Background(), params_,
                                  [&](const core::Context&, std::string_view) {
                                    // The empty body and status 0 would fail the bounds on their
                                    // own. Getting the same error back shows that the exchange's
                                    // error is looked at first and is not wrapped.
                                    return modelcall::ExchangeResult{"", 0, broken};
                                  });
  ASSERT_FALSE(run.ok());
  EXPECT_TRUE(run.error().SameAs(broken)) << run.error().text();
}

TEST_F(ContinuationTest, EndOfStreamBeforeTheRunIsAnError) {
  service_.tunnel_script = {Request(CallBody())};
  // The handler reads the one answer and returns OK. The desktop's next read then fails, and since
  // the status is OK the error is the end of the stream.
  service_.hold_open = false;
  auto run = ContinueRunViaTunnel(*client_, core::Context::Background(), params_, Answering());
  ASSERT_FALSE(run.ok());
  EXPECT_TRUE(run.error().SameAs(assistantv1::ErrEndOfStream)) << run.error().text();
}

TEST_F(ContinuationTest, MissingArgumentsMakeNoCall) {
  // Each entry leaves out one argument; for the revision, 0 counts as missing.
  for (const ContinueParams& p :
       {ContinueParams{"", "k", 1}, ContinueParams{"r", "", 1}, ContinueParams{"r", "k", 0}}) {
    auto run = ContinueRunViaTunnel(*client_, core::Context::Background(), p, Answering());
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(MessageOf(run.error()), "A run, revision and request are required.");
    EXPECT_EQ(grpccall::StatusCodeOf(run.error()), grpc::StatusCode::INVALID_ARGUMENT);
  }
  // The backend saw no call, so the refusal came before a stream was opened.
  EXPECT_TRUE(backend_.calls().empty());
}

TEST_F(ContinuationTest, RelaysThroughALoopbackGateway) {
  tessaron::testing::FakeInference gateway;
  ASSERT_FALSE(gateway.Start());
  // The answer is queued first because the exchange blocks this thread until the gateway replies.
  gateway.Push(tessaron::testing::GatewayAnswer::Json(tessaron::testing::CompletionBody("hi")));
  service_.tunnel_script = {Request(CallBody()), Result("run-1")};
  ASSERT_TRUE(Continue(tessaron::testing::CurlExchange(gateway.url())).ok());
  ASSERT_EQ(gateway.requests().size(), 1u);
  // The body reaches the gateway byte for byte as the service sent it, and the gateway's answer
  // travels back just as unchanged.
  EXPECT_EQ(gateway.requests()[0].body, CallBody());
  EXPECT_EQ(service_.Received()[1].inference_response(), tessaron::testing::CompletionBody("hi"));
}

TEST(RunnerPage, BoundsOfTheRunnersPages) {
  auto page = [](int runs, int32_t next, bool more) {
    pb::FindRunsResponse p;
    std::string items = "[";
    // Only later items get a comma, so two runs give [{},{}] and none gives [].
    for (int i = 0; i < runs; ++i) items += (i ? ",{}" : "{}");
    p.set_runs_json(items + "]");
    p.set_next_offset(next);
    p.set_has_more(more);
    return p;
  };
  // Here false means the page is accepted. Fifty runs pass and 51 do not. A page that promises
  // more but whose next offset equals the second argument, 50 for 50 or 0 for 0, is refused; a
  // caller following it would ask for the same page again.
  EXPECT_FALSE(CheckRunnerPage(page(50, 100, true), 50));
  EXPECT_FALSE(CheckRunnerPage(page(0, 0, false), 0));
  EXPECT_TRUE(CheckRunnerPage(page(51, 0, false), 0));
  EXPECT_TRUE(CheckRunnerPage(page(10, 50, true), 50));
  EXPECT_TRUE(CheckRunnerPage(page(10, 0, true), 0));
}

pb::ContinueRunResponse Heartbeat(int64_t ms) {
  pb::ContinueRunResponse f;
  f.mutable_heartbeat()->set_elapsed_ms(ms);
  return f;
}

TEST_F(ContinuationTest, ServerRoadSkipsHeartbeatsUntilTheRun) {
  // Ten heartbeats, one with a negative time, show that neither their number nor their content
  // matters: the loop looks only at which case the frame has set.
  for (int i = 0; i < 10; ++i) service_.server_script.push_back(Heartbeat(i == 3 ? -5 : i * 1000));
  pb::ContinueRunResponse result;
  result.set_run_json("{\"id\":\"run-1\"}");
  service_.server_script.push_back(result);
  service_.server_script.push_back(Heartbeat(1));  // never read
  auto run = ContinueRunServer(*client_, core::Context::Background(), params_);
  ASSERT_TRUE(run.ok()) << run.error().text();
  EXPECT_EQ(*run, "{\"id\":\"run-1\"}");
}

TEST(ServerResult, FramesThatEndTheServerRoad) {
  // The four frames fail at different steps: no case set, another run's id, valid JSON that is not
  // an object, and a run_json that is set but empty. The last one passes the case check and is
  // refused by the parser, which is why it shares its sentence with the first.
  pb::ContinueRunResponse neither;
  EXPECT_EQ(MessageOf(ReadServerResult(neither, "run-1").error()),
            "The Work service returned an invalid response.");
  pb::ContinueRunResponse other;
  other.set_run_json("{\"id\":\"run-2\"}");
  EXPECT_EQ(MessageOf(ReadServerResult(other, "run-1").error()),
            "Invalid workflow continuation identity.");
  pb::ContinueRunResponse no_id;
  no_id.set_run_json("[1]");
  EXPECT_EQ(MessageOf(ReadServerResult(no_id, "run-1").error()),
            "Invalid workflow continuation identity.");
  pb::ContinueRunResponse empty;
  empty.set_run_json("");
  EXPECT_EQ(MessageOf(ReadServerResult(empty, "run-1").error()),
            "The Work service returned an invalid response.");
}

TEST_F(ContinuationTest, ServerRoadEndedWithoutTheRunFails) {
  // The handler returns OK after one heartbeat, so the loop skips it, finds the end of the stream
  // and never has a frame to check.
  service_.server_script = {Heartbeat(1)};
  EXPECT_FALSE(ContinueRunServer(*client_, core::Context::Background(), params_).ok());
}

// Builds a reply whose size and digest match its content, so each test can spoil one property and
// know which rule refused it.
pb::DownloadRunArtifactResponse Sheet(size_t bytes) {
  pb::DownloadRunArtifactResponse r;
  r.set_content(std::string(bytes, 'h'));
  r.set_filename(kPrepSheetFilename);
  r.set_content_type(kPrepSheetContentType);
  r.set_size(static_cast<int32_t>(bytes));
  r.set_sha256(core::Sha256Hex(r.content()));
  return r;
}

TEST(PrepSheet, VerifierTable) {
  // The smallest and the largest sheet that are accepted.
  EXPECT_FALSE(VerifyPrepSheet(Sheet(1)));
  EXPECT_FALSE(VerifyPrepSheet(Sheet(kMaxPrepSheetBytes)));
  auto upper = Sheet(10);
  // The digest still stands for the same bytes, so its refusal shows that the comparison is
  // case-sensitive.
  for (char& c : *upper.mutable_sha256()) c = static_cast<char>(std::toupper(c));
  auto wrong_size = Sheet(10);
  wrong_size.set_size(11);
  auto wrong_name = Sheet(10);
  wrong_name.set_filename("notes.html");
  auto wrong_type = Sheet(10);
  wrong_type.set_content_type("text/html");
  auto tampered = Sheet(10);
  // The new content has the same length, so the size check passes and only the digest, still that
  // of the old bytes, disagrees.
  tampered.set_content(std::string(10, 'x'));
  const struct {
    const char* name;
    pb::DownloadRunArtifactResponse reply;
    const char* sentence;
  } refused[] = {
      {"too long", Sheet(kMaxPrepSheetBytes + 1), "Invalid prep sheet metadata."},
      {"empty", Sheet(0), "Invalid prep sheet metadata."},
      {"size off by one", wrong_size, "Invalid prep sheet metadata."},
      {"other name", wrong_name, "Invalid prep sheet metadata."},
      {"no character set", wrong_type, "Invalid prep sheet metadata."},
      {"upper-case digest", upper, "Invalid prep sheet checksum."},
      {"tampered", tampered, "Invalid prep sheet checksum."},
  };
  for (const auto& c : refused) {
    core::Error err = VerifyPrepSheet(c.reply);
    EXPECT_EQ(grpccall::StatusCodeOf(err), grpc::StatusCode::INTERNAL) << c.name;
    EXPECT_EQ(MessageOf(err), c.sentence) << c.name;
  }
}

TEST(PrepSheet, IdForms) {
  // Accepted are the hyphenated form in either case, 32 bare hex digits, the form in braces, and
  // the urn:uuid: prefix in either case.
  for (const char* id :
       {"0b7c1d1e-2f3a-4b5c-8d9e-0f1a2b3c4d5e", "0B7C1D1E-2F3A-4B5C-8D9E-0F1A2B3C4D5E",
        "0b7c1d1e2f3a4b5c8d9e0f1a2b3c4d5e", "{0b7c1d1e-2f3a-4b5c-8d9e-0f1a2b3c4d5e}",
        "urn:uuid:0b7c1d1e-2f3a-4b5c-8d9e-0f1a2b3c4d5e",
        "URN:UUID:0b7c1d1e-2f3a-4b5c-8d9e-0f1a2b3c4d5e"}) {
    EXPECT_TRUE(IsArtifactID(id)) << id;
  }
  // Near misses of the accepted forms: 35 characters instead of 36, a final g that is no hex
  // digit, round brackets, braces after the prefix, a misspelt prefix, and an underscore in place
  // of the last hyphen.
  for (const char* id :
       {"", "run", "0b7c1d1e-2f3a-4b5c-8d9e-0f1a2b3c4d5", "0b7c1d1e2f3a4b5c8d9e0f1a2b3c4d5g",
        "(0b7c1d1e-2f3a-4b5c-8d9e-0f1a2b3c4d5e)", "urn:uuid:{0b7c1d1e-2f3a-4b5c-8d9e-0f1a2b3c}",
        "uri:uuid:0b7c1d1e-2f3a-4b5c-8d9e-0f1a2b3c4d5e", "0b7c1d1e-2f3a-4b5c-8d9e_0f1a2b3c4d5e"}) {
    EXPECT_FALSE(IsArtifactID(id)) << id;
  }
}

TEST(PrepSheet, OfferedOnlyForAWellFormedEntry) {
  // The raw string's line breaks fall between JSON tokens, where white space is allowed. Each copy
  // below changes one field, so a refusal points to that field; for the size, 65536 is accepted
  // and 65537 is not.
  auto entry = core::ParseJson(R"({"kind":"prep_sheet","artifact_id":
      "0b7c1d1e-2f3a-4b5c-8d9e-0f1a2b3c4d5e","filename":"workflow-demo-prep.html",
      "content_type":"text/html; charset=utf-8","size":65536,
      "sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"})")
                   .value();
  EXPECT_TRUE(OffersPrepSheet(entry));
  auto too_big = entry;
  too_big["size"] = 65537;
  EXPECT_FALSE(OffersPrepSheet(too_big));
  auto other_kind = entry;
  other_kind["kind"] = "report";
  EXPECT_FALSE(OffersPrepSheet(other_kind));
  auto bad_id = entry;
  bad_id["artifact_id"] = "a1";
  EXPECT_FALSE(OffersPrepSheet(bad_id));
}

class ArtifactService : public WorkServiceServer {
 public:
  // Sent for every download whatever ids are asked for, so a test sets it before each call.
  pb::DownloadRunArtifactResponse reply;
  grpc::Status DownloadRunArtifact(grpc::ServerContext*, const pb::DownloadRunArtifactRequest*,
                                   pb::DownloadRunArtifactResponse* response) override {
    *response = reply;
    return grpc::Status::OK;
  }
};

TEST(PrepSheet, DownloadVerifiesAndTheChannelCutsLargeReplies) {
  ArtifactService service;
  tessaron::testing::FakeBackend backend;
  backend.AddService(&service);
  ASSERT_FALSE(backend.Start());
  grpc::ChannelArguments args;
  // The reply cap travels in the channel's service config, so this test builds its own channel
  // instead of using Dial().
  args.SetServiceConfigJSON(ArtifactReplyServiceConfig());
  auto channel =
      grpc::CreateCustomChannel(backend.address(), grpc::InsecureChannelCredentials(), args);
  auto client = NewWorkServiceClient(channel);
  const std::string run = "0b7c1d1e-2f3a-4b5c-8d9e-0f1a2b3c4d5e";
  const std::string artifact = "1b7c1d1e-2f3a-4b5c-8d9e-0f1a2b3c4d5e";

  // The largest valid sheet must still fit under the cap together with its metadata.
  service.reply = Sheet(kMaxPrepSheetBytes);
  auto ok = DownloadPrepSheet(*client, core::Context::Background(), run, artifact);
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(ok->content().size(), kMaxPrepSheetBytes);

  service.reply = Sheet(kMaxArtifactReplyBytes);  // breaks the rules and the transport's cap
  auto cut = DownloadPrepSheet(*client, core::Context::Background(), run, artifact);
  ASSERT_FALSE(cut.ok());
  // The verifier refuses with INTERNAL, so RESOURCE_EXHAUSTED, gRPC's status for a message over
  // the limit, shows that the cap acted first.
  EXPECT_EQ(grpccall::StatusCodeOf(cut.error()), grpc::StatusCode::RESOURCE_EXHAUSTED);
  // Cut by the transport, not read whole and refused afterwards.
  EXPECT_NE(MessageOf(cut.error()), "Invalid prep sheet metadata.") << cut.error().text();

  // Forgets the two downloads above, so the last check covers only the refused ones: a run id that
  // is not a UUID, and an empty artifact id.
  backend.ClearCalls();
  for (auto [r, a] : {std::pair<std::string, std::string>{"run", artifact}, {run, ""}}) {
    auto refused = DownloadPrepSheet(*client, core::Context::Background(), r, a);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(grpccall::StatusCodeOf(refused.error()), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(MessageOf(refused.error()), "A run and prep sheet are required.");
  }
  EXPECT_TRUE(backend.calls().empty());
}

}  // namespace
}  // namespace tessaron::workv1
