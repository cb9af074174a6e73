// The driver against the loopback gateway: a streamed call prints its deltas, the status and
// the assembled body; a plain call prints the status and the body as they came.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/json.h"
#include "testing/fake_inference/fake_inference.h"

namespace {

using namespace tessaron;

// `exit` stays -1 when the command did not exit normally. `lines` holds standard output without
// its newlines, and only the lines that ended in one.
struct ToolRun {
  int exit = -1;
  std::vector<std::string> lines;
};

ToolRun Infer(const std::string& args, const std::string& body) {
  // The process id keeps test processes running side by side off each other's file. Calls within
  // one process reuse the name, which works because each call removes the file before it returns.
  auto path = std::filesystem::temp_directory_path() /
              core::Format("infer-body-%d.json", static_cast<int64_t>(getpid()));
  // The unnamed stream is destroyed at the end of this statement, so the body is flushed and
  // closed before the tool opens it.
  std::ofstream(path) << body;
  // The shell splits this string, so `args` can carry several options, but no value in it may hold
  // a space or a shell character. The assignment in front sets the token for this one command.
  // Standard error is dropped, so `lines` never mixes in messages.
  std::string cmd = "TESSARON_INFERENCE_TOKEN=tok-cli " + std::string(INFER_TOOL) + " " + args +
                    " " + path.string() + " 2>/dev/null";
  ToolRun r;
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose returns a wait status, not an exit code: an exit with 1 has to be unpacked before it
  // compares equal to 1.
  int status = pclose(p);
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::filesystem::remove(path);
  // "503\n{}\n" becomes two entries. Text after the last newline would be dropped, which loses
  // nothing here because the driver ends the body with a newline.
  size_t start = 0;
  for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
    r.lines.push_back(out.substr(start, nl - start));
  }
  return r;
}

TEST(InferTool, PrintsDeltasStatusAndBody) {
  tessaron::testing::FakeInference server;
  ASSERT_FALSE(server.Start());
  std::string origin = core::Format("http://127.0.0.1:%d", server.port());
  server.Push(
      tessaron::testing::GatewayAnswer::Events(tessaron::testing::CompletionChunks({"Hel", "lo"})));
  ToolRun r = Infer("--stream --org org_cli " + origin, R"({"model":"m","stream":true})");
  EXPECT_EQ(r.exit, 0);
  // Two deltas, the status and the body. The count is asserted because the indexing below would
  // otherwise run past the end.
  ASSERT_EQ(r.lines.size(), 4u);
  EXPECT_EQ(r.lines[0], R"({"kind":"text","text":"Hel"})");
  EXPECT_EQ(r.lines[1], R"({"kind":"text","text":"lo"})");
  EXPECT_EQ(r.lines[2], "200");
  EXPECT_EQ((*core::ParseJson(r.lines[3]))["choices"][0]["message"]["content"], "Hello");
  auto req = server.requests().at(0);
  EXPECT_EQ(req.headers.find("Authorization")->second, "Bearer tok-cli");
  EXPECT_EQ(req.headers.find("X-Tessaron-Organization-ID")->second, "org_cli");

  tessaron::testing::StreamedTurn turn;
  // The '<' in the name and the quotes in the arguments both need escaping in the output, so this
  // turn covers the escaped form that "Hel" and "lo" do not.
  turn.calls = {{"c1", "f<", "{\"a\":1}"}};
  server.Push(
      tessaron::testing::GatewayAnswer::Events(tessaron::testing::StreamedTurnChunks(turn)));
  r = Infer("--stream --org org_cli " + origin, R"({"model":"m","stream":true})");
  EXPECT_EQ(r.exit, 0);
  ASSERT_EQ(r.lines.size(), 4u);
  // The id and name arrive in the first delta with an empty text. The arguments follow in a second
  // one that has only the index, since the driver leaves out an empty id or name.
  EXPECT_EQ(
      r.lines[0],
      R"({"kind":"tool_call","text":"","tool_index":0,"tool_id":"c1","tool_name":"f\u003c"})");
  EXPECT_EQ(r.lines[1], R"({"kind":"tool_call","text":"{\"a\":1}","tool_index":0})");

  // A 503 is still an answer: the driver sets exit status 1 only for an exchange error, so the
  // status line carries the refusal and the exit stays 0.
  server.Push(tessaron::testing::GatewayAnswer::Json(R"({"error":"busy"})", 503));
  r = Infer(origin, R"({"model":"m"})");
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.lines, (std::vector<std::string>{"503", R"({"error":"busy"})"}));

  r = Infer("http://localhost:1", R"({"model":"m"})");
  EXPECT_EQ(r.exit, 1);
}

// The lines of a streamed answer are written as their bytes come, not held to the end: the
// first piece is read while the gateway still holds the rest back.
TEST(InferTool, WritesEachPieceBeforeTheStreamGoesOn) {
  tessaron::testing::FakeInference server;
  ASSERT_FALSE(server.Start());
  tessaron::testing::GatewayAnswer held =
      tessaron::testing::GatewayAnswer::Events(tessaron::testing::CompletionChunks({"Hel", "lo"}));
  // The delay has to stay above the 2500 ms bound below: output held until the end could not
  // appear before 3 s and would fail the check.
  held.delay = std::chrono::seconds(3);
  server.Push(held);
  auto path = std::filesystem::temp_directory_path() /
              core::Format("infer-held-%d.json", static_cast<int64_t>(getpid()));
  std::ofstream(path) << R"({"model":"m","stream":true})";
  std::string cmd = "TESSARON_INFERENCE_TOKEN=tok-cli " + std::string(INFER_TOOL) + " --stream " +
                    core::Format("http://127.0.0.1:%d ", server.port()) + path.string() +
                    " 2>/dev/null";
  // Taken before the launch, so the measured time includes starting the shell and the tool.
  auto start = std::chrono::steady_clock::now();
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[256] = {0};
  ASSERT_NE(fgets(line, sizeof line, p), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_STREQ(line, "{\"kind\":\"text\",\"text\":\"Hel\"}\n");
  // Reading to the end of the pipe before pclose lets the tool finish its writes; closing early
  // could end it with a broken pipe and a nonzero status.
  std::string rest;
  while (fgets(line, sizeof line, p) != nullptr) rest += line;
  EXPECT_EQ(pclose(p), 0);
  std::filesystem::remove(path);
  EXPECT_TRUE(rest.starts_with("{\"kind\":\"text\",\"text\":\"lo\"}\n200\n")) << rest;
}

}  // namespace
