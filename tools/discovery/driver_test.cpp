#include "tools/discovery/driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "backend/platform/discovery/policy.h"
#include "core/json.h"

namespace tessaron::tools::discovery {
namespace {

using ::testing::HasSubstr;

TEST(DriverTest, NormalizeWritesOneLinePerEventAndNamesBadLines) {
  std::istringstream in(
      R"({"id":"e1","kind":"email_in","ts":"2024-03-09T16:00:00Z","sender":"Bot <noreply@corp.example>","subject":"ABC-123"})"
      "\n\n"
      "{not json\n"
      R"({"id":"e3","kind":"file_save","colour":"red"})"
      "\n"
      R"({"id":"e4","kind":"git_push","ts":"2024-03-09T17:00:00Z"})"
      "\n");
  std::ostringstream out, err;
  EXPECT_EQ(Normalize(in, "events.jsonl", "me@corp.example", out, err), 1);
  std::istringstream lines(out.str());
  std::string first, second, extra;
  ASSERT_TRUE(std::getline(lines, first));
  ASSERT_TRUE(std::getline(lines, second));
  EXPECT_FALSE(std::getline(lines, extra));
  EXPECT_THAT(first,
              HasSubstr(R"("role":"IN","channel":"email","template":"email_in:internal+plain")"));
  EXPECT_THAT(first, HasSubstr(R"("is_automated":true)"));
  EXPECT_THAT(second, HasSubstr(R"("template":"git_push:unknown:default")"));
  EXPECT_THAT(err.str(), HasSubstr("tessaron-discovery: events.jsonl:3: json: syntax error"));
  EXPECT_THAT(err.str(),
              HasSubstr("tessaron-discovery: events.jsonl:4: json: unknown field \"colour\""));
}

TEST(DriverTest, ValidatePolicy) {
  std::ostringstream out, err;
  std::string good =
      core::WriteJsonOrNull(tessaron::discovery::ToJson(tessaron::discovery::DefaultPolicy()));
  EXPECT_EQ(ValidatePolicy(good, "p.json", out, err), 0);
  EXPECT_EQ(out.str(), "ok\n");

  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {R"({"link":{"w_thread":6}})",
       "tessaron-discovery: p.json: discovery policy: link.max_df_ratio=0 out of [0.01, 0.5]\n"},
      {R"({"link":{"w_thread":6,"w_thread":7}})", "json: duplicate key"},
      {R"({"links":{}})", "json: unknown field \"links\""},
      {R"({"onboard":{"top_k":"five"}})", "top_k"},
      {"[", "json: syntax error"},
  };
  for (const Case& c : cases) {
    std::ostringstream o, e;
    EXPECT_EQ(ValidatePolicy(c.text, "p.json", o, e), 1) << c.text;
    EXPECT_THAT(e.str(), HasSubstr(c.want)) << c.text;
    EXPECT_EQ(o.str(), "");
  }
}

TEST(DriverTest, UsageErrors) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"frobnicate"},
                                             {"normalize"},
                                             {"normalize", "a", "b"},
                                             {"validate"},
                                             {"normalize", "--verbose", "a"}}) {
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(Main(args, in, out, err), 2);
    EXPECT_THAT(err.str(), HasSubstr("usage: tessaron-discovery"));
  }
  std::istringstream in;
  std::ostringstream out, err;
  EXPECT_EQ(Main({"validate", "/nonexistent/policy.json"}, in, out, err), 1);
  EXPECT_THAT(err.str(), HasSubstr("cannot open \"/nonexistent/policy.json\""));
}

TEST(DriverTest, RunsAsAProgram) {
  char tmpl[] = "/tmp/discovery-driver-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::filesystem::path dir(tmpl);
  {
    std::ofstream f(dir / "events.jsonl");
    f << R"({"id":"e1","kind":"chrome_visit","url":"https://tracker.example/t/ABC-123/submit"})"
      << "\n";
  }
  std::string cmd = std::string(DISCOVERY_DRIVER) + " normalize " +
                    (dir / "events.jsonl").string() + " --user me@corp.example 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string output;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
  int status = pclose(p);
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_THAT(output, HasSubstr(R"("role":"OUT")"));
  EXPECT_THAT(output, HasSubstr(R"("template":"visit:tracker.example/t/{id}/submit")"));
}

}  // namespace
}  // namespace tessaron::tools::discovery
