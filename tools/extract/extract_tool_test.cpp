#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "frontend/desktop/extract/office_fixtures.h"

namespace {

namespace fs = std::filesystem;

struct run {
  int status = -1;
  std::string out;
};

run tool(const std::string& args) {
  run r;
  std::string cmd = std::string(TESSARON_EXTRACT) + " " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int rc = pclose(p);
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return r;
}

class ExtractTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("extract-tool-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& data) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << data;
    return p.string();
  }
  fs::path dir_;
};

TEST_F(ExtractTool, OneRecordPerFile) {
  std::string md = write("plan.md", "# Plan\nship INV-2044\n");
  std::string png = write("photo.png", "\x89PNG");
  run r = tool(md + " " + png + " " + (dir_ / "missing.txt").string());
  EXPECT_EQ(r.status, 1);  // the missing file
  size_t nl = r.out.find('\n');
  ASSERT_NE(nl, std::string::npos);
  auto first = tessaron::core::ParseJson(r.out.substr(0, nl));
  auto second = tessaron::core::ParseJson(r.out.substr(nl + 1));
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ((*first)["doc_kind"], "document");
  EXPECT_EQ((*first)["entity_tokens"], "INV-2044 | 2044");
  EXPECT_EQ((*first)["chunks"][0]["locator"]["heading"], "Plan");
  EXPECT_EQ((*first)["chunks"][0]["body"], "# Plan\nship INV-2044");
  EXPECT_EQ((*first)["chunks"][0]["title"], "plan.md");
  EXPECT_EQ((*second)["extract_status"], "unsupported");
  EXPECT_EQ((*second)["media_type"], "application/octet-stream");
}

// Each line of the output as JSON.
std::vector<tessaron::core::Json> records(const std::string& out) {
  std::vector<tessaron::core::Json> list;
  size_t start = 0;
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    auto j = tessaron::core::ParseJson(out.substr(start, nl - start));
    if (j.ok()) list.push_back(*j);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return list;
}

TEST_F(ExtractTool, OfficeFilesMediaTypesAndBounds) {
  namespace fx = tessaron::extract::testing;
  std::string book = write(
      "Q3 book.xlsx", fx::makeXLSX({{"Plan",
                                     "<row><c t=\"inlineStr\"><is><t>Item</t></is></c></row>"
                                     "<row><c t=\"inlineStr\"><is><t>Bolt</t></is></c></row>"}}));
  std::string memo = write("memo.docx", fx::makeDOCX(fx::docxParagraph("Scope", "Heading1")));
  std::string broken = write("broken.docx", "not a zip");
  run r = tool("'" + book + "' " + memo + " " + broken);
  EXPECT_EQ(r.status, 1);  // the broken document
  auto list = records(r.out);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["doc_kind"], "spreadsheet");
  EXPECT_EQ(list[0]["chunks"][1]["body"], "Sheet Plan (A2:A2):\nRow 2: Item=Bolt");
  EXPECT_EQ(list[0]["chunks"][1]["ordinal"], 1);
  EXPECT_EQ(list[0]["chunks"][1]["title"], "Q3 book.xlsx");
  EXPECT_EQ(list[1]["chunks"][0]["locator"]["section"], "Scope");

  std::string notes = write("notes", "a,b\n1,2\n");
  list = records(tool("--media-type text/csv --max-bytes 9 " + notes).out);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["doc_kind"], "spreadsheet");
  list = records(tool("--max-bytes 7 --media-type text/csv " + notes).out);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["extract_status"], "too_large");
  EXPECT_EQ(tool("--max-bytes zero " + notes).status, 2);
  EXPECT_EQ(tool("--bogus " + notes).status, 2);
}

TEST_F(ExtractTool, SheetRange) {
  std::string csv = write("list.csv", "Item,Qty\nBolt,4\nNut,9\n");
  run r = tool("--range '' 2 3 " + csv);
  EXPECT_EQ(r.status, 0);
  auto j = tessaron::core::ParseJson(r.out);
  ASSERT_TRUE(j.ok()) << r.out;
  EXPECT_EQ((*j)["range_ref"], "list!A2:B3");
  EXPECT_EQ((*j)["rows"][1][0], "Nut");
  EXPECT_EQ(tool("--range '' 2 3 " + write("old.xls", "x")).status, 1);
  EXPECT_EQ(tool("--range Sheet 2 " + csv).status, 2);
}

TEST_F(ExtractTool, MailList) {
  std::string mbox =
      write("box.mbox", "From a\nSubject: one\n\nfirst\nFrom b\nSubject: two\n\nsecond\n");
  run r = tool("--mail " + mbox);
  EXPECT_EQ(r.status, 0);
  auto list = tessaron::core::ParseJson(r.out);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1]["subject"], "two");
  EXPECT_EQ((*list)[1]["body"], "second");
  EXPECT_EQ(tool("--mail").status, 2);
}

}  // namespace
