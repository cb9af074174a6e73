// tessaron-terminal-runner as a child process against the loopback backend: it connects, runs a
// dispatched command, prints the command and its completion, and invalidates on SIGTERM.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include "core/crypto.h"
#include "core/files.h"
#include "core/json.h"
#include "platform/credstore/test_keyring.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_backend/fake_terminal.h"
#include "testing/fake_identity/fake_identity.h"
#include "testing/process/process.h"
#include "testing/temp_home/temp_home.h"
#include "testing/wait.h"

namespace tessaron {
namespace {

namespace v1 = terminal::v1;

std::vector<core::Json> Lines(const std::string& out) {
  std::vector<core::Json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    auto j = core::ParseJson(line);
    if (j.ok()) lines.push_back(*j);
  }
  return lines;
}

TEST(TerminalRunnerTool, ConnectsRunsACommandAndInvalidatesOnSigterm) {
  ASSERT_FALSE(credstore::testing::UsePrivateKeyring());
  testing::TempHome home;
  testing::FakeTerminal terminal;
  testing::FakeIdentity identity(testing::Person("s-1", "t-1", "o-1"));
  testing::FakeBackend server;
  server.AddService(&terminal);
  server.AddService(&identity);
  ASSERT_FALSE(server.Start());
  auto bearer = home.home() / "bearer";
  ASSERT_FALSE(core::WriteFileAtomic(bearer, "secret-token\n"));

  testing::Child child(
      TERMINAL_RUNNER_TOOL,
      {"--backend", server.address(), "--bearer-file", bearer.string(), "--label", "bench"},
      home.home());
  ASSERT_TRUE(testing::WaitUntil([&] { return !terminal.sources().empty(); }, testing::kWaitBound,
                                 "the connection"));
  v1::Command c;
  c.set_action(v1::ACTION_CREATE);
  c.set_session_id(core::NewUuidV4().String());
  c.set_executable("sh");
  c.add_args("-c");
  c.add_args("echo hi");
  c.set_columns(80);
  c.set_rows(24);
  std::string op = terminal.Dispatch(c);
  ASSERT_TRUE(testing::WaitUntil([&] { return !terminal.completes().empty(); }, testing::kWaitBound,
                                 "the completion"));
  // The token went as the bearer, not on the command line.
  bool bearerSeen = false;
  for (auto& call : server.calls()) {
    if (call.Meta("authorization") == "Bearer secret-token") bearerSeen = true;
  }
  EXPECT_TRUE(bearerSeen);

  // The completion is printed once its answer is in.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  child.Signal(SIGTERM);
  auto result = child.Wait(std::chrono::seconds(20));
  EXPECT_EQ(result.status, 0) << result.err;
  auto lines = Lines(result.out);
  ASSERT_GE(lines.size(), 3u) << result.out;
  EXPECT_EQ(lines.front()["event"], "connected");
  EXPECT_EQ(lines.front()["label"], "bench");
  bool command = false, completed = false;
  for (auto& l : lines) {
    if (l["event"] == "command" && l["operation_id"] == op) command = true;
    if (l["event"] == "completed" && l["operation_id"] == op) completed = true;
  }
  EXPECT_TRUE(command) << result.out;
  EXPECT_TRUE(completed) << result.out;
  EXPECT_EQ(lines.back()["event"], "invalidated");
  // Not allowed scheduled runs: the source is revoked and the epoch rotated.
  EXPECT_EQ(lines.back()["backend_revocation"], "confirmed") << result.out;
  EXPECT_EQ(lines.back()["local_authorization_cleared"], true);
  EXPECT_EQ(terminal.revokes().size(), 1u);
}

TEST(TerminalRunnerTool, RefusesAMissingBearerFile) {
  testing::TempHome home;
  auto r = testing::RunChild(TERMINAL_RUNNER_TOOL, {"--backend", "127.0.0.1:9"}, home.home());
  EXPECT_EQ(r.status, 2);
  r = testing::RunChild(TERMINAL_RUNNER_TOOL,
                        {"--backend", "127.0.0.1:9", "--bearer-file", "/nonexistent"}, home.home());
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace tessaron
