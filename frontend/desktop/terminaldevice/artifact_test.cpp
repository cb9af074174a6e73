#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/crypto.h"
#include "frontend/desktop/terminaldevice/internal.h"
#include "frontend/desktop/terminaldevice/terminaldevice.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::terminaldevice {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class ArtifactTest : public ::testing::Test {
 protected:
  testing::TempHome home_;
  fs::path dir_ = home_.work();
};

TEST_F(ArtifactTest, ReadsASmallRegularFileWithItsTypeAndHash) {
  writeFile(dir_ / "report.TXT", "quarterly numbers\n");
  auto file = ReadArtifact((dir_ / "report.TXT").string());
  ASSERT_TRUE(file.ok()) << file.error().text();
  EXPECT_EQ(file->Name, "report.TXT");
  EXPECT_EQ(file->MediaType, "text/plain");
  EXPECT_EQ(file->Content, "quarterly numbers\n");
  EXPECT_EQ(file->SHA256, core::Sha256Hex("quarterly numbers\n"));

  fs::create_directory(dir_ / "data.d");
  writeFile(dir_ / "data.d" / "file", "x");
  auto plain = ReadArtifact((dir_ / "data.d" / "file").string());
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->MediaType, "application/octet-stream");

  std::string full(kMaxArtifactBytes, 'a');
  writeFile(dir_ / "full.bin", full);
  auto largest = ReadArtifact((dir_ / "full.bin").string());
  ASSERT_TRUE(largest.ok());
  EXPECT_EQ(largest->Content.size(), kMaxArtifactBytes);
}

TEST_F(ArtifactTest, RefusesAnythingButAStableSmallRegularFile) {
  writeFile(dir_ / "target.txt", "secret");
  fs::create_symlink(dir_ / "target.txt", dir_ / "link.txt");
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  writeFile(dir_ / "big.bin", std::string(kMaxArtifactBytes + 1, 'a'));
  fs::create_directory(dir_ / "folder");
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"relative path", "target.txt"},
      {"symbolic link", (dir_ / "link.txt").string()},
      {"named pipe", (dir_ / "pipe").string()},
      {"folder", (dir_ / "folder").string()},
      {"1 MiB and a byte", (dir_ / "big.bin").string()},
      {"absent", (dir_ / "absent.txt").string()},
      {"NUL inside", (dir_ / "target.txt").string() + std::string("\0x", 2)},
      {"device", "/dev/zero"},
  };
  for (const Case& c : cases) {
    auto start = std::chrono::steady_clock::now();
    auto file = ReadArtifact(c.path);
    ASSERT_FALSE(file.ok()) << c.name;
    EXPECT_EQ(file.error().text(), "invalid terminal artifact") << c.name;
    // A pipe without a writer is refused at once rather than waited on.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name;
  }
}

TEST_F(ArtifactTest, FileChangedDuringTheReadIsRefused) {
  fs::path path = dir_ / "log.txt";
  writeFile(path, "first");
  auto rewritten = readArtifact(path.string(), [&] {
    writeFile(path, "other");  // the same size, a new modification time
    struct timespec times[2] = {{0, UTIME_NOW}, {1, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  });
  EXPECT_TRUE(core::Is(rewritten.error(), ErrInvalidArtifact));
  auto grown = readArtifact(path.string(), [&] { writeFile(path, "longer text"); });
  EXPECT_TRUE(core::Is(grown.error(), ErrInvalidArtifact));
  auto replaced = readArtifact(path.string(), [&] {
    writeFile(dir_ / "new.txt", "other");
    fs::rename(dir_ / "new.txt", path);
  });
  EXPECT_TRUE(core::Is(replaced.error(), ErrInvalidArtifact));
}

}  // namespace
}  // namespace tessaron::terminaldevice
