/*
 * Runs the composer against a scripted model, so that prompts, parsing, validation and the send
 * block are exercised together without a network. ComposeWith loads canned answers into a
 * ScriptedCaller, composes once and returns the caller beside the result, which lets a test check
 * both the draft and what the model was sent. Request supplies a valid base that tests alter to
 * reach one case. Error tests check the kind with core::Is apart from the text, since the text
 * also carries the detail. The parser and the list, reason and cost helpers are also called
 * directly.
 */
#include "backend/platform/emaildraft/composer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "backend/platform/emaildraft/prompts.h"

namespace tessaron::emaildraft {
namespace {

// Answers with fixed texts in turn and counts its calls.
class ScriptedCaller : public LLMCaller {
 public:
  explicit ScriptedCaller(std::vector<core::Result<LLMCallResponse>> answers) {
    for (auto& a : answers) answers_.push_back(std::move(a));
  }
  core::Result<LLMCallResponse> CallJSON(const core::Context&, const LLMCallRequest& req) override {
    // Guards the queue and the last request. The tests read last without the lock, which is fine
    // once the composition has returned.
    std::lock_guard<std::mutex> lock(mu_);
    ++calls;
    // Recorded before the script is checked, so the request can be inspected even when no answer
    // is left.
    last = req;
    // Calling front on an empty deque is undefined, so running out is an error. A second,
    // unplanned call would end here.
    if (answers_.empty()) return core::Error::New("script exhausted");
    auto a = std::move(answers_.front());
    answers_.pop_front();
    return a;
  }
  std::atomic<int> calls{0};
  LLMCallRequest last;

 private:
  std::mutex mu_;
  std::deque<core::Result<LLMCallResponse>> answers_;
};

// The default token counts cost 0.3 + 0.3 cents, the sum the first composer test expects.
LLMCallResponse Answer(std::string raw, int64_t in = 1000, int64_t out = 200) {
  return LLMCallResponse{std::move(raw), in, out};
}

// The stakes are a valid class, so inference is skipped unless a test changes them. There is no Cc
// and no thread, so a test that blanks the intent leaves nothing to write about.
DraftRequest Request() {
  DraftRequest r;
  r.SenderName = "Sam";
  r.SenderEmail = "sam@ours.com";
  r.InternalDomains = {"ours.com"};
  r.To = {"Ana <ana@client.io>"};
  r.Intent = "confirm the meeting";
  r.Stakes = "operational";
  return r;
}

// Shares ownership of the caller, so its counters outlive the composer, which is local to
// ComposeWith.
struct Composed {
  std::shared_ptr<ScriptedCaller> caller;
  core::Result<ComposeResult> result;
};

Composed ComposeWith(std::vector<core::Result<LLMCallResponse>> answers, DraftRequest req,
                     ValidationOptions options = {}) {
  auto caller = std::make_shared<ScriptedCaller>(std::move(answers));
  auto composer = NewComposer(caller);
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this function
  // must return one.
  EXPECT_TRUE(composer.ok());
  auto result =
      composer->ComposeWithValidation(core::Context::Background(), std::move(req), options);
  return {caller, std::move(result)};
}

// The two To entries differ in display name and letter case but reduce to one address. The answer
// also uses a plain string for risk_flags and null for meta_note, both of which the parser
// accepts.
TEST(Composer, FencedAnswerBecomesDraft) {
  Composed c = ComposeWith({Answer("```json\n{\"to\":[\"Ana <ANA@client.io>\",\"ana@client.io\"],"
                                   "\"cc\":[],\"subject\":\" Meeting \",\"body\":\" Hi Ana,\\nSee "
                                   "you Tuesday.\\nSam \",\"unresolved_decisions\":[\" x \",\"X\"],"
                                   "\"risk_flags\":\"\",\"meta_note\":null}\n```")},
                           Request());
  ASSERT_TRUE(c.result.ok()) << c.result.error().text();
  EXPECT_EQ(c.caller->calls, 1);
  const ComposedDraft& d = c.result->Draft;
  EXPECT_EQ(d.To, std::vector<std::string>{"ana@client.io"});
  EXPECT_TRUE(d.Cc.empty());
  EXPECT_EQ(d.Subject, "Meeting");
  EXPECT_EQ(d.Body, "Hi Ana,\nSee you Tuesday.\nSam");
  EXPECT_EQ(d.UnresolvedDecisions, std::vector<std::string>{"x"});
  EXPECT_EQ(d.AudienceClass, "external_new");
  EXPECT_EQ(d.StakesClass, "operational");
  // The model listed the decision "x", yet the draft is not blocked: blocking follows the
  // validation report, and the body holds no placeholder.
  EXPECT_FALSE(d.SendBlocked);
  EXPECT_EQ(d.InputTokens, 1000);
  // 300 * 1000 / 1,000,000 for input plus 1500 * 200 / 1,000,000 for output.
  EXPECT_DOUBLE_EQ(d.EstimatedCostCents, 0.3 + 0.3);
  EXPECT_TRUE(c.result->Report.Passed);

  const LLMCallRequest& sent = c.caller->last;
  EXPECT_EQ(sent.MaxTokens, 1200);
  EXPECT_DOUBLE_EQ(sent.Temperature, 0.2);
  EXPECT_EQ(sent.JSONSchema, ComposedDraftJSONSchema());
  EXPECT_EQ(sent.SystemPrompt, ComposerSystemPrompt());
  EXPECT_NE(sent.UserPrompt.find("- Intent: confirm the meeting\n"), std::string::npos);
}

// The request names no Cc, so an address the model adds there is unauthorised. The body also holds
// a placeholder, which brings both parts of the reason into one text.
TEST(Composer, InjectedCcIsHardFailureAndBlocksSending) {
  Composed c = ComposeWith(
      {Answer(R"({"to":["ana@client.io"],"cc":["evil@attacker.io"],"subject":"Re: plan",)"
              R"("body":"Confirmed. [YOUR CALL: confirm revised date]","unresolved_decisions":[],)"
              R"("risk_flags":[],"meta_note":""})")},
      Request());
  ASSERT_TRUE(c.result.ok());
  const ComposedDraft& d = c.result->Draft;
  const ValidationReport& r = c.result->Report;
  EXPECT_FALSE(r.Passed);
  ASSERT_EQ(r.HardFailCount, 1);
  EXPECT_EQ(r.Issues[0].Code, "unauthorized_recipient");
  EXPECT_EQ(r.Issues[0].Severity, "hard_fail");
  EXPECT_TRUE(d.SendBlocked);
  // The model sent an empty list, so the placeholder found in the body takes its place.
  EXPECT_EQ(d.UnresolvedDecisions, std::vector<std::string>{"[YOUR CALL: confirm revised date]"});
  EXPECT_EQ(d.SendBlockReason,
            "Validation failed (unauthorized_recipient: unauthorized recipient injected into cc: "
            "evil@attacker.io) and unresolved placeholders require input ([YOUR CALL: confirm "
            "revised date])");
}

TEST(Composer, PlaceholderOnlyReason) {
  // The answer leaves out cc and the other list keys and gives to as a plain string, which also
  // shows that missing keys are accepted.
  Composed c = ComposeWith(
      {Answer(
          R"({"to":"ana@client.io","subject":"Plan","body":"We can ship [YOUR CALL: confirm revised date]."})")},
      Request());
  ASSERT_TRUE(c.result.ok());
  EXPECT_TRUE(c.result->Draft.SendBlocked);
  // With no hard failure the reason takes its placeholder-only form, without "Validation failed".
  EXPECT_EQ(c.result->Draft.SendBlockReason,
            "Unresolved decision placeholder(s) require your input before sending: [YOUR CALL: "
            "confirm revised date]");
}

// A null error in the table means that the exact text is not compared, just the kind of error.
TEST(Composer, AnswerErrorsLeaveNoDraft) {
  struct Case {
    const char* raw;
    const char* error;
  } cases[] = {
      {R"({"to":[],"extra":1})",
       "emaildraft: invalid JSON response from model: json: unknown field \"extra\""},
      {R"({"to":[]} {"to":[]})",
       "emaildraft: invalid JSON response from model: unexpected trailing tokens"},
      {R"({"to":[]} x)",
       "emaildraft: invalid JSON response from model: unexpected trailing tokens"},
      {R"({"to":[] )", nullptr},
      {"Here you go: {\"to\":[]}",
       "emaildraft: invalid JSON response from model: expected JSON object"},
      {"", "emaildraft: invalid JSON response from model: expected JSON object"},
      {R"({"to":5})",
       "emaildraft: invalid JSON response from model: expected string array or string, got 5"},
      {R"({"to":[1]})",
       "emaildraft: invalid JSON response from model: expected string array or string, got [1]"},
      {R"({"subject":7})", nullptr},
  };
  for (const auto& c : cases) {
    Composed got = ComposeWith({Answer(c.raw)}, Request());
    // Fatal, because the lines below read the error, which a successful result does not have.
    ASSERT_FALSE(got.result.ok()) << c.raw;
    EXPECT_TRUE(core::Is(got.result.error(), ErrInvalidModelJSON)) << c.raw;
    if (c.error) {
      EXPECT_EQ(got.result.error().text(), c.error) << c.raw;
    }
  }
}

// Mixed-case keys, a bare fence without a language tag, a padded string for a list and a null body
// are accepted in one answer.
TEST(ParseStrictComposedDraftJSON, KeysAndShapes) {
  auto r = parseStrictComposedDraftJSON(
      "  ```\n{\"TO\":\" a@b.co \",\"Subject\":\"s\",\"body\":null,\"Risk_Flags\":[\"x\"]}\n```  ");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->To, std::vector<std::string>{"a@b.co"});
  EXPECT_TRUE(r->Cc.empty());
  EXPECT_EQ(r->Subject, "s");
  EXPECT_EQ(r->RiskFlags, std::vector<std::string>{"x"});
  // A blank string means no recipient, not a list with one empty entry.
  auto blank = parseStrictComposedDraftJSON(R"({"to":"  "})");
  ASSERT_TRUE(blank.ok());
  EXPECT_TRUE(blank->To.empty());
}

// The injected error must be found through the wrapping, and its text must follow the prefix. One
// call in the count shows that a failure is not retried.
TEST(Composer, CallFailureIsWrappedAndIdentifiable) {
  const core::Error callErr = core::Error::New("gateway unavailable");
  Composed c = ComposeWith({callErr}, Request());
  ASSERT_FALSE(c.result.ok());
  EXPECT_TRUE(core::Is(c.result.error(), callErr));
  EXPECT_EQ(c.result.error().text(), "emaildraft: model call failed: gateway unavailable");
  EXPECT_EQ(c.caller->calls, 1);
}

TEST(Composer, InvalidRequestsFailBeforeTheModel) {
  DraftRequest noTo = Request();
  noTo.To.clear();
  // A Cc recipient does not stand in for the missing To.
  noTo.Cc = {"ana@client.io"};
  DraftRequest noIntent = Request();
  // Spaces rather than an empty string, to show that the intent is tested for being blank.
  noIntent.Intent = "  ";
  struct Case {
    DraftRequest req;
    const char* error;
  } cases[] = {
      {noTo, "emaildraft: invalid draft request: at least one To recipient is required"},
      {noIntent, "emaildraft: invalid draft request: intent or thread messages required"},
  };
  for (const auto& c : cases) {
    // An answer is ready in the script, so the count of zero below proves that the check came
    // before the model call.
    Composed got = ComposeWith({Answer("{}")}, c.req);
    ASSERT_FALSE(got.result.ok());
    EXPECT_TRUE(core::Is(got.result.error(), ErrInvalidDraftRequest));
    EXPECT_EQ(got.result.error().text(), c.error);
    EXPECT_EQ(got.caller->calls, 0);
  }
  EXPECT_FALSE(NewComposer(nullptr).ok());
  EXPECT_TRUE(core::Is(NewComposer(nullptr).error(), ErrNilLLMCaller));
  // Built without NewComposer, so the null check inside ComposeWithValidation is the one that
  // answers.
  Composer empty;
  EXPECT_TRUE(
      core::Is(empty.Compose(core::Context::Background(), Request()).error(), ErrNilLLMCaller));
}

TEST(Composer, InfersStakesAndMergesRiskFlags) {
  DraftRequest r = Request();
  // Class names are matched with their letter case, so the capital makes this value invalid and
  // the stakes are inferred, here as "high_stakes".
  r.Stakes = "Operational";  // not a valid class: inferred
  r.Intent = "discuss the renewal";
  r.Cc = {"lee@ours.com"};
  Composed c = ComposeWith(
      {Answer(
          R"({"to":["ana@client.io"],"cc":["lee@ours.com"],"subject":"Renewal","body":"Let us talk.",)"
          R"("risk_flags":["EXTERNAL RECIPIENT ON THREAD/CC — KEPT EXTERNAL-SAFE AND OMITTED INTERNAL CONTEXT","cc note"]})")},
      r);
  ASSERT_TRUE(c.result.ok());
  EXPECT_EQ(c.result->Draft.StakesClass, "high_stakes");
  // The model repeats the context's flag in capitals. The merge keeps the context's spelling and
  // appends the flag that is new.
  EXPECT_EQ(c.result->Draft.RiskFlags,
            (std::vector<std::string>{
                "External recipient on thread/CC — kept external-safe and omitted internal context",
                "cc note"}));
  EXPECT_TRUE(c.result->Report.Passed);
}

TEST(SendBlockHelpers, ReasonCostAndLists) {
  ValidationReport r;
  EXPECT_EQ(buildSendBlockReason(r), "");
  // The warning between the two hard failures must not show up in the reason.
  r.Issues = {{"a", "hard_fail", "first"}, {"w", "warning", "skip"}, {"b", "hard_fail", "second"}};
  EXPECT_EQ(buildSendBlockReason(r), "Validation failed: a: first; b: second");
  r.UnresolvedPlaceholders = {"[TBD]", "[date]"};
  EXPECT_EQ(buildSendBlockReason(r),
            "Validation failed (a: first; b: second) and unresolved placeholders require input "
            "([TBD], [date])");
  EXPECT_DOUBLE_EQ(EstimateBedrockSonnetCents(1'000'000, 0), 300);
  EXPECT_DOUBLE_EQ(EstimateBedrockSonnetCents(0, 1'000'000), 1500);
  // Negative counts are raised to zero, so they cannot lower the cost.
  EXPECT_DOUBLE_EQ(EstimateBedrockSonnetCents(-5, -5), 0);
  // The padded display form and the bare address collapse into one, the empty entry is dropped,
  // and the text that is no address is kept.
  EXPECT_EQ(normalizeDraftRecipientList({" Ana <ana@x.io> ", "", "ana@x.io", "bad entry"}),
            (std::vector<std::string>{"ana@x.io", "bad entry"}));
}

}  // namespace
}  // namespace tessaron::emaildraft
