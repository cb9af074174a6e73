// What the local-file operations check and compute, on real folders, files and links.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "frontend/desktop/localdata/localdata.h"

namespace tessaron::localdata {
namespace {

namespace fs = std::filesystem;

// Runs the path helpers of the local-file operations against a real temporary tree, because links,
// permissions and placeholder names only show their effect on a file system. Each fixture test
// starts with a fresh base folder holding Reports/Q3/budget.csv and adds the links or folders it
// needs. Expected paths are built from the canonical base, so they can be compared as text. The
// tests without disk access check list handling and the JSON form of a request.
class LocalFSOperationsHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lfsops-XXXXXX";
    // mkdtemp writes the final name into its argument, so the template has to be a writable array
    // and not a string literal.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // The temporary directory may itself be reached through a link, as on macOS. Without the
    // canonical form, the resolved paths would differ from the expected text.
    base_ = fs::canonical(tmpl).string();
    root_ = base_ + "/Reports";
    fs::create_directories(root_ + "/Q3");
    // The unnamed stream is closed at the end of the statement, so the content is written before a
    // test reads the file.
    std::ofstream(root_ + "/Q3/budget.csv") << "month,total\nJan,1\n";
  }
  void TearDown() override { fs::remove_all(base_); }
  std::string base_, root_;
};

TEST(LocalFSOperationsLists, MutationPathsAndScanRoots) {
  // Path comes first and the list follows, each entry trimmed. The "/a" in the list is dropped
  // because "  /a " has already given the same text.
  EXPECT_EQ(collectMutationPaths("  /a ", {"/b", " ", "/a", "\t/b\n", "/c"}),
            (std::vector<std::string>{"/a", "/b", "/c"}));
  EXPECT_TRUE(collectMutationPaths(" ", {"", "  "}).empty());
  EXPECT_EQ(firstNonEmptyPath(" ", {" ", " /x ", "/y"}), "/x");
  EXPECT_EQ(firstNonEmptyPath(" /p ", {"/y"}), "/p");
  EXPECT_EQ(firstNonEmptyPath("", {" "}), "");
  // Granted first; then the requested ones, trimmed, each text once.
  EXPECT_EQ(mergeScanRoots({"/w"}, {" /w ", "/w", "", "/v", "/v/"}),
            (std::vector<std::string>{"/w", "/v", "/v/"}));
}

TEST_F(LocalFSOperationsHelpers, ValidatesARegularLocalFile) {
  localfs::Service svc;
  ASSERT_TRUE(svc.AddRoot(root_).ok());
  fs::create_directories(root_ + "/Old");
  std::ofstream(root_ + "/Old/a.csv") << "x\n";
  // This is an ordinary empty file, so it is the name that has to give it away as a placeholder.
  std::ofstream(root_ + "/Q3/sheet.xlsx.icloud") << "";
  fs::create_symlink(root_ + "/Q3/budget.csv", root_ + "/Q3/link.csv");
  // These calls return an error that is true on failure, so ASSERT_FALSE checks that they
  // succeeded.
  ASSERT_FALSE(svc.ExcludePaths({root_ + "/Old"}));
  ASSERT_FALSE(svc.PausePaths({root_ + "/Q3"}));
  struct Case {
    std::string path;
    std::string want;  // the resolved path, or the error's text
  };
  const std::vector<Case> cases = {
      // Paused files pass; a link resolves to its target inside the root.
      {root_ + "/Q3/budget.csv", root_ + "/Q3/budget.csv"},
      {root_ + "/Q3/link.csv", root_ + "/Q3/budget.csv"},
      {root_ + "/Old/a.csv", "localfs: path is excluded by user"},
      {root_ + "/Q3/sheet.xlsx.icloud",
       "localfs: cloud-only placeholder cannot be opened or watched without hydrating"},
      {root_ + "/Q3", "localfs: path is not a regular local file"},
      {base_ + "/elsewhere.csv", "localfs: path is outside authorized roots"},
  };
  // The file has to exist, so that its refusal comes from its place outside the root and not from
  // a missing file.
  std::ofstream(base_ + "/elsewhere.csv") << "x\n";
  for (const auto& c : cases) {
    auto got = validateLocalRegularFile(svc, c.path);
    // An error's text is cut to the length of the expected one, so details after the expected
    // beginning do not matter.
    EXPECT_EQ(got.ok() ? *got : got.error().text().substr(0, c.want.size()), c.want) << c.path;
  }
  EXPECT_TRUE(core::Is(validateLocalRegularFile(svc, root_ + "/Q3").error(), ErrNotRegularFile));
}

// Reports2 begins with the same text as Reports, so a plain prefix comparison would wrongly accept
// it. The table also shows that a path need not exist and that a missing root does not stop the
// search through the others.
TEST_F(LocalFSOperationsHelpers, WithinAnyRootFollowsLinksAndStopsAtSiblings) {
  fs::create_symlink(root_, base_ + "/alias");
  fs::create_directories(base_ + "/Reports2");
  struct Case {
    std::vector<std::string> roots;
    std::string path;
    bool want;
  };
  const std::vector<Case> cases = {
      {{root_}, root_, true},
      {{root_}, root_ + "/Q3/budget.csv", true},
      {{root_}, root_ + "/Q3/../Q3/x.csv", true},
      {{base_ + "/alias"}, root_ + "/Q3/budget.csv", true},
      {{root_}, base_ + "/alias/Q3", true},
      {{root_}, base_ + "/Reports2/x.csv", false},
      {{root_}, base_, false},
      {{"/nowhere", root_}, root_ + "/missing.csv", true},
      {{}, root_, false},
      {{root_}, "  ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isPathWithinAnyRoot(c.roots, c.path), c.want) << c.path;
  }
}

TEST_F(LocalFSOperationsHelpers, ResolvesCanonicalContainedOrCleanForms) {
  fs::create_symlink(root_, base_ + "/alias");
  localfs::Service svc;
  ASSERT_TRUE(svc.AddRoot(root_).ok());
  // One entry out per entry in: a root in canonical form, a missing folder cleaned, a link
  // resolved even where the canonical form is refused (a file is no root).
  EXPECT_EQ(resolveCanonicalOrCleanPaths(
                {base_ + "/alias/", base_ + "/gone/../gone2/", root_ + "/Q3/budget.csv"}),
            (std::vector<std::string>{root_, base_ + "/gone2", root_ + "/Q3/budget.csv"}));
  // The second path lies outside the root, so it is only cleaned: "/x/./y" becomes "/x/y".
  EXPECT_EQ(resolveContainedOrCleanPaths(svc, {base_ + "/alias/Q3/budget.csv", "/x/./y"}),
            (std::vector<std::string>{root_ + "/Q3/budget.csv", "/x/y"}));
}

TEST_F(LocalFSOperationsHelpers, ReadableRootsKeepEmptyFoldersAndDropWhatCannotBeListed) {
  fs::create_directories(base_ + "/Empty");
  fs::create_directories(base_ + "/Locked");
  ::chmod((base_ + "/Locked").c_str(), 0);
  std::ofstream(base_ + "/file.txt") << "x";
  // The first and last entries name the same folder, with and without a final slash; it is
  // expected once, at its first position.
  const std::vector<std::string> in = {root_ + "/",   base_ + "/Empty",    base_ + "/Locked",
                                       base_ + "/no", base_ + "/file.txt", root_};
  const std::vector<std::string> want = {root_, base_ + "/Empty"};
  if (::geteuid() != 0) {
    EXPECT_EQ(filterReadableLocalRoots(in), want);
    return;
  }
  // Root lists any folder; a user without the right does not. The check runs in a child that
  // has given up root, and reports through its exit status.
  ::chmod(base_.c_str(), 0755);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit, which skips TearDown and the exit handlers; otherwise it could
  // remove the folder that the parent still uses.
  if (pid == 0) {
    // The group has to change first: once the user id is no longer root, the process may not
    // change its group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(filterReadableLocalRoots(in) == want ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The exit status has a meaning only if the child ended normally and was not killed by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: other folders kept, 2: could not give up root";
}

TEST_F(LocalFSOperationsHelpers, RecordsCrossTheInterfaceInTheirJsonForm) {
  // Values of the wrong type are skipped without an error: the number 3 leaves Path empty, and the
  // 1 drops out of the list.
  DataMutationRequest r = DataMutationRequestFromJson(
      core::Json{{"action", "pause"}, {"path", 3}, {"paths", {"/a", 1, "/b"}}});
  EXPECT_EQ(r.Action, "pause");
  EXPECT_EQ(r.Path, "");
  EXPECT_EQ(r.Paths, (std::vector<std::string>{"/a", "/b"}));
  // Empty fields are left out of the JSON form and not written as empty values.
  EXPECT_EQ(ToJson(DataMutationRequest{"refresh", "", {}}), (core::Json{{"action", "refresh"}}));
}

}  // namespace
}  // namespace tessaron::localdata
