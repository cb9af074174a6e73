// A chat turn and a reply preparation end to end: a scripted backend on a real gRPC stream, a
// loopback chat-completions gateway, and the relay between them.
#include "backend/services/assistant/api/relay.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "backend/services/assistant/api/scripted_service_test.h"
#include "core/json.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_inference/fake_inference.h"
#include "testing/wait.h"

namespace tessaron::assistantv1 {
namespace {

using ChatStream = ScriptedAssistant::ChatStream;
using testing::GatewayAnswer;

// The bodies carry "messages" so that they look like real chat-completions requests; the relay's
// own checks read just the route members and, for a chat turn, "stream".
constexpr char kQwen[] =
    R"({"model":"qwen3.8-27b","tessaron_data_policy":"internal_only","messages":[]})";
constexpr char kStreamed[] =
    R"({"model":"deepseek/deepseek-v4.1-flash-1017","stream":true,"messages":[{"role":"user","content":"hi"}]})";

// Scripts one model-call request. ScriptChat recognises such a frame by its non-empty request and
// waits for the client's answer after writing it.
pb::ChatViaTunnelResponse Call(const std::string& body, const std::string& org = "org-1") {
  pb::ChatViaTunnelResponse f;
  f.set_inference_request(body);
  f.set_organization_id(org);
  return f;
}

pb::ChatViaTunnelResponse StepFrame(const std::string& id, const std::string& state) {
  pb::ChatViaTunnelResponse f;
  f.mutable_progress()->mutable_step()->set_id(id);
  f.mutable_progress()->mutable_step()->set_state(state);
  f.mutable_progress()->mutable_step()->set_label("Working on " + id);
  return f;
}

// The default intent "chat" is one the client accepts; passing another lets a test reach the check
// made on the reply after the state machine has taken it.
pb::ChatViaTunnelResponse ReplyFrame(const std::string& message = "Here you are",
                                     const std::string& intent = "chat") {
  pb::ChatViaTunnelResponse f;
  f.mutable_reply()->set_intent(intent);
  f.mutable_reply()->set_message(message);
  return f;
}

// Digs the text out of a completion, for comparing an assembled stream by what it says. A body
// that does not parse gives a marker string, so the comparison fails with a readable message; a
// body that parses is expected to have the usual completion shape.
std::string Content(const std::string& completion) {
  auto doc = core::ParseJson(completion);
  if (!doc.ok()) return "<not JSON>";
  return (*doc)["choices"][0]["message"]["content"].get<std::string>();
}

// Holds both ends of the relay for one test: the scripted backend, the fake gateway and the client
// between them. A test queues the gateway's answers and sets the script first, then calls Turn,
// then reads the logs of either side. The logs and the answer queue live as long as the fixture,
// so a test that loops over cases has to clear or balance them itself.
class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service is registered before the server starts, as a gRPC server takes its services when
    // it is built; Dial then needs a server that is already running.
    backend_.AddService(&service_);
    ASSERT_FALSE(backend_.Start());
    ASSERT_FALSE(gateway_.Start());
    client_ = NewAssistantServiceClient(backend_.Dial());
    exchange_ = testing::CurlExchange(gateway_.url());
    stream_exchange_ = testing::CurlStreamExchange(gateway_.url());
    // A recognised channel, for which TurnModelCallLimit gives 8 calls, so the scripts here stay
    // well below the limit.
    options_.channel = "production";
  }

  // Scripts the backend: `frames` go out one by one; after a model-call request the script
  // reads the client's answer. It then waits for the client's end.
  void ScriptChat(std::vector<pb::ChatViaTunnelResponse> frames,
                  grpc::Status end = grpc::Status::OK) {
    // frames and end are captured by value because the handler runs later, during Turn, when
    // ScriptChat's parameters are gone.
    service_.chat = [this, frames, end](grpc::ServerContext* ctx, ChatStream* stream) {
      pb::ChatViaTunnelRequest in;
      // The client speaks first: its ask is read before any frame goes out, so it is always the
      // first entry in the log.
      if (!service_.chat_log.Read(ctx, stream, &in)) return end;
      for (const auto& f : frames) {
        if (!stream->Write(f)) return end;
        // Waiting for the answer keeps the script in step with the client; sending the next frame
        // early would blur which answer belongs to which request. When the client stops instead of
        // answering, the read fails and the remaining frames are not written.
        if (!f.inference_request().empty() && !service_.chat_log.Read(ctx, stream, &in)) {
          return end;
        }
      }
      // Reads on until the client ends its side, so that the log can tell a half-close from a call
      // that was cut off.
      service_.chat_log.DrainToEnd(ctx, stream);
      return end;
    };
  }

  // Fills in a message only where the test gave none, so a test sets just the members it is about.
  core::Result<pb::ChatViaTunnelResponse> Turn(pb::Ask ask = pb::Ask(),
                                               const core::Context& ctx = core::Context()) {
    if (ask.message().empty()) ask.set_message("How did sales do?");
    return RunChatTurn(*client_, ctx, ask, exchange_, stream_exchange_, options_);
  }

  std::vector<pb::ChatViaTunnelRequest> Received() { return service_.chat_log.received(); }

  ScriptedAssistant service_;
  testing::FakeBackend backend_;
  testing::FakeInference gateway_;
  std::unique_ptr<AssistantServiceClient> client_;
  modelcall::InferenceExchange exchange_;
  modelcall::InferenceStreamExchange stream_exchange_;
  RelayOptions options_;
};

// One turn with three model calls, progress in between and a reply. The gateway's answers are used
// in the order pushed: plain JSON for the first request, an event stream for the second, a 429 for
// the third.
TEST_F(RelayTest, TurnEndToEnd) {
  gateway_.Push(GatewayAnswer::Json(testing::CompletionBody("plain answer")));
  gateway_.Push(GatewayAnswer::Events(testing::CompletionChunks({"Hel", "lo"}, "pondering")));
  const std::string limited = R"({"error":{"message":"rate limited"}})";
  gateway_.Push(GatewayAnswer::Json(limited, 429));
  pb::ChatViaTunnelResponse no_step;
  // This frame has progress but no step, so nothing should reach on_step, and its text must not
  // turn up among the deltas, which come from the gateway.
  no_step.mutable_progress()->set_text_delta("the backend's own text is not shown");
  ScriptChat({StepFrame("s1", "running"), StepFrame("s2", "queued"), no_step, Call(kQwen),
              Call(kStreamed), StepFrame("s1", "done"), Call(kQwen), ReplyFrame()});

  std::vector<pb::StreamStep> steps;
  std::vector<modelcall::Delta> deltas;
  options_.on_step = [&](const pb::StreamStep& s) { steps.push_back(s); };
  options_.on_delta = [&](const modelcall::Delta& d) { deltas.push_back(d); };
  pb::Ask ask;
  ask.set_conversation_id("conv-1");
  ask.set_request_id("req-1");
  ask.set_workflow_id("wf-1");
  auto got = Turn(ask);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->reply().message(), "Here you are");

  auto in = Received();
  // The ask and one answer for each of the three requests.
  ASSERT_EQ(in.size(), 4u);
  // The ask goes alone, with the desktop's members.
  EXPECT_EQ(in[0].ask().conversation_id(), "conv-1");
  // The test's ask sets neither the protocol version nor relay_streaming; RunChatTurn adds both.
  EXPECT_EQ(in[0].ask().tool_protocol_version(), 2u);
  EXPECT_TRUE(in[0].ask().relay_streaming());
  EXPECT_EQ(in[0].ask().workflow_id(), "wf-1");
  EXPECT_TRUE(in[0].inference_response().empty());
  EXPECT_EQ(in[0].inference_status(), 0);
  // Plain JSON as received; the stream assembled into an ordinary completion; 429 passed on.
  EXPECT_FALSE(in[1].has_ask());
  EXPECT_EQ(in[1].inference_response(), testing::CompletionBody("plain answer"));
  EXPECT_EQ(in[1].inference_status(), 200);
  // The backend gets one ordinary completion with "Hel" and "lo" joined, not the events the
  // gateway sent.
  EXPECT_EQ(Content(in[2].inference_response()), "Hello");
  EXPECT_EQ(in[2].inference_status(), 200);
  // The 429 goes to the backend unchanged and does not end the turn; the reply still follows.
  EXPECT_EQ(in[3].inference_response(), limited);
  EXPECT_EQ(in[3].inference_status(), 429);

  auto posted = gateway_.requests();
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[0].body, kQwen);  // unchanged
  EXPECT_EQ(posted[1].body, kStreamed);
  auto org = posted[0].headers.find("X-Tessaron-Organization");
  ASSERT_NE(org, posted[0].headers.end());
  EXPECT_EQ(org->second, "org-1");

  // Four progress frames went out and two steps come back: the queued s2 and the frame without a
  // step are dropped.
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].id(), "s1");
  EXPECT_EQ(steps[0].state(), "running");
  EXPECT_EQ(steps[1].id(), "s1");
  EXPECT_EQ(steps[1].state(), "done");
  // All three come from the one streamed call, the thinking text before the answer's pieces; the
  // plain calls report no deltas.
  ASSERT_EQ(deltas.size(), 3u);
  EXPECT_EQ(deltas[0].Kind, "thinking");
  EXPECT_EQ(deltas[0].Text, "pondering");
  EXPECT_EQ(deltas[1].Text, "Hel");
  EXPECT_EQ(deltas[2].Text, "lo");

  EXPECT_EQ(service_.chat_log.end(), ClientEnd::kHalfClosed);
  auto calls = backend_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "/tessaron.assistant.v1.AssistantService/ChatViaTunnel");
  // The literal above fixes the path on the wire, and this line holds the helper to the same
  // value.
  EXPECT_EQ(calls[0].method, grpccall::MethodPath<pb::AssistantService>("ChatViaTunnel"));
  EXPECT_EQ(calls[0].Meta(kUTCOffsetMetadata), LocalUTCOffset());
}

// Follows a call that breaks off after some output: the partial text goes back with status 502,
// the next frame is read and thrown away, and the turn fails with the gateway error.
TEST_F(RelayTest, StreamedCallFailingMidwayRelaysItsPartialOutput) {
  std::vector<std::string> chunks = testing::CompletionChunks({"Par", "tial"}, "", false);
  gateway_.Push(GatewayAnswer::Events(chunks, /*break_off=*/true));
  // The backend answers the 502 with a reply; the client discards it.
  ScriptChat({Call(kStreamed), ReplyFrame("never shown")});
  std::vector<modelcall::Delta> deltas;
  options_.on_delta = [&](const modelcall::Delta& d) { deltas.push_back(d); };

  auto got = Turn();
  ASSERT_FALSE(got.ok());
  // The backend did nothing wrong here, so the error must keep its own identity and not look like
  // a protocol breach.
  EXPECT_FALSE(core::Is(got.error(), ErrRelayProtocol)) << got.error().text();
  EXPECT_NE(got.error().text().find("inference:"), std::string::npos) << got.error().text();
  auto in = Received();
  ASSERT_EQ(in.size(), 2u);
  // A broken stream goes back as the raw event text received so far, unlike a finished one, which
  // is assembled into a completion first.
  EXPECT_EQ(in[1].inference_response(), chunks[0] + chunks[1]);
  EXPECT_EQ(in[1].inference_status(), 502);
  EXPECT_EQ(deltas.size(), 2u);
  EXPECT_EQ(service_.chat_log.end(), ClientEnd::kHalfClosed);
}

TEST_F(RelayTest, StreamedCallFailingBeforeOutputSendsNothing) {
  // Points the streamed exchange at a local port where no server is expected, so the call fails
  // with an empty body.
  stream_exchange_ = testing::CurlStreamExchange("http://127.0.0.1:1/v1/chat/completions");
  ScriptChat({Call(kStreamed), ReplyFrame()});
  auto got = Turn();
  ASSERT_FALSE(got.ok());
  EXPECT_FALSE(core::Is(got.error(), ErrRelayProtocol));
  // Just the ask: without output there is nothing to relay, so the client ends its side and the
  // scripted reply is never written.
  EXPECT_EQ(Received().size(), 1u);
  EXPECT_EQ(service_.chat_log.end(), ClientEnd::kHalfClosed);
}

// Each row is a turn the client must refuse. Besides the kind of error, it checks how much the
// backend had received by then and that the client closed its side in an orderly way.
TEST_F(RelayTest, BackendMistakesEndTheTurn) {
  pb::ChatViaTunnelResponse progress_and_reply = ReplyFrame();
  progress_and_reply.mutable_progress()->mutable_step()->set_id("s");
  pb::ChatViaTunnelResponse reply_with_org = ReplyFrame();
  reply_with_org.set_organization_id("org-1");
  struct Case {
    const char* name;
    std::vector<pb::ChatViaTunnelResponse> frames;
    // Must equal the number of calls that really reach the gateway. The queue is shared by all
    // rows, so an answer left over would be served to a later one. The second-company row needs
    // one, as its second request is refused before it is posted.
    int gateway_answers;
    // The last row differs: its reply is well formed for the state machine, which ends the stream
    // with it, and is refused afterwards for the intent "shout".
    const core::Error* want;
    size_t received;  // messages the backend got, the ask included
  };
  const Case cases[] = {
      {"progress with a reply", {progress_and_reply}, 0, &ErrRelayProtocol, 1},
      {"reply with an organization", {reply_with_org}, 0, &ErrRelayProtocol, 1},
      {"second company", {Call(kQwen, "org-1"), Call(kQwen, "org-2")}, 1, &ErrRelayProtocol, 2},
      {"unknown route",
       {Call(
           R"({"model":"deepseek/deepseek-v4.1-flash-1017","tessaron_data_policy":"internal_only"})")},
       0,
       &ErrRelayProtocol,
       1},
      {"reply the interface refuses", {ReplyFrame("hi", "shout")}, 0, &ErrReplyNotAccepted, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log gathers messages over all turns, so without this the count for a later row would
    // include those of earlier ones.
    service_.chat_log.Clear();
    for (int i = 0; i < c.gateway_answers; ++i) {
      gateway_.Push(GatewayAnswer::Json(testing::CompletionBody("ok")));
    }
    ScriptChat(c.frames);
    auto got = Turn();
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(core::Is(got.error(), *c.want)) << got.error().text();
    EXPECT_EQ(Received().size(), c.received);
    EXPECT_EQ(service_.chat_log.end(), ClientEnd::kHalfClosed);
  }
}

// Sends a request and a result of exactly the largest size through the real transports, then a
// result one byte over, to show that no layer on the way has a tighter limit than the state
// machine.
TEST_F(RelayTest, ByteBoundsOverTheWire) {
  std::string big_request = R"({"model":"deepseek/deepseek-v4.1-flash-1017","pad":")";
  // The opening part is 52 bytes and the closing quote and brace are 2, so 262090 filler bytes
  // bring the whole to 262144.
  big_request += std::string(262144 - big_request.size() - 2, 'r') + "\"}";
  ASSERT_EQ(big_request.size(), 262144u);
  std::string at_bound(1048576, 'a');
  gateway_.Push(GatewayAnswer::Json(at_bound));
  // One byte over the bound. The request for it is valid and does get posted; the turn ends when
  // its result comes back, before the scripted reply.
  gateway_.Push(GatewayAnswer::Json(std::string(1048577, 'b')));
  ScriptChat({Call(big_request), Call(kQwen), ReplyFrame()});

  auto got = Turn();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(core::Is(got.error(), ErrRelayProtocol)) << got.error().text();
  auto posted = gateway_.requests();
  // Both requests reached the gateway, which shows that the second was stopped by its result and
  // not by its body.
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].body, big_request);
  auto in = Received();
  ASSERT_EQ(in.size(), 2u);  // the oversized result never goes back
  EXPECT_EQ(in[1].inference_response(), at_bound);
  EXPECT_EQ(service_.chat_log.end(), ClientEnd::kHalfClosed);
}

// The backend closes the call after reading the ask. A clean close without a reply is still a
// failure and has its own error; any other status must reach the caller with its code.
TEST_F(RelayTest, StreamEndingBeforeTheReply) {
  struct Case {
    grpc::Status status;
    grpc::StatusCode want;
  };
  const Case cases[] = {
      {grpc::Status::OK, grpc::StatusCode::OK},
      {grpc::Status(grpc::StatusCode::UNAVAILABLE, "backend restarting"),
       grpc::StatusCode::UNAVAILABLE},
  };
  for (const Case& c : cases) {
    service_.chat = [&](grpc::ServerContext* ctx, ChatStream* stream) {
      pb::ChatViaTunnelRequest in;
      service_.chat_log.Read(ctx, stream, &in);
      return c.status;
    };
    auto got = Turn();
    ASSERT_FALSE(got.ok());
    if (c.want == grpc::StatusCode::OK) {
      // An OK status has no gRPC error to pass on, so the missing reply is reported as
      // ErrEndOfStream.
      EXPECT_TRUE(got.error().SameAs(ErrEndOfStream)) << got.error().text();
    } else {
      EXPECT_EQ(grpccall::StatusCodeOf(got.error()), c.want) << got.error().text();
    }
  }
}

// The handler spins until its call is cancelled, so a client that waited for the server to finish
// would hang although it already has the reply.
TEST_F(RelayTest, BackendThatNeverEndsTheCallAfterTheReply) {
  // The reply counts even when the backend keeps the call open past the client's half-close.
  service_.chat = [&](grpc::ServerContext* ctx, ChatStream* stream) {
    pb::ChatViaTunnelRequest in;
    service_.chat_log.Read(ctx, stream, &in);
    stream->Write(ReplyFrame());
    service_.chat_log.DrainToEnd(ctx, stream);
    while (!ctx->IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return grpc::Status::OK;
  };
  // A short grace keeps the test quick.
  options_.finish_grace = std::chrono::milliseconds(50);
  auto got = Turn();
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->reply().message(), "Here you are");
}

// Uses its own client on a port where no server is expected, and the error must keep gRPC's
// UNAVAILABLE code for callers that act on it.
TEST_F(RelayTest, UnreachableBackend) {
  auto dead = NewAssistantServiceClient(
      grpc::CreateChannel("127.0.0.1:1", grpc::InsecureChannelCredentials()));
  auto got = RunChatTurn(*dead, core::Context(), pb::Ask(), exchange_, stream_exchange_, options_);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(grpccall::StatusCodeOf(got.error()), grpc::StatusCode::UNAVAILABLE)
      << got.error().text();
}

// Cancels from inside the turn, then tries the same context again, so it covers both a running
// stream and one that must not be opened.
TEST_F(RelayTest, CancellationEndsTheTurnAndTheStream) {
  ScriptChat({StepFrame("s1", "running")});  // then waits for the client
  auto [ctx, cancel] = core::Context::WithCancel(core::Context());
  // The init-capture is needed because before C++20 a lambda cannot capture the name of a
  // structured binding. Calling cancel from the step callback makes sure the stream is open and in
  // use when the context ends.
  options_.on_step = [&cancel = cancel](const pb::StreamStep&) { cancel(); };
  auto got = Turn(pb::Ask(), ctx);
  ASSERT_FALSE(got.ok());
  // The caller gets the context's own error, not the CANCELLED status that gRPC would report for
  // the same event.
  EXPECT_TRUE(got.error().SameAs(core::ErrCanceled)) << got.error().text();
  // The backend saw the client go: its read ended.
  (void)testing::WaitUntil([&] { return service_.chat_log.end() != ClientEnd::kOpen; },
                           std::chrono::seconds(1), "the backend's read to end");
  EXPECT_NE(service_.chat_log.end(), ClientEnd::kOpen);

  // A context already done never opens the stream.
  backend_.ClearCalls();
  // ctx was cancelled during the first turn and stays so; clearing the call log just before lets
  // the next check prove that no call was started.
  EXPECT_TRUE(Turn(pb::Ask(), ctx).error().SameAs(core::ErrCanceled));
  EXPECT_TRUE(backend_.calls().empty());
}

// The backend reads and never answers, so nothing but the 200 ms timeout can end the turn.
TEST_F(RelayTest, DeadlineReachesTheCall) {
  std::chrono::system_clock::time_point seen_deadline;
  service_.chat = [&](grpc::ServerContext* ctx, ChatStream* stream) {
    seen_deadline = ctx->deadline();
    service_.chat_log.DrainToEnd(ctx, stream);
    return grpc::Status::OK;
  };
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context(), std::chrono::milliseconds(200));
  auto got = Turn(pb::Ask(), ctx);
  // Comes after the turn, so that the error seen below is due to the timeout and not to this
  // cancel.
  cancel();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().SameAs(core::ErrDeadlineExceeded)) << got.error().text();
  // gRPC reports a far-future deadline for a call that has none, so a value within five seconds
  // shows that the context's deadline was put on the call.
  EXPECT_LT(seen_deadline, std::chrono::system_clock::now() + std::chrono::seconds(5));
}

// Sets TZ for the scope and puts it back.
class ZoneScope {
 public:
  // The environment belongs to the whole process, so the old value must come back before another
  // test reads local time.
  explicit ZoneScope(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    // Copied at once, because the pointer from getenv may no longer be valid after the setenv
    // below.
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    // Makes the C library take up the new TZ now; localtime_r, for one, is not required to look at
    // the variable again by itself.
    tzset();
  }
  ~ZoneScope() {
    // had_ keeps an unset TZ apart from one set to an empty string: the first means the system's
    // default zone and must be restored by removing the variable.
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST_F(RelayTest, UTCOffsetMetadataFollowsTheZone) {
  struct Case {
    const char* zone;
    const char* want;
  };
  // POSIX zone strings count the offset westward, so the sign is the reverse of the one expected:
  // "IST-5:30" lies east of UTC and gives "+05:30", while "NST+3:30" gives "-03:30".
  std::vector<Case> cases = {{"IST-5:30", "+05:30"}, {"UTC0", "+00:00"}, {"NST+3:30", "-03:30"}};
  // A zone given by name needs the system's zone files, which a small image may lack; the POSIX
  // strings above work without them.
  if (std::filesystem::exists("/usr/share/zoneinfo/Asia/Kathmandu")) {
    cases.push_back({"Asia/Kathmandu", "+05:45"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    // Set before the turn and held to the end of the loop body, so the offset is worked out in
    // this zone; the destructor restores TZ before the next row.
    ZoneScope zone(c.zone);
    backend_.ClearCalls();
    ScriptChat({ReplyFrame()});
    ASSERT_TRUE(Turn().ok());
    auto calls = backend_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Meta(kUTCOffsetMetadata), c.want);
  }
  EXPECT_EQ(FormatUTCOffset(0), "+00:00");
  // The argument is in seconds east of UTC: -34200 is 9 hours 30 minutes west. Hours and minutes
  // are both taken from the size of the offset, with the sign written once in front.
  EXPECT_EQ(FormatUTCOffset(-(9 * 3600 + 30 * 60)), "-09:30");
  EXPECT_EQ(FormatUTCOffset(14 * 3600), "+14:00");
}

// ---- Reply preparation ----

using PrepStream = ScriptedAssistant::PrepStream;

// Starts a preparation that needs one model call, resumes it, resumes it again with the backend
// returning another run, and last checks the arguments refused up front.
TEST_F(RelayTest, PreparationStartAndResume) {
  // One answer is enough: the handler asks for a model call only when the client sends an ask, and
  // the two resumes send a run id.
  gateway_.Push(GatewayAnswer::Json(testing::CompletionBody("draft")));
  // The handler captures this by reference, so changing it later changes the run the backend
  // returns without a new script.
  std::string answer_run_id = "run-1";
  service_.prepare = [&](grpc::ServerContext* ctx, PrepStream* stream) {
    pb::PrepareReplyViaTunnelRequest in;
    if (!service_.prep_log.Read(ctx, stream, &in)) return grpc::Status::OK;
    if (in.has_ask()) {
      pb::PrepareReplyViaTunnelResponse call;
      // "stream" is not read: a preparation's calls are never streamed.
      call.set_inference_request(kStreamed);
      call.set_organization_id("org-1");
      stream->Write(call);
      // Waits for the model-call answer, so the run is sent only after the client has relayed it.
      if (!service_.prep_log.Read(ctx, stream, &in)) return grpc::Status::OK;
    }
    pb::PrepareReplyViaTunnelResponse done;
    done.mutable_run()->set_id(answer_run_id);
    done.mutable_run()->set_state("waiting_review");
    stream->Write(done);
    service_.prep_log.DrainToEnd(ctx, stream);
    return grpc::Status::OK;
  };

  pb::PrepareReplyViaTunnelRequest start;
  start.mutable_ask()->set_message("Reply to Ana");
  start.mutable_ask()->set_workflow_id("wf");
  // Set to 2 on purpose, as is the workflow id above, to show that RunPreparation overrides them.
  start.mutable_ask()->set_tool_protocol_version(2);
  auto run = RunPreparation(*client_, core::Context(), start, exchange_, options_);
  ASSERT_TRUE(run.ok()) << run.error().text();
  EXPECT_EQ(run->run().id(), "run-1");
  auto in = service_.prep_log.received();
  ASSERT_EQ(in.size(), 2u);
  // A preparation goes out with version 1 and no workflow id, whatever the caller put in the ask.
  EXPECT_EQ(in[0].ask().tool_protocol_version(), 1u);
  EXPECT_TRUE(in[0].ask().workflow_id().empty());
  EXPECT_TRUE(in[0].run_id().empty());
  EXPECT_EQ(in[1].inference_response(), testing::CompletionBody("draft"));
  EXPECT_EQ(in[1].inference_status(), 200);
  EXPECT_EQ(service_.prep_log.end(), ClientEnd::kHalfClosed);
  auto json = InterfaceJson(*run);
  ASSERT_TRUE(json.ok());
  // Looks for one member of the text rather than comparing it whole, so other members may be added
  // or reordered.
  EXPECT_NE(json->find(R"("state":"waiting_review")"), std::string::npos);

  pb::PrepareReplyViaTunnelRequest resume;
  resume.set_run_id("run-1");
  // Resuming run-1 and getting run-1 back succeeds, with no model call in between.
  EXPECT_TRUE(RunPreparation(*client_, core::Context(), resume, exchange_, options_).ok());
  // From here the backend answers a resume of run-1 with run-2, which the state machine refuses as
  // a protocol breach.
  answer_run_id = "run-2";
  auto other = RunPreparation(*client_, core::Context(), resume, exchange_, options_);
  ASSERT_FALSE(other.ok());
  EXPECT_TRUE(core::Is(other.error(), ErrRelayProtocol));

  // Both or neither: refused before anything is sent.
  backend_.ClearCalls();
  pb::PrepareReplyViaTunnelRequest both = start;
  both.set_run_id("run-1");
  EXPECT_TRUE(core::Is(RunPreparation(*client_, core::Context(), both, exchange_, options_).error(),
                       ErrInvalidArgument));
  EXPECT_TRUE(core::Is(RunPreparation(*client_, core::Context(), pb::PrepareReplyViaTunnelRequest(),
                                      exchange_, options_)
                           .error(),
                       ErrInvalidArgument));
  // Covers both refusals above: neither opened a call, as the arguments are checked before the
  // stream is.
  EXPECT_TRUE(backend_.calls().empty());
}

}  // namespace
}  // namespace tessaron::assistantv1
