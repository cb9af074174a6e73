// The preview files under a temporary home: their place, limits, decoding, and owner-only
// access from the temporary file's first byte on.
#include "frontend/desktop/localpreview/localpreview.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/crypto.h"
#include "core/files.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::localpreview {
namespace {

namespace fs = std::filesystem;

// Drives path derivation, decoding, reading, writing and access narrowing against real files,
// checking error identities as well as what is left on disk. The helpers look at the disk without
// calling the code under test, so a wrong mode, wrong bytes or a stray temporary file shows up on
// its own. Tests that touch files use the fixture and start from previewPath, then build the
// folders or obstacles they need. The check of collection names and data needs no disk and stands
// outside the fixture.
mode_t modeOf(const std::string& path) {
  struct stat st;
  // lstat reports a link itself, not its target. A failed call gives 0, which cannot pass for 0600
  // or 0700.
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string bytesOf(const std::string& path) {
  auto r = core::ReadFile(path);
  return r.ok() ? *r : "<unreadable>";
}

std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    // rfind with position 0 tests a prefix: ".preview-x" matches, "a.preview-x" does not.
    if (e.path().filename().string().rfind(".preview-", 0) == 0) out.push_back(e.path());
  }
  return out;
}

class LocalPreviewFiles : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so files of one test do not reach the next.
  testing::TempHome home_;
};

TEST_F(LocalPreviewFiles, OneFilePerIdentityUnderTheConfigurationFolder) {
  EXPECT_TRUE(core::Is(previewPath("").error(), ErrSignedOut));
  // The explicit length keeps the zero byte: 7 + 1 + 5 = 13. Without it both strings would end at
  // "subject" and equal the bare identity below.
  std::string one("subject\0org-1", 13), two("subject\0org-2", 13);
  auto a = previewPath(one), b = previewPath(two), bare = previewPath("subject");
  ASSERT_TRUE(a.ok() && b.ok() && bare.ok());
  // The hash covers the whole identity, zero byte and organisation included, so the file name does
  // not spell out the subject.
  EXPECT_EQ(
      *a,
      (home_.root() / "config/Tessaron/ui-previews" / (core::Sha256Hex(one) + ".json")).string());
  EXPECT_NE(*a, *b);
  EXPECT_NE(*a, *bare);
  // Used exactly as stored: blanks make another identity.
  EXPECT_NE(*previewPath(" subject"), *bare);
}

TEST_F(LocalPreviewFiles, DecodesOnlyAnObjectOfStrings) {
  struct Case {
    std::string bytes;
    bool ok;
    Previews want;
  };
  // Values must be strings even when they hold JSON: the third case yields the text {"a":1}, still
  // unparsed. A repeated key is refused rather than letting one value win, and empty input is an
  // error although "null" is not.
  const std::vector<Case> cases = {
      {"null", true, {}},
      {"{}", true, {}},
      {R"({"folders":"{\"a\":1}","x":""})", true, {{"folders", R"({"a":1})"}, {"x", ""}}},
      {"[]", false, {}},
      {R"({"folders":{"a":1}})", false, {}},
      {R"({"folders":"a","folders":"b"})", false, {}},
      {"{", false, {}},
      {"", false, {}},
      {R"({"folders":"a"} x)", false, {}},
      {"\"text\"", false, {}},
  };
  for (const auto& c : cases) {
    auto got = decodePreviewFile(c.bytes);
    // Must stop the test on a mismatch, since *got below needs a value.
    ASSERT_EQ(got.ok(), c.ok) << c.bytes;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.bytes;
    } else {
      EXPECT_TRUE(core::Is(got.error(), ErrUnreadable)) << c.bytes;
    }
  }
  // The wrapping adds 14 bytes to a text already at the limit. The JSON is otherwise valid, so
  // size alone can refuse it.
  std::string big = "{\"folders\":\"" + std::string(kMaxPreviewFileBytes, 'a') + "\"}";
  EXPECT_TRUE(core::Is(decodePreviewFile(big).error(), ErrUnreadable));
}

TEST_F(LocalPreviewFiles, ReadsAMissingFileAsEmptyAndRefusesWhatItCannotRead) {
  auto path = previewPath("subject");
  ASSERT_TRUE(path.ok());
  auto empty = readPreviewFile(*path);
  ASSERT_TRUE(empty.ok()) << empty.error().text();
  EXPECT_TRUE(empty->empty());
  fs::create_directories(*path);  // a folder where the file belongs cannot be read as one
  // ErrNotLoaded means the bytes could not be fetched; ErrUnreadable, below, means they were
  // refused.
  EXPECT_TRUE(core::Is(readPreviewFile(*path).error(), ErrNotLoaded));
  // Removes only the empty folder. Its parents stay, so the stream can create a plain file there.
  fs::remove(*path);
  std::ofstream(*path) << std::string(kMaxPreviewFileBytes + 1, ' ');
  EXPECT_TRUE(core::Is(readPreviewFile(*path).error(), ErrUnreadable));
}

TEST_F(LocalPreviewFiles, WritesCompactSortedEscapedAndOwnerOnlyFromTheFirstByte) {
  auto path = previewPath("subject");
  ASSERT_TRUE(path.ok());
  fs::path dir = fs::path(*path).parent_path();
  ::umask(022);
  std::vector<std::pair<mode_t, uintmax_t>> seen;
  // The callback sees the temporary file before any content is in it, the one moment at which too
  // wide a mode could be caught.
  core::Error err = writePreviewFile(
      *path, {{"work", "[\"<b>&\"]"}, {"folders", "{}"}}, [&](const std::string& tmp) {
        EXPECT_EQ(fs::path(tmp).parent_path(), dir);
        EXPECT_EQ(fs::path(tmp).filename().string().rfind(".preview-", 0), 0u) << tmp;
        seen.emplace_back(modeOf(tmp), fs::file_size(tmp));
      });
  ASSERT_FALSE(err) << err.text();
  // One entry means one call; size 0 with mode 0600 means access was narrow before data arrived.
  // Under the umask 022 set above, a file created with 0666 would show 0644.
  EXPECT_EQ(seen, (std::vector<std::pair<mode_t, uintmax_t>>{{0600, 0}}));
  EXPECT_EQ(bytesOf(*path), R"({"folders":"{}","work":"[\"\u003cb\u003e\u0026\"]"})");
  EXPECT_EQ(modeOf(dir.string()), 0700u);
  EXPECT_EQ(modeOf(dir.parent_path().string()), 0700u);  // the parents it made, too
  EXPECT_EQ(modeOf(*path), 0600u);
  EXPECT_TRUE(leftovers(dir).empty());
  auto back = readPreviewFile(*path);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->at("work"), "[\"<b>&\"]");

  // A folder left open by an earlier version is narrowed again.
  ::chmod(dir.c_str(), 0755);
  // Writing again is enough to bring the folder from 0755 back to 0700.
  ASSERT_FALSE(writePreviewFile(*path, {{"views", "1"}}));
  EXPECT_EQ(modeOf(dir.string()), 0700u);
}

TEST_F(LocalPreviewFiles, AFailedWriteLeavesTheFileAndNoTemporaryFile) {
  auto path = previewPath("subject");
  ASSERT_TRUE(path.ok());
  ASSERT_FALSE(writePreviewFile(*path, {{"folders", "1"}}));
  const std::string before = bytesOf(*path);
  fs::path dir = fs::path(*path).parent_path();

  // Every double quote costs two bytes once escaped: two 3 MiB texts of quotes pass the
  // collection limit and not the file's.
  std::string heavy(3 * 1024 * 1024, '"');
  // Escaped, the two texts alone take 2 x 6 MiB = 12 MiB.
  EXPECT_TRUE(
      core::Is(writePreviewFile(*path, {{"folders", heavy}, {"views", heavy}}), ErrTooLarge));
  EXPECT_EQ(bytesOf(*path), before);

  // A rename that cannot replace the file (a folder stands in its place) removes its
  // temporary file.
  std::string blocked = (dir / "blocked.json").string();
  fs::create_directories(blocked + "/inside");
  EXPECT_TRUE(core::Is(writePreviewFile(blocked, {{"folders", "1"}}), ErrNotSaved));
  EXPECT_TRUE(leftovers(dir).empty());

  // A file where the folder belongs.
  std::string under = (dir / "blocked.json/inside").string();
  // The folder still holds "inside", so a plain remove would fail. Its name is then given to a
  // regular file, beneath which no folder can be made.
  fs::remove_all(blocked);
  std::ofstream(blocked) << "x";
  EXPECT_TRUE(core::Is(writePreviewFile(under + "/p.json", {{"folders", "1"}}), ErrUnavailable));
}

TEST(LocalPreviewSave, ChecksTheCollectionAndTheData) {
  // Two quotes plus kMaxPreviewBytes - 2 letters give exactly the limit, which is still accepted.
  const std::string atLimit = "\"" + std::string(kMaxPreviewBytes - 2, 'a') + "\"";
  struct Case {
    std::string collection, data;
    const core::Error* want;  // null for accepted
  };
  // Names are case-sensitive, and blanks around a value are allowed but counted: atLimit plus one
  // blank is valid JSON and still one byte too long. Two values in a row are refused.
  const std::vector<Case> cases = {
      {"folders", "{\"a\":[1,2]}", nullptr},
      {"views", atLimit, nullptr},
      {"work", " null ", nullptr},
      {"Folders", "{}", &ErrUnknownCollection},
      {"other", "{}", &ErrUnknownCollection},
      {"folders", atLimit + " ", &ErrInvalidData},
      {"folders", "not json", &ErrInvalidData},
      {"folders", "{} {}", &ErrInvalidData},
      {"folders", "", &ErrInvalidData},
  };
  for (const auto& c : cases) {
    core::Error err = checkPreviewSave(c.collection, c.data);
    if (c.want == nullptr) {
      EXPECT_FALSE(err) << c.collection << ": " << err.text();
    } else {
      // Cuts the data so that a failure does not print a text as long as the limit.
      EXPECT_TRUE(core::Is(err, *c.want)) << c.collection << " " << c.data.substr(0, 20);
    }
  }
}

TEST_F(LocalPreviewFiles, RestrictsOnlyThePlaceItselfOfTheKindAsked) {
  fs::path dir = home_.root() / "private";
  fs::create_directories(dir);
  std::ofstream(dir / "f") << "x";
  ::chmod((dir / "f").c_str(), 0644);
  ::chmod(dir.c_str(), 0755);
  fs::create_symlink(dir / "f", dir / "link");
  // The flag says whether a folder is expected. An error converts to true, so EXPECT_FALSE here
  // means success.
  EXPECT_FALSE(restrictPreviewAccess(dir.string(), true));
  EXPECT_FALSE(restrictPreviewAccess((dir / "f").string(), false));
  EXPECT_EQ(modeOf(dir.string()), 0700u);
  EXPECT_EQ(modeOf((dir / "f").string()), 0600u);
  // The link leads to a file that was just accepted, so the refusal is about the link itself. The
  // next two ask for the wrong kind.
  EXPECT_TRUE(restrictPreviewAccess((dir / "link").string(), false));
  EXPECT_TRUE(restrictPreviewAccess((dir / "f").string(), true));
  EXPECT_TRUE(restrictPreviewAccess(dir.string(), false));
  EXPECT_TRUE(restrictPreviewAccess((dir / "missing").string(), false));
}

}  // namespace
}  // namespace tessaron::localpreview
