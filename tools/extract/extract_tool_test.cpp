#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/json.h"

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
  EXPECT_EQ((*second)["extract_status"], "unsupported");
  EXPECT_EQ((*second)["media_type"], "application/octet-stream");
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
