#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frontend/desktop/localengine/harness/internal.h"

namespace tessaron::localengine {
namespace {

using Strings = std::vector<std::string>;

// A stand-in for the GitHub REST API on 127.0.0.1: the repository list and issue lists it is
// given, every request it saw, and a switch that makes it stall.
class FakeGitHub {
 public:
  FakeGitHub() {
    server_.Get(R"(/user/repos)", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      Stall();
      res.set_content(repoList, "application/json");
    });
    server_.Get(R"(/repos/([^/]+)/([^/]+)/issues)",
                [this](const httplib::Request& req, httplib::Response& res) {
                  Record(req);
                  Stall();
                  res.set_content(issueBody, "application/json");
                });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 2000 && !server_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~FakeGitHub() {
    stall = false;
    server_.stop();
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<httplib::Request> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

  std::string repoList = "[]";
  std::string issueBody = "[]";
  std::atomic<bool> stall{false};

 private:
  void Record(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back(req);
  }
  void Stall() {
    while (stall) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<httplib::Request> seen_;
};

std::vector<LocalRepoInfo> LocalRepos(int n) {
  std::vector<LocalRepoInfo> repos;
  for (int i = 1; i <= n; ++i) {
    LocalRepoInfo r;
    r.Name = "r" + std::to_string(i);
    repos.push_back(r);
  }
  return repos;
}

TEST(GitHubIssues, AtMostFourIssueRequestsWithTheTwoHeaders) {
  FakeGitHub gh;
  gh.repoList =
      R"([{"name":"elsewhere","full_name":"o/elsewhere"},{"name":" R1 ","full_name":"o/r1"},
    {"name":"r2","full_name":"o/../../user/repos?x="},{"name":"r3","full_name":"o/r3","private":true},
    {"name":"r4","full_name":"o/r4"},{"name":"r5","full_name":"o/r5"},{"name":"r6","full_name":"o/r6"},
    {"name":"r7","full_name":"o/r7"}])";
  gh.issueBody = R"([{"number":3,"title":"Fix login","pull_request":{"url":"x"}},
    {"number":4,"title":"Crash on start","pull_request":null},
    {"number":5,"title":"api_key=abcd1234efgh5678"}])";
  auto repos = LocalRepos(7);
  EnrichReposWithGitHubIssues(core::Context(), &repos, gh.base() + "/", " tok_123 ", nullptr);

  auto seen = gh.requests();
  ASSERT_EQ(seen.size(), 4u);  // the list, then r1, r3 and r4; r2's name counts but is not sent
  EXPECT_EQ(seen[0].path, "/user/repos");
  EXPECT_EQ(seen[0].get_param_value("sort"), "pushed");
  EXPECT_EQ(seen[0].get_param_value("per_page"), "20");
  EXPECT_EQ(seen[1].path, "/repos/o/r1/issues");
  EXPECT_EQ(seen[1].get_param_value("state"), "open");
  EXPECT_EQ(seen[1].get_param_value("per_page"), "8");
  EXPECT_EQ(seen[3].path, "/repos/o/r4/issues");
  for (const auto& req : seen) {
    EXPECT_EQ(req.get_header_value("Authorization"), "Bearer tok_123");
    EXPECT_EQ(req.get_header_value("Accept"), "application/vnd.github+json");
  }
  Strings want{"PR #3: Fix login", "Issue #4: Crash on start"};
  EXPECT_EQ(repos[0].OpenIssues, want);
  EXPECT_TRUE(repos[1].OpenIssues.empty());
  EXPECT_EQ(repos[2].OpenIssues, want);
  EXPECT_EQ(repos[3].OpenIssues, want);
  EXPECT_TRUE(repos[4].OpenIssues.empty());
}

TEST(GitHubIssues, NothingIsAskedWithoutAUsableToken) {
  FakeGitHub gh;
  gh.repoList = R"([{"name":"r1","full_name":"o/r1"}])";
  auto repos = LocalRepos(1);
  ::unsetenv("GITHUB_TOKEN");
  EnrichReposWithGitHubIssues(core::Context(), &repos, gh.base(), "  ", nullptr);
  EnrichReposWithGitHubIssues(core::Context(), &repos, gh.base(), "tok\r\nX-Evil: 1", nullptr);
  EXPECT_TRUE(gh.requests().empty());

  ::setenv("GITHUB_TOKEN", "from_env", 1);
  EnrichReposWithGitHubIssues(core::Context(), &repos, gh.base(), "", nullptr);
  ::unsetenv("GITHUB_TOKEN");
  ASSERT_EQ(gh.requests().size(), 2u);
  EXPECT_EQ(gh.requests()[0].get_header_value("Authorization"), "Bearer from_env");
}

TEST(GitHubIssues, BadAnswersLeaveTheRepositoriesAsTheyWere) {
  struct Case {
    const char* name;
    std::string list;
    std::string issues;
  } cases[] = {
      {"list cut at its budget",
       R"([{"name":"r1","full_name":"o/r1","pad":")" + std::string(600 << 10, 'x') + R"("}])",
       "[]"},
      {"list not an array", R"({"name":"r1","full_name":"o/r1"})", "[]"},
      {"list member of another type", R"([{"name":"r1","full_name":7}])", "[]"},
      {"issues malformed", R"([{"name":"r1","full_name":"o/r1"}])", R"([{"number":1,"title":)"},
      {"issue number not an integer", R"([{"name":"r1","full_name":"o/r1"}])",
       R"([{"number":1.5,"title":"x"}])"},
      {"issues cut at their budget", R"([{"name":"r1","full_name":"o/r1"}])",
       R"([{"number":1,"title":")" + std::string(300 << 10, 'x') + R"("}])"},
  };
  for (const auto& c : cases) {
    FakeGitHub gh;
    gh.repoList = c.list;
    gh.issueBody = c.issues;
    auto repos = LocalRepos(1);
    repos[0].OpenIssues = {"kept"};
    EnrichReposWithGitHubIssues(core::Context(), &repos, gh.base(), "tok", nullptr);
    EXPECT_EQ(repos[0].OpenIssues, Strings{"kept"}) << c.name;
  }
}

TEST(GitHubIssues, AStalledServerIsEndedByTheDeadline) {
  FakeGitHub gh;
  gh.repoList = R"([{"name":"r1","full_name":"o/r1"}])";
  gh.stall = true;
  auto repos = LocalRepos(1);
  auto start = std::chrono::steady_clock::now();
  EnrichReposWithGitHubIssues(core::Context(), &repos, gh.base(), "tok", nullptr);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::seconds(7));
  EXPECT_TRUE(repos[0].OpenIssues.empty());

  // The caller's context ends it sooner.
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context(), std::chrono::milliseconds(200));
  start = std::chrono::steady_clock::now();
  EnrichReposWithGitHubIssues(ctx, &repos, gh.base(), "tok", nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  cancel();
}

TEST(GitHubIssues, FullNamesThatWouldSteerTheAddress) {
  for (const char* ok : {"octo/app", "my-org/app.js", "a/b_c"}) {
    EXPECT_TRUE(isSafeGitHubFullName(ok)) << ok;
  }
  for (const char* bad : {"", "app", "/app", "o/", "o/..", "o/a/b", "o/a?x=1", "o/a#f", "o/a b",
                          "o%2F/a", "o/a\n", "@evil.example/a", "o_x/a"}) {
    EXPECT_FALSE(isSafeGitHubFullName(bad)) << bad;
  }
}

}  // namespace
}  // namespace tessaron::localengine
