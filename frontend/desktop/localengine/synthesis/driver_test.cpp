#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "frontend/desktop/localengine/synthesis/internal.h"
#include "frontend/desktop/localengine/synthesis/test_support.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::localengine {
namespace {

using testing::ScopedEnv;
using testsupport::FakeProvider;

constexpr const char* kGrounded = R"({"profile":{"role_label":"Finance operations analyst",
  "summary":"Owns the invoice close."},"proposals":[
  {"kind":"recurring_task","title":"Close checklist","summary":"Reconcile vendor invoice totals."},
  {"kind":"recurring_task","title":"Vendor chase","summary":"Reconcile vendor invoice totals."}]})";

// Log lines written while it lives.
class Logs {
 public:
  Logs() {
    old_ = core::SetLogSink([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~Logs() { core::SetLogSink(old_); }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  std::string joined() {
    std::string out;
    for (const auto& l : lines()) out += l + "\n";
    return out;
  }

 private:
  core::LogSink old_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// One run's evidence: five behavioural signals (enough to start a call) unless emptied.
struct SynthRun {
  core::Context ctx;
  std::vector<const SheetIntel*> sheets;
  CompanyHarness company;
  UserHarness user;
  localfs::ScanResult scan;
  BrowserSignals signals;
  std::vector<ExtractedSignal> behavioural;
  std::vector<discovery::DiscoveredTask> discovered;
  JobProfile profile;
  std::vector<WorkProposal> proposals;
  AnalyzeOptions options;

  SynthRun() {
    for (int i = 0; i < 5; ++i) {
      ExtractedSignal s;
      s.ID = "sig_" + std::to_string(i);
      s.SignalKind = "toil_complaint";
      s.SourceKind = "email";
      s.Provider = "gmail";
      s.Title = "Invoice follow-up " + std::to_string(i);
      s.VerbatimQuote = "can you resend the vendor invoice totals";
      s.Confidence = 0.8;
      behavioural.push_back(s);
    }
    profile.RoleLabel = "Analyst";
  }
  ModelStepResult Step() {
    ModelStepInputs in{ctx,         sheets,     &company, &user,     scan,   signals,
                       behavioural, discovered, profile,  proposals, options};
    return trySynthesizeWithLLM(in);
  }
};

// A custom call that answers as told and counts its calls.
struct Custom {
  std::atomic<int> calls{0};
  core::Result<ModelReply> reply = ModelReply{kGrounded, ""};
  std::optional<core::Context> seen;
  ModelCallFunc Func() {
    return [this](const core::Context& ctx, std::string_view system,
                  std::string_view user) -> core::Result<ModelReply> {
      ++calls;
      seen = ctx;
      EXPECT_EQ(std::string_view(system), std::string_view(kSynthesisSystemPrompt));
      EXPECT_EQ(user.rfind("Here is the sanitized workspace harness, Stage-1 behavioral signals, "
                           "meetings, spreadsheets, and work inbox dossier:\n\n{",
                           0),
                0u);
      return reply;
    };
  }
};

std::string OpenAIAnswer(const std::string& content) {
  core::Json j = {{"choices", core::Json::array({{{"message", {{"content", content}}}}})}};
  return core::WriteJsonOrNull(j);
}

TEST(SynthesisDriver, ClustersAndToolsAloneMakeNoRequest) {
  FakeProvider fake;
  Custom custom;
  SynthRun run;
  run.behavioural.clear();
  localfs::RecurringCluster c;
  c.DisplayName = "Weekly report";
  c.Cadence = "weekly";
  c.FileCount = 4;
  run.scan.Clusters.push_back(c);
  run.signals.ConnectedTools = {"Slack", "Gmail"};
  run.options.LLMProvider = "openai";
  run.options.LLMAPIKey = "sk-k";
  run.options.LLMBaseURL = fake.url();
  run.options.LLMCustomCall = custom.Func();
  Logs logs;
  EXPECT_FALSE(run.Step().used);
  EXPECT_EQ(fake.requests().size(), 0u);
  EXPECT_EQ(custom.calls, 0);
  EXPECT_TRUE(logs.lines().empty()) << logs.joined();
}

TEST(SynthesisDriver, BlankKeyKeepsToTheCustomCallWithItsLabels) {
  FakeProvider fake;
  ScopedEnv key("GEMINI_API_KEY", "g-key");
  ScopedEnv named("TESSARON_LLM_PROVIDER", nullptr);
  Custom custom;
  SynthRun run;
  run.options.LLMBaseURL = fake.url();  // a direct configuration resolves from the environment
  ASSERT_TRUE(resolveLLMConfig(run.options));
  run.options.LLMCustomCall = custom.Func();
  run.options.LLMTimeout = std::chrono::seconds(7);
  ModelStepResult got = run.Step();
  ASSERT_TRUE(got.used);
  EXPECT_EQ(custom.calls, 1);
  EXPECT_EQ(fake.requests().size(), 0u);
  EXPECT_TRUE(got.profile.GeneratedByLLM);
  EXPECT_EQ(got.profile.Model, "tessaron-inference");
  // The call ran under the run's own deadline, and its context ended with the step.
  ASSERT_TRUE(custom.seen && custom.seen->Deadline());
  EXPECT_LE(*custom.seen->Deadline() - core::Context::Clock::now(), std::chrono::seconds(7));
  EXPECT_TRUE(custom.seen->Done());
}

TEST(SynthesisDriver, AKeyTriesTheDirectRoadFirst) {
  FakeProvider fake;
  Custom custom;
  custom.reply = ModelReply{kGrounded, " gateway-model "};
  SynthRun run;
  run.options.LLMDisableEnv = true;
  run.options.LLMProvider = "openai";
  run.options.LLMAPIKey = "sk-direct-secret";
  run.options.LLMBaseURL = fake.url();
  run.options.LLMCustomCall = custom.Func();

  fake.Push(200, OpenAIAnswer(kGrounded));
  ModelStepResult got = run.Step();
  ASSERT_TRUE(got.used);
  EXPECT_EQ(got.profile.Model, "gpt-4o-mini");
  EXPECT_EQ(custom.calls, 0);

  fake.Push(503, "{}");
  Logs logs;
  got = run.Step();
  ASSERT_TRUE(got.used);
  EXPECT_EQ(custom.calls, 1);
  EXPECT_EQ(got.profile.Model, "gateway-model");
  EXPECT_EQ(fake.requests().size(), 2u);
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u) << logs.joined();
  EXPECT_NE(lines[0].find("localengine: direct llm synthesis failed (openai), trying signed cloud "
                          "inference: http 503"),
            std::string::npos);
  EXPECT_EQ(logs.joined().find("sk-direct"), std::string::npos);
}

TEST(SynthesisDriver, EachFailureLogsItsLineAndKeepsTheRuleBrief) {
  struct Case {
    const char* name;
    core::Result<ModelReply> reply;
    const char* wantLine;
  };
  const Case cases[] = {
      {"road failed", core::Error::New("signed discovery returned empty content"),
       "localengine: llm synthesis skipped (tessaron_inference): signed discovery returned empty "
       "content"},
      {"not json", ModelReply{"I cannot help with that.", "m"},
       "localengine: llm response parse fallback (tessaron_inference): "},
      {"ungrounded",
       ModelReply{R"({"profile":{"role_label":"Analyst"},"proposals":[{"kind":"reply_watch",
          "title":"Only one"}]})",
                  "m"},
       "localengine: llm response failed grounding check (tessaron_inference); using humanized "
       "fallback"},
  };
  for (const Case& c : cases) {
    Custom custom;
    custom.reply = c.reply;
    SynthRun run;
    run.options.LLMDisableEnv = true;
    run.options.LLMCustomCall = custom.Func();
    Logs logs;
    EXPECT_FALSE(run.Step().used) << c.name;
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u) << c.name << "\n" << logs.joined();
    EXPECT_NE(lines[0].find(c.wantLine), std::string::npos) << c.name << ": " << lines[0];
  }
}

TEST(SynthesisDriver, NoRoadMeansNoCallAndNoLine) {
  SynthRun run;
  run.options.LLMDisableEnv = true;
  Logs logs;
  EXPECT_FALSE(run.Step().used);
  EXPECT_TRUE(logs.lines().empty());
}

TEST(SynthesisDriver, ADeadlineEndsASlowRoad) {
  SynthRun run;
  run.options.LLMDisableEnv = true;
  run.options.LLMTimeout = std::chrono::milliseconds(50);
  run.options.LLMCustomCall = [](const core::Context& ctx, std::string_view,
                                 std::string_view) -> core::Result<ModelReply> {
    ctx.WaitFor(std::chrono::seconds(10));
    return ctx.Err();
  };
  Logs logs;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(run.Step().used);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_NE(logs.lines()[0].find("localengine: llm synthesis skipped (tessaron_inference): "),
            std::string::npos);
}

}  // namespace
}  // namespace tessaron::localengine
