/*
 * Checks repository discovery and the reading of git metadata against real folder trees in a fresh
 * temporary directory. The fixture builds those trees either by running the installed git or by
 * writing single files of a .git folder by hand, and the tests then compare whole result lists, so
 * order and cut-offs are checked along with content. Discovery is tried both as a walk of the disk
 * and with a catalogue taken from a localfs scan, and the two must agree. Two tests change the
 * process environment around the calls they measure and put it back afterwards, so tests here must
 * not run in parallel threads of one process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/strings.h"
#include "frontend/desktop/localengine/harness/internal.h"
#include "frontend/desktop/localfs/localfs.h"
#include "platform/process/process.h"
#include "testing/process/process.h"
#include "testing/required.h"

namespace tessaron::localengine {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

class RepoTest : public ::testing::Test {
 protected:
  // The root is made canonical because expected paths are built from root_ and compared as plain
  // strings, and /tmp may itself be a link.
  void SetUp() override {
    char tmpl[] = "/tmp/repos-XXXXXX";
    root_ = fs::canonical(::mkdtemp(tmpl)).string();
    fs::create_directories(root_ + "/home");
    // The lookup uses the same two folders as the PATH that Git() passes, so the decision to skip
    // concerns the git the helper would run.
    if (!process::LookPath("git", "/usr/bin:/bin").ok()) {
      TESSARON_SKIP_UNLESS_CI("git is not installed");
    }
  }
  void TearDown() override { fs::remove_all(root_); }

  // git as the tests' own tool: a fixed identity, no configuration of the machine's.
  std::string Git(const Strings& args) {
    // The fixed dates give each commit made here the same day, which the expected
    // "hash|date|subject" lines spell out.
    process::Command cmd{
        .program = "git",
        .args = args,
        .env = {"PATH=/usr/bin:/bin", "HOME=" + root_ + "/home", "GIT_CONFIG_NOSYSTEM=1",
                "GIT_AUTHOR_NAME=T", "GIT_AUTHOR_EMAIL=t@example.com", "GIT_COMMITTER_NAME=T",
                "GIT_COMMITTER_EMAIL=t@example.com", "GIT_COMMITTER_DATE=2024-05-02T10:00:00Z",
                "GIT_AUTHOR_DATE=2024-05-02T10:00:00Z"},
        .timeout = std::chrono::seconds(20)};
    auto out = process::Run(core::Context(), cmd);
    // A failure is recorded but does not end the test, since ASSERT macros need a function
    // returning void. The caller then gets whatever git printed, or an empty string if it could
    // not be run. Successful output keeps its trailing newline, which callers cut off with
    // pop_back.
    EXPECT_TRUE(out.ok() && out->exitCode == 0) << "git " << core::Join(args, " ");
    return out.ok() ? out->stdoutText : "";
  }
  // Commits carry no files and are numbered from zero, so the newest of nine is "change 8". With
  // commits = 0 the branch exists only as the name in HEAD, ready for a hand-made first commit. A
  // repository may be created inside another one.
  std::string Repo(const std::string& rel, int commits = 1, const std::string& branch = "main") {
    std::string dir = root_ + "/" + rel;
    fs::create_directories(dir);
    Git({"init", "-q", "-b", branch, dir});
    for (int i = 0; i < commits; ++i) {
      Git({"-C", dir, "commit", "-q", "--allow-empty", "-m", "change " + std::to_string(i)});
    }
    return dir;
  }
  // Creates missing parent folders first. The ASSERT leaves only this helper, so a test continues
  // after a failed write, though it is marked as failed.
  void Write(const std::string& path, const std::string& text, mode_t mode = 0644) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_FALSE(core::WriteFileAtomic(path, text, mode));
  }
  static Strings Names(const std::vector<LocalRepoInfo>& repos) {
    Strings out;
    for (const auto& r : repos) out.push_back(r.Name);
    return out;
  }

  std::string root_;
};

TEST_F(RepoTest, TheWalkFindsRepositoriesTwoLevelsDownAndEachOnce) {
  std::string app = Repo("w/app");
  Repo("w/app/inner");  // inside a repository: never looked for
  fs::create_directories(app + "/.github");
  fs::create_directories(app + "/src");
  Write(app + "/README.md", "x");
  Write(app + "/.env", "SECRET=1");
  Repo("w/group/svc");
  Repo("w/group/deep");
  Repo("w/far/more/lib");  // three levels below w
  Repo("w/.hidden/repo");
  Repo("w/node_modules/pkg");
  Repo("w/Tool");
  Repo("w/tool");  // differs only in case: a second folder, a second repository
  fs::create_symlink(root_ + "/w/group", root_ + "/w/linked");
  Repo("w/group/self");
  Repo("home/code/mine");

  // The roots overlap on purpose: w/group/svc is two levels below the first root, one below the
  // third, and also reachable through the link w/linked, yet it must be listed once. The blank
  // root adds nothing, and "mine" comes from the home folder given as the second argument.
  auto repos = DiscoverLocalRepos({root_ + "/w", " ", root_ + "/w/group"}, root_ + "/home");
  // Names sort without regard to case, so "Tool" lands after "svc" and next to "tool". The
  // repositories under far/more, .hidden and node_modules are absent.
  EXPECT_EQ(Names(repos), (Strings{"app", "deep", "mine", "self", "svc", "Tool", "tool"}));
  EXPECT_EQ(repos[0].Path, app);
  // Folders carry a trailing slash, and entries starting with a dot (.git, .github, .env) are left
  // out.
  EXPECT_EQ(repos[0].TopEntries, (Strings{"README.md", "inner/", "src/"}));
  EXPECT_EQ(repos[0].ActiveBranch, "main");
  EXPECT_EQ(repos[0].Branches, Strings{"main"});
  ASSERT_EQ(repos[0].RecentCommits.size(), 1u);
  // The first seven characters are the abbreviated commit hash, so the comparison starts at the
  // separator behind it.
  EXPECT_EQ(repos[0].RecentCommits[0].substr(7), "|2024-05-02|change 0");

  // A root that is itself a repository is returned and not entered.
  EXPECT_EQ(Names(DiscoverLocalRepos({app}, root_ + "/nohome")), Strings{"app"});
}

// Runs discovery twice over the same tree, once from the disk and once with a scan's catalogue,
// and requires equal results for several sets of roots.
TEST_F(RepoTest, TheScanCatalogueFindsWhatTheWalkFinds) {
  std::string app = Repo("w/app");
  Repo("w/app/inner");
  Repo("w/group/svc");
  Repo("w/group/deep");
  Repo("w/far/more/lib");
  Repo("w/.hidden/repo");
  Repo("w/node_modules/pkg");
  Repo("w/id_rsa/repo");
  Repo("w/Tool");
  Repo("w/tool");
  Repo("w/box.icloud");
  fs::create_directories(root_ + "/w/plain/none");
  // A work tree whose .git is a file naming the repository's folder elsewhere.
  std::string store = Repo("store/main");
  fs::create_directories(root_ + "/w/group/linked-tree");
  Write(root_ + "/w/group/linked-tree/.git", "gitdir: " + store + "/.git\n");
  fs::create_symlink(root_ + "/w/group", root_ + "/w/linked");
  Repo("home/code/mine");
  // One folder more than the 24 at which discovery stops, so both ways must cut the list at the
  // same place.
  for (int i = 0; i < 25; ++i)
    fs::create_directories(root_ + "/many/r" + std::to_string(i) + "/.git");
  // Below a root three levels inside the scanned one: two levels further down is still the
  // walk's, and a repository there is found.
  Repo("w/deep/a/b/x/y");
  // Seen from the root w/deep/a/b this is three levels down (x, .git-like, z), one more than the
  // walk goes, and .git-like must not be mistaken for a .git entry.
  Repo("w/deep/a/b/x/.git-like/z");
  Repo("w/deep/a/b/top");
  Repo("w/deep/a/b/top/under");

  // One string per repository holds path and top entries, so a single comparison covers order,
  // location and listing.
  auto paths = [](const std::vector<LocalRepoInfo>& repos) {
    Strings out;
    for (const auto& r : repos) out.push_back(r.Path + " " + core::Join(r.TopEntries, ","));
    return out;
  };
  for (const Strings& roots : std::vector<Strings>{{root_ + "/w", " ", root_ + "/w/group"},
                                                   {root_ + "/w/group"},
                                                   {app},
                                                   {root_ + "/many", root_ + "/w"},
                                                   {root_ + "/w", root_ + "/w/deep/a/b"}}) {
    localfs::Service svc;
    // Only the first root is scanned, while discovery below receives the full list and the home
    // folder. Results must therefore agree for places the catalogue does not cover too.
    ASSERT_FALSE(svc.ScanRoots(core::Context(), {roots[0]}, {}, nullptr));
    const localfs::CatalogueView catalogue = svc.Catalogue();
    const auto walked = DiscoverLocalRepos(roots, root_ + "/home");
    EXPECT_EQ(paths(DiscoverLocalRepos(roots, root_ + "/home", &catalogue)), paths(walked))
        << roots[0];
    // Two empty lists would also be equal, so this keeps the comparison above from passing on
    // nothing.
    EXPECT_FALSE(walked.empty());
  }
  // The folders come from the scan: a repository made after it is the walk's alone.
  localfs::Service svc;
  ASSERT_FALSE(svc.ScanRoots(core::Context(), {root_ + "/w"}, {}, nullptr));
  // The view is taken before w/late exists, so discovery through it must return exactly one
  // repository fewer than the walk.
  const localfs::CatalogueView before = svc.Catalogue();
  Repo("w/late");
  EXPECT_EQ(DiscoverLocalRepos({root_ + "/w"}, "", &before).size() + 1,
            DiscoverLocalRepos({root_ + "/w"}, "").size());
}

TEST_F(RepoTest, TwentyFourRepositoriesEndTheWalkBeforeTheHomeFolders) {
  for (int i = 0; i < 25; ++i) {
    // Adding 100 gives every name three digits, so text order equals number order; with r0 to r24,
    // r10 would sort before r2. An empty .git folder is enough to count as a repository.
    fs::create_directories(root_ + "/many/r" + std::to_string(100 + i) + "/.git");
  }
  fs::create_directories(root_ + "/home/projects/a-first/.git");
  auto repos = DiscoverLocalRepos({root_ + "/many"}, root_ + "/home");
  ASSERT_EQ(repos.size(), 24u);
  // a-first would sort ahead of r100, so r100 at the front shows the home folder was not reached.
  // The 25th folder, r124, is the one cut off.
  EXPECT_EQ(repos.front().Name, "r100");
  EXPECT_EQ(repos.back().Name, "r123");
}

TEST_F(RepoTest, GitFilesHeadsAndBranchNames) {
  // A .git file naming its git folder by a relative path.
  fs::create_directories(root_ + "/store");
  Git({"init", "-q", "-b", "trunk", "--separate-git-dir", root_ + "/store/app.git",
       root_ + "/w/app"});
  // Replaces the pointer git wrote with a relative one. It resolves from the folder holding the
  // .git file: two steps up from w/app is root_, then store/app.git.
  Write(root_ + "/w/app/.git", "gitdir: ../../store/app.git\n");
  auto linked = inspectGitRepoSafe(root_ + "/w/app");
  ASSERT_TRUE(linked.has_value());
  EXPECT_EQ(linked->ActiveBranch, "trunk");

  fs::create_directories(root_ + "/w/empty");
  Write(root_ + "/w/empty/.git", "");
  fs::create_directories(root_ + "/w/long");
  Write(root_ + "/w/long/.git", "gitdir: " + std::string(300, 'a'));
  fs::create_directories(root_ + "/w/plain");
  Write(root_ + "/w/plain/.git", "not a pointer");
  // An empty pointer file, a 300-character target that does not exist, text without "gitdir:" and
  // a missing folder must all give no repository instead of an error.
  for (const char* dir : {"/w/empty", "/w/long", "/w/plain", "/w/none"}) {
    EXPECT_FALSE(inspectGitRepoSafe(root_ + dir).has_value()) << dir;
  }

  std::string g = root_ + "/g";
  // The ref files hold "x" instead of a hash, so the names must come from the paths alone.
  Write(g + "/refs/heads/main", "x");
  Write(g + "/refs/heads/Main", "x");
  Write(g + "/refs/heads/feature/login", "x");
  Write(g + "/refs/heads/a/b/c/too-deep", "x");
  Write(g + "/refs/heads/.hidden", "x");
  Write(g + "/packed-refs",
        "# pack-refs with: peeled\nabc refs/heads/main\n^def\nabc refs/tags/v1\n"
        "abc refs/heads/release\n");
  // Branch names differing only in case count once, so "main", both loose and packed, gives way to
  // "Main". Also left out are the dot name, the four-part a/b/c/too-deep, the tag, and the comment
  // and "^" lines of packed-refs.
  EXPECT_EQ(readGitHeadNamesSafe(g), (Strings{"Main", "feature/login", "release"}));

  // Only a ref under refs/heads/ yields a name, with its inner slashes kept and the newline
  // removed. A bare hash (detached HEAD), a tag ref and an empty file yield an empty string.
  struct Case {
    const char* head;
    const char* want;
  } heads[] = {{"ref: refs/heads/feature/login\n", "feature/login"},
               {"0123456789abcdef0123456789abcdef01234567\n", ""},
               {"ref: refs/tags/v1", ""},
               {"", ""}};
  for (const auto& c : heads) {
    Write(g + "/HEAD", c.head);
    EXPECT_EQ(readGitHeadBranchSafe(g), c.want) << c.head;
  }
  fs::remove(g + "/HEAD");
  fs::create_symlink(g + "/packed-refs", g + "/HEAD");  // a link is never read
  EXPECT_EQ(readGitHeadBranchSafe(g), "");
}

TEST_F(RepoTest, TheActiveBranchSurvivesTheCutOnlyWhenItWasNotRead) {
  std::string dir = root_ + "/r";
  for (const char* b : {"b1", "b2", "b3", "b4", "b5", "b6", "b7", "b8", "b9", "zeta"}) {
    Write(dir + "/.git/refs/heads/" + b, "x");
  }
  Write(dir + "/.git/HEAD", "ref: refs/heads/work-staging\n");
  auto repo = inspectGitRepoSafe(dir);
  ASSERT_TRUE(repo.has_value());
  // Ten branches are on disk and eight are kept. HEAD names a branch that is not among them, so it
  // is put in front and b1 to b7 fill the other seven places.
  EXPECT_EQ(repo->Branches, (Strings{"work-staging", "b1", "b2", "b3", "b4", "b5", "b6", "b7"}));
  EXPECT_EQ(repo->StagingBranch, "work-staging");

  Write(dir + "/.git/HEAD", "ref: refs/heads/zeta\n");
  repo = inspectGitRepoSafe(dir);
  // Now the active branch was read as the tenth name, so it gets no special place and falls to the
  // cut like b9.
  EXPECT_EQ(repo->Branches, (Strings{"b1", "b2", "b3", "b4", "b5", "b6", "b7", "b8"}));
  EXPECT_TRUE(repo->RecentCommits.empty());  // not a repository git can read
}

TEST(StagingBranch, FirstRuleThatGivesAName) {
  // Rules outrank list position: "staging" wins although "dev" stands first. Matching ignores case
  // but returns the name as spelled ("Develop"), accepts a word inside a longer name, and
  // considers the active branch even when the list lacks it.
  struct Case {
    Strings names;
    const char* active;
    const char* want;
  } cases[] = {
      {{"main", "Develop"}, "main", "Develop"},
      {{"dev", "staging"}, "main", "staging"},
      {{"main", "qa-staging-2"}, "main", "qa-staging-2"},
      {{"main", "pr-preview"}, "main", "pr-preview"},
      {{"main"}, "main", ""},
      {{"main"}, "old-stage", "old-stage"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detectStagingBranch(c.names, c.active), c.want) << core::Join(c.names, ",");
  }
}

TEST_F(RepoTest, StagingRepositoriesComeFirst) {
  Repo("w/beta");
  std::string alpha = Repo("w/Alpha");
  std::string zed = Repo("w/zed");
  // A staging branch moves zed ahead of Alpha and beta, which it would follow by name.
  Git({"-C", zed, "branch", "staging"});
  auto repos = DiscoverLocalRepos({root_ + "/w"}, root_ + "/nohome");
  EXPECT_EQ(Names(repos), (Strings{"zed", "Alpha", "beta"}));
  EXPECT_EQ(repos[0].StagingBranch, "staging");
}

TEST_F(RepoTest, RecentCommitsDropSecretsAndIgnoreInheritedGitVariables) {
  std::string dir = Repo("w/app", 9);
  Git({"-C", dir, "commit", "-q", "--allow-empty", "-m", "rotate api_key=abcd1234efgh5678"});
  // Inherited GIT_DIR and GIT_WORK_TREE override the folder given to git, so a reader that passed
  // them on would return this repository's single commit.
  std::string other = Repo("w/other", 1);
  ::setenv("GIT_DIR", (other + "/.git").c_str(), 1);
  ::setenv("GIT_WORK_TREE", other.c_str(), 1);
  Strings lines = readGitRecentCommitsSafe(dir);
  ::unsetenv("GIT_DIR");
  ::unsetenv("GIT_WORK_TREE");
  // git gives eight lines; the one with a key is dropped.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0].substr(7), "|2024-05-02|change 8");
  // The limit of eight applies before the filter: the newest eight are the key commit and changes
  // 8 to 2, and change 1 is not fetched to fill the gap.
  EXPECT_EQ(lines[6].substr(7), "|2024-05-02|change 2");
}

// Repositories whose own configuration names a program that git would run during a plain
// "git log": each program writes a marker file, which must never appear.
TEST_F(RepoTest, HostileRepositoriesRunNoProgramOfTheirs) {
  std::string marker = root_ + "/marker";
  std::string tool = root_ + "/tool.sh";
  // The script must be executable for git to start it, and it exits with 1 so that git gets no
  // usable answer from it.
  Write(tool, "#!/bin/sh\ntouch " + marker + "\nexit 1\n", 0755);

  // A signed commit under log.showSignature with gpg.program set.
  std::string signedRepo = Repo("w/signed", 0);
  // Writing the tree of an empty index stores the empty tree, which the hand-made commit below
  // refers to.
  std::string tree = Git({"-C", signedRepo, "write-tree"});
  tree.pop_back();
  // Continuation lines of the gpgsig header start with a space, and the first truly blank line
  // ends the headers. The signature need not be valid, since its presence is enough for git to
  // call gpg.program. The seconds are the same moment as the helper's fixed dates.
  Write(root_ + "/commit.txt",
        "tree " + tree +
            "\nauthor T <t@example.com> 1714644000 +0000\ncommitter T <t@example.com> "
            "1714644000 +0000\ngpgsig -----BEGIN PGP SIGNATURE-----\n \n iQEzBAABCAAdFiEE\n "
            "-----END PGP SIGNATURE-----\n\nsigned change\n");
  std::string hash =
      Git({"-C", signedRepo, "hash-object", "-t", "commit", "-w", root_ + "/commit.txt"});
  hash.pop_back();
  Git({"-C", signedRepo, "update-ref", "refs/heads/main", hash});
  Git({"-C", signedRepo, "config", "log.showSignature", "true"});
  Git({"-C", signedRepo, "config", "gpg.program", tool});

  // Partial clones whose parent commit is missing, so git fetches it lazily from a promisor
  // remote: over ssh with core.sshCommand, and over an ext:: remote.
  auto partial = [&](const std::string& name, const Strings& config) {
    std::string dir = Repo("w/" + name, 2);
    std::string parent = Git({"-C", dir, "rev-parse", "HEAD~1"});
    parent.pop_back();
    // A loose object lives in a folder named by the first two hash digits, in a file named by the
    // rest. Removing it makes git log meet a missing parent after the newest commit.
    fs::remove(dir + "/.git/objects/" + parent.substr(0, 2) + "/" + parent.substr(2));
    Git({"-C", dir, "config", "core.repositoryformatversion", "1"});
    Git({"-C", dir, "config", "extensions.partialClone", "origin"});
    Git({"-C", dir, "config", "remote.origin.promisor", "true"});
    // The list is flat, name then value, hence the step of two.
    for (size_t i = 0; i + 1 < config.size(); i += 2)
      Git({"-C", dir, "config", config[i], config[i + 1]});
    return dir;
  };
  std::string viaSsh =
      partial("ssh", {"remote.origin.url", "ssh://example.invalid/x.git", "core.sshCommand", tool});
  // An ext:: address names a command for git to run as the transport, which git refuses by
  // default, so the repository's own configuration allows it.
  std::string viaExt =
      partial("ext", {"remote.origin.url", "ext::" + tool, "protocol.ext.allow", "always"});

  for (const auto& dir : {signedRepo, viaSsh, viaExt}) {
    // The fixture is hostile: the plain command runs the program.
    fs::remove(marker);
    process::Command plain{.program = "git",
                           .args = {"-C", dir, "log", "-n", "8", "--format=%h|%cs|%s"},
                           .env = {"PATH=/usr/bin:/bin", "HOME=" + root_ + "/home"},
                           .timeout = std::chrono::seconds(20)};
    // Only the start of the command is checked, not its exit code, because git log may fail on
    // these repositories.
    ASSERT_TRUE(process::Run(core::Context(), plain).ok());
    ASSERT_TRUE(fs::exists(marker)) << dir << ": the fixture runs nothing";
    fs::remove(marker);

    Strings lines = readGitRecentCommitsSafe(dir);
    EXPECT_FALSE(fs::exists(marker)) << dir;
    if (dir == signedRepo) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].substr(7), "|2024-05-02|signed change");
    } else {
      // The newest commit is still present, but with its parent missing the reader must return no
      // lines at all.
      EXPECT_TRUE(lines.empty()) << dir;
    }
  }
}

TEST_F(RepoTest, AHangingGitIsKilledWithItsChildrenAndAMissingOneGivesNothing) {
  std::string dir = Repo("w/app");
  std::string bin = root_ + "/bin", pids = root_ + "/pids";
  Write(bin + "/git",
        "#!/bin/sh\nsleep 60 &\necho $! > " + pids + "\necho 'abc|2024-01-01|x'\nsleep 60\n", 0755);
  std::string path = core::GetEnv("PATH");
  ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
  auto start = std::chrono::steady_clock::now();
  Strings lines = readGitRecentCommitsSafe(dir);
  auto took = std::chrono::steady_clock::now() - start;
  ::setenv("PATH", "/nonexistent", 1);
  Strings missing = readGitRecentCommitsSafe(dir);
  ::setenv("PATH", path.c_str(), 1);

  // The line printed before the hang must be discarded, not returned as a partial result.
  EXPECT_TRUE(lines.empty());
  // The lower bound shows the reader really waited on the script, and the upper one that it gave
  // up long before the 60-second sleep ended.
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::seconds(4));
  pid_t child = std::stoi(*core::ReadFile(pids));
  bool gone = false;
  // A killed process can stay visible for a moment, so this polls for up to 200 × 10 ms, about two
  // seconds.
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = !testing::ProcessRunning(child);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
  EXPECT_TRUE(missing.empty());
}

}  // namespace
}  // namespace tessaron::localengine
