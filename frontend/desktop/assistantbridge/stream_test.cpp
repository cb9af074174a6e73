// The coalescer on a stepped clock: what reaches the interface, and when.
#include "frontend/desktop/assistantbridge/stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "core/mutex.h"
#include "core/utf8.h"

namespace tessaron::assistantbridge {
namespace {

using namespace std::chrono_literals;
namespace pb = assistantv1::pb;

// Drives an AssistantStream with a manual clock and a timer queue and checks the payloads it
// emits. Record appends each payload to events_ in arrival order, and the tests read them back
// through Events(). Payloces come either on the test's own thread, from a call into the stream, or
// on the queue's thread, from a delayed emission, so mu_ guards the list. Advance moves the clock
// and waits for the queue to go idle, so a timed payload is recorded before the next assertion
// reads the list.
class StreamTest : public ::testing::Test {
 protected:
  StreamTest()
      : timers_(clock_), stream_([this](const core::Json& p) { Record(p); }, "req-1", timers_) {}

  void Record(const core::Json& p) {
    core::MutexLock lock(mu_);
    events_.push_back(p);
  }
  // Returns a copy made under the lock, so a caller can index it while the queue's thread may
  // still append.
  std::vector<core::Json> Events() {
    core::MutexLock lock(mu_);
    return events_;
  }
  void Advance(std::chrono::milliseconds d) {
    clock_.Advance(d);
    ASSERT_TRUE(timers_.WaitIdle());
  }
  static modelcall::Delta Text(std::string t) { return {"text", std::move(t)}; }
  static modelcall::Delta Thinking(std::string t) { return {"thinking", std::move(t)}; }
  static pb::StreamStep Step(std::string id, std::string state, std::string label = "Label") {
    pb::StreamStep s;
    s.set_id(std::move(id));
    s.set_state(std::move(state));
    s.set_label(std::move(label));
    return s;
  }

  // Members are destroyed in reverse order, so stream_ stays last: the clock, the queue, the mutex
  // and the list that its emitter uses must all outlive it.
  core::ManualClock clock_;
  core::TimerQueue timers_;
  core::Mutex mu_;
  std::vector<core::Json> events_ TESSARON_GUARDED_BY(mu_);
  AssistantStream stream_;
};

TEST_F(StreamTest, FirstChangeAtOnceThenOnePerSpacing) {
  stream_.delta(Text("a"));
  ASSERT_EQ(Events().size(), 1u);  // nothing emitted before: at once
  EXPECT_EQ(Events()[0], (core::Json{{"request_id", "req-1"},
                                     {"text", "a"},
                                     {"thinking", ""},
                                     {"steps", core::Json::array()}}));
  stream_.delta(Text("b"));
  stream_.delta(Text("c"));
  // 49 ms is one short of kStreamSpacing, so "b" and "c" are still held; the next millisecond
  // reaches 50.
  Advance(49ms);
  EXPECT_EQ(Events().size(), 1u);
  Advance(1ms);  // one timed emission gathers both
  ASSERT_EQ(Events().size(), 2u);
  EXPECT_EQ(Events()[1]["text"], "abc");
  // A flush point goes out at once, whatever the spacing.
  stream_.delta(Text("d"));
  // "d" arrives at 50 ms and would be due at 100 ms; the flush sends it now, and moving on to 150
  // ms must not send it again.
  stream_.flush();
  ASSERT_EQ(Events().size(), 3u);
  EXPECT_EQ(Events()[2]["text"], "abcd");
  Advance(100ms);  // the stopped timer finds nothing to do
  EXPECT_EQ(Events().size(), 3u);
}

TEST_F(StreamTest, EmptyAndWithheldPiecesEmitNothing) {
  stream_.delta(Text(""));
  stream_.delta(Thinking(""));
  stream_.delta({"tool_call", "{\"x\":1}"});
  // Answer text that opens with a tool-call marker is withheld, so it counts as no change.
  stream_.delta(Text("<|tool_calls_begin|>{\"name\":\"search\"}"));
  EXPECT_TRUE(Events().empty());
}

TEST_F(StreamTest, ThinkingGrowsAcrossRoundsAndToolRoundClearsText) {
  stream_.startRound();
  EXPECT_TRUE(Events().empty());  // nothing changed yet
  stream_.delta(Thinking("a"));
  stream_.delta(Text("Let me look that up."));
  // A round that ends in tool calls drops its answer text, while its reasoning stays for the rest
  // of the turn.
  stream_.endRound(true);
  stream_.startRound();
  stream_.delta(Thinking("b"));
  stream_.close();
  std::vector<core::Json> events = Events();
  ASSERT_FALSE(events.empty());
  // The reasoning of separate rounds is joined by a blank line.
  EXPECT_EQ(events.back()["thinking"], "a\n\nb");
  EXPECT_EQ(events.back()["text"], "");
  // A round that ends without tool calls keeps its text.
  AssistantStream other([this](const core::Json& p) { Record(p); }, "req-2", timers_);
  other.delta(Text("final"));
  other.endRound(false);
  other.close();
  EXPECT_EQ(Events().back()["text"], "final");
}

// Reasoning that runs on over many rounds stops at the bound the answer text has, and is cut on
// a character; a round's answer text stops there too, and the next round starts afresh.
TEST_F(StreamTest, ThinkingAndTextAreBounded) {
  // Each chunk is 300,002 bytes, as the last character takes two in UTF-8. Four of them make
  // 1,200,008, past the bound of 1,048,576.
  const std::string chunk = std::string(300'000, 'a') + "\u00e9";
  for (int round = 0; round < 8; ++round) {
    stream_.startRound();
    for (int i = 0; i < 2; ++i) stream_.delta(Thinking(chunk));
    stream_.delta(Text(chunk));
    stream_.delta(Text(chunk));
    stream_.delta(Text(chunk));
    stream_.delta(Text(chunk));
    stream_.flush();
    const core::Json last = Events().back();
    EXPECT_LE(last["text"].get<std::string>().size(), kMaxStreamText) << round;
    // The margin of one chunk lets the test pass whether the piece that crosses the bound is cut
    // or left out whole.
    EXPECT_GT(last["text"].get<std::string>().size(), kMaxStreamText - chunk.size()) << round;
  }
  const std::string thinking = Events().back()["thinking"];
  EXPECT_LE(thinking.size(), kMaxStreamText);
  // Cutting on a character may give up one byte at most, since the longest character here has two.
  EXPECT_GT(thinking.size(), kMaxStreamText - 2);
  EXPECT_TRUE(core::ValidUTF8(thinking));
  const size_t events = Events().size();
  stream_.delta(Thinking("more"));
  stream_.flush();
  EXPECT_EQ(Events().size(), events) << "reasoning past the bound changes nothing";
}

TEST_F(StreamTest, StepsAreCheckedCappedAndUpdatedInPlace) {
  // An empty ID, an ID of 129 bytes and an unknown state are each refused without an emission.
  for (const auto& bad :
       {Step("", "running"), Step(std::string(129, 'x'), "running"), Step("s", "pending")}) {
    stream_.step(bad);
  }
  EXPECT_TRUE(Events().empty());
  // s0 to s63 fill the 64 places, so s64 is dropped. The later update of s3 still applies, because
  // it changes an existing step and needs no new place.
  for (int i = 0; i < 65; ++i) stream_.step(Step("s" + std::to_string(i), "running"));
  stream_.step(Step("s3", "done", std::string(250, 'l')));
  stream_.close();
  const core::Json steps = Events().back()["steps"];
  ASSERT_EQ(steps.size(), 64u);
  EXPECT_EQ(steps[3]["state"], "done");
  EXPECT_EQ(steps[3]["label"].get<std::string>().size(), 200u);
  EXPECT_EQ(steps[63]["id"], "s63");
}

TEST_F(StreamTest, NothingAfterClose) {
  stream_.delta(Text("a"));
  stream_.delta(Text("b"));  // pending on the timer
  // Closing sends the pending "b" at once; the 200 ms below then pass its due time without a
  // second payload.
  stream_.close();
  size_t n = Events().size();
  EXPECT_EQ(Events().back()["text"], "ab");
  stream_.delta(Text("c"));
  stream_.step(Step("s", "running"));
  stream_.flush();
  Advance(200ms);
  EXPECT_EQ(Events().size(), n);
}

}  // namespace
}  // namespace tessaron::assistantbridge
