/*
 * Runs the draft composition against a scripted model caller, so the prompt, the number of calls
 * and the returned errors can be checked without a real model. The Compose tests go through
 * ComposeIsolatedEmailDraft from input to result, while the Prepare tests stop at the request that
 * would be handed to the composer. Request, Memory and Caller build fresh values on each call, so
 * a case can change its input without affecting the next one.
 */
#include "backend/services/assistant/isolated_draft.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "backend/services/notifications/user_config.h"

namespace tessaron::assistant {
namespace {

using emaildraft::CommsConfigDoc;
using emaildraft::LLMCallRequest;
using emaildraft::LLMCallResponse;
using ::tessaron::memory::v1::GetMemoryContextResponse;

// Gives one scripted answer to every call, counts the calls and keeps the last request.
class ScriptedCaller : public emaildraft::LLMCaller {
 public:
  explicit ScriptedCaller(core::Result<LLMCallResponse> answer) : answer_(std::move(answer)) {}

  core::Result<LLMCallResponse> CallJSON(const core::Context&, const LLMCallRequest& req) override {
    // The lock covers both the write to last and the copy of answer_, so concurrent calls cannot
    // mix their updates. Tests read last without the lock, which is sound only after the
    // composition has returned.
    std::lock_guard<std::mutex> lock(mu_);
    ++calls;
    last = req;
    return answer_;
  }

  std::atomic<int> calls{0};
  LLMCallRequest last;

 private:
  std::mutex mu_;
  core::Result<LLMCallResponse> answer_;
};

// In a raw string the \n pairs stay as a backslash and a letter, so they are JSON escapes that
// become line breaks only when the answer is parsed.
constexpr char kDraftAnswer[] =
    R"({"to":["ana@client.io"],"cc":[],"subject":"Re: Delivery dates",)"
    R"("body":"Hello Ana,\n\nThe bottles ship on Tuesday.\n\nBest,\nSam",)"
    R"("unresolved_decisions":[],"risk_flags":[],"meta_note":"Confirms the date only."})";

// The default answer reports 900 input and 120 output tokens, two different numbers, so a swap on
// the way into the draft would show.
std::shared_ptr<ScriptedCaller> Caller(core::Result<LLMCallResponse> answer = LLMCallResponse{
                                           kDraftAnswer, 900, 120}) {
  return std::make_shared<ScriptedCaller>(std::move(answer));
}

emaildraft::DraftRequest Request() {
  emaildraft::DraftRequest r;
  r.SenderName = "Sam";
  r.SenderEmail = "sam@ours.com";
  r.InternalDomains = {"ours.com"};
  r.To = {"Ana <ana@client.io>"};
  r.ThreadSubject = "Delivery dates";
  r.Intent = "confirm Tuesday delivery";
  r.Stakes = "operational";
  return r;
}

// Mixes values that may reach the prompt with CANARY values that must not. The team and pending
// entries reuse the keys "rules" and "what_we_do", so code that picked fields by key alone,
// ignoring where they sit, would leak a canary. The spaces around the company text let a test see
// that it arrives trimmed.
GetMemoryContextResponse Memory() {
  GetMemoryContextResponse m;
  (*m.mutable_company())["what_we_do"] = " We ship bottles worldwide. ";
  (*m.mutable_company())["rules"] = "Never promise refunds by mail.";
  (*m.mutable_company())["internal_notes"] = "CANARY-COMPANY-NOTE";
  (*m.mutable_user())["job"] = "Logistics lead";
  (*m.mutable_user())["salary"] = "CANARY-USER-FIELD";
  auto* team = m.add_teams();
  team->set_name("CANARY-TEAM");
  (*team->mutable_fields())["rules"] = "CANARY-TEAM-RULE";
  (*m.add_pending()->mutable_fields())["what_we_do"] = "CANARY-PENDING";
  m.add_data_notes()->set_text("CANARY-DATA-NOTE");
  return m;
}

core::Context Background() { return core::Context::Background(); }

TEST(ComposeIsolatedEmailDraftTest, BadCommsTextFailsBeforeAnyModelCall) {
  // In order: an unknown member, an array instead of an object, two documents in one text, a
  // document cut short, and a contact rule whose match is no address.
  const char* kBad[] = {
      R"({"unknown_member":true})",
      R"([])",
      R"({"default_greeting":"Hi"} {"default_greeting":"Hey"})",
      R"({"default_greeting":)",
      R"({"contact_rules":[{"match":"not an address"}]})",
  };
  for (const char* text : kBad) {
    SCOPED_TRACE(text);
    auto caller = Caller();
    IsolatedEmailDraftInput input{Request(), Memory(), text};
    auto result = ComposeIsolatedEmailDraft(Background(), caller, input);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(core::Is(result.error(), notifications::ErrInvalidUserConfig))
        << result.error().text();
    EXPECT_EQ(result.error().text().rfind("invalid user config", 0), 0u);
    // The count stays 0 because the request is prepared, and the comms text parsed, before the
    // composer is even built.
    EXPECT_EQ(caller->calls, 0);

    // The comms error is reported ahead of a missing model caller.
    auto noCaller = ComposeIsolatedEmailDraft(Background(), nullptr, input);
    ASSERT_FALSE(noCaller.ok());
    EXPECT_TRUE(core::Is(noCaller.error(), notifications::ErrInvalidUserConfig));
  }
}

TEST(ComposeIsolatedEmailDraftTest, MissingModelCaller) {
  // The comms text is valid here on purpose: a bad one would be reported first and the null caller
  // would never be reached.
  IsolatedEmailDraftInput input{Request(), std::nullopt, R"({"default_greeting":"Hi"})"};
  auto result = ComposeIsolatedEmailDraft(Background(), nullptr, input);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(core::Is(result.error(), emaildraft::ErrNilLLMCaller));
  EXPECT_EQ(result.error().text(), "emaildraft: nil LLMCaller");
}

TEST(ComposeIsolatedEmailDraftTest, ComposesWithCommsTextAndExternalMemoryRulesOnly) {
  auto caller = Caller();
  IsolatedEmailDraftInput input{Request(), Memory(),
                                "  {\"default_greeting\":\" Howdy-from-config \"}\n"};
  auto result = ComposeIsolatedEmailDraft(Background(), caller, input);
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(caller->calls, 1);
  EXPECT_EQ(caller->last.MaxTokens, 1200);
  EXPECT_DOUBLE_EQ(caller->last.Temperature, 0.2);

  const emaildraft::ComposedDraft& d = result->Draft;
  EXPECT_EQ(d.To, std::vector<std::string>{"ana@client.io"});
  EXPECT_EQ(d.Subject, "Re: Delivery dates");
  EXPECT_EQ(d.MetaNote, "Confirms the date only.");
  EXPECT_EQ(d.InputTokens, 900);
  EXPECT_EQ(d.OutputTokens, 120);

  // Both prompt parts are joined so that the checks hold whichever part a value lands in, and the
  // canary check covers the whole text sent to the model.
  const std::string prompt = caller->last.SystemPrompt + "\n" + caller->last.UserPrompt;
  EXPECT_NE(prompt.find("We ship bottles worldwide."), std::string::npos);
  EXPECT_NE(prompt.find("Never promise refunds by mail."), std::string::npos);
  EXPECT_NE(prompt.find("Logistics lead"), std::string::npos);
  EXPECT_NE(prompt.find("Howdy-from-config"), std::string::npos);
  // All forbidden values in Memory share the CANARY prefix, so one search covers them, and the
  // prompt is printed if one is found.
  EXPECT_EQ(prompt.find("CANARY"), std::string::npos) << prompt;
}

TEST(ComposeIsolatedEmailDraftTest, ComposerFailuresComeBackUnchanged) {
  struct Case {
    const char* name;
    bool dropRecipients;
    core::Result<LLMCallResponse> answer;
    std::string wantText;
    // Tells a request refused before the model is asked (0 calls) from a failure of the call or
    // its answer (1 call). The 1 also shows that a failed call is not retried.
    int wantCalls;
  };
  Case cases[] = {
      {"no recipient", true, LLMCallResponse{kDraftAnswer, 1, 1},
       "emaildraft: invalid draft request: at least one To recipient is required", 0},
      {"model call fails", false, core::Error::New("gateway down"),
       "emaildraft: model call failed: gateway down", 1},
      {"answer not the draft object", false, LLMCallResponse{R"({"to":[],"extra":1})", 1, 1},
       "emaildraft: invalid JSON response from model", 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto caller = Caller(c.answer);
    IsolatedEmailDraftInput input{Request(), std::nullopt, ""};
    // Clears the recipients of this iteration's input only; the next case gets a new Request with
    // its recipient back.
    if (c.dropRecipients) input.Request.To.clear();
    auto result = ComposeIsolatedEmailDraft(Background(), caller, input);
    ASSERT_FALSE(result.ok());
    // Compares only the start of the text, so an error may carry further detail after the expected
    // words.
    EXPECT_EQ(result.error().text().rfind(c.wantText, 0), 0u) << result.error().text();
    EXPECT_EQ(caller->calls, c.wantCalls);
  }
}

TEST(PrepareIsolatedDraftRequestTest, CommsConfiguration) {
  CommsConfigDoc greetingOnly;
  greetingOnly.DefaultGreeting = "Hi there";
  CommsConfigDoc flagOff;
  // The flag is optional, so false differs from unset. This document is therefore not zero, and
  // the default, which would turn the flag on, must not replace it.
  flagOff.AlwaysFlagMixed = false;
  CommsConfigDoc defaults;
  defaults.AlwaysFlagMixed = true;
  // What the parser is expected to give for a text that names only a greeting: " Hello " trimmed
  // to "Hello", and the mixed flag on although the text does not mention it. The request's own
  // document gets no such filling, which is why greetingOnly comes back with its flag unset.
  CommsConfigDoc parsed;
  parsed.DefaultGreeting = "Hello";
  parsed.AlwaysFlagMixed = true;

  struct Case {
    const char* name;
    CommsConfigDoc own;
    std::string text;
    CommsConfigDoc want;
  };
  const Case cases[] = {
      {"empty text, empty own: default", {}, "", defaults},
      {"white-space text counts as absent", {}, " \t\r\n ", defaults},
      {"own greeting kept, flag left unset", greetingOnly, "  ", greetingOnly},
      {"own flag set to false is a set field", flagOff, "", flagOff},
      {"parsed text replaces own", greetingOnly, R"( {"default_greeting":" Hello "} )", parsed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IsolatedEmailDraftInput input{Request(), std::nullopt, c.text};
    input.Request.Comms = c.own;
    auto req = prepareIsolatedDraftRequest(input);
    ASSERT_TRUE(req.ok()) << req.error().text();
    EXPECT_EQ(req->Comms, c.want);
  }
}

// Memory may fill three values, and only where the request's own is blank. The company name,
// forbidden words, currency and sign-off have no memory source here and must come through
// untouched in each case.
TEST(PrepareIsolatedDraftRequestTest, CompanyRulesFromMemoryFillOnlyBlankValues) {
  emaildraft::CompanyRules own;
  own.Company = "Ours Ltd";
  own.WhatWeDo = " ";  // blank: memory's value wins
  own.ExternalRules = "Quote in EUR only.";
  own.ForbiddenWords = {"cheap"};
  own.PreferredCurrency = "EUR";
  own.RequiredSignoff = "Kind regards";

  // A copy of the memory without the user's job, to show that a missing job does not wipe the role
  // given in the request.
  GetMemoryContextResponse noJob = Memory();
  noJob.mutable_user()->erase("job");

  struct Case {
    const char* name;
    std::optional<GetMemoryContextResponse> memory;
    std::string ownRole;
    std::string wantWhatWeDo, wantRules, wantRole;
  };
  // In the last case the single space in WhatWeDo survives: without memory the filling step is
  // skipped, and nothing else trims the value.
  const Case cases[] = {
      {"memory fills blanks", Memory(), "", "We ship bottles worldwide.", "Quote in EUR only.",
       "Logistics lead"},
      {"request role stays", Memory(), "CFO", "We ship bottles worldwide.", "Quote in EUR only.",
       "CFO"},
      {"memory without job", noJob, "Buyer", "We ship bottles worldwide.", "Quote in EUR only.",
       "Buyer"},
      {"no memory: request as given", std::nullopt, "", " ", "Quote in EUR only.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IsolatedEmailDraftInput input{Request(), c.memory, ""};
    input.Request.CompanyRules = own;
    // Set after the shared rules are assigned, since that assignment would overwrite the role.
    input.Request.CompanyRules.SenderRole = c.ownRole;
    auto req = prepareIsolatedDraftRequest(input);
    ASSERT_TRUE(req.ok()) << req.error().text();
    const emaildraft::CompanyRules& got = req->CompanyRules;
    EXPECT_EQ(got.WhatWeDo, c.wantWhatWeDo);
    EXPECT_EQ(got.ExternalRules, c.wantRules);
    EXPECT_EQ(got.SenderRole, c.wantRole);
    EXPECT_EQ(got.Company, "Ours Ltd");
    EXPECT_EQ(got.ForbiddenWords, std::vector<std::string>{"cheap"});
    EXPECT_EQ(got.PreferredCurrency, "EUR");
    EXPECT_EQ(got.RequiredSignoff, "Kind regards");
  }
}

TEST(IsZeroCommsConfigTest, AnySetFieldCounts) {
  EXPECT_TRUE(isZeroCommsConfig(CommsConfigDoc{}));

  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*set)(CommsConfigDoc*);
  };
  // Each case sets one field of a fresh document. Several use values that look empty, such as a
  // flag set to false or a default-built contact rule, yet they count: an optional that holds
  // false is set, and a list with one element is not empty.
  const Case cases[] = {
      {"sample count", [](CommsConfigDoc* d) { d->VoiceFingerprint.SampleCount = 1; }},
      {"greeting", [](CommsConfigDoc* d) { d->VoiceFingerprint.InternalGreeting = "Hi"; }},
      {"deep thread", [](CommsConfigDoc* d) { d->VoiceFingerprint.DeepThreadDropsGreet = true; }},
      {"median words", [](CommsConfigDoc* d) { d->VoiceFingerprint.MedianReplyWords = 3; }},
      {"habit set to false", [](CommsConfigDoc* d) { d->VoiceFingerprint.UsesEmoji = false; }},
      {"banned phrase", [](CommsConfigDoc* d) { d->VoiceFingerprint.BannedPhrases = {"x"}; }},
      {"locale", [](CommsConfigDoc* d) { d->VoiceFingerprint.Locale = "en"; }},
      {"contact rule", [](CommsConfigDoc* d) { d->ContactRules.emplace_back(); }},
      {"default signoff", [](CommsConfigDoc* d) { d->DefaultSignoff = "Best"; }},
      {"default greeting", [](CommsConfigDoc* d) { d->DefaultGreeting = "Hello"; }},
      {"mixed flag false", [](CommsConfigDoc* d) { d->AlwaysFlagMixed = false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommsConfigDoc doc;
    c.set(&doc);
    EXPECT_FALSE(isZeroCommsConfig(doc));
  }
}

}  // namespace
}  // namespace tessaron::assistant
