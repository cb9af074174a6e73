/*
 * Checks the admission of single files against a real folder tree in a temporary home: one granted
 * root holding permitted files, denied names, links and a FIFO, plus one file outside it. A table
 * pairs paths with the expected error kind and text, and also checks that a refusal leaves the
 * canonical path untouched. Links, a missing file and the size limit follow as separate steps,
 * reusing the same tree and output variables.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/files.h"
#include "frontend/desktop/localsearch/store_internal.h"
#include "frontend/desktop/localsearch/store_test_util.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::localsearch {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

TEST(Guardrails, ValidateLocalFileForIndex) {
  TempHome home;
  fs::path root = home.path("granted");
  // Creates the parent folders first, since ofstream would not, and returns the full path.
  auto file = [&](const std::string& rel, const std::string& data) {
    fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
    return p.string();
  };
  // Ten bytes exactly; the size checks at the end depend on it.
  std::string ok = file("statements/jan.pdf", "0123456789");
  file("Bank-Statements/jan.pdf", "x");
  file("doc.pdf.icloud", "x");
  file("~$Budget.xlsx", "x");
  file(".env", "SECRET=1");
  file("real.txt", "real");
  fs::create_symlink(root / "real.txt", root / "link.txt");
  // The link has a harmless name and lies inside the root, so the refusal has to come from its
  // target.
  fs::create_symlink(root / ".env", root / "innocent.txt");
  fs::create_directories(root / "sub");
  // A FIFO with no writer would block a plain open, so this case also shows that admission does
  // not open the file.
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  fs::create_directories(home.path("elsewhere"));
  // The file exists, so its refusal rests on where it lies.
  std::ofstream(home.path("elsewhere/x.txt")) << "x";
  const std::vector<std::string> roots = {root.string()};

  struct Case {
    std::string path;
    core::Error sentinel;  // empty: admitted
    std::string text;      // the whole text, or a part of it after "~"
  };
  const std::string r = root.string();
  const Case cases[] = {
      {"  ", ErrInvalidArgument, "localsearch: invalid argument: empty path"},
      {r + "/Bank-Statements/jan.pdf", ErrPathDenied,
       "localsearch: path matched non-overridable security denylist: \"jan.pdf\""},
      {r + "/doc.pdf.icloud", ErrCloudPlaceholder,
       "localsearch: cloud-only placeholder skipped without hydrating: \"doc.pdf.icloud\""},
      {r + "/~$Budget.xlsx", ErrUnsupportedFileFormat,
       "localsearch: unsupported file format: temporary lock file \"~$Budget.xlsx\""},
      {r + "/innocent.txt", ErrPathDenied,
       "~localsearch: path matched non-overridable security denylist: localfs: path matched "
       "hard secret denylist"},
      {home.path("elsewhere/x.txt").string(), ErrPathOutsideRoots,
       "~localsearch: path is outside authorized roots: localfs: path is outside authorized "
       "roots"},
      {r + "/sub", ErrUnsupportedFileFormat,
       "localsearch: unsupported file format: not a regular file"},
      {r + "/pipe", ErrUnsupportedFileFormat,
       "localsearch: unsupported file format: not a regular file"},
      {r + "/statements/jan.pdf", {}, ""},
  };
  for (const Case& c : cases) {
    // A marker value, compared after a refusal to show that the output was not written.
    std::string canonical = "unset";
    localfs::FileInfo info;
    core::Error err = ValidateLocalFileForIndex(roots, c.path, 0, &canonical, &info);
    if (!c.sentinel) {
      EXPECT_FALSE(err) << c.path << ": " << err.text();
      continue;
    }
    EXPECT_TRUE(core::Is(err, c.sentinel)) << c.path << ": " << err.text();
    // After the "~" is cut off, the rest must stand at the very start of the error text; what
    // localfs appends after it is left open.
    if (c.text.rfind("~", 0) == 0) {
      EXPECT_EQ(err.text().rfind(c.text.substr(1), 0), 0u) << err.text();
    } else {
      EXPECT_EQ(err.text(), c.text);
    }
    EXPECT_EQ(canonical, "unset") << c.path;
  }

  // A link to a permitted file is admitted as the file it points to.
  std::string canonical;
  localfs::FileInfo info;
  ASSERT_FALSE(ValidateLocalFileForIndex(roots, r + "/link.txt", 0, &canonical, &info));
  EXPECT_EQ(canonical, r + "/real.txt");
  EXPECT_EQ(info.Name, "real.txt");

  // A missing file fails with the system's error, not a refusal of the rules.
  core::Error missing = ValidateLocalFileForIndex(roots, r + "/missing.txt", 0, nullptr, nullptr);
  // The first lstat failure is ignored by the function, so this error has passed through its later
  // steps with its kind intact.
  EXPECT_TRUE(core::Is(missing, core::ErrNotExist)) << missing.text();
  EXPECT_FALSE(core::Is(missing, ErrPathDenied));

  // The size limit: exactly the limit passes, one byte more is refused with the metadata.
  ASSERT_FALSE(ValidateLocalFileForIndex(roots, ok, 10, &canonical, &info));
  EXPECT_EQ(info.Size, 10);
  // Both outputs still hold the values of the admitted call above and must be reset for the next
  // checks to mean anything.
  canonical = "unset";
  info = {};
  core::Error big = ValidateLocalFileForIndex(roots, ok, 9, &canonical, &info);
  EXPECT_TRUE(core::Is(big, ErrFileTooLarge));
  EXPECT_EQ(big.text(), "localsearch: file exceeds maximum allowed size: 10 bytes exceeds limit 9");
  EXPECT_EQ(info.Size, 10);
  EXPECT_EQ(canonical, "unset");
}

}  // namespace
}  // namespace tessaron::localsearch
