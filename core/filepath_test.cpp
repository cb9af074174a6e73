/*
 * Checks the path helpers in two halves: tables of input and expected text for the lexical
 * functions, and a fixture that builds real folders and links under /tmp for the functions that
 * ask the system. The lexical tests share no state, and the one for Abs reads the current folder
 * itself with getcwd to know what to expect. The fixture gives each of its tests a fresh root, and
 * its helpers take names relative to that root, so a test first builds its tree and then calls the
 * resolver on it. Expected failures are matched by their full text, and those from the file system
 * by errno too.
 */
#include "core/filepath.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/files.h"

namespace tessaron::core::filepath {
namespace {

namespace fs = std::filesystem;
using Case = std::pair<std::string, std::string>;

TEST(FilepathTest, Clean) {
  // In "abc/def/../../../ghi/jkl/../../../mno" the first two ".." cancel def and abc and the third
  // has nothing left to cancel, so it stays; ghi and jkl go the same way and leave a second one,
  // giving "../../mno". With a leading slash the surplus is dropped instead, as in
  // "/abc/def/../../..".
  const std::vector<Case> cases = {
      {"", "."},
      {"abc", "abc"},
      {"a/b/c", "a/b/c"},
      {".", "."},
      {"..", ".."},
      {"../../abc", "../../abc"},
      {"/", "/"},
      {"/abc/", "/abc"},
      {"abc/def/", "abc/def"},
      {"./", "."},
      {"../../", "../.."},
      {"abc//def//ghi", "abc/def/ghi"},
      {"///abc//", "/abc"},
      {"abc/./def", "abc/def"},
      {"/./abc/def", "/abc/def"},
      {"abc/.", "abc"},
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../ghi/../jkl", "abc/jkl"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"/../abc", "/abc"},
      {"abc//./../def", "def"},
      {"abc/../../././../def", "../../def"},
      {"a\\b/..", "."},  // a backslash is an ordinary character here
      {"...", "..."},
      {"/a/.../b", "/a/.../b"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(Clean(in), want) << in;
    EXPECT_EQ(Clean(want), want) << "cleaning is idempotent: " << want;
  }
}

TEST(FilepathTest, DirBaseExt) {
  struct Row {
    std::string path, dir, base, ext;
  };
  // Dir and Base treat a trailing slash differently. For "x/" Dir cuts after the last slash and
  // cleans "x/" to "x", while Base strips the slash first and also gives "x". Ext looks no further
  // back than the last slash, so "a.dir/" and "a.dir/b" have no extension.
  const std::vector<Row> rows = {
      {"", ".", ".", ""},
      {".", ".", ".", "."},
      {"/.", "/", ".", "."},
      {"/", "/", "/", ""},
      {"////", "/", "/", ""},
      {"/foo", "/", "foo", ""},
      {"x/", "x", "x", ""},
      {"abc", ".", "abc", ""},
      {"abc/def", "abc", "def", ""},
      {"a/b/.x", "a/b", ".x", ".x"},
      {"a/b/c.", "a/b", "c.", "."},
      {"a/b/c.x", "a/b", "c.x", ".x"},
      {"path.pb.go", ".", "path.pb.go", ".go"},
      {"a.dir/b", "a.dir", "b", ""},
      {"a.dir/", "a.dir", "a.dir", ""},
      {"/home/u/Report.XLSX", "/home/u", "Report.XLSX", ".XLSX"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(Dir(r.path), r.dir) << r.path;
    EXPECT_EQ(Base(r.path), r.base) << r.path;
    EXPECT_EQ(Ext(r.path), r.ext) << r.path;
  }
}

TEST(FilepathTest, JoinAndIsAbs) {
  EXPECT_EQ(Join({}), "");
  EXPECT_EQ(Join({"", ""}), "");
  EXPECT_EQ(Join({"/"}), "/");
  EXPECT_EQ(Join({"a", "b"}), "a/b");
  EXPECT_EQ(Join({"a", ""}), "a");
  // An empty element adds no slash; otherwise this would turn into the absolute "/b".
  EXPECT_EQ(Join({"", "b"}), "b");
  EXPECT_EQ(Join({"/", "a/b"}), "/a/b");
  // A leading slash on a later element is just a separator and does not restart the path at the
  // root.
  EXPECT_EQ(Join({"a", "/b"}), "a/b");
  EXPECT_EQ(Join({"/a/", "/b/"}), "/a/b");
  EXPECT_EQ(Join({"//", "a"}), "/a");
  // The joined text is "/a/../../b": the first ".." removes a, the second is dropped at the root.
  EXPECT_EQ(Join({"/a", "../../b"}), "/b");
  EXPECT_EQ(Join(std::vector<std::string>{"/x", "y", "z.csv"}), "/x/y/z.csv");
  EXPECT_TRUE(IsAbs("/"));
  EXPECT_TRUE(IsAbs("/a/.."));
  EXPECT_FALSE(IsAbs(""));
  EXPECT_FALSE(IsAbs("a/b"));
  EXPECT_FALSE(IsAbs("C:/Users"));
}

TEST(FilepathTest, Rel) {
  struct Row {
    std::string base, target, want;  // want "err" for a failure
  };
  // Whole elements are compared, not characters: "ab/cd" and "ab/cde" share just "ab", so the
  // answer climbs once, "../cde". From "a/b/c" to "a/c/d" the shared part is "a", two steps climb
  // out of c and b, and "c/d" follows. From ".." to "a" there is no answer, because the way back
  // down needs a folder name that the text does not hold.
  const std::vector<Row> rows = {
      {"a/b", "a/b", "."},
      {"a/b/.", "a/b", "."},
      {"./a/b", "a/b", "."},
      {"ab/cd", "ab/cde", "../cde"},
      {"ab/cd", "ab/c", "../c"},
      {"a/b", "a/b/c/d", "c/d"},
      {"a/b", "a/b/../c", "../c"},
      {"a/b/../c", "a/b", "../b"},
      {"a/b/c", "a/c/d", "../../c/d"},
      {"a/b/c/d/", "a/b/", "../.."},
      {"../../a/b", "../../a/b/c/d", "c/d"},
      {"/a/b", "/a/b", "."},
      {"/ab/cd", "/ab/cde", "../cde"},
      {"/a/b", "/c/d", "../../c/d"},
      {"/", "/a/b", "a/b"},
      {"/a/b", "/", "../.."},
      {"/../../a/b", "/../../a/b/c/d", "c/d"},
      {".", "a/b", "a/b"},
      {".", "..", ".."},
      {"/Data", "/data/x", "../data/x"},  // letters are compared exactly
      {"..", ".", "err"},
      {"..", "a", "err"},
      {"../..", "..", "err"},
      {"a", "/a", "err"},
      {"/a", "a", "err"},
  };
  for (const auto& r : rows) {
    auto got = Rel(r.base, r.target);
    if (r.want == "err") {
      // The streamed text is evaluated when the assertion fails, which is when got holds a value,
      // so *got is valid here.
      ASSERT_FALSE(got.ok()) << r.base << " -> " << r.target << " gave " << *got;
      // The message names the target first, the reverse of the argument order.
      EXPECT_EQ(got.error().text(), "Rel: can't make " + r.target + " relative to " + r.base);
    } else {
      ASSERT_TRUE(got.ok()) << r.base << " -> " << r.target << ": " << got.error().text();
      EXPECT_EQ(*got, r.want) << r.base << " -> " << r.target;
    }
  }
}

TEST(FilepathTest, AbsJoinsTheCurrentFolder) {
  char buf[4096];
  ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
  EXPECT_EQ(*Abs("x/../y"), Join({buf, "y"}));
  // An empty path stands for the current folder itself.
  EXPECT_EQ(*Abs(""), Clean(buf));
  EXPECT_EQ(*Abs("/a//b/./c/.."), "/a/b");
}

// Gives each test a real folder tree to resolve. The helpers use fatal assertions, which leave the
// helper but not the test that called it.
class EvalSymlinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/core-filepath-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // The folder itself may sit behind a link (a private /tmp); compare against its real form.
    root_ = fs::canonical(tmpl).string();
  }
  // remove_all deletes a link without following it, which matters because one tree here holds a
  // link to "/".
  void TearDown() override { fs::remove_all(root_); }

  // Plain concatenation keeps odd spellings such as "test//./filelink" intact for the resolver;
  // Join would clean them first. An empty name gives the root without a trailing slash, the form a
  // resolved path has.
  std::string At(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }
  // Inside the fixture this name hides the free function Dir.
  void Dir(const std::string& rel) { fs::create_directories(At(rel)); }
  // The target is stored as given and need not exist, so tests can link to things made later, to
  // nothing, or in a loop. A relative target counts from the folder that holds the link.
  void Link(const std::string& rel, const std::string& target) {
    ASSERT_EQ(::symlink(target.c_str(), At(rel).c_str()), 0) << rel;
  }
  void File(const std::string& rel) {
    FILE* f = std::fopen(At(rel).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }

  std::string root_;
};

TEST_F(EvalSymlinksTest, ResolvesEveryLinkAlongThePath) {
  Dir("test/dir");
  Link("test/dir/link3", "../../");
  Link("test/link1", "../test");
  Link("test/link2", "dir");
  Link("test/linkabs", "/");
  Link("test/link4", "../test2");
  Link("test2", "test/dir");
  Dir("src/pool/test");
  Dir("src/versions/v1/modules");
  Link("src/versions/current", "../../version");
  Link("src/versions/v1/modules/test", "../../../pool/test");
  Link("version", "src/versions/v1");
  File("test/dir/file");
  Link("test/filelink", "dir/file");

  // "src/versions/current/modules/test" passes three links: current leads to version, version to
  // src/versions/v1, and test there climbs three folders to src and goes down to pool/test.
  const std::vector<Case> cases = {
      {"test", "test"},
      {"test/dir", "test/dir"},
      {"test/dir/../..", ""},
      {"test/link1", "test"},
      {"test/link2", "test/dir"},
      {"test/link1/dir", "test/dir"},
      {"test/link2/..", "test"},  // ".." climbs from where the link leads
      {"test/dir/link3", ""},
      {"test/link2/link3/test", "test"},
      {"test/link4/..", "test"},
      {"src/versions/current/modules/test", "src/pool/test"},
      {"test//./filelink", "test/dir/file"},
  };
  for (const auto& [in, want] : cases) {
    auto got = EvalSymlinks(At(in));
    ASSERT_TRUE(got.ok()) << in << ": " << got.error().text();
    EXPECT_EQ(*got, At(want)) << in;
  }
  // An absolute target discards everything resolved so far. The result lies outside the root, so
  // it cannot be a table row, where At is applied to the expected value.
  EXPECT_EQ(*EvalSymlinks(At("test/linkabs")), "/");
  EXPECT_EQ(*EvalSymlinks("/"), "/");
}

TEST_F(EvalSymlinksTest, FailsWithTheSystemsErrorForWhatCannotResolve) {
  Dir("d");
  File("d/file");
  Link("dangling", "d/missing");
  Link("loop1", "loop2");
  Link("loop2", "loop1");
  struct Row {
    std::string path, text;
    int code;
  };
  // A dangling link is reported under the path it leads to, not its own name. "d/file/" fails
  // although nothing follows the slash, since a trailing slash asks for a folder. A loop names the
  // path the caller passed in.
  const std::vector<Row> rows = {
      {"d/missing/x", "lstat " + At("d/missing") + ": no such file or directory", ENOENT},
      {"dangling", "lstat " + At("d/missing") + ": no such file or directory", ENOENT},
      {"d/file/x", "lstat " + At("d/file/x") + ": not a directory", ENOTDIR},
      {"d/file/", "lstat " + At("d/file/") + ": not a directory", ENOTDIR},
      {"loop1", "evalsymlinks " + At("loop1") + ": too many levels of symbolic links", ELOOP},
  };
  for (const auto& r : rows) {
    auto got = EvalSymlinks(At(r.path));
    ASSERT_FALSE(got.ok()) << r.path << " gave " << *got;
    EXPECT_EQ(got.error().text(), r.text);
    EXPECT_EQ(ErrnoOf(got.error()), r.code) << r.path;
    EXPECT_EQ(Is(got.error(), ErrNotExist), r.code == ENOENT) << r.path;
  }
}

TEST_F(EvalSymlinksTest, ReadlinkGivesTheStoredTarget) {
  Link("rel", "../somewhere/else");
  EXPECT_EQ(*Readlink(At("rel")), "../somewhere/else");
  // readlink cuts a target that exceeds its buffer without reporting it, so a long one shows
  // whether the whole text comes back.
  std::string long_target(1000, 'x');
  Link("long", long_target);
  EXPECT_EQ(*Readlink(At("long")), long_target);
  auto not_link = Readlink(root_);
  ASSERT_FALSE(not_link.ok());
  EXPECT_EQ(not_link.error().text(), "readlink " + root_ + ": invalid argument");
  EXPECT_EQ(ErrnoOf(not_link.error()), EINVAL);
}

}  // namespace
}  // namespace tessaron::core::filepath
