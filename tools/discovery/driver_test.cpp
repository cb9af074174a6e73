#include "tools/discovery/driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "backend/platform/discovery/policy.h"
#include "core/format.h"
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

// Three weekly meetings, each prepared by an e-mail with an attachment two hours before.
std::string WeeklyPreparations() {
  std::string lines;
  const char* const days[] = {"04", "11", "18"};
  for (int week = 0; week < 3; ++week) {
    const char* day = days[week];
    lines += core::Format(
        R"({"id":"o%d","kind":"email_out","ts":"2024-03-%sT08:00:00Z","sender":"me@corp.example",)"
        R"("recipients":["ann@client.example"],"subject":"Pack","attachments":["pack.pdf"]})"
        "\n",
        week, day);
    lines += core::Format(
        R"({"id":"m%d","kind":"calendar","ts":"2024-03-%sT10:00:00Z","end_time":"2024-03-%sT11:00:00Z",)"
        R"("title":"Steering committee","series_id":"S1","rrule":"FREQ=WEEKLY",)"
        R"("attendees":["me@corp.example","ann@client.example","bob@client.example"]})"
        "\n",
        week, day, day);
  }
  return lines;
}

TEST(DriverTest, OnboardPrintsTheTasks) {
  std::istringstream in(WeeklyPreparations() + "{bad\n");
  std::ostringstream out, err;
  EXPECT_EQ(Onboard(in, "events.jsonl", "me@corp.example", "", "", out, err), 1);
  EXPECT_THAT(err.str(), HasSubstr("tessaron-discovery: events.jsonl:7: json: syntax error"));
  const std::string complaints = err.str();
  EXPECT_EQ(std::count(complaints.begin(), complaints.end(), '\n'), 1) << complaints;
  auto tasks = core::ParseJson(out.str());
  ASSERT_TRUE(tasks.ok()) << out.str();
  ASSERT_TRUE(tasks.value().is_array()) << out.str();
  ASSERT_EQ(tasks.value().size(), 1u) << out.str();
  EXPECT_THAT(out.str(), HasSubstr(R"("title_hint": "Prep: Steering committee")"));

  // A policy that fails validation is named and the default takes its place; one that does not
  // decode stops the run.
  std::string policy =
      core::WriteJsonOrNull(tessaron::discovery::ToJson(tessaron::discovery::DefaultPolicy()));
  std::string invalid = policy;
  invalid.replace(invalid.find("\"top_k\":5"), 9, "\"top_k\":0");
  std::istringstream again(WeeklyPreparations());
  std::ostringstream out2, err2;
  EXPECT_EQ(Onboard(again, "events.jsonl", "me@corp.example", invalid, "p.json", out2, err2), 0);
  EXPECT_THAT(err2.str(), HasSubstr("p.json: discovery policy: onboard.top_k=0"));
  EXPECT_THAT(err2.str(), HasSubstr("using the default policy"));
  EXPECT_EQ(out2.str(), out.str());

  std::istringstream third(WeeklyPreparations());
  std::ostringstream out3, err3;
  EXPECT_EQ(
      Onboard(third, "events.jsonl", "me@corp.example", "{\"onboard\":[", "p.json", out3, err3), 1);
  EXPECT_THAT(err3.str(), HasSubstr("p.json: json: syntax error"));
  EXPECT_EQ(out3.str(), "");

  std::istringstream none;
  std::ostringstream o4, e4;
  EXPECT_EQ(Main({"onboard", "events.jsonl"}, none, o4, e4), 2);  // --user is required
  EXPECT_THAT(e4.str(), HasSubstr("usage: tessaron-discovery"));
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
