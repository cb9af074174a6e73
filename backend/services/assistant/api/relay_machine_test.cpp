/*
 * Drives the parser and the state machine with hand-built frames and results, without a network.
 * Small builders make the request body, call frame, call result and machine; the machine's table
 * tests take a fresh machine for each row, because an error ends one for good and would hide what
 * the next row does. Where a second call matters, a result is given in between, since a frame that
 * arrives while a result is awaited is itself refused. Bounds are tried at the last accepted value
 * and one past it.
 */
#include "backend/services/assistant/api/relay_machine.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaron::assistantv1 {
namespace {

// The two bodies cover both routes, and they also differ in "stream": kQwen makes a plain call and
// kDeepseek a streamed one, which decides how OnCallResult treats a failure.
constexpr char kQwen[] = R"({"model":"qwen3.8-27b","tessaron_data_policy":"internal_only"})";
constexpr char kDeepseek[] = R"({"model":"deepseek/deepseek-v4.1-flash-1017","stream":true})";

// A valid body of exactly n bytes.
std::string BodyOfSize(size_t n) {
  std::string head = R"({"model":"deepseek/deepseek-v4.1-flash-1017","pad":")";
  std::string tail = R"("})";
  // Head and tail take 52 and 2 bytes, so n = 262144 gives 262090 filler characters. n must be at
  // least 54, or the unsigned subtraction wraps round to a huge length. The extra "pad" key is
  // ignored by the parser, so size is the one thing that varies.
  return head + std::string(n - head.size() - tail.size(), 'x') + tail;
}

// An empty org gives the same frame as one where the field was never set, which is how the
// missing-organization case is made.
pb::ChatViaTunnelResponse CallFrame(const std::string& body, const std::string& org = "org-1") {
  pb::ChatViaTunnelResponse f;
  f.set_inference_request(body);
  f.set_organization_id(org);
  return f;
}

// A default core::Error stands for no failure, so OnCallResult goes on to judge the body and the
// status.
modelcall::ExchangeResult Ok(std::string body = "{}", int status = 200) {
  return {std::move(body), status, core::Error()};
}

// Leaves kind at its default, a chat turn. With org empty the first accepted request fixes the
// company; with org set, the first request is already held to it.
RelayMachine Chat(int max_calls = kTurnModelCalls, std::string org = "") {
  RelayMachine::Settings s;
  s.max_calls = max_calls;
  s.organization_id = std::move(org);
  return RelayMachine(s);
}

TEST(ParseModelCall, RoutesAndShapes) {
  struct Case {
    const char* body;
    bool read_stream;
    bool ok;
    // Compared only where ok is true; refused rows carry false as a filler.
    bool stream;
  };
  const Case cases[] = {
      {kQwen, true, true, false},
      {kDeepseek, true, true, true},
      {R"({"model":"deepseek/deepseek-v4.1-flash-1017","tessaron_data_policy":""})", true, true,
       false},
      {R"({"model":"qwen3.8-27b"})", true, false, false},
      {R"({"model":"qwen3.8-27b","tessaron_data_policy":"public"})", true, false, false},
      {R"({"model":"deepseek/deepseek-v4.1-flash-1017","tessaron_data_policy":"internal_only"})",
       true, false, false},
      {R"({"model":"gpt-x"})", true, false, false},
      {R"({"tessaron_data_policy":"internal_only"})", true, false, false},
      // A duplicate key could make the gateway read another value than the one checked. Where
      // a reader keeps the last value the bad one stands first, and the other way round, so
      // each case is refused only for the key given twice.
      {R"({"model":"gpt-x","model":"deepseek/deepseek-v4.1-flash-1017"})", true, false, false},
      {R"({"model":"deepseek/deepseek-v4.1-flash-1017","model":"gpt-x"})", true, false, false},
      {R"({"model":"qwen3.8-27b","tessaron_data_policy":"","tessaron_data_policy":"internal_only"})",
       true, false, false},
      {R"({"model":"qwen3.8-27b","tessaron_data_policy":"internal_only","tessaron_data_policy":""})",
       true, false, false},
      {R"({"stream":"yes","model":"deepseek/deepseek-v4.1-flash-1017","stream":true})", true, false,
       false},
      {R"({"model":7})", true, false, false},
      {R"({"model":"qwen3.8-27b","tessaron_data_policy":true})", true, false, false},
      {R"({"model":"deepseek/deepseek-v4.1-flash-1017","stream":"yes"})", true, false, false},
      // A preparation never reads "stream".
      {R"({"model":"deepseek/deepseek-v4.1-flash-1017","stream":"yes"})", false, true, false},
      {R"(["model"])", true, false, false},
      {R"({"model":"deepseek/deepseek-v4.1-flash-1017"} {})", true, false, false},
      {"{\"model\":\"deepseek/deepseek-v4.1-flash-1017\"", true, false, false},
  };
  for (const Case& c : cases) {
    auto got = ParseModelCall(c.body, c.read_stream);
    EXPECT_EQ(got.ok(), c.ok) << c.body;
    if (got.ok()) {
      // got may be dereferenced only on this side of the branch, as a failed Result holds no
      // ModelCall.
      EXPECT_EQ(got->stream, c.stream) << c.body;
    } else {
      EXPECT_TRUE(core::Is(got.error(), ErrRelayProtocol)) << c.body;
    }
  }
}

// First checks single frames, each on a fresh machine, for which members may stand together; then
// follows one machine through an ignored step to its reply.
TEST(RelayMachine, ChatFrameKinds) {
  struct Case {
    const char* name;
    pb::ChatViaTunnelResponse frame;
    bool ok;
  };
  std::vector<Case> cases;
  {
    pb::ChatViaTunnelResponse f;
    f.mutable_progress()->set_text_delta("x");
    // The frame is copied into the table, so adding a reply to f afterwards makes the next row
    // without changing this one.
    cases.push_back({"bare progress", f, true});
    f.mutable_reply()->set_message("m");
    cases.push_back({"progress with reply", f, false});
  }
  {
    pb::ChatViaTunnelResponse f;
    // Calling the mutable accessor is enough to mark the member present, even with nothing set in
    // it; the frame is then refused for the organization beside it.
    f.mutable_progress();
    f.set_organization_id("org-1");
    cases.push_back({"progress with organization", f, false});
  }
  {
    pb::ChatViaTunnelResponse f;
    f.mutable_reply()->set_message("m");
    f.set_inference_request(kQwen);
    cases.push_back({"reply with request", f, false});
  }
  {
    pb::ChatViaTunnelResponse f;
    f.mutable_reply();
    f.set_organization_id("org-1");
    cases.push_back({"reply with organization", f, false});
  }
  // Has neither progress nor reply, so it is taken for a model-call request and fails because that
  // request is empty.
  cases.push_back({"empty frame", pb::ChatViaTunnelResponse(), false});
  cases.push_back({"request without organization", CallFrame(kQwen, ""), false});
  cases.push_back({"request not JSON", CallFrame("hello"), false});
  // 262144 bytes is the largest request accepted; the comparison is "greater than", so the next
  // row's 262145 is the first one refused.
  cases.push_back({"request at the bound", CallFrame(BodyOfSize(262144)), true});
  cases.push_back({"request over the bound", CallFrame(BodyOfSize(262145)), false});
  for (const Case& c : cases) {
    RelayMachine m = Chat();
    auto got = m.OnChatFrame(c.frame);
    EXPECT_EQ(got.ok(), c.ok) << c.name;
    if (!got.ok()) {
      EXPECT_TRUE(core::Is(got.error(), ErrRelayProtocol)) << c.name;
    }
  }

  RelayMachine m = Chat();
  pb::ChatViaTunnelResponse queued;
  queued.mutable_progress()->mutable_step()->set_id("s");
  queued.mutable_progress()->mutable_step()->set_state("queued");
  auto ignored = m.OnChatFrame(queued);
  ASSERT_TRUE(ignored.ok());
  // The frame itself is accepted as progress, but the step book gives back no step for the state
  // "queued", so there is nothing to show.
  EXPECT_FALSE(ignored->step);
  pb::ChatViaTunnelResponse reply;
  reply.mutable_reply()->set_message("done");
  auto fin = m.OnChatFrame(reply);
  ASSERT_TRUE(fin.ok());
  EXPECT_EQ(fin->type, RelayMachine::Frame::Type::kFinal);
  // Nothing follows the end of a turn.
  EXPECT_FALSE(m.OnChatFrame(reply).ok());
}

TEST(RelayMachine, CallLimitsAtTheBound) {
  struct Case {
    const char* name;
    RelayMachine::Kind kind;
    int limit;
  };
  const Case cases[] = {
      {"chat turn", RelayMachine::Kind::kChatTurn, TurnModelCallLimit("production")},
      {"unrecognised channel", RelayMachine::Kind::kChatTurn, TurnModelCallLimit("nightly")},
      {"preparation", RelayMachine::Kind::kPreparation, kPreparationModelCalls},
  };
  // Pins the numbers themselves: the loop below takes its limits from the same constants as the
  // code and would pass with any value. An empty channel counts as unrecognised and gets 4.
  EXPECT_EQ(cases[0].limit, 8);
  EXPECT_EQ(cases[1].limit, 4);
  EXPECT_EQ(TurnModelCallLimit(""), 4);
  for (const Case& c : cases) {
    RelayMachine::Settings s;
    s.kind = c.kind;
    s.max_calls = c.limit;
    RelayMachine m(s);
    // Hides the two entry points behind one call, so the same loop counts calls for chat turns and
    // for preparations.
    auto frame = [&]() {
      if (c.kind == RelayMachine::Kind::kChatTurn) return m.OnChatFrame(CallFrame(kQwen));
      pb::PrepareReplyViaTunnelResponse f;
      f.set_inference_request(kQwen);
      f.set_organization_id("org-1");
      return m.OnPreparationFrame(f);
    };
    for (int i = 0; i < c.limit; ++i) {
      ASSERT_TRUE(frame().ok()) << c.name << " call " << i + 1;
      // The result must be given before the next frame; without it the second frame would fail as
      // out of turn and the limit would never be reached.
      ASSERT_TRUE(m.OnCallResult(Ok()).ok());
    }
    // The machine is waiting for a frame again and the body is a valid one, so the count is the
    // only ground left for refusing it.
    auto over = frame();
    ASSERT_FALSE(over.ok()) << c.name;
    EXPECT_TRUE(core::Is(over.error(), ErrRelayProtocol));
  }
}

TEST(RelayMachine, CompanyIsFixed) {
  RelayMachine m = Chat();
  ASSERT_TRUE(m.OnChatFrame(CallFrame(kQwen, "org-1")).ok());
  ASSERT_TRUE(m.OnCallResult(Ok()).ok());
  EXPECT_EQ(m.organization_id(), "org-1");
  // The first request named org-1 and so fixed it; a later request for org-2 is refused although
  // its body is valid.
  EXPECT_FALSE(m.OnChatFrame(CallFrame(kQwen, "org-2")).ok());

  // With the user's company known, the first request must already be for it.
  RelayMachine fenced = Chat(kTurnModelCalls, "org-1");
  // A separate machine is needed for the accepted case below, because this refusal ends the first
  // one.
  EXPECT_FALSE(fenced.OnChatFrame(CallFrame(kQwen, "org-2")).ok());
  RelayMachine fenced_ok = Chat(kTurnModelCalls, "org-1");
  EXPECT_TRUE(fenced_ok.OnChatFrame(CallFrame(kQwen, "org-1")).ok());
}

// Runs one request and one result per row. The request decides whether the call was streamed, and
// with it whether a failure with output is still sent.
TEST(RelayMachine, CallResults) {
  const core::Error broke = core::Error::New("inference: connection reset");
  struct Case {
    const char* name;
    const char* request;
    modelcall::ExchangeResult result;
    bool ok;
    bool send;
    int status;
    // True where the answer is to be sent and the turn then ends with the call's error; among
    // these rows that is a streamed failure whose output has 1 to 1048576 bytes.
    bool then_fail;
  };
  const Case cases[] = {
      {"json", kQwen, Ok("{}"), true, true, 200, false},
      {"gateway 429 passes on", kQwen, Ok("slow down", 429), true, true, 429, false},
      {"status 100", kQwen, Ok("x", 100), true, true, 100, false},
      {"status 599", kQwen, Ok("x", 599), true, true, 599, false},
      {"status 99", kQwen, Ok("x", 99), false, false, 0, false},
      {"status 600", kQwen, Ok("x", 600), false, false, 0, false},
      {"empty body", kQwen, Ok(""), false, false, 0, false},
      {"body at the bound", kQwen, Ok(std::string(1048576, 'b')), true, true, 200, false},
      {"body over the bound", kQwen, Ok(std::string(1048577, 'b')), false, false, 0, false},
      {"streamed failure with output",
       kDeepseek,
       {"data: partial", 200, broke},
       true,
       true,
       502,
       true},
      {"streamed failure at the bound",
       kDeepseek,
       {std::string(1048576, 'p'), 200, broke},
       true,
       true,
       502,
       true},
      {"streamed failure over the bound",
       kDeepseek,
       {std::string(1048577, 'p'), 200, broke},
       false,
       false,
       0,
       false},
      {"streamed failure without output", kDeepseek, {"", 0, broke}, false, false, 0, false},
      {"plain failure with output", kQwen, {"partial", 200, broke}, false, false, 0, false},
  };
  for (const Case& c : cases) {
    RelayMachine m = Chat();
    ASSERT_TRUE(m.OnChatFrame(CallFrame(c.request)).ok()) << c.name;
    auto got = m.OnCallResult(c.result);
    // Must be an ASSERT, since the lines below read the Answer, which exists only when the result
    // was accepted.
    ASSERT_EQ(got.ok(), c.ok) << c.name;
    if (!got.ok()) continue;
    EXPECT_EQ(got->send, c.send) << c.name;
    // For a streamed failure the gateway's 200 has to come out as 502, so that the backend does
    // not take partial output for a complete answer.
    EXPECT_EQ(got->status, c.status) << c.name;
    EXPECT_EQ(got->body, c.result.body) << c.name;
    EXPECT_EQ(static_cast<bool>(got->then_fail), c.then_fail) << c.name;
    if (c.then_fail) {
      // Checks for the very error the exchange gave, neither wrapped nor replaced.
      EXPECT_TRUE(got->then_fail.SameAs(broke));
    }
  }
  // A call's own failure ends the turn with that error, not a protocol error.
  RelayMachine m = Chat();
  ASSERT_TRUE(m.OnChatFrame(CallFrame(kQwen)).ok());
  auto failed = m.OnCallResult({"", 0, broke});
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().SameAs(broke));
  // A result nobody asked for.
  RelayMachine idle = Chat();
  // A new machine waits for a frame, so even a well-formed result is out of turn.
  EXPECT_FALSE(idle.OnCallResult(Ok()).ok());
}

// Each block starts a new machine from the same settings, since a run, right or wrong, ends the
// one that receives it.
TEST(RelayMachine, PreparationFrames) {
  RelayMachine::Settings s;
  s.kind = RelayMachine::Kind::kPreparation;
  s.max_calls = kPreparationModelCalls;
  s.resumed_run_id = "run-1";
  {
    RelayMachine m(s);
    pb::PrepareReplyViaTunnelResponse f;
    f.mutable_run()->set_id("run-1");
    auto got = m.OnPreparationFrame(f);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->type, RelayMachine::Frame::Type::kFinal);
  }
  {
    RelayMachine m(s);
    pb::PrepareReplyViaTunnelResponse f;
    f.mutable_run()->set_id("run-2");
    EXPECT_TRUE(core::Is(m.OnPreparationFrame(f).error(), ErrRelayProtocol));
  }
  {
    RelayMachine m(s);
    pb::PrepareReplyViaTunnelResponse f;
    f.mutable_run()->set_id("run-1");
    // The run id is the expected one here, so the refusal comes from the organization standing
    // beside the run.
    f.set_organization_id("org-1");
    EXPECT_TRUE(core::Is(m.OnPreparationFrame(f).error(), ErrRelayProtocol));
  }
  {
    // Every failed call ends a preparation, partial output or not.
    RelayMachine m(s);
    pb::PrepareReplyViaTunnelResponse f;
    f.set_inference_request(kDeepseek);
    f.set_organization_id("org-1");
    auto call = m.OnPreparationFrame(f);
    ASSERT_TRUE(call.ok());
    // The body says "stream":true, yet a preparation does not read that key. The call therefore
    // counts as plain, and the failure below ends it without sending the partial body.
    EXPECT_FALSE(call->stream);
    EXPECT_FALSE(m.OnCallResult({"partial", 200, core::Error::New("broke")}).ok());
  }
}

}  // namespace
}  // namespace tessaron::assistantv1
