#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "frontend/desktop/terminalconnector/output.h"

namespace tessaron::terminalconnector {
namespace {

using namespace std::chrono_literals;

// A program whose output never ends: every read gives a full 16 KiB, until closed.
class EndlessOutput final : public Process {
 public:
  core::Error Close() override {
    closed = true;
    return {};
  }
  core::Error Interrupt() override { return {}; }
  int64_t PID() const override { return 1; }
  core::Result<size_t> Read(std::span<char> buffer) override {
    if (closed) return ErrNotRunning;
    std::fill(buffer.begin(), buffer.end(), 'x');
    read += buffer.size();
    return buffer.size();
  }
  core::Error Resize(uint16_t, uint16_t) override { return {}; }
  core::Result<int64_t> Wait() override { return int64_t{0}; }
  core::Error Write(std::string_view, size_t*) override { return {}; }
  std::atomic<bool> closed = false;
  std::atomic<size_t> read = 0;
};

TEST(CaptureTest, AFullBufferHoldsTheReaderBackAndStopEndsIt) {
  EndlessOutput out;
  std::unique_ptr<PtyCapture> capture = startPTYCapture(&out);
  // Four reads fill the 64 KiB; the fifth waits to go in.
  while (out.read < 5 * kCaptureReadBytes) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(out.read, 5 * kCaptureReadBytes);
  EXPECT_FALSE(capture->ended());

  std::string chunk;
  ASSERT_TRUE(capture->next(&chunk));
  EXPECT_EQ(chunk, std::string(kCaptureReadBytes, 'x'));
  // The room taken lets the waiting read in, and the next one waits in its turn.
  while (out.read < 6 * kCaptureReadBytes) std::this_thread::sleep_for(1ms);

  capture->stop();
  EXPECT_TRUE(capture->waitDone(2s));
  // What was buffered stays readable after the stop, then the capture reports its end.
  size_t rest = 0;
  while (capture->next(&chunk)) {
    EXPECT_LE(chunk.size(), kCaptureReadBytes);
    rest += chunk.size();
  }
  EXPECT_EQ(rest, kCaptureBufferBytes);
}

TEST(CaptureTest, APtyProgramsOutputComesWholeThenTheEnd) {
  auto p = startPtyProcess({.Executable = "sh",
                            .Args = {"-c", "head -c 200000 /dev/zero | tr '\\0' y"},
                            .Columns = 80,
                            .Rows = 24});
  ASSERT_TRUE(p.ok()) << p.error().text();
  std::unique_ptr<PtyCapture> capture = startPTYCapture(p->get());
  std::string all, chunk;
  while (capture->next(&chunk)) {
    EXPECT_LE(chunk.size(), kCaptureReadBytes);
    all += chunk;
    // A slow collector: the program waits rather than the buffer growing.
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(all.size(), 200000u);
  EXPECT_EQ(all.find_first_not_of('y'), std::string::npos);
  EXPECT_TRUE(capture->waitDone(1s));
  EXPECT_FALSE(capture->next(&chunk));
  EXPECT_FALSE((*p)->Close());
}

TEST(CaptureTest, ClosingTheProcessEndsABlockedRead) {
  auto p = startPtyProcess({.Executable = "sleep", .Args = {"60"}, .Columns = 80, .Rows = 24});
  ASSERT_TRUE(p.ok()) << p.error().text();
  std::unique_ptr<PtyCapture> capture = startPTYCapture(p->get());
  EXPECT_FALSE(capture->waitDone(100ms));
  capture->stop();
  EXPECT_FALSE((*p)->Close());
  EXPECT_TRUE(capture->waitDone(5s));
}

}  // namespace
}  // namespace tessaron::terminalconnector
