/*
 * Runs the command-line tool as a child process and checks the JSON lines it prints and its exit
 * status: 0 for success, 1 when a message or command failed, 2 for a usage error. Each test writes
 * its own input files, indexes them with one run and reads the result back with later ones. The
 * runs share nothing but the database on disk, so their order within a test matters. The fixture
 * gives each test a fresh folder and removes it afterwards.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json.h"

namespace {

namespace fs = std::filesystem;
using tessaron::core::Json;

// status stays -1 when the process could not be started or did not exit normally, so it never
// equals an expected status.
struct run {
  int status = -1;
  std::vector<Json> lines;
};

// The tool run with `env` (variable assignments for the shell) before it.
run tool(const std::string& env, const std::string& args) {
  run r;
  // The shell splits this string: a value with spaces needs its own quotes, as in 'Bob Stone', and
  // a non-empty env must end in a space or it would run into the program's path.
  std::string cmd = env + std::string(TESSARON_LOCALSEARCH) + " " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose waits for the child and returns a wait status, from which the exit code may be taken
  // only if the child exited by itself.
  int rc = pclose(p);
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  size_t start = 0;
  // Only text ended by a newline counts as a line. One that is not JSON fails the test and is left
  // out, which shifts the later indexes; hence the size checks before lines are indexed.
  for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
    auto j = tessaron::core::ParseJson(out.substr(start, nl - start));
    EXPECT_TRUE(j.ok()) << out.substr(start, nl - start);
    if (j.ok()) r.lines.push_back(*j);
  }
  return r;
}

run tool(const std::string& args) { return tool("", args); }

// The process id keeps test processes running side by side apart. Tests in one process get the
// same path, so each relies on TearDown having emptied it.
class LocalSearchTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("localsearch-tool-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "mail");
    // The "db" folder is not created here; the tool has to make it when it first opens the store.
    db_ = (dir_ / "db" / "x.sqlite").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The folder must exist already. Binary mode keeps the \r\n line ends as given, and the
  // temporary stream closes at the end of its statement, so the data is on disk before the tool
  // runs.
  std::string write(const std::string& name, const std::string& data) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << data;
    return p.string();
  }
  std::string db() const { return "--db " + db_; }
  fs::path dir_;
  std::string db_;
};

TEST_F(LocalSearchTool, MailStatsTombstoneAndWipe) {
  std::string eml =
      write("mail/a.eml",
            "From: Ann <ann@example.com>\r\nTo: bob@example.com\r\nSubject: Plan\r\n"
            "Date: Tue, 5 Mar 2024 10:00:00 +0000\r\n\r\nShip INV-2044 on Friday.\r\n");
  std::string mbox = write("mail/b.mbox",
                           "From x\nFrom: carl@example.com\nSubject: One\n\nfirst\n"
                           "From y\nFrom: payroll@example.com\nSubject: Two\n\nsecond\n");
  run first = tool(db() + " mail " + eml + " " + mbox);
  EXPECT_EQ(first.status, 1);  // the payroll message is held back
  // One line for a.eml and one for each of the two messages in b.mbox; a failed message does not
  // stop the others.
  ASSERT_EQ(first.lines.size(), 3u);
  EXPECT_EQ(first.lines[0]["file"], eml);
  std::string id = first.lines[0]["result"]["email_doc_id"];
  // Messages are numbered from 0 within their file, so the third line is message 1 of b.mbox.
  EXPECT_EQ(first.lines[2]["message"], 1);
  EXPECT_EQ(first.lines[2]["error"],
            "localsearch: excluded by default HIP2 sensitivity firewall: sensitive address "
            "\"payroll@example.com\" excluded by default HIP2 firewall");

  // Indexing the same file again must give the same document id and not a second document.
  run again = tool(db() + " mail " + eml);
  EXPECT_EQ(again.status, 0);
  ASSERT_EQ(again.lines.size(), 1u);
  EXPECT_EQ(again.lines[0]["result"]["email_doc_id"], id);

  run stats = tool(db() + " stats");
  EXPECT_EQ(stats.status, 0);
  ASSERT_EQ(stats.lines.size(), 1u);
  // Ann's and Carl's messages: the refused one was not stored, and the repeated run added nothing.
  EXPECT_EQ(stats.lines[0]["documents"], 2);
  EXPECT_EQ(stats.lines[0]["active_documents"], 2);

  // "local_mail" is the source that mail writes under when --source is absent. The folder path
  // covers the documents of both files in it.
  run gone = tool(db() + " tombstone local_mail " + (dir_ / "mail").string());
  ASSERT_EQ(gone.lines.size(), 1u);
  EXPECT_EQ(gone.lines[0]["tombstoned"], 2);
  EXPECT_EQ(tool(db() + " stats").lines[0]["active_documents"], 0);

  run wiped = tool(db() + " wipe");
  EXPECT_EQ(wiped.status, 0);
  EXPECT_FALSE(fs::exists(db_));
  // SQLite may keep recent writes in this companion file, so a wipe must remove it too.
  EXPECT_FALSE(fs::exists(db_ + "-wal"));

  // No command, no --db, and a tombstone without a path. All three are refused before a store is
  // opened.
  EXPECT_EQ(tool(db()).status, 2);
  EXPECT_EQ(tool("stats").status, 2);
  EXPECT_EQ(tool(db() + " tombstone only-source").status, 2);
}

TEST_F(LocalSearchTool, ExplainShowsTokensIntentAndExpressions) {
  std::string eml =
      write("mail/a.eml",
            "From: Ann <ann@example.com>\r\nTo: bob@example.com\r\nSubject: Plan\r\n"
            "Date: Tue, 5 Mar 2024 10:00:00 +0000\r\n\r\nShip INV-2044 on Friday.\r\n");
  ASSERT_EQ(tool(db() + " mail " + eml).status, 0);

  // 'Fridy' lacks one letter of the indexed 'Friday', which makes the exact and the prefix forms
  // differ below.
  run r = tool(db() + " explain 'Ship on Fridy' --person 'Ann'");
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.lines.size(), 1u);
  const Json& e = r.lines[0];
  // The words are in lower case, 'on' is dropped, and the person's name comes last.
  EXPECT_EQ(e["tokens"], Json::array({"ship", "fridy", "ann"}));
  EXPECT_EQ(e["historical_mode"], false);
  EXPECT_EQ(e["detected_years"], Json::array());
  // The expected expressions put the longer token first: fridy, ship, ann.
  EXPECT_EQ(e["chunks_fts"]["selective"]["expr"], R"("fridy" AND "ship" AND "ann")");
  EXPECT_EQ(e["chunks_fts"]["selective"]["identifier"], false);
  // 'fridy' has no exact match in the index, 'ship' has one.
  EXPECT_EQ(e["chunks_fts"]["targeted_prefix_and"], R"("fridy"* AND "ship" AND "ann")");
  EXPECT_EQ(e["chunks_fts"]["exact_or"], R"("fridy" OR "ship" OR "ann")");
  EXPECT_EQ(e["chunks_fts"]["prefix_or"], R"("fridy"* OR "ship"* OR "ann")");
  EXPECT_EQ(e["entities_fts"]["selective"]["expr"], R"("ann" AND "fridy")");
  EXPECT_EQ(e["entities_fts"]["person"], R"("ann")");
  EXPECT_EQ(e["entities_fts"]["whole_token"], R"("fridy" OR "ship" OR "ann")");
  // Three-letter pieces: 'ship' gives shi and hip; 'fridy' has fri, rid and idy, of which the
  // first and last are expected.
  EXPECT_EQ(e["entities_fts"]["typo"], R"("fri" OR "idy" OR "shi" OR "hip")");

  run old = tool(db() + " explain 'invoice INV-2044 from 1985'");
  ASSERT_EQ(old.lines.size(), 1u);
  // The two results are separate: the question counts as historical although no year is listed for
  // it.
  EXPECT_EQ(old.lines[0]["historical_mode"], true);
  EXPECT_EQ(old.lines[0]["detected_years"], Json::array());
  // '2044' looks like a year, so only the compound is an identifier.
  EXPECT_EQ(old.lines[0]["chunks_fts"]["selective"]["expr"], R"("inv2044")");
  EXPECT_EQ(old.lines[0]["chunks_fts"]["selective"]["identifier"], true);
  // The entity form keeps the hyphen that the chunk form above drops.
  EXPECT_EQ(old.lines[0]["entities_fts"]["selective"]["expr"], R"("inv-2044")");
  // The leaf tokens hold no identifier; of them only '2044' is in the index.
  EXPECT_EQ(old.lines[0]["chunks_fts"]["targeted_prefix_and"],
            R"("invoice"* AND "2044" AND "1985"*)");

  EXPECT_EQ(tool(db() + " explain").status, 2);
  EXPECT_EQ(tool(db() + " explain a --person").status, 2);
}

TEST_F(LocalSearchTool, OpenAndTimeline) {
  std::string eml = write("mail/a.eml",
                          "From: Ann Lee <ann@example.com>\r\nTo: bob@example.com\r\n"
                          "Subject: Plan\r\nDate: Tue, 5 Mar 2024 10:00:00 +0000\r\n\r\n"
                          "Bob Stone ships INV-2044 on Friday.\r\n");
  // Every run needs the same tenant and subject, because open and timeline ask as the identity the
  // store was opened with.
  const std::string as = db() + " --tenant t1 --subject ann ";
  run indexed = tool(as + "mail " + eml);
  ASSERT_EQ(indexed.status, 0);
  ASSERT_EQ(indexed.lines.size(), 1u);
  std::string id = indexed.lines[0]["result"]["email_doc_id"];

  run opened = tool(as + "open --doc " + id + " --window 1");
  EXPECT_EQ(opened.status, 0);
  ASSERT_EQ(opened.lines.size(), 1u);
  EXPECT_EQ(opened.lines[0]["document"]["id"], id);
  EXPECT_EQ(opened.lines[0]["receipt"]["doc_id"], id);
  EXPECT_TRUE(opened.lines[0].contains("focal_chunk"));

  // A plain --to date includes its whole day, so the mail of 5 March at 10:00 is counted; the run
  // below that ends on 4 March finds 0.
  run line = tool(as + "timeline 'Bob Stone' --from 2024-03-01 --to 2024-03-05 --limit 3");
  EXPECT_EQ(line.status, 0);
  ASSERT_EQ(line.lines.size(), 1u);
  EXPECT_EQ(line.lines[0]["total_mentions"], 1);
  EXPECT_EQ(line.lines[0]["monthly_counts"], Json::object({{"2024-03", 1}}));
  EXPECT_EQ(line.lines[0]["milestones"][0]["kind"], "first_seen");
  EXPECT_EQ(tool(as + "timeline 'Bob Stone' --to 2024-03-04").lines[0]["total_mentions"], 0);

  // A well-formed request for an unknown document is a failed command with a JSON error, not a
  // usage error.
  run missing = tool(as + "open --doc nope");
  EXPECT_EQ(missing.status, 1);
  ASSERT_EQ(missing.lines.size(), 1u);
  EXPECT_EQ(missing.lines[0]["error"], "localsearch: resource not found");

  // Refused in turn: no id, a window without an id, rows without a colon, no entity, and a date in
  // another format.
  EXPECT_EQ(tool(as + "open").status, 2);
  EXPECT_EQ(tool(as + "open --window 2").status, 2);
  EXPECT_EQ(tool(as + "open --doc x --rows 5").status, 2);
  EXPECT_EQ(tool(as + "timeline").status, 2);
  EXPECT_EQ(tool(as + "timeline Bob --from 03/01/2024").status, 2);
}

TEST_F(LocalSearchTool, QueryPrintsTheResponse) {
  std::string eml =
      write("mail/a.eml",
            "From: Ann <ann@example.com>\r\nTo: bob@example.com\r\nSubject: Plan\r\n"
            "Date: Tue, 5 Mar 2024 10:00:00 +0000\r\n\r\nShip INV-2044 on Friday.\r\n");
  const std::string as = db() + " --subject ann";
  ASSERT_EQ(tool(as + " mail " + eml).status, 0);

  // The same day on both sides spans 00:00:00 to 23:59:59 UTC, which holds the 10:00 mail.
  run r = tool(as + " query 'ship friday' --from 2024-03-05 --to 2024-03-05 --limit 5");
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.lines.size(), 1u);
  ASSERT_EQ(r.lines[0]["hits"].size(), 1u);
  EXPECT_EQ(r.lines[0]["hits"][0]["title"], "Plan");
  EXPECT_EQ(r.lines[0]["hits"][0]["receipt"]["label"], "Email: Plan (2024-03-05)");

  // Another subject sees nothing of Ann's private mail; a day later nothing matches the dates.
  EXPECT_EQ(tool(as + " query 'ship friday' --subject carl").lines[0]["hits"], Json::array());
  EXPECT_EQ(tool(as + " query 'ship' --from 2024-03-06").lines[0]["hits"], Json::array());
  // Without --subject the caller's id is empty. The arguments still parse, so the refusal comes
  // from the query itself, with status 1.
  run refused = tool(db() + " query 'ship'");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.lines[0]["error"],
            "localsearch: permission denied: caller_subject_id is required");
  EXPECT_EQ(tool(as + " query 'ship' --limit x").status, 2);
  EXPECT_EQ(tool(as + " query 'ship' --colour red").status, 2);
}

TEST_F(LocalSearchTool, IndexReindexAndWipeSubject) {
  // Without --db the identity's default place under the cache folder is used.
  const std::string env = "XDG_CACHE_HOME=" + (dir_ / "cache").string() + " ";
  fs::create_directories(dir_ / "work" / "sub");
  std::ofstream(dir_ / "work" / "a.txt") << "Quarterly plan INV-2044\n";
  std::ofstream(dir_ / "work" / "sub" / "b.md") << "# Notes\n\nShip on Friday\n";
  // Resolving symbolic links first gives the roots, the file arguments and the expected strings
  // one common real prefix.
  const std::string work = fs::canonical(dir_ / "work").string();

  run first = tool(env, "--tenant t --subject ana index " + work);
  EXPECT_EQ(first.status, 0);
  ASSERT_EQ(first.lines.size(), 1u);
  EXPECT_EQ(first.lines[0]["source_id"], "local_fs:default");
  EXPECT_EQ(first.lines[0]["indexed"], 2);
  run second = tool(env, "--tenant t --subject ana index " + work);
  ASSERT_EQ(second.lines.size(), 1u);
  // The second run finds the same database through the same tenant and subject, and neither file
  // has changed.
  EXPECT_EQ(second.lines[0]["skipped_unchanged"], 2);

  // With no --root the file's own folder is the allowed root; the next run narrows the root to
  // work/sub, which leaves a.txt outside.
  run again = tool(env, "--tenant t --subject ana reindex " + work + "/sub/b.md");
  EXPECT_EQ(again.status, 0);
  ASSERT_EQ(again.lines.size(), 1u);
  EXPECT_EQ(again.lines[0]["reindexed"], work + "/sub/b.md");
  run outside =
      tool(env, "--tenant t --subject ana --root " + work + "/sub reindex " + work + "/a.txt");
  EXPECT_EQ(outside.status, 1);
  ASSERT_EQ(outside.lines.size(), 1u);
  // rfind from position 0 tests for a prefix, so whatever follows it in the message is not fixed
  // here.
  EXPECT_TRUE(outside.lines[0]["error"].get<std::string>().rfind(
                  "localsearch: path is outside authorized roots", 0) == 0)
      << outside.lines[0];

  const fs::path subjects = dir_ / "cache" / "Tessaron" / "localsearch";
  ASSERT_EQ(std::distance(fs::directory_iterator(subjects), fs::directory_iterator()), 1);
  // No tenant is given: the subject's name alone must find the database made under tenant t.
  run wiped = tool(env, "wipe-subject ana");
  EXPECT_EQ(wiped.status, 0);
  ASSERT_EQ(wiped.lines.size(), 1u);
  EXPECT_EQ(wiped.lines[0]["wiped_subject"], "ana");
  // The parent folder itself must remain, since iterating over a missing one would throw.
  EXPECT_EQ(std::distance(fs::directory_iterator(subjects), fs::directory_iterator()), 0);

  EXPECT_EQ(tool(env, "index").status, 2);
  EXPECT_EQ(tool(env, "reindex").status, 2);
  EXPECT_EQ(tool(env, "wipe-subject").status, 2);
}

}  // namespace
