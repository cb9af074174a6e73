/*
 * Pins down how a policy is built, checked and turned into a system prompt, from the built-in
 * default through JSON parsing and merging to loading from a path in the environment. Most
 * expectations are measured against DefaultPolicy(), because parsed text is laid over that default
 * and a field left out has to come back equal to it. Expected texts are literal, so changing a
 * built-in value, an error message or the order of the JSON keys breaks a test here. The golden
 * and loading tests also depend on environment variables.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/files.h"
#include "core/strings.h"
#include "frontend/desktop/chatdojo/chatdojo.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::chatdojo {
namespace {

std::string repeat(char c, size_t n) { return std::string(n, c); }

TEST(PolicyTest, DefaultPolicyHoldsTheBuiltInValuesWithinTheirBounds) {
  Policy p = DefaultPolicy();
  EXPECT_EQ(p.PolicyID, "auc-v4");
  EXPECT_EQ(p.Version, "4.1.1");
  EXPECT_EQ(p.CoreFeelings, (std::vector<std::string>{"accompanied", "understood", "capable"}));
  EXPECT_EQ(p.ClarifyMode, "single_chip");
  EXPECT_EQ(p.MaxToolRounds, 8);
  EXPECT_EQ(p.MaxHistoryTurns, 12);
  ASSERT_TRUE(p.Temperature.has_value());
  EXPECT_EQ(*p.Temperature, 0.0);
  EXPECT_TRUE(p.DisabledTools.empty());
  EXPECT_TRUE(core::HasPrefix(p.SystemPromptHeader,
                              "You are Tessaron, a sharp, loyal Chief of Staff inside the user "
                              "workspace (Accompanied \xC2\xB7 Understood \xC2\xB7 Capable):\n"));
  // Sizes are in bytes, and 8192 is the largest header that ParseTable shows being accepted.
  EXPECT_LE(p.SystemPromptHeader.size(), 8192u);
  EXPECT_LE(p.SystemPromptOverlay.size(), 8192u);
  ASSERT_EQ(p.StopDoing.size(), 5u);
  size_t sum = 0;
  for (const auto& s : p.StopDoing) sum += s.size();
  // The exact sum catches an accidental edit of the built-in rules. 1007 bytes leaves ample room
  // below the 3584 that parsing accepts.
  EXPECT_EQ(sum, 1007u);
  EXPECT_NE(p.StopDoing[2].find("\"margins and claims excluded\""), std::string::npos);
  // Validate() returns an error that converts to true on failure, so false here means the policy
  // is valid.
  EXPECT_FALSE(p.Validate());
}

TEST(PolicyTest, JsonLeavesOutEmptyFieldsAndKeepsAPresentZeroTemperature) {
  Policy p;
  p.PolicyID = "x";
  p.Version = "1";
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(p)), R"({"policy_id":"x","version":"1"})");
  // Temperature is optional, so a set zero is written out while an unset one is left out. The two
  // must stay distinct, since an unset temperature takes effect as 0.25.
  p.Temperature = 0.0;
  p.MaxToolRounds = 3;
  p.DisabledTools = {"a"};
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(p)),
            R"({"policy_id":"x","version":"1","max_tool_rounds":3,"temperature":0,)"
            R"("disabled_tools":["a"]})");
  p.Temperature = 0.5;
  EXPECT_NE(core::WriteJsonOrNull(ToJson(p)).find(R"("temperature":0.5)"), std::string::npos);
}

TEST(PolicyTest, EffectiveValues) {
  Policy p;
  // An unset temperature gives 0.25, not the 0.0 that the built-in policy sets explicitly.
  EXPECT_EQ(p.EffectiveTemperature(), 0.25);
  for (auto [t, want] : {std::pair{1.5, 1.0}, {-0.5, 0.0}, {0.0, 0.0}, {0.7, 0.7}}) {
    p.Temperature = t;
    EXPECT_EQ(p.EffectiveTemperature(), want) << t;
  }
  // Zero and negative counts mean "not set" and give 6, while larger values are cut to 12. This
  // differs from parsing, which rejects 20 with an error instead of clamping it.
  for (auto [v, want] : {std::pair<int64_t, int64_t>{0, 6}, {-3, 6}, {20, 12}, {12, 12}, {5, 5}}) {
    p.MaxToolRounds = v;
    EXPECT_EQ(p.EffectiveMaxToolRounds(), want) << v;
  }
  // Here 0 and -1 fall back to 12, but 1 is a real value below the range and is raised to 2, just
  // as 31 is lowered to 30.
  for (auto [v, want] :
       {std::pair<int64_t, int64_t>{0, 12}, {-1, 12}, {1, 2}, {31, 30}, {2, 2}, {17, 17}}) {
    p.MaxHistoryTurns = v;
    EXPECT_EQ(p.EffectiveMaxHistoryTurns(), want) << v;
  }
}

TEST(PolicyTest, DisabledToolsMatchTrimmedAndInAnyCase) {
  Policy p;
  // The empty entry is there to show that it does not match the blank names checked below.
  p.DisabledTools = {"", "RUN_LOCAL_COMMAND "};
  EXPECT_TRUE(p.IsToolDisabled("run_local_command"));
  EXPECT_TRUE(p.IsToolDisabled("  Run_Local_Command\t"));
  EXPECT_FALSE(p.IsToolDisabled(""));
  EXPECT_FALSE(p.IsToolDisabled("   "));
  EXPECT_FALSE(p.IsToolDisabled("browser_interact"));
}

// One row of ParseTable; the name only labels a failure message.
struct ParseCase {
  const char* name;
  std::string text;
  std::string wantError;  // prefix; empty: success
};

TEST(PolicyTest, ParseTable) {
  // The size rows sit on both sides of each limit: 8192 against 8193 bytes for the header, and
  // 3000 + 584 = 3584 against 3000 + 585 = 3585 for the sum of the stop rules.
  const std::vector<ParseCase> cases = {
      {"blank", "  \n", ""},
      {"empty object", "{}", ""},
      {"null", "null", ""},
      {"array", "[]", "chatdojo: parse policy json: "},
      {"malformed", "{\"policy_id\":", "chatdojo: parse policy json: "},
      {"wrong type", R"({"max_tool_rounds":"8"})", "chatdojo: parse policy json: "},
      {"rounds 20", R"({"max_tool_rounds":20})",
       "chatdojo: max_tool_rounds must be between 1 and 12"},
      {"history 1", R"({"max_history_turns":1})",
       "chatdojo: max_history_turns must be between 2 and 30"},
      {"temperature 1.5", R"({"temperature":1.5})",
       "chatdojo: temperature must be between 0.0 and 1.0"},
      {"header 8193", R"({"system_prompt_header":")" + repeat('h', 8193) + "\"}",
       "chatdojo: prompt sections exceed 8 KiB bound"},
      {"header 8192", R"({"system_prompt_header":")" + repeat('h', 8192) + "\"}", ""},
      {"stop 3585",
       R"({"stop_doing":[")" + repeat('s', 3000) + R"(",")" + repeat('s', 585) + "\"]}",
       "chatdojo: stop_doing raw bytes (3585) exceed 3584 byte bound"},
      {"stop 3584",
       R"({"stop_doing":[")" + repeat('s', 3000) + R"(",")" + repeat('s', 584) + "\"]}", ""},
  };
  for (const ParseCase& c : cases) {
    core::Result<Policy> p = ParsePolicyJSON(c.text);
    if (c.wantError.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not asked
      // of a successful result.
      EXPECT_TRUE(p.ok()) << c.name << ": " << p.error().text();
    } else {
      ASSERT_FALSE(p.ok()) << c.name;
      // Comparing a prefix keeps the table independent of the detail that follows "parse policy
      // json: ".
      EXPECT_TRUE(core::HasPrefix(p.error().text(), c.wantError))
          << c.name << ": " << p.error().text();
    }
  }
  // Success alone would not show what these texts produce, so they are compared with the default
  // in full.
  for (std::string_view text : {"", "{}", "null"}) {
    core::Result<Policy> p = ParsePolicyJSON(text);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(*p, DefaultPolicy()) << text;
  }
}

TEST(PolicyTest, ParseLaysTheTextOverTheDefault) {
  {
    // The text keeps the default's policy id and changes only the version, so the built-in overlay
    // still applies and is labelled with the new version.
    core::Result<Policy> p = ParsePolicyJSON(R"({"policy_id":"auc-v4","version":"9.9"})");
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->SystemPromptOverlay, DefaultPolicy().SystemPromptOverlay);
    EXPECT_NE(p->RenderSystemPrompt("").find("\n\nDOJO POLICY OVERLAY (auc-v4@9.9):\n"),
              std::string::npos);
  }
  {
    // Under a different policy id the built-in overlay is no longer rendered, although the header,
    // the stop rules and the limits still come from the default.
    core::Result<Policy> p = ParsePolicyJSON(R"({"policy_id":"team","version":"2"})");
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->SystemPromptHeader, DefaultPolicy().SystemPromptHeader);
    EXPECT_EQ(p->StopDoing, DefaultPolicy().StopDoing);
    EXPECT_EQ(p->MaxToolRounds, 8);
    EXPECT_EQ(p->MaxHistoryTurns, 12);
    EXPECT_EQ(p->Temperature, std::optional<double>(0.0));
    EXPECT_EQ(p->RenderSystemPrompt("").find("DOJO POLICY OVERLAY"), std::string::npos);
  }
  {
    // An overlay given in the text is rendered under the foreign id, with its outer spaces
    // trimmed.
    core::Result<Policy> p = ParsePolicyJSON(
        R"({"policy_id":"team","version":"2","system_prompt_overlay":"   be brief   "})");
    ASSERT_TRUE(p.ok());
    EXPECT_TRUE(
        core::HasSuffix(p->RenderSystemPrompt(""), "\n\nDOJO POLICY OVERLAY (team@2):\nbe brief"));
  }
  {
    // A zero count, a null and an empty list all count as "not given" and leave the default. The
    // feelings list has two entries, blank as they are, so it does replace the default.
    core::Result<Policy> p = ParsePolicyJSON(
        R"({"max_tool_rounds":0,"temperature":null,"stop_doing":[],"core_feelings":[" ",""]})");
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->MaxToolRounds, 8);
    EXPECT_EQ(p->Temperature, std::optional<double>(0.0));
    EXPECT_EQ(p->StopDoing, DefaultPolicy().StopDoing);
    // Lists replace as a whole and are copied as given.
    EXPECT_EQ(p->CoreFeelings, (std::vector<std::string>{" ", ""}));
  }
  {
    // A blank rule must not turn into an empty bullet in the prompt.
    core::Result<Policy> p = ParsePolicyJSON(R"({"stop_doing":["  ","x"]})");
    ASSERT_TRUE(p.ok());
    std::string prompt = p->RenderSystemPrompt("");
    EXPECT_NE(prompt.find("\n\nSTOP-DOING DISCIPLINE:\n- x"), std::string::npos);
    EXPECT_EQ(prompt.find("- \n"), std::string::npos);
  }
}

TEST(PolicyTest, MergeNeverClearsAndFailsToAnEmptyPolicy) {
  Policy base = DefaultPolicy();
  Policy overlay;
  overlay.PolicyID = "  new  ";
  // Only zero means "leave the base value". A negative number is taken as an attempt to set the
  // field and fails the bounds check.
  overlay.MaxHistoryTurns = -4;
  core::Result<Policy> bad = MergePolicy(base, overlay);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "chatdojo: max_history_turns must be between 2 and 30");

  overlay.MaxHistoryTurns = 0;
  // A header of spaces leaves the base header in place, while the policy id from above is taken
  // over with its spaces trimmed.
  overlay.SystemPromptHeader = "   ";
  core::Result<Policy> ok = MergePolicy(base, overlay);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->PolicyID, "new");
  EXPECT_EQ(ok->SystemPromptHeader, base.SystemPromptHeader);
  EXPECT_EQ(ok->Temperature, base.Temperature);
}

TEST(PolicyTest, RenderedDefaultPromptMatchesTheGoldenFile) {
  std::string path = core::GetEnv("TESSARON_CHATDOJO_TESTDATA") + "/default_prompt.golden";
  // The spaces around the capabilities text are deliberate, so the golden file also fixes how that
  // argument is trimmed.
  std::string got = DefaultPolicy().RenderSystemPrompt("  LIVE CAPABILITIES:\n- x  ");
  // With the variable set to 1 the file is rewritten first and then compared with itself, so such
  // a run proves nothing about the prompt. Look at the changed golden file instead.
  if (core::GetEnv("TESSARON_UPDATE_GOLDEN") == "1") {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // it is read back below.
    std::ofstream(path, std::ios::binary) << got;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str());
}

TEST(PolicyTest, RenderFallsBackToTheDefaultHeader) {
  Policy p;
  p.PolicyID = "x";
  p.Version = "1";
  // With a blank header and no capabilities, overlay or rules, the prompt is exactly the default
  // header, with no stray separators after it.
  EXPECT_EQ(p.RenderSystemPrompt("  "), DefaultPolicy().SystemPromptHeader);
}

TEST(PolicyTest, LoadFromEnvReadsOnlyABoundedRegularFile) {
  testing::TempHome home;
  // An empty variable is the normal case of no policy file: the default, and no error.
  home.Set("TESSARON_CHAT_DOJO_POLICY", "");
  {
    LoadedPolicy l = LoadPolicyFromEnv();
    EXPECT_FALSE(l.error);
    EXPECT_EQ(l.policy, DefaultPolicy());
  }
  const std::string good = home.home().string() + "/policy.json";
  ASSERT_FALSE(core::WriteFileAtomic(good, R"({"policy_id":"file","version":"3"})"));
  // The spaces around the path check that the value is trimmed before the file is opened.
  home.Set("TESSARON_CHAT_DOJO_POLICY", "  " + good + "  ");
  {
    LoadedPolicy l = LoadPolicyFromEnv();
    EXPECT_FALSE(l.error) << l.error.text();
    EXPECT_EQ(l.policy.PolicyID, "file");
  }
  const std::string big = home.home().string() + "/big.json";
  // The wrapper adds 8 bytes to kMaxPolicyFileBytes of padding. The content is valid JSON, so size
  // is the only reason to refuse it.
  ASSERT_FALSE(core::WriteFileAtomic(big, "{\"x\":\"" + repeat('a', kMaxPolicyFileBytes) + "\"}"));
  const std::string fifo = home.home().string() + "/pipe";
  // Opening a pipe for reading normally blocks until a writer appears. A loader that did so would
  // hang this test rather than fail it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Each path fails differently: missing, too large, a pipe, a device that never ends, and a
  // folder. The same error prefix is expected from all of them.
  for (const std::string& path : {home.home().string() + "/missing.json", big, fifo,
                                  std::string("/dev/zero"), home.home().string()}) {
    home.Set("TESSARON_CHAT_DOJO_POLICY", path);
    LoadedPolicy l = LoadPolicyFromEnv();
    ASSERT_TRUE(l.error) << path;
    EXPECT_TRUE(core::HasPrefix(l.error.text(), "chatdojo: read policy file: ")) << l.error.text();
    // After a read failure the policy is still the usable default, unlike after a parse failure
    // below.
    EXPECT_EQ(l.policy, DefaultPolicy()) << path;
  }
  const std::string broken = home.home().string() + "/broken.json";
  ASSERT_FALSE(core::WriteFileAtomic(broken, "{"));
  home.Set("TESSARON_CHAT_DOJO_POLICY", broken);
  LoadedPolicy l = LoadPolicyFromEnv();
  ASSERT_TRUE(l.error);
  EXPECT_TRUE(core::HasPrefix(l.error.text(), "chatdojo: parse policy json: "));
  // A file that was read but does not parse yields an empty policy beside the error, so callers
  // have to check the error before using the policy.
  EXPECT_EQ(l.policy.PolicyID, "");
}

}  // namespace
}  // namespace tessaron::chatdojo
