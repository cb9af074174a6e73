/*
 * Runs the local-command subcommands through driver::Run, the same entry the program uses, with
 * strings in place of the standard streams. The helper run captures the status and both outputs,
 * and parsed turns the output into JSON for field checks. Commands really execute, inside a
 * temporary home, so the file system also serves as evidence of what did or did not run.
 */
#include "tools/pilotchat/localcommand.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/json.h"
#include "testing/temp_home/temp_home.h"
#include "tools/pilotchat/driver.h"

namespace tessaron::pilotchat::driver {
namespace {

namespace fs = std::filesystem;

struct Ran {
  int rc;
  std::string out;
  std::string err;
};

Ran run(const std::vector<std::string>& args, const std::string& input = {}) {
  std::istringstream in(input);
  std::ostringstream out, err;
  int rc = driver::Run(args, in, out, err);
  return {rc, out.str(), err.str()};
}

// Output that is no JSON records a failure showing both streams and yields a null value, so the
// error result is never dereferenced.
core::Json parsed(const Ran& r) {
  auto j = core::ParseJson(r.out);
  EXPECT_TRUE(j.ok()) << r.out << r.err;
  return j.ok() ? *j : core::Json();
}

TEST(PilotLocalCommands, ClassifyPrintsWordsOutcomeAndReason) {
  core::Json now = parsed(run({"classify", "git -C 'my repo' log --oneline"}));
  // The quoted folder stays one word and loses its quotes.
  EXPECT_EQ(now["words"], core::Json::parse(R"(["git","-C","my repo","log","--oneline"])"));
  EXPECT_EQ(now["outcome"], 0);
  EXPECT_EQ(now["reason"], "");
  core::Json blocked = parsed(run({"classify", "ls | wc -l"}));
  EXPECT_EQ(blocked["outcome"], 2);
  // Blocked at the shell operator, the line yields no words, not even "ls".
  EXPECT_EQ(blocked["words"], core::Json::array());
  EXPECT_EQ(blocked["reason"],
            "shell operator \"|\" is blocked; pass one direct command without shell chaining");
  EXPECT_EQ(run({"classify"}).rc, 2);
}

TEST(PilotLocalCommands, RunsOnlyWhatTheClassifierLetsRunNow) {
  testing::TempHome home;
  fs::path root = home.path("work/granted");
  fs::create_directories(root / "notes");
  std::ofstream(root / "notes" / "plan.txt") << "Quarterly plan\n";
  std::ofstream(root / "keep.log") << "keep\n";

  Ran listed = run({"run", "--root", root.string(), "--cwd", "notes", "ls"});
  // A relative folder that is no repository's name is taken as written, so it lies outside the
  // grant unless it is absolute; the listing runs in the granted folder itself.
  Ran inRoot = run({"run", "--root", root.string(), "ls"});
  ASSERT_EQ(inRoot.rc, 0) << inRoot.out << inRoot.err;
  core::Json ok = parsed(inRoot);
  EXPECT_EQ(ok["status"], "ok");
  EXPECT_EQ(ok["exit_code"], 0);
  // The grant is made canonical before use, so a temporary folder reached through a symbolic link
  // would not equal root as written.
  EXPECT_EQ(ok["cwd"], fs::canonical(root).string());
  // The newline that ends the listing is trimmed from the captured output.
  EXPECT_EQ(ok["stdout"], "keep.log\nnotes");
  EXPECT_EQ(parsed(listed)["status"], "blocked");

  Ran sub =
      run({"run", "--root", root.string(), "--cwd", (root / "notes").string(), "cat plan.txt"});
  // The bare file name is found because the absolute --cwd inside the grant became the working
  // folder.
  EXPECT_EQ(parsed(sub)["stdout"], "Quarterly plan");

  // A command that changes something is printed, never run.
  Ran rm = run({"run", "--root", root.string(), "rm keep.log"});
  EXPECT_EQ(rm.rc, 1);
  EXPECT_EQ(parsed(rm)["outcome"], 1);
  // The file's survival proves that nothing ran; the printed outcome alone would not.
  EXPECT_TRUE(fs::exists(root / "keep.log"));

  // A working folder outside the grant is refused before anything starts.
  Ran outside = run({"run", "--root", root.string(), "--cwd", home.home().string(), "ls"});
  core::Json refused = parsed(outside);
  EXPECT_EQ(refused["status"], "blocked");
  EXPECT_NE(refused["error"].get<std::string>().find("outside authorized roots"),
            std::string::npos);
}

TEST(PilotLocalCommands, ScrubAndCleanReadStandardInput) {
  // Four lines in, four out: the heading loses its marks, the password and the bare speaker label
  // become empty, and the last is cut to 19 characters plus the ellipsis, which fits the limit of
  // 20.
  Ran scrubbed = run({"scrub", "20"},
                     "## Weekly sync\r\npassword: hunter2\n  **Ana:**  \n"
                     "a line that is long enough to be cut here\n");
  EXPECT_EQ(scrubbed.rc, 0) << scrubbed.err;
  EXPECT_EQ(scrubbed.out, "Weekly sync\n\n\na line that is long…\n");
  EXPECT_EQ(run({"scrub", "x"}).rc, 2);
  // A body whose credential is blanked out keeps its text; interface labels are no row.
  Ran mail = run({"scrub", "--redact", "--rows", "60"},
                 "Use Bearer abcdefghijk for the export\nInbox\n1–50 of 2,341\nQuarterly plan\n");
  // The two empty lines are "Inbox" and the "1–50 of 2,341" counter, emptied by --rows.
  EXPECT_EQ(mail.out, "Use [REDACTED] for the export\n\n\nQuarterly plan\n");

  Ran cleaned = run({"clean"}, "one\r\nAuthorization: Bearer abcdefghijklmnop\r\ntwo\n\n");
  // The header line is replaced whole, and the blank end of the input shrinks to the single
  // newline that the command writes.
  EXPECT_EQ(cleaned.out, "one\n[redacted sensitive line]\ntwo\n");
}

}  // namespace
}  // namespace tessaron::pilotchat::driver
