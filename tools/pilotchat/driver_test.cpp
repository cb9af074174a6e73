/*
 * Drives the whole command line through driver::Run with string streams, so exit status, standard
 * output and error text are checked without starting a process. Runs that need a model talk to a
 * loopback fake whose answers are queued with Push before the run, and environment variables are
 * pinned by ScopedEnv so the developer's own settings cannot leak in. The remaining tests cover
 * the prompt and gate over a temporary folder, and argument lists that must end in status 2.
 */
#include "tools/pilotchat/driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/fake_inference/fake_inference.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::pilotchat::driver {
namespace {

using tessaron::testing::GatewayAnswer;
using tessaron::testing::ScopedEnv;

TEST(PilotDriver, RunsOneTurnAndPrintsItsTrace) {
  ScopedEnv token("TESSARON_INFERENCE_TOKEN", "tok");
  // With no model taken from the environment, the traced model below can be matched to the one the
  // fake's stream reports.
  ScopedEnv model("TESSARON_INFERENCE_MODEL", nullptr);
  tessaron::testing::FakeInference gw;
  ASSERT_FALSE(gw.Start());
  tessaron::testing::StreamedTurn tools;
  tools.model = "deepseek/deepseek-v4.1-flash-1017";
  // The first queued answer asks for a tool instead of giving text, which forces a second round;
  // the second queued answer then supplies the text. That is why the trace counts two rounds for
  // one message.
  tools.calls = {{"", "search_local_files", R"({"query":"q3"})"}};
  tools.finish = "tool_calls";
  gw.Push(GatewayAnswer::Events(tessaron::testing::StreamedTurnChunks(tools)));
  gw.Push(GatewayAnswer::Events(tessaron::testing::CompletionChunks({"Hel", "lo."})));
  std::ostringstream out, err;
  int rc = driver::Run({"loop", "--gateway", gw.url(), "--org", "org_1", "hi there"}, out, err);
  ASSERT_EQ(rc, 0) << err.str();
  auto j = core::ParseJson(out.str());
  ASSERT_TRUE(j.ok()) << out.str();
  EXPECT_EQ((*j)["answer"], "Hello.");
  EXPECT_EQ((*j)["trace"]["rounds"], 2);
  EXPECT_EQ((*j)["trace"]["model"], "deepseek/deepseek-v4.1-flash-1017");
  EXPECT_EQ((*j)["trace"]["tools"][0]["name"], "search_local_files");
  // The tool label and the answer do not extend one another, so they stand on separate lines. The
  // pieces "Hel" and "lo." do grow one text, so only the new part is written and "Hello." appears
  // once.
  EXPECT_EQ(err.str(), "Searching your local work files…\nHello.\n");
}

TEST(PilotDriver, RunsATurnDirectlyAgainstAProvider) {
  ScopedEnv key("TESSARON_PILOT_API_KEY", "sk-env");
  tessaron::testing::FakeInference provider;
  ASSERT_FALSE(provider.Start());
  // Both runs below share this fake, so the answers are queued in the order of the runs: a single
  // JSON body for the first and an event stream for the second.
  provider.Push(GatewayAnswer::Json(R"({"content":[{"type":"text","text":"Hi from it."}]})"));
  provider.Push(GatewayAnswer::Events(tessaron::testing::CompletionChunks({"Str", "eamed."})));
  std::ostringstream out, err;
  ASSERT_EQ(driver::Run({"loop", "--provider", "anthropic", "--base-url", provider.url(), "hi"},
                        out, err),
            0)
      << err.str();
  auto j = core::ParseJson(out.str());
  ASSERT_TRUE(j.ok()) << out.str();
  EXPECT_EQ((*j)["answer"], "Hi from it.");
  // No --model was passed, so this is the model chosen for the provider by default.
  EXPECT_EQ((*j)["trace"]["model"], "claude-sonnet-4-5");
  EXPECT_EQ((*j)["trace"]["rounds"], 1);

  std::ostringstream out2, err2;
  ScopedEnv key2("TESSARON_PILOT_API_KEY", "sk-two");
  ASSERT_EQ(driver::Run({"loop", "--provider", "openrouter", "--base-url", provider.url(),
                         "--model", "m1", "hi"},
                        out2, err2),
            0)
      << err2.str();
  EXPECT_EQ(core::ParseJson(out2.str())->at("answer"), "Streamed.");
  EXPECT_EQ(err2.str(), "Streamed.\n");
  auto reqs = provider.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The same variable feeds both runs, but the key travels differently: x-api-key for the first
  // provider, a bearer Authorization header for the second.
  EXPECT_EQ(reqs[0].headers.find("x-api-key")->second, "sk-env");
  EXPECT_EQ(reqs[1].headers.find("Authorization")->second, "Bearer sk-two");
  EXPECT_EQ(out.str().find("sk-"), std::string::npos);
  EXPECT_EQ(err.str().find("sk-"), std::string::npos);
}

TEST(PilotDriver, PromptAndGateOverAGrantedFolder) {
  tessaron::testing::TempHome home;
  std::string root = (home.home() / "Work").string();
  std::filesystem::create_directories(root);
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before a command scans the folder.
  std::ofstream(root + "/Vendor renewals.xlsx") << "x";
  std::string visible = (home.home() / "screen.txt").string();
  std::ofstream(visible) << "Task 7\r\npassword: hunter2\r\n";
  // Status 0 is expected whatever the answer: a gate that prints "false" has still succeeded.
  auto run = [](std::vector<std::string> args) {
    std::ostringstream out, err;
    int rc = driver::Run(args, out, err);
    EXPECT_EQ(rc, 0) << err.str();
    return out.str();
  };
  // One message, three settings: the gate opens when the granted folder holds a file whose name
  // matches, and stays shut on the settings page or with no folder granted.
  EXPECT_EQ(run({"gate", "--root", root, "summarise vendor renewals"}), "true\n");
  EXPECT_EQ(run({"gate", "--root", root, "--page", "settings", "summarise vendor renewals"}),
            "false\n");
  EXPECT_EQ(run({"gate", "summarise vendor renewals"}), "false\n");
  std::string prompt =
      run({"prompt", "--page", "tasks", "--visible-text", visible, "--root", root});
  EXPECT_NE(prompt.find("LIVE CAPABILITIES & ACTION LAWS:"), std::string::npos);
  EXPECT_NE(prompt.find("- Sample indexed local files: Vendor renewals.xlsx"), std::string::npos)
      << prompt;
  // The screen text was written with CRLF endings and is expected with plain newlines; the
  // password line is replaced whole, so neither its label nor its value reaches the prompt.
  EXPECT_NE(prompt.find("Page: tasks\n<work_item_context>\nTask 7\n[redacted sensitive line]\n"),
            std::string::npos)
      << prompt;
  std::ostringstream out, err;
  EXPECT_EQ(driver::Run({"gate"}, out, err), 2);
}

TEST(PilotDriver, RefusesIncompleteCommands) {
  // Unset for the whole test, so the complete gateway command further down fails for want of the
  // token and its message names the variable.
  ScopedEnv token("TESSARON_INFERENCE_TOKEN", nullptr);
  std::ostringstream out, err;
  EXPECT_EQ(driver::Run({}, out, err), 2);
  EXPECT_EQ(driver::Run({"loop", "--org", "org_1", "hi"}, out, err), 2);
  // Two free arguments: a turn takes one message, so an unquoted sentence is refused rather than
  // cut to its first word.
  EXPECT_EQ(driver::Run({"loop", "--gateway", "http://127.0.0.1:9", "--org", "org_1", "a", "b"},
                        out, err),
            2);
  EXPECT_EQ(
      driver::Run({"loop", "--gateway", "http://127.0.0.1:9", "--org", "org_1", "hi"}, out, err),
      2);
  EXPECT_NE(err.str().find("TESSARON_INFERENCE_TOKEN"), std::string::npos);
  // In order: a provider without its base URL, an unknown provider, --org with a provider, --model
  // with a gateway, and a key passed as a flag.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"loop", "--provider", "openai", "hi"},
           {"loop", "--provider", "mistral", "--base-url", "http://127.0.0.1:9", "hi"},
           {"loop", "--provider", "gemini", "--base-url", "http://127.0.0.1:9", "--org", "o", "hi"},
           {"loop", "--gateway", "http://127.0.0.1:9", "--org", "o", "--model", "m", "hi"},
           {"loop", "--provider", "openai", "--base-url", "http://127.0.0.1:9", "--api-key", "k",
            "hi"}}) {
    EXPECT_EQ(driver::Run(bad, out, err), 2) << bad[2];
  }
  // The stream is shared by every run above, so this one check shows that none of them wrote to
  // standard output.
  EXPECT_TRUE(out.str().empty());
}

// A direct provider without its key is a sentence naming the variable, before any request.
TEST(PilotDriver, AMissingProviderKeyNamesItsVariable) {
  // A value of blanks counts as no key at all.
  ScopedEnv key("TESSARON_PILOT_API_KEY", " ");
  std::ostringstream out, err;
  EXPECT_EQ(
      driver::Run({"loop", "--provider", "anthropic", "--base-url", "http://127.0.0.1:9", "hi"},
                  out, err),
      2);
  EXPECT_EQ(err.str(), "tessaron-pilot: set TESSARON_PILOT_API_KEY to the anthropic API key\n");
  EXPECT_TRUE(out.str().empty());
}

}  // namespace
}  // namespace tessaron::pilotchat::driver
