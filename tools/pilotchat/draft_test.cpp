#include "tools/pilotchat/draft.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/json.h"
#include "testing/fake_inference/fake_inference.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::pilotchat::driver {
namespace {

namespace fs = std::filesystem;
using tessaron::testing::GatewayAnswer;
using tessaron::testing::ScopedEnv;

class DraftCommand : public ::testing::Test {
 protected:
  std::string file(const std::string& name, const core::Json& j) {
    fs::path p = home_.root() / name;
    std::ofstream(p) << j.dump();
    return p.string();
  }
  int run(const std::vector<std::string>& args) {
    out_.str("");
    err_.str("");
    return RunDraft(args, out_, err_);
  }
  core::Json printed() {
    auto j = core::ParseJson(out_.str());
    EXPECT_TRUE(j.ok()) << out_.str();
    return j.ok() ? *j : core::Json();
  }
  tessaron::testing::TempHome home_;
  std::ostringstream out_, err_;
};

TEST_F(DraftCommand, KeepsAChannelMessageAndComposesAnEmailInstructionOnce) {
  ASSERT_EQ(run({"draft", file("channel.json",
                               {{"destination", "#launch"}, {"content", "Pricing is final."}})}),
            0)
      << err_.str();
  core::Json kept = printed();
  EXPECT_EQ(kept["composed"], false);
  EXPECT_EQ(kept["content"], "Pricing is final.");
  EXPECT_EQ(kept["payload"]["provider"], "slack");
  EXPECT_TRUE(kept["validation"].is_null());

  ScopedEnv token("TESSARON_INFERENCE_TOKEN", "tok");
  tessaron::testing::FakeInference gw;
  ASSERT_FALSE(gw.Start());
  const core::Json answer = {{"to", {"dana@example.com"}},
                             {"cc", core::Json::array()},
                             {"subject", "Lisbon pricing"},
                             {"body", "Hi Dana,\n\nThe pricing sheet is ready.\n\nBest,\nAnn"},
                             {"unresolved_decisions", core::Json::array()},
                             {"risk_flags", core::Json::array()},
                             {"meta_note", ""}};
  gw.Push(GatewayAnswer::Json(
      core::Json{{"choices", {{{"message", {{"content", "```json\n" + answer.dump() + "\n```"}}}}}},
                 {"usage", {{"prompt_tokens", 120}, {"completion_tokens", 40}}}}
          .dump()));
  const std::string intent = file("intent.json", {{"destination", "Dana <dana@example.com>"},
                                                  {"title", "Lisbon pricing"},
                                                  {"intent", "Tell Dana the sheet is ready"}});
  ASSERT_EQ(run({"draft", intent, "--gateway", gw.url(), "--org", "org_1"}), 0) << err_.str();
  core::Json composed = printed();
  EXPECT_EQ(composed["composed"], true) << composed.dump(2);
  EXPECT_EQ(composed["content"], "Hi Dana,\n\nThe pricing sheet is ready.\n\nBest,\nAnn");
  EXPECT_FALSE(composed["validation"].is_null());
  EXPECT_EQ(composed["payload"]["recipient"], "dana@example.com");
  ASSERT_EQ(gw.requests().size(), 1u);
  auto sent = core::ParseJson(gw.requests()[0].body);
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ((*sent)["response_format"], (core::Json{{"type", "json_object"}}));
}

TEST_F(DraftCommand, RefusesBadUsageAndUnreadableInput) {
  const std::string args = file("a.json", {{"content", "x"}});
  EXPECT_EQ(run({"draft"}), 2);
  EXPECT_EQ(run({"draft", args, "--gateway", "http://127.0.0.1:9"}), 2);
  {
    ScopedEnv token("TESSARON_INFERENCE_TOKEN", nullptr);
    EXPECT_EQ(run({"draft", args, "--gateway", "http://127.0.0.1:9", "--org", "o"}), 2);
    EXPECT_NE(err_.str().find("TESSARON_INFERENCE_TOKEN"), std::string::npos);
  }
  EXPECT_EQ(run({"draft", (home_.root() / "missing.json").string()}), 1);
  EXPECT_EQ(run({"draft", file("cc.json", {{"content", "x"}, {"cc", 5}})}), 1);
  EXPECT_EQ(run({"draft", args, "--signals", file("s.json", {{"emails", 3}})}), 1);
  EXPECT_TRUE(out_.str().empty());
}

}  // namespace
}  // namespace tessaron::pilotchat::driver
