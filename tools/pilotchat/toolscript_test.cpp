// tessaron-pilot tools over a temporary home: a command that runs at once, one staged and then
// approved on a later line of the same process, and lines that cannot be read.
#include "tools/pilotchat/toolscript.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "testing/process/process.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::pilotchat::driver {
namespace {

TEST(ToolScriptLine, DecodesTheFourKeysAndRefusesTheRest) {
  // The blanks around the tool's name are there to be trimmed, as the first check on the result
  // shows.
  auto full = decodeToolScriptLine(
      R"({"tool":" run_local_command ","args":{"command":"ls"},"conversation":"c","request":"r"})");
  ASSERT_TRUE(full.ok()) << full.error().text();
  EXPECT_EQ(full->tool, "run_local_command");
  EXPECT_EQ(full->args, R"({"command":"ls"})");
  EXPECT_EQ(full->conversation, "c");
  EXPECT_EQ(full->request, "r");

  auto bare = decodeToolScriptLine(R"({"tool":"approve_and_run_chat_action"})");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->args, "{}");
  // A text is handed on as it is, so a tool's own decoder meets malformed arguments too.
  EXPECT_EQ(decodeToolScriptLine(R"({"tool":"t","args":"{not json"})")->args, "{not json");

  // The error is a fragment to be found in the message, so the parser's own detail may follow "not
  // JSON". The 70 nested arrays are balanced and break only the depth limit of 64. The line of
  // blanks is one byte too long, and its message shows that the size is checked before the
  // content.
  struct Case {
    std::string line, error;
  } cases[] = {
      {"[1]", "a line is a JSON object"},
      {R"({"args":{}})", "the line names no tool"},
      {R"({"tool":"  "})", "the line names no tool"},
      {R"({"tool":7})", "\"tool\" must be a text"},
      {R"({"tool":"t","args":[1]})", "\"args\" must be an object or a text"},
      {R"({"tool":"t","request":1})", "\"request\" must be a text"},
      {std::string(70, '[') + std::string(70, ']'), "not JSON"},
      {std::string(kMaxToolScriptLineBytes + 1, ' '), "longer than"},
  };
  for (const Case& c : cases) {
    auto got = decodeToolScriptLine(c.line);
    // Cut to 40 characters because one of the cases is over a megabyte long.
    ASSERT_FALSE(got.ok()) << c.line.substr(0, 40);
    EXPECT_NE(got.error().text().find(c.error), std::string::npos) << got.error().text();
  }
}

// Splits the tool's output into its JSON objects. A line that does not parse fails the test but is
// left out of the list, so later entries move up. EXPECT is used because gtest's ASSERT cannot
// return from a function that has a result.
std::vector<core::Json> jsonLines(const std::string& out) {
  std::vector<core::Json> lines;
  for (std::string_view rest = out; !rest.empty();) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) continue;
    auto j = core::ParseJson(line);
    EXPECT_TRUE(j.ok()) << line;
    if (j.ok()) lines.push_back(*j);
  }
  return lines;
}

TEST(ToolScript, StagesOnOneLineAndRunsTheApprovalOnALaterOne) {
  testing::TempHome home;
  // No backend is reached: nothing listens here.
  home.Set("TESSARON_API_ADDR", "127.0.0.1:9");
  std::filesystem::path repo = home.home() / "Documents" / "notes";
  std::filesystem::create_directories(repo);
  ASSERT_EQ(testing::RunChild("/usr/bin/git", {"init", "-q", repo.string()}, home.work()).status,
            0);
  // The file is never added to git, so "git status --short" lists it, and its name in the output
  // shows that the command ran in this folder.
  ASSERT_FALSE(core::WriteFileAtomic(repo / "todo.txt", "call Ana\n"));
  // Symbolic links in the temporary path are resolved, so the commands name the folder by its real
  // path.
  const std::string cwd = std::filesystem::canonical(repo).string();

  // The conversation is the same on all lines while the request differs, so the approval comes as
  // a later request of the conversation that staged the action.
  auto line = [&](const char* request, const char* tool, core::Json args) {
    return core::WriteJsonOrNull(core::Json{
               {"tool", tool}, {"args", args}, {"conversation", "conv"}, {"request", request}}) +
           "\n";
  };
  std::string script =
      line("r1", "run_local_command", {{"command", "git status --short"}, {"cwd", cwd}}) +
      line("r2", "run_local_command", {{"command", "mkdir made"}, {"cwd", cwd}}) + "\n{broken\n" +
      line("r3", "approve_and_run_chat_action", {{"action_id", "#ACT-1"}});
  std::filesystem::path file = home.work() / "script.jsonl";
  ASSERT_FALSE(core::WriteFileAtomic(file, script));

  auto run = testing::RunChild(PILOT_TOOL, {"tools", file.string()}, home.work());
  EXPECT_EQ(run.status, 1) << run.err;  // the broken line
  std::vector<core::Json> results;
  // Events are left out, so the indexes below depend only on the script: two commands, one error,
  // one approval.
  for (const core::Json& j : jsonLines(run.out)) {
    if (j.contains("result") || j.contains("error")) results.push_back(j);
  }
  ASSERT_EQ(results.size(), 4u) << run.out << run.err;

  EXPECT_EQ(results[0]["line"], 1);
  EXPECT_NE(results[0]["result"].value("stdout", "").find("todo.txt"), std::string::npos)
      << results[0].dump();
  // Unlike the git status before it, mkdir is held back for approval.
  EXPECT_EQ(results[1]["result"]["status"], "needs_chat_approval") << results[1].dump();
  // The approval line writes this id as #ACT-1, so its success also shows that the hash and the
  // capitals are accepted.
  EXPECT_EQ(results[1]["result"]["action_id"], "act-1");
  EXPECT_EQ(results[2]["line"], 4);
  EXPECT_NE(results[2]["error"].get<std::string>().find("not JSON"), std::string::npos);
  EXPECT_EQ(results[3]["tool"], "approve_and_run_chat_action");
  EXPECT_EQ(results[3]["result"]["ok"], true) << results[3].dump();
  // The second line only staged the command, so the folder shows that the approval really ran it,
  // and in the given cwd.
  EXPECT_TRUE(std::filesystem::is_directory(repo / "made"));
}

// A missing argument gives status 2, and a script that cannot be read gives 1 with its path in the
// message. Both end before the program is started.
TEST(ToolScript, UsageAndAnUnreadableScript) {
  testing::TempHome home;
  EXPECT_EQ(testing::RunChild(PILOT_TOOL, {"tools"}, home.work()).status, 2);
  auto missing =
      testing::RunChild(PILOT_TOOL, {"tools", (home.work() / "none.jsonl").string()}, home.work());
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("none.jsonl"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace tessaron::pilotchat::driver
