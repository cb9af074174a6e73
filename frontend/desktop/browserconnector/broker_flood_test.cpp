// The broker against another local user who holds connections to its port open: 1,100 of them,
// each trickling the start of a request one byte every 8 s and replaced at once when the broker
// closes it, from a child that has become uid 65534. The host's requests are answered well within a
// trickled byte's 8 s all the while, and the broker keeps no thread for the stranger's connections.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "frontend/desktop/browserconnector/broker_fixture.h"
#include "testing/process/process.h"
#include "testing/required.h"
#include "testing/wait.h"

namespace tessaron::browserconnector {
namespace {

using namespace std::chrono_literals;

int threadCount() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

using BrokerFloodTest = BrokerFixture;

TEST_F(BrokerFloodTest, AnotherUserHoldingConnectionsOpenNeitherStallsNorExhaustsTheBroker) {
  if (::geteuid() != 0) TESSARON_SKIP_UNLESS_CI("connecting as another user needs root");
  start();
  connect();
  const int threadsBefore = threadCount();
  // Somewhere the other user may write.
  char tmpl[] = "/tmp/broker-flood-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path shared = tmpl;
  std::filesystem::permissions(shared, std::filesystem::perms::all);
  const std::filesystem::path ready = shared / "ready";
  testing::Child stranger(BROKER_SLOW_CLIENT,
                          {std::to_string(port_), "1100", "8000", ready.string(), "65534"},
                          home_.work());
  ASSERT_TRUE(testing::WaitUntil([&] { return std::filesystem::exists(ready); }, 60s,
                                 "the stranger's 1,100 connections"));

  // Long enough for the stranger's first trickled bytes, the broker's header limit and its
  // reconnections.
  const auto until = std::chrono::steady_clock::now() + 12s;
  int answered = 0;
  int threadsMost = threadsBefore;
  std::chrono::steady_clock::duration slowest{};
  int cut = 0;
  while (std::chrono::steady_clock::now() < until) {
    const auto sent = std::chrono::steady_clock::now();
    HttpReply r = post(envelope("hello", newConnection(), grant()));
    if (r.status == 0) {
      // The broker cuts the oldest of its connections without a token once there are 64; the
      // stranger replaces each cut one at once, thousands a second, so now and then a host's
      // connection is cut before its headers are read. A host connects again, as here; what
      // must not happen is a wait on the stranger or a second cut in a row.
      ++cut;
      r = post(envelope("hello", newConnection(), grant()));
    }
    const auto took = std::chrono::steady_clock::now() - sent;
    EXPECT_EQ(r.type(), "connected") << r.status << " " << r.body;
    // A broker that waited on the stranger would take the 8 s of a trickled byte; the margin
    // below that is for a loaded machine running sanitized builds, not a speed figure.
    EXPECT_LT(took, 4s) << "request " << answered;
    ++answered;
    slowest = std::max(slowest, took);
    threadsMost = std::max(threadsMost, threadCount());
  }
  EXPECT_GT(answered, 10);
  EXPECT_LE(cut * 100, answered) << cut << " of " << answered << " host connections were cut";
  EXPECT_LT(threadsMost - threadsBefore, 16) << "threads grew with the stranger's connections";

  stranger.Signal(SIGTERM);
  testing::ChildResult seen = stranger.Wait(10s);
  ASSERT_EQ(seen.status, 0) << seen.err;
  std::cout << answered << " requests (" << cut << " cut and made again), the slowest in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()
            << " ms; the stranger: " << seen.out;
  auto report = core::ParseJson(seen.out);
  ASSERT_TRUE(report.ok()) << seen.out;
  EXPECT_EQ((*report)["uid"], 65534);
  EXPECT_GE((*report)["opened"].get<int64_t>(), 1100) << seen.out;
  EXPECT_GT((*report)["closed_by_broker"].get<int64_t>(), 1000) << seen.out;
  std::filesystem::remove_all(shared);
}

}  // namespace
}  // namespace tessaron::browserconnector
