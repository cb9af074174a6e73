// The pack driver as a program: a large workbook file is paged, every page is listed, and each
// member written back from its pages is the member's text as it stood; a small or other file is
// not paged, and a file that is not JSON fails with its reason.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/json.h"
#include "testing/process/process.h"

namespace {

namespace fs = std::filesystem;
using tessaron::core::Json;

class PackToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/views-pack-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return dir_ / name;
  }
  std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  tessaron::testing::ChildResult Run(const fs::path& file) {
    return tessaron::testing::RunChild(VIEWS_PACK_TOOL, {"--out", dir_.string(), file.string()},
                                       dir_, std::chrono::seconds(60));
  }
  fs::path dir_;
};

TEST_F(PackToolTest, PagesAWorkbookAndWritesEachMemberBack) {
  const std::string content =
      "{\"rows\": [\"" + std::string(5'000'000, 'r') + "\", \"\xE2\x82\xAC\"]}";
  const std::string saved = "[\"" + std::string(4'000'000, 's') + "\"]";
  fs::path file =
      Write("book.json", "{\"id\":\"wb-1\",\"kind\":\"workbook\",\"content\": " + content +
                             ",\"saved_content\":" + saved + "}");
  auto r = Run(file);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  std::getline(lines, line);
  Json descriptor = Json::parse(line);
  EXPECT_EQ(descriptor["fields"], Json::array({"content", "saved_content"}));
  EXPECT_EQ(descriptor["same_saved"], false);
  int pages = 0;
  while (std::getline(lines, line)) pages += line.rfind("content ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(pages, 5);  // 5,000,018 bytes in pages of at most 1 MiB
  EXPECT_EQ(Read(dir_ / "book.content.json"), content);
  EXPECT_EQ(Read(dir_ / "book.saved_content.json"), saved);
}

TEST_F(PackToolTest, LeavesOtherResponsesAloneAndReportsBrokenOnes) {
  auto small = Run(Write("small.json", R"({"id":"d","kind":"workbook","content":{}})"));
  EXPECT_EQ(small.status, 0);
  EXPECT_EQ(small.out, "null\n");
  auto broken = Run(Write("broken.json", "{\"id\":\"w\",\"kind\":\"workbook\",\"content\":\"" +
                                             std::string(9'000'000, 'x')));
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err.find("json: syntax error"), std::string::npos) << broken.err;
  EXPECT_EQ(tessaron::testing::RunChild(VIEWS_PACK_TOOL, {}, dir_, std::chrono::seconds(10)).status,
            2);
}

}  // namespace
