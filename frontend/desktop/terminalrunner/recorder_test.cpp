#include "frontend/desktop/terminalrunner/recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "core/log.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/terminalrunner/test_support.h"
#include "testing/process/process.h"

namespace tessaron::terminalrunner {
namespace {

namespace tc = terminalconnector;
using namespace std::chrono_literals;

constexpr std::string_view kSession = "11111111-2222-4333-8444-555555555555";
constexpr std::string_view kSource = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

tc::Session session(std::string_view state = tc::kStateRunning) {
  tc::Session s;
  s.ID = std::string(kSession);
  s.State = std::string(state);
  return s;
}

// A recorder whose queue is a vector that refuses the part numbers given.
struct Recorded {
  explicit Recorded(std::set<uint32_t> refused = {})
      : recorder(
            std::string(kSource),
            [this, refused](TranscriptPart p) {
              if (refused.count(p.part) > 0) return false;
              parts.push_back(std::move(p));
              return true;
            },
            clock) {}
  void start(std::string_view exe = "sh", std::vector<std::string> args = {}) {
    recorder.Started(session(), exe, args, "/work");
  }
  core::ManualClock clock{core::Time(std::chrono::seconds(1'767'000'000))};
  std::vector<TranscriptPart> parts;
  TranscriptRecorder recorder;
};

TEST(ShellQuote, WordsComeBackFromAShell) {
  EXPECT_EQ(transcriptCommandLine("git", {"commit", "-m", "it's done"}),
            "git commit -m 'it'\\''s done'");
  EXPECT_EQ(shellQuote(""), "''");
  EXPECT_EQ(shellQuote("plain-word_1.txt"), "plain-word_1.txt");

  const std::vector<std::string> hostile = {"",
                                            " ",
                                            "'",
                                            "''",
                                            "a'b",
                                            "\"",
                                            "\\",
                                            "$HOME",
                                            "$(id)",
                                            "`id`",
                                            "*",
                                            "?",
                                            "[a]",
                                            "{a,b}",
                                            "(x)",
                                            "<in",
                                            ">out",
                                            "a|b",
                                            "a&b",
                                            "a;b",
                                            "#c",
                                            "~",
                                            "tab\there",
                                            "line\nbreak",
                                            "'; rm -rf / #",
                                            "\xc3\xa9t\xc3\xa9",
                                            "-n",
                                            "%s\\n"};
  std::string script = "printf '%s\\n' " + transcriptCommandLine("x", hostile);
  testing::ChildResult run = testing::RunChild("/bin/sh", {"-c", script}, "/");
  ASSERT_EQ(run.status, 0) << run.err;
  std::string expected = "x\n";
  for (const std::string& word : hostile) expected += word + "\n";
  EXPECT_EQ(run.out, expected);
}

TEST(Recorder, HeaderMarkersAndEnd) {
  Recorded r;
  r.start("git", {"commit", "-m", "it's done"});
  r.recorder.Output(kSession, "hello\n");
  r.recorder.Input(kSession, "ls\t\x01\xff\xc3\xa9\n", "enter");
  r.recorder.Input(kSession, "", "interrupt");
  tc::Session ended = session(tc::kStateExited);
  ended.ExitCode = 130;
  ended.OutputIncomplete = true;
  r.recorder.Exited(ended);
  r.recorder.Output(kSession, "after");  // forgotten once closed
  ASSERT_EQ(r.parts.size(), 1u);
  const TranscriptPart& p = r.parts[0];
  EXPECT_EQ(p.part, 1u);
  EXPECT_TRUE(p.final);
  EXPECT_TRUE(p.screen);
  EXPECT_EQ(p.source, kSource);
  EXPECT_EQ(p.content,
            "# Tessaron terminal transcript\nsession: 11111111-2222-4333-8444-555555555555\n"
            "source: aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee\nstarted: 2025-12-29T09:20:00Z\n"
            "cwd: /work\n$ git commit -m 'it'\\''s done'\n\nhello\n"
            "\n[2025-12-29T09:20:00Z sent key: enter]\n"
            "\n[2025-12-29T09:20:00Z sent: \"ls\\t\\x01\\xff\xc3\xa9\\n\"]\n"
            "\n[2025-12-29T09:20:00Z sent key: interrupt]\n"
            "\n[2025-12-29T09:20:00Z exited, exit code 130, output incomplete]\n");
  EXPECT_EQ(r.recorder.openSessions(), 0u);
}

TEST(Recorder, SecretInputEndsTheTranscriptWithoutScreen) {
  Recorded r;
  r.start();
  r.recorder.Output(kSession, "Password: ");
  r.recorder.Private(kSession);
  r.recorder.Output(kSession, "hunter2");
  r.recorder.Input(kSession, "hunter2", "");
  r.recorder.Exited(session(tc::kStateExited));
  ASSERT_EQ(r.parts.size(), 1u);
  EXPECT_FALSE(r.parts[0].screen);
  EXPECT_TRUE(r.parts[0].final);
  EXPECT_TRUE(core::HasSuffix(r.parts[0].content,
                              "Password: \n[2025-12-29T09:20:00Z transcript stopped: this session "
                              "became private; nothing after this point is recorded]\n"));
}

// The bytes of the header the recorder writes for start().
size_t headerBytes() {
  Recorded r;
  r.start();
  r.recorder.Exited(session());
  return r.parts[0].content.size() - std::string("\n[2025-12-29T09:20:00Z running]\n").size();
}

TEST(Recorder, PartsAreCutAtCharacterBoundaries) {
  const size_t header = headerBytes();
  {  // A buffer of exactly 1 MiB is one whole part.
    Recorded r;
    r.start();
    r.recorder.Output(kSession, std::string(kTranscriptPartBytes - header, 'a'));
    ASSERT_EQ(r.parts.size(), 1u);
    EXPECT_EQ(r.parts[0].content.size(), kTranscriptPartBytes);
    EXPECT_FALSE(r.parts[0].final);
    r.recorder.Exited(session());
    ASSERT_EQ(r.parts.size(), 2u);
    EXPECT_EQ(r.parts[1].content, "\n[2025-12-29T09:20:00Z running]\n");
  }
  {  // A character across the cut goes whole into the next part.
    Recorded r;
    r.start();
    r.recorder.Output(kSession, std::string(kTranscriptPartBytes - header - 1, 'a'));
    r.recorder.Output(kSession,
                      "\xe2\x82\xac"
                      "b");
    ASSERT_EQ(r.parts.size(), 1u);
    EXPECT_EQ(r.parts[0].content.size(), kTranscriptPartBytes - 1);
    r.recorder.Exited(session());
    EXPECT_TRUE(core::HasPrefix(r.parts[1].content,
                                "\xe2\x82\xac"
                                "b\n["));
  }
}

TEST(Recorder, TwentyMebibytesKeepEightPartsAndTheTail) {
  Recorded r;
  r.start();
  std::string chunk;
  for (int i = 0; i < 4096; ++i) chunk += (i % 7 == 0) ? "\xc3\xa9" : "x";
  size_t total = 0;
  std::string last;
  while (total < 20u << 20) {
    r.recorder.Output(kSession, chunk);
    total += chunk.size();
  }
  r.recorder.Exited(session(tc::kStateExited));
  ASSERT_EQ(r.parts.size(), 9u);
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(r.parts[i].part, i + 1);
    EXPECT_LE(r.parts[i].content.size(), kTranscriptPartBytes);
    EXPECT_GT(r.parts[i].content.size(), kTranscriptPartBytes - 4);
    EXPECT_TRUE(core::ValidUTF8(r.parts[i].content));
    EXPECT_FALSE(r.parts[i].final);
  }
  const std::string& final = r.parts[8].content;
  EXPECT_TRUE(r.parts[8].final);
  EXPECT_TRUE(core::HasPrefix(final, "\n[\u2026 "));
  size_t markerEnd = final.find(" bytes omitted \u2026]\n");
  ASSERT_NE(markerEnd, std::string::npos);
  std::string tail = final.substr(markerEnd + std::string(" bytes omitted \u2026]\n").size());
  tail.resize(tail.size() - std::string("\n[2025-12-29T09:20:00Z exited]\n").size());
  EXPECT_LE(tail.size(), kTranscriptTailBytes);
  EXPECT_GE(tail.size(), kTranscriptTailBytes - 1);
  EXPECT_TRUE(core::ValidUTF8(tail));
  size_t running = 0;
  for (uint32_t i = 0; i < 8; ++i) running += r.parts[i].content.size();
  int64_t omitted = std::stoll(final.substr(6, markerEnd - 6));
  EXPECT_EQ(running + static_cast<size_t>(omitted) + tail.size(),
            total + r.parts[0].content.find("\n\n") + 2);
}

TEST(Recorder, RefusedPartsAreCountedInTheFinalPart) {
  Recorded s({2});
  s.start();
  s.recorder.Output(kSession, std::string(2 * kTranscriptPartBytes, 'a'));
  s.recorder.Exited(session());
  ASSERT_EQ(s.parts.size(), 2u);
  EXPECT_EQ(s.parts[1].part, 3u);  // part 2's number is used up
  EXPECT_NE(s.parts[1].content.find("\n[1 earlier part(s) could not be queued for upload]\n"),
            std::string::npos);
}

// ---- Upload and queue -----------------------------------------------------------------------

struct Uploads : ::testing::Test {
  TranscriptRunner runner(std::string source) {
    TranscriptRunner r;
    r.sourceID = std::move(source);
    r.client = backend.terminalClient.get();
    r.capability = std::string(64, 'c');
    return r;
  }
  size_t uploaded() {
    std::lock_guard lock(backend.terminal.mu);
    return backend.terminal.uploads.size();
  }
  testsupport::Backend backend;
};

TEST_F(Uploads, FinalPartIsCutToWholeCharacters) {
  std::string content(1'040'000, 'a');
  while (content.size() < 1'060'000) content += "\xe2\x82\xac";
  TranscriptPart part{.source = std::string(kSource),
                      .session = std::string(kSession),
                      .part = 9,
                      .content = content,
                      .final = true,
                      .screen = true};
  ASSERT_FALSE(uploadTranscript(core::Context(), runner(std::string(kSource)), &part));
  EXPECT_FALSE(part.screen);
  ASSERT_EQ(uploaded(), 1u);
  const auto& sent = backend.terminal.uploads[0];
  EXPECT_LE(sent.request.content().size(), kTranscriptPartBytes);
  EXPECT_GT(sent.request.content().size(), kTranscriptPartBytes - 3);
  EXPECT_TRUE(core::ValidUTF8(sent.request.content()));
  EXPECT_TRUE(sent.request.final());
  EXPECT_EQ(sent.request.part(), 9u);
  EXPECT_EQ(sent.runnerHeader, std::string(64, 'c'));

  EXPECT_EQ(validUTF8Prefix("ab\xe2\x82\xac"
                            "cd",
                            4),
            "ab");
  EXPECT_EQ(validUTF8Prefix("ab\xff"
                            "cd",
                            10),
            "ab");
  EXPECT_EQ(validUTF8Prefix("\xef\xbf\xbd", 10), "\xef\xbf\xbd");
}

TEST_F(Uploads, DisconnectedRunnerIsRetriedThenSentOrDropped) {
  core::ManualClock clock;
  core::Mutex mu;
  std::optional<TranscriptRunner> current;
  std::vector<core::Time> attempts;
  TranscriptQueue queue(
      [&](const core::Context& ctx, TranscriptPart* part) {
        std::optional<TranscriptRunner> r;
        {
          core::MutexLock lock(mu);
          r = current;
          attempts.push_back(clock.Now());
        }
        return uploadTranscript(ctx, r, part);
      },
      clock);
  std::vector<std::string> warnings;
  std::mutex warnMu;
  core::LogSink previous = core::SetLogSink([&](std::string_view line) {
    std::lock_guard lock(warnMu);
    warnings.emplace_back(line);
  });

  core::Time start = clock.Now();
  ASSERT_TRUE(queue.Enqueue({.source = std::string(kSource), .session = "s", .part = 1}));
  ASSERT_TRUE(queue.Enqueue({.source = std::string(kSource), .session = "s", .part = 2}));
  std::vector<int> waits = {5, 10, 20, 40, 80, 120, 120};
  for (size_t i = 0; i < waits.size(); ++i) {
    ASSERT_TRUE(clock.WaitForSleeps(static_cast<int>(i) + 1));
    clock.Advance(std::chrono::seconds(waits[i]));
  }
  ASSERT_TRUE(clock.WaitForSleeps(static_cast<int>(waits.size()) + 1));
  {
    core::MutexLock lock(mu);
    ASSERT_EQ(attempts.size(), waits.size() + 1);
    int elapsed = 0;
    for (size_t i = 0; i < waits.size(); ++i) {
      EXPECT_EQ(attempts[i], start + std::chrono::seconds(elapsed));
      elapsed += waits[i];
    }
    current = runner(std::string(kSource));
  }
  clock.Advance(120s);
  // Part 1 goes to the same source; then part 2 finds a runner of another source.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (uploaded() < 1 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  ASSERT_GE(uploaded(), 1u);
  EXPECT_EQ(backend.terminal.uploads[0].request.part(), 1u);
  {
    core::MutexLock lock(mu);
    current = runner("bbbbbbbb-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  }
  ASSERT_TRUE(queue.Enqueue({.source = std::string(kSource), .session = "s", .part = 3}));
  // Part 2 may already have been tried against the old runner and sent; what follows is refused.
  until = std::chrono::steady_clock::now() + 10s;
  bool dropped = false;
  while (!dropped && std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard lock(warnMu);
      for (const std::string& w : warnings) {
        dropped |= w.find("terminal transcript part dropped") != std::string::npos &&
                   w.find("code=FailedPrecondition") != std::string::npos &&
                   w.find("part=3") != std::string::npos;
      }
    }
    std::this_thread::sleep_for(5ms);
  }
  core::SetLogSink(previous);
  EXPECT_TRUE(dropped);
  EXPECT_LE(uploaded(), 2u);
}

TEST(TranscriptQueueTest, HoldsTwentyFourWaitingParts) {
  core::ManualClock clock;
  std::atomic<int> calls = 0;
  TranscriptQueue queue(
      [&](const core::Context&, TranscriptPart*) {
        ++calls;
        return grpccall::StatusError(grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"));
      },
      clock);
  ASSERT_TRUE(queue.Enqueue({.part = 1}));
  ASSERT_TRUE(clock.WaitForSleepers(1));  // part 1 belongs to the worker now
  for (uint32_t n = 2; n <= 25; ++n) ASSERT_TRUE(queue.Enqueue({.part = n})) << n;
  EXPECT_FALSE(queue.Enqueue({.part = 26}));
  EXPECT_EQ(queue.waiting(), kTranscriptQueueSize);
  queue.Stop();
  EXPECT_FALSE(queue.Enqueue({.part = 27}));
}

TEST(TransientTranscriptError, Codes) {
  auto status = [](grpc::StatusCode c) { return grpccall::StatusError(grpc::Status(c, "x")); };
  EXPECT_TRUE(transientTranscriptError(core::ErrCanceled));
  EXPECT_TRUE(transientTranscriptError(core::ErrDeadlineExceeded));
  for (auto c : {grpc::StatusCode::DEADLINE_EXCEEDED, grpc::StatusCode::RESOURCE_EXHAUSTED,
                 grpc::StatusCode::ABORTED, grpc::StatusCode::UNAVAILABLE}) {
    EXPECT_TRUE(transientTranscriptError(status(c))) << c;
  }
  for (auto c : {grpc::StatusCode::FAILED_PRECONDITION, grpc::StatusCode::INVALID_ARGUMENT,
                 grpc::StatusCode::PERMISSION_DENIED, grpc::StatusCode::NOT_FOUND}) {
    EXPECT_FALSE(transientTranscriptError(status(c))) << c;
  }
}

}  // namespace
}  // namespace tessaron::terminalrunner
