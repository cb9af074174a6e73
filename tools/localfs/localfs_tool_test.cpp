#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;
  std::vector<tessaron::core::Json> lines;
  std::string out;
};

ToolRun Tool(const std::vector<std::string>& args) {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    std::vector<char*> argv{const_cast<char*>(LOCALFS_TOOL)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(LOCALFS_TOOL, argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ToolRun run;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) run.out.append(buf, n);
  ::close(out[0]);
  ::waitpid(pid, &run.status, 0);
  size_t start = 0;
  for (size_t nl; (nl = run.out.find('\n', start)) != std::string::npos; start = nl + 1) {
    auto line = tessaron::core::ParseJson(run.out.substr(start, nl - start));
    EXPECT_TRUE(line.ok()) << run.out;
    if (line.ok()) run.lines.push_back(*line);
  }
  return run;
}

TEST(LocalfsToolTest, CheckPrintsOneLinePerPath) {
  char tmpl[] = "/tmp/localfs-tool-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = fs::canonical(tmpl).string();
  fs::create_directories(dir + "/data/sub");

  ToolRun run = Tool({"check", "--root", dir + "/data", "--root=  ", dir + "/data/sub",
                      "/etc/passwd", "notes/.env"});
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.out;
  ASSERT_EQ(run.lines.size(), 3u) << run.out;
  EXPECT_EQ(tessaron::core::WriteJsonOrNull(run.lines[0]),
            "{\"path\":\"" + dir + "/data/sub\",\"is_denied\":false,\"canonical_root\":\"" + dir +
                "/data/sub\",\"canonical_root_error\":\"\",\"validated_path\":\"" + dir +
                "/data/sub\",\"validate_error\":\"\"}");
  EXPECT_EQ(run.lines[1]["canonical_root_error"],
            "localfs: blocked system root directory: \"/etc/passwd\"");
  EXPECT_EQ(run.lines[1]["validate_error"],
            "localfs: path is outside authorized roots: \"/etc/passwd\"");
  EXPECT_EQ(run.lines[2]["is_denied"], true);
  EXPECT_EQ(run.lines[2]["canonical_root"], "");

  EXPECT_EQ(WEXITSTATUS(Tool({"check"}).status), 2);
  EXPECT_EQ(WEXITSTATUS(Tool({"scan", "/x"}).status), 2);
  EXPECT_EQ(WEXITSTATUS(Tool({"check", "--root"}).status), 2);
  fs::remove_all(dir);
}

}  // namespace
