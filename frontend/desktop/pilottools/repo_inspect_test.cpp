/*
 * Runs the repository tool against a real git repository in a temporary home and compares its JSON
 * answers. The fixture writes a small tree of harmless and secret-looking files and feeds the tool
 * a list of repositories that each test can change before it asks. The tests go through path forms
 * and denials, listings and name lookup, size limits and redaction, files swapped between check
 * and open, and a root reached through a link. The deny rules are also tested alone on paths that
 * need not exist.
 */
#include "frontend/desktop/pilottools/repo_inspect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/files.h"
#include "platform/process/process.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::pilottools {
namespace {

namespace fs = std::filesystem;
using core::Json;
using Strings = std::vector<std::string>;

constexpr char kDenied[] = "access denied: secret, credential, or .git paths cannot be read";

// A real repository under the home's code folder, named in the brief's list.
class InspectLocalRepoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!process::LookPath("git", "/usr/bin:/bin").ok()) {
      TESSARON_SKIP_UNLESS_CI("git is not installed");
    }
    // The canonical path has no links in it, so repo_ equals the resolved path that the tool puts
    // in its messages; the swap test compares such a message in full.
    code_ = fs::canonical(home_.home()).string() + "/code";
    repo_ = code_ + "/MyRepo";
    fs::create_directories(repo_);
    Json init = executeDirectCommand(core::Context(), "git", {"init", "-q", "-b", "main"},
                                     kApprovedTimeout, repo_, CommandApproval::kApproved);
    ASSERT_EQ(init["ok"], true) << init.dump();
    write("src/app/main.go", "package main\n");
    write("src/main.go", "package main\n\nfunc main() {}");
    write("src/secretary.go", "package src\n");
    write("src/secret_store.go", "x\n");
    write("config/.env.local", "x\n");
    write("deploy/prod.pem", "x\n");
    write("keys/id_rsa.pub", "x\n");
    write(".github/workflows/ci.yml", "x\n");
    write("node_modules/left/index.js", "x\n");
    write("README.md", "hi\n");
    info_ = {.Name = "MyRepo",
             .Path = repo_,
             .ActiveBranch = "main",
             .StagingBranch = "staging",
             .RecentCommits = {"abc|2024-05-06|first"},
             .OpenIssues = {"#1 bug"}};
    repos_ = {info_};
    // With no granted folders, the home folder is the only place left to discover repositories
    // once the brief's list is empty.
    deps_.folders.grantedFolders = [] { return Strings{}; };
    deps_.folders.homeFolder = [this] { return home_.home().string(); };
    // Returns a copy of repos_ as it is at the time of the call, so a test can change the list
    // after SetUp.
    deps_.folders.latestBriefRepos = [this] { return repos_; };
  }

  void write(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(repo_ + "/" + rel).parent_path());
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_FALSE(core::WriteFileAtomic(repo_ + "/" + rel, text, 0644));
  }
  Json inspect(const Json& args) { return toolInspectLocalRepo(deps_, args.dump()); }
  // Asks for "myrepo" in lower case, so these calls also depend on names being matched without
  // regard to case.
  Json file(const std::string& path) { return inspect({{"repo_name", "myrepo"}, {"path", path}}); }

  testing::TempHome home_;
  std::string code_, repo_;
  localengine::LocalRepoInfo info_;
  std::vector<localengine::LocalRepoInfo> repos_;
  RepoInspectDeps deps_;
};

TEST_F(InspectLocalRepoTest, PathFormsAndDenials) {
  // The name "out" breaks no deny rule, so only following the link shows that it leaves the
  // repository.
  fs::create_symlink(home_.work(), repo_ + "/out");
  struct Case {
    std::string path, error, shownPath;
  };
  // "src/missing.go" gets the containment error because a path that does not exist cannot be
  // resolved. "myrepo/src/main.go" is read below the root because the repository has no folder
  // "myrepo".
  const std::vector<Case> cases = {
      {"./src\\app\\main.go", "", "src/app/main.go"},
      {"myrepo/src/main.go", "", "src/main.go"},
      {"src/secretary.go", "", "src/secretary.go"},
      {"../other", kDenied, ""},
      {"out", "access denied: path escapes repository containment", ""},
      {"config/.env.local", kDenied, ""},
      {"deploy/prod.pem", kDenied, ""},
      {"keys/id_rsa.pub", kDenied, ""},
      {"src/secret_store.go", kDenied, ""},
      {".git/config", kDenied, ""},
      {"/etc/hostname", "path must be relative to the repository root", ""},
      {"src/missing.go", "access denied: path escapes repository containment", ""},
  };
  for (const Case& c : cases) {
    Json got = file(c.path);
    if (c.error.empty()) {
      EXPECT_EQ(got["ok"], true) << c.path << ": " << got.dump();
      EXPECT_EQ(got["kind"], "file") << c.path;
      EXPECT_EQ(got["path"], c.shownPath) << c.path;
      EXPECT_EQ(got["repo_name"], "MyRepo");
      EXPECT_EQ(got["staging_branch"], "staging");
    } else {
      // Compares the whole object, so a refusal that also carried a path or content would fail.
      EXPECT_EQ(got, Json({{"error", c.error}})) << c.path;
    }
  }
}

TEST_F(InspectLocalRepoTest, FolderListingAndRepositoryNames) {
  Json root = inspect({{"repo_name", " MYREPO "}, {"path", "."}});
  EXPECT_EQ(root["kind"], "directory");
  EXPECT_EQ(root["path"], ".");
  // .git, .github and node_modules are never listed.
  EXPECT_EQ(root["entries"], Json({"README.md", "config/", "deploy/", "keys/", "src/"}));
  EXPECT_EQ(root["recent_commits"], Json({"abc|2024-05-06|first"}));
  EXPECT_EQ(root["open_issues"], Json({"#1 bug"}));
  // secret_store.go is left out of the listing, while secretary.go stays because "secret" is not a
  // word of its own there.
  EXPECT_EQ(inspect({{"repo_name", "MyRepo"}, {"path", "src"}})["entries"],
            Json({"app/", "main.go", "secretary.go"}));

  // The 70 names run from f100 to f169, ten more than a listing holds.
  for (int i = 0; i < 70; ++i) write("many/f" + std::to_string(100 + i), "x");
  EXPECT_EQ(inspect({{"repo_name", "MyRepo"}, {"path", "many"}})["entries"].size(), 60u);

  auto named = [&](const std::string& name, const std::string& path) {
    localengine::LocalRepoInfo r = info_;
    r.Name = name;
    r.Path = path;
    return r;
  };
  // "frontend" comes first and contains "front", so this passes only if exact names are tried over
  // the whole list before substrings.
  repos_ = {named("frontend", repo_ + "/src"), named("front", repo_)};
  EXPECT_EQ(inspect({{"repo_name", "front"}})["repo_name"], "front");
  repos_ = {named("frontend", repo_ + "/src")};
  EXPECT_EQ(inspect({{"repo_name", "front"}})["repo_name"], "frontend");
  EXPECT_EQ(inspect({{"repo_name", "back"}}),
            Json({{"error", "local repo \"back\" not found"}, {"available_repos", {"frontend"}}}));

  // With no brief, the repository is discovered under the home's code folder.
  repos_.clear();
  // The file holds "hi" and a line break, and the text after that break counts as an empty second
  // line.
  EXPECT_EQ(inspect({{"repo_name", "myrepo"}, {"path", "README.md"}})["content"], "1: hi\n2: \n");

  // A "max_lines" given as text is refused with the same message as a missing name or broken JSON.
  for (const char* bad :
       {R"({"repo_name":"  "})", R"({"repo_name":"MyRepo","max_lines":"5"})", "[]", "nope"}) {
    EXPECT_EQ(toolInspectLocalRepo(deps_, bad), Json({{"error", "repo_name is required"}})) << bad;
  }
}

TEST_F(InspectLocalRepoTest, FileLimitsBinaryProbeAndRedaction) {
  std::string wide;
  // Each line takes 200 bytes with its break, and 16,384 bytes hold 81 of them plus 184 bytes of
  // the next. That makes 82 lines, well under the default of 200, so "truncated" comes from the
  // byte limit.
  for (int i = 0; i < 100; ++i) wide += std::string(199, 'a') + "\n";
  write("wide.txt", wide);
  Json got = file("wide.txt");
  EXPECT_EQ(got["lines_shown"], 82);
  EXPECT_EQ(got["truncated"], true);

  std::string many;
  // 400 lines of 3 bytes are only 1,200 bytes, so here the line limit alone sets "truncated".
  for (int i = 0; i < 400; ++i) many += "l\r\n";
  write("many.txt", many);
  for (auto [asked, want] : std::vector<std::pair<int, int>>{{0, 200}, {1000, 300}, {5, 5}}) {
    Json g = inspect({{"repo_name", "MyRepo"}, {"path", "many.txt"}, {"max_lines", asked}});
    EXPECT_EQ(g["lines_shown"], want) << asked;
    EXPECT_EQ(g["truncated"], true) << asked;
  }
  // The text shows no "\r", so the Windows line ends were reduced to plain ones.
  EXPECT_EQ(inspect({{"repo_name", "MyRepo"}, {"path", "many.txt"}, {"max_lines", 2}})["content"],
            "1: l\n2: l\n");

  std::string late(1000, 'x');
  // Byte 600 lies behind the 512 bytes that are probed, so the file still counts as text; byte 100
  // below lies inside them.
  late[600] = '\0';
  write("late.bin", late);
  EXPECT_EQ(file("late.bin")["ok"], true);
  std::string early(1000, 'x');
  early[100] = '\0';
  write("early.bin", early);
  EXPECT_EQ(file("early.bin"), Json({{"error", "binary file skipped"}}));

  write("conf.py", "a\nb\nc\nd\ne\nf\napi_key = abc\nAKIAABCDEFGHIJKLMNOP\nend");
  got = file("conf.py");
  EXPECT_EQ(got["content"],
            "1: a\n2: b\n3: c\n4: d\n5: e\n6: f\n7: [redacted sensitive line]\n"
            "8: [redacted sensitive line]\n9: end\n");
  EXPECT_EQ(got["truncated"], false);
  EXPECT_FALSE(got.contains("entries"));
}

TEST_F(InspectLocalRepoTest, AFileSwappedAfterTheChecksIsNotRead) {
  ASSERT_FALSE(core::WriteFileAtomic(home_.work() / "outside.txt", "OUTSIDE SECRET\n", 0644));
  write("swap.txt", "inside\n");
  // The hook runs after all checks and just before the open. The path then holds a link, which the
  // open refuses to follow.
  deps_.beforeOpen = [&](const std::string& path) {
    fs::remove(path);
    fs::create_symlink(home_.work() / "outside.txt", path);
  };
  Json got = file("swap.txt");
  ASSERT_TRUE(got.contains("error")) << got.dump();
  // Only the start is compared, because the rest holds the system's own error text.
  EXPECT_EQ(got["error"].get<std::string>().rfind("open file failed: ", 0), 0u) << got.dump();
  EXPECT_FALSE(got.contains("content"));

  // Another regular file renamed into place is not the file that was checked either.
  write("swap2.txt", "inside\n");
  // The new file is a regular one at the same path, so the open succeeds and only the comparison
  // of device and inode can tell it apart.
  deps_.beforeOpen = [&](const std::string& path) {
    ASSERT_FALSE(core::WriteFileAtomic(path, "OTHER\n", 0644));
  };
  got = file("swap2.txt");
  EXPECT_EQ(got["error"], "open file failed: " + repo_ + "/swap2.txt changed after it was checked");
}

TEST_F(InspectLocalRepoTest, ARepositoryReachedThroughALinkedFolder) {
  // The repository's recorded path runs through a link; its resolved targets are compared with
  // its resolved root, so they stay inside it.
  std::string linked = fs::canonical(home_.home()).string() + "/linked";
  fs::create_symlink(code_, linked);
  // Resolved targets start with the code folder and not with "linked". Measured from the
  // unresolved root they would begin with ".." and be denied.
  repos_[0].Path = linked + "/MyRepo";
  EXPECT_EQ(file("src/main.go")["ok"], true) << file("src/main.go").dump();
  EXPECT_EQ(inspect({{"repo_name", "MyRepo"}, {"path", "src"}})["entries"],
            Json({"app/", "main.go", "secretary.go"}));
}

TEST(IsDeniedRepoInspectTarget, Rules) {
  const std::string root = "/r/repo";
  // "/r/repo/../x" is cleaned to a path outside the root, and "relative/x" has no relative path
  // from an absolute one. "app.DB" and ".ENV" show that case does not matter.
  for (const char* denied :
       {"/r/other", "/r/repo/../x", "/r/repo/a/.ssh/k", "/r/repo/.venv/bin", "/r/repo/db.sqlite",
        "/r/repo/app.DB", "/r/repo/auth-token.txt", "/r/repo/Private_Key.txt", "/r/repo/.ENV",
        "/r/repo/id_ecdsa", "/r/repo/my.password", "/r/repo/credentials/x", "relative/x"}) {
    EXPECT_TRUE(isDeniedRepoInspectTarget(root, denied)) << denied;
  }
  // Near misses: "passwords2.md" has a letter right after "password", "env" lacks the dot, and
  // "keystore.md" does not end in the extension. The root itself is allowed too.
  for (const char* allowed : {"/r/repo", "/r/repo/src/tokenizer.go", "/r/repo/passwords2.md",
                              "/r/repo/env/x", "/r/repo/src/secretary.go", "/r/repo/keystore.md"}) {
    EXPECT_FALSE(isDeniedRepoInspectTarget(root, allowed)) << allowed;
  }
}

}  // namespace
}  // namespace tessaron::pilottools
