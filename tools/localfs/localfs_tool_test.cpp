/*
 * Runs the built command-line tool as a child process and checks its output and exit status from
 * outside. Tool starts the program, collects both streams and waits for it; JsonLines turns the
 * standard output into parsed records, and Exit decodes the wait status. The tests build a small
 * tree in a fresh temporary directory, run subcommands over it, compare the answers and delete the
 * tree.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  // The raw status from waitpid, not an exit code; read it through Exit or the wait macros.
  int status = -1;
  // Parsed from out alone; a test that expects JSON on standard error parses err itself.
  std::vector<tessaron::core::Json> lines;
  std::string out;
  std::string err;  // standard error
};

// Only text ended by a newline counts, so an unterminated last line is dropped. A line that fails
// to parse fails the test but is skipped, leaving fewer entries than lines.
std::vector<tessaron::core::Json> JsonLines(const std::string& text) {
  std::vector<tessaron::core::Json> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    auto line = tessaron::core::ParseJson(text.substr(start, nl - start));
    EXPECT_TRUE(line.ok()) << text;
    if (line.ok()) lines.push_back(*line);
  }
  return lines;
}

// Forks and execs the tool with args after the program name. If exec fails the child leaves with
// 127, which differs from the tool's own codes 0, 1 and 2.
ToolRun Tool(const std::vector<std::string>& args) {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  // Standard error goes to a file, so neither stream can fill up while the other is read.
  char errPath[] = "/tmp/localfs-tool-err-XXXXXX";
  int errFd = ::mkstemp(errPath);
  EXPECT_GE(errFd, 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(errFd, 2);
    ::close(out[0]);
    std::vector<char*> argv{const_cast<char*>(LOCALFS_TOOL)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    ::execv(LOCALFS_TOOL, argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ToolRun run;
  char buf[4096];
  // Reads to end of file before waiting, since a child blocked on a full pipe would never exit.
  // End of file comes only because the parent has closed its own write end.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) run.out.append(buf, n);
  ::close(out[0]);
  ::waitpid(pid, &run.status, 0);
  run.lines = JsonLines(run.out);
  ::lseek(errFd, 0, SEEK_SET);
  // The child wrote through a duplicate sharing this file offset, hence the rewind before reading.
  for (ssize_t n; (n = ::read(errFd, buf, sizeof buf)) > 0;) run.err.append(buf, n);
  ::close(errFd);
  ::unlink(errPath);
  return run;
}

// A child killed by a signal gives -1, which matches no expected exit code.
int Exit(const ToolRun& run) { return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1; }

TEST(LocalfsToolTest, CheckPrintsOneLinePerPath) {
  char tmpl[] = "/tmp/localfs-tool-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  // The tool reports canonical paths, so expected strings must start from one even where /tmp is a
  // symbolic link.
  const std::string dir = fs::canonical(tmpl).string();
  fs::create_directories(dir + "/data/sub");

  // The second root is blank: it must neither spoil the match against the first nor admit
  // /etc/passwd.
  ToolRun run = Tool({"check", "--root", dir + "/data", "--root=  ", dir + "/data/sub",
                      "/etc/passwd", "notes/.env"});
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.out;
  // Refused paths still get their own line, and the exit status stays 0.
  ASSERT_EQ(run.lines.size(), 3u) << run.out;
  EXPECT_EQ(tessaron::core::WriteJsonOrNull(run.lines[0]),
            "{\"path\":\"" + dir + "/data/sub\",\"is_denied\":false,\"canonical_root\":\"" + dir +
                "/data/sub\",\"canonical_root_error\":\"\",\"validated_path\":\"" + dir +
                "/data/sub\",\"validate_error\":\"\"}");
  EXPECT_EQ(run.lines[1]["canonical_root_error"],
            "localfs: blocked system root directory: \"/etc/passwd\"");
  EXPECT_EQ(run.lines[1]["validate_error"],
            "localfs: path is outside authorized roots: \"/etc/passwd\"");
  EXPECT_EQ(run.lines[2]["is_denied"], true);
  EXPECT_EQ(run.lines[2]["canonical_root"], "");

  EXPECT_EQ(WEXITSTATUS(Tool({"check"}).status), 2);
  EXPECT_EQ(WEXITSTATUS(Tool({"inspect", "/x"}).status), 2);
  EXPECT_EQ(WEXITSTATUS(Tool({"check", "--root"}).status), 2);
  fs::remove_all(dir);
}

TEST(LocalfsToolTest, ScanSearchAndDefaultRoots) {
  char tmpl[] = "/tmp/localfs-tool-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = fs::canonical(tmpl).string();
  fs::create_directories(dir + "/home/Reports/deep/er");
  fs::create_directories(dir + "/home/.hidden");
  for (const char* f : {"home/Reports/Q3 Budget.xlsx", "home/Reports/notes.txt",
                        "home/Reports/deep/er/far.csv", "home/.hidden/h.csv"}) {
    std::ofstream(dir + "/" + f) << "a,b\n";
  }
  const std::string root = dir + "/home/Reports";

  // Depth 1 leaves out deep/er/far.csv, so the total is 2: the workbook and notes.txt, of which
  // only the workbook is a spreadsheet.
  ToolRun scan = Tool({"scan", "--max-depth=1", root});
  ASSERT_EQ(Exit(scan), 0) << scan.err;
  ASSERT_EQ(scan.lines.size(), 1u) << scan.out;
  const tessaron::core::Json& result = scan.lines[0];
  EXPECT_EQ(result["roots"], tessaron::core::Json::array({root}));
  EXPECT_EQ(result["total_files"], 2);
  EXPECT_EQ(result["spreadsheets"].size(), 1u);
  std::vector<tessaron::core::Json> progress = JsonLines(scan.err);
  ASSERT_FALSE(progress.empty()) << scan.err;
  EXPECT_EQ(progress.back()["done"], true);
  EXPECT_EQ(progress.back()["scan_id"], result["scan_id"]);

  EXPECT_EQ(Tool({"scan", "--max-files", "1", root}).lines.at(0)["total_files"], 1);
  // From home with hidden entries included, all four files count, .hidden/h.csv among them.
  EXPECT_EQ(Tool({"scan", "--hidden", dir + "/home"}).lines.at(0)["total_files"], 4);

  ToolRun search = Tool({"search", "--limit", "5", "budget", root});
  ASSERT_EQ(Exit(search), 0) << search.err;
  ASSERT_EQ(search.lines.size(), 1u) << search.out;
  EXPECT_EQ(search.lines[0]["name"], "Q3 Budget.xlsx");
  // An empty query matches every file under the root, and without --limit none of the three is cut
  // off.
  EXPECT_EQ(Tool({"search", "", root}).lines.size(), 3u);

  ToolRun roots = Tool({"default-roots", dir + "/home"});
  ASSERT_EQ(Exit(roots), 0);
  EXPECT_EQ(roots.out, "[\"" + root + "\"]\n");

  ToolRun missing = Tool({"scan", dir + "/missing"});
  EXPECT_EQ(Exit(missing), 1);
  EXPECT_NE(missing.err.find("localfs: invalid root directory: lstat " + dir + "/missing"),
            std::string::npos)
      << missing.err;
  // Each is refused before any scan: --limit belongs to search and --hidden to scan, while a lone
  // "q" is taken as the query and leaves no root.
  for (const auto& bad : std::vector<std::vector<std::string>>{{"scan"},
                                                               {"scan", "--max-depth", "x", root},
                                                               {"scan", "--limit=3", root},
                                                               {"search", "q"},
                                                               {"search", "--hidden", "q", root},
                                                               {"default-roots", "a", "b"}}) {
    EXPECT_EQ(Exit(Tool(bad)), 2) << bad[0];
  }
  fs::remove_all(dir);
}

}  // namespace
