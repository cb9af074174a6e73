/*
 * Checks how the screen state follows terminal output, reports snapshots and translates arrow
 * keys. Most tests create an observer pool and a screen state on it, write output with its end
 * position, and then wait for the observer, since events are applied asynchronously. Arrow keys do
 * their own waiting, so those tests call key() straight after writing. One test replaces the
 * engine with one that never starts, and the last one runs a real shell program on a
 * pseudo-terminal.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/json.h"
#include "frontend/desktop/terminalconnector/output.h"

namespace tessaron::terminalconnector {
namespace {

using namespace std::chrono_literals;

// The screen once every accepted event is applied.
ScreenSnapshot Current(const ScreenState& s, size_t maxBytes = 1 << 20) {
  // Polls for up to 10,000 rounds of one millisecond. A screen that is not pending but has a
  // reason counts as settled too, because a disabled screen would otherwise use up the whole wait.
  for (int i = 0; i < 10000; ++i) {
    ScreenSnapshot snap = s.observe("s-1", maxBytes).first;
    if (snap.Available || (!snap.Pending && !snap.Reason.empty())) return snap;
    std::this_thread::sleep_for(1ms);
  }
  // After the time is up the last snapshot is returned as it is, so the caller's own expectations
  // report what was wrong.
  return s.observe("s-1", maxBytes).first;
}

TEST(ScreenStateTest, ASingleColumnSessionHasNoScreen) {
  auto pool = ObserverPool::New();
  ScreenState state(pool, 1, 24, nullptr);
  EXPECT_EQ(state.observer(), nullptr);
  auto [snap, signal] = state.observe("s-1", 4096);
  EXPECT_EQ(signal, nullptr);
  // Fixes the complete form of a snapshot without an observer: the requested size and the reason
  // are there, and output_incomplete stays false because no observer has failed to deliver a
  // frame.
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(snap)),
            R"({"session_id":"s-1","columns":1,"rows":24,"lines":[],"cursor_column":0,)"
            R"("cursor_row":0,"cursor_visible":false,"alternate_screen":false,)"
            R"("application_cursor_keys":false,"sequence":0,"raw_cursor":0,"available":false,)"
            R"("pending":false,"truncated":false,"output_incomplete":false,)"
            R"("protocol_incomplete":false,"reason":"unsupported_single_column",)"
            R"("emulator":"xterm.js:6.0.0","width_rules":"unicode15-graphemes:0.4.0",)"
            R"("untrusted":true})");
  // The arrow key is refused because its mode is unknown, while Enter does not depend on the mode
  // and passes through.
  EXPECT_TRUE(core::Is(state.key(core::Context(), "up", "\x1b[A").error(), ErrInputBusy));
  EXPECT_EQ(*state.key(core::Context(), "enter", "\r"), "\r");
}

TEST(ScreenStateTest, TheEmulatorsScreenWithStylesThenTheEnd) {
  auto pool = ObserverPool::New();
  ScreenState state(pool, 20, 5, std::make_shared<ReplyQueue>());
  // Puts bold red text on the second row between two plain resets of the line, and finally hides
  // the cursor.
  std::string out = "plain\r\n\x1b[1;31mred\x1b[0m\r\n\x1b[?25l";
  state.write(out, out.size());
  state.finish(out.size(), false);
  // Waits until the observer has dealt with the end event, so the snapshot below shows the final
  // screen.
  ASSERT_TRUE(state.observer()->waitDone(10s));
  ScreenSnapshot snap = Current(state);
  EXPECT_TRUE(snap.Available) << snap.Reason;
  EXPECT_EQ(snap.Reason, "");
  EXPECT_EQ(snap.Lines, (std::vector<std::string>{"plain", "red", "", "", ""}));
  ASSERT_EQ(snap.Styles.size(), 1u);
  EXPECT_EQ(snap.Styles[0].Row, 1);
  EXPECT_EQ(snap.Styles[0].Width, 3);
  EXPECT_TRUE(snap.Styles[0].Bold);
  // This is 16777217, the number the JSON text below is expected to contain.
  EXPECT_EQ(snap.Styles[0].Foreground, (1u << 24) | 1u);
  EXPECT_FALSE(snap.CursorVisible);
  EXPECT_EQ(snap.CursorRow, 2);
  // Two events were applied: one write and the end.
  EXPECT_EQ(snap.Sequence, 2u);
  EXPECT_EQ(snap.RawCursor, out.size());
  std::string json = core::WriteJsonOrNull(ToJson(snap));
  EXPECT_NE(json.find(R"("lines":["plain","red","","",""],"styles":[{"row":1,"column":0,)"
                      R"("width":3,"bold":true,"foreground":16777217}],"cursor_column":0,)"),
            std::string::npos)
      << json;

  // A maximum that the screen exceeds loses rows from the bottom with their runs.
  size_t whole = json.size();
  // Ten bytes less than the whole form, so rows have to go. The styled row is the second one and
  // survives with its run.
  ScreenSnapshot small = state.observe("s-1", whole - 10).first;
  EXPECT_TRUE(small.Truncated);
  EXPECT_LE(core::WriteJsonOrNull(ToJson(small)).size(), whole - 10);
  // Three empty rows (three bytes each) and "false" becoming "true" make the ten bytes.
  EXPECT_EQ(small.Lines.size(), 2u);
  EXPECT_EQ(small.Styles.size(), 1u);
  // The fixed members alone need more than 200 bytes, so all rows and runs are removed and the
  // result stays above the limit.
  ScreenSnapshot tiny = state.observe("s-1", 200).first;
  EXPECT_TRUE(tiny.Lines.empty());
  EXPECT_TRUE(tiny.Styles.empty());
  EXPECT_TRUE(tiny.Truncated);
  EXPECT_FALSE(pool->shutdown(core::Context()));
}

// The emulator's answer to a cursor-position query reaches the session's reply queue.
TEST(ScreenStateTest, ProtocolRepliesGoToTheSessionsQueue) {
  auto pool = ObserverPool::New();
  auto replies = std::make_shared<ReplyQueue>();
  ScreenState state = newScreen(pool, 80, 24, replies);
  // The end is 6 because "ab" and the four-byte query ESC [ 6 n make six bytes. After "ab" the
  // cursor is in the third column of the first row, and the reply counts from one, hence 1;3.
  state.write("ab\x1b[6n", 6);
  EXPECT_TRUE(Current(state).Available);
  std::string reply;
  ASSERT_TRUE(replies->TryTake(&reply));
  EXPECT_EQ(reply, "\x1b[1;3R");
  EXPECT_FALSE(state.observe("s-1", 4096).first.ProtocolIncomplete);
  EXPECT_FALSE(pool->shutdown(core::Context()));
}

TEST(ScreenStateTest, ReasonsOfADisabledScreen) {
  struct Case {
    const char* name;
    // Each action disables the screen before any output is written, so there is no frame to fall
    // back on.
    std::function<void(ScreenState&)> act;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"output not captured completely", [](ScreenState& s) { s.finish(0, true); },
       "output_incomplete"},
      {"resized to one column", [](ScreenState& s) { s.resize(1, 24, 0); },
       "unsupported_single_column"},
      {"secret input", [](ScreenState& s) { s.disable("private_input"); }, "private_input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pool = ObserverPool::New();
    ScreenState state(pool, 80, 24, nullptr);
    c.act(state);
    ScreenSnapshot snap = state.observe("s-1", 4096).first;
    EXPECT_EQ(snap.Reason, c.reason);
    EXPECT_FALSE(snap.Available);
    EXPECT_FALSE(snap.Pending);
    // Follows from having neither a frame nor pending work, whatever the reason for disabling was.
    EXPECT_TRUE(snap.OutputIncomplete);
    EXPECT_TRUE(snap.Lines.empty());
    EXPECT_TRUE(core::Is(state.key(core::Context(), "left", "\x1b[D").error(), ErrInputBusy));
    EXPECT_EQ(*state.key(core::Context(), "enter", "\r"), "\r");
    EXPECT_FALSE(pool->shutdown(core::Context()));
  }
}

TEST(ScreenStateTest, ArrowKeysFollowTheCursorKeysMode) {
  auto pool = ObserverPool::New();
  ScreenState state(pool, 80, 24, nullptr);
  core::Context ctx;
  // The sequence is five bytes long, and the one that switches the mode off brings the end to 10.
  // No sleep is needed between writing and asking, because key() waits until the queued output has
  // been applied.
  state.write("\x1b[?1h", 5);
  EXPECT_EQ(*state.key(ctx, "up", "\x1b[A"), "\x1bOA");
  EXPECT_EQ(*state.key(ctx, "down", "\x1b[B"), "\x1bOB");
  EXPECT_EQ(*state.key(ctx, "right", "\x1b[C"), "\x1bOC");
  EXPECT_EQ(*state.key(ctx, "left", "\x1b[D"), "\x1bOD");
  state.write("\x1b[?1l", 10);
  // In normal mode the sequence passed in comes back unchanged.
  EXPECT_EQ(*state.key(ctx, "up", "\x1b[A"), "\x1b[A");
  EXPECT_FALSE(pool->shutdown(core::Context()));
}

// An engine that never becomes ready: the wait for a current screen ends at 500 ms or with the
// caller's context.
TEST(ScreenStateTest, AnArrowKeyWaitsAtMost500MsForACurrentScreen) {
  auto pool = ObserverPool::New(
      8, [](const core::Context& ctx, int, int) -> core::Result<std::unique_ptr<ObserverEngine>> {
        // Blocks until the context ends, so the screen stays pending and key() has to run into its
        // own time limit.
        ctx.Wait();
        return ctx.Err();
      });
  ScreenState state(pool, 80, 24, nullptr);
  auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(core::Is(state.key(core::Context(), "up", "\x1b[A").error(), ErrInputBusy));
  auto waited = std::chrono::steady_clock::now() - begin;
  // Slightly under 500 ms, because the remaining time is cut to whole milliseconds. The upper
  // bound is generous to allow for a busy machine.
  EXPECT_GE(waited, 490ms);
  EXPECT_LT(waited, 3s);

  auto [ctx, cancel] = core::Context::WithCancel(core::Context());
  // Cancels well before the 500 ms are over, so the result must be the context's error and not a
  // busy input.
  std::thread later([cancel = cancel] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  EXPECT_TRUE(core::Is(state.key(ctx, "up", "\x1b[A").error(), core::ErrCanceled));
  later.join();
  EXPECT_FALSE(pool->shutdown(core::Context()));
}

// A real program that switches on application cursor keys and records what it gets.
TEST(ScreenStateTest, APtyProgramReceivesUpInApplicationMode) {
  // Raw mode without echo lets the key bytes reach the program unaltered and without a line end.
  // The program switches the mode on before it prints "ready", then reads exactly three bytes and
  // prints them in hexadecimal.
  auto p = startPtyProcess({.Executable = "sh",
                            .Args = {"-c",
                                     "stty raw -echo; printf '\\033[?1hready\\r\\n'; "
                                     "dd bs=1 count=3 2>/dev/null | od -An -tx1; sleep 1"},
                            .Columns = 80,
                            .Rows = 24});
  ASSERT_TRUE(p.ok()) << p.error().text();
  auto pool = ObserverPool::New();
  ScreenState state(pool, 80, 24, std::make_shared<ReplyQueue>());
  core::Mutex mu;  // the session manager's, around the screen state
  std::unique_ptr<PtyCapture> capture = startPTYCapture(p->get());
  std::string seen;
  std::thread collector([&] {
    std::string chunk;
    uint64_t end = 0;
    // Runs until the capture has no more output. Adding to seen and writing to the screen happen
    // under one lock, so once "ready" is visible the mode change before it has been handed to the
    // observer as well.
    while (capture->next(&chunk)) {
      end += chunk.size();
      core::MutexLock lock(mu);
      seen += chunk;
      state.write(chunk, end);
    }
  });
  for (int i = 0; i < 5000; ++i) {
    {
      core::MutexLock lock(mu);
      if (seen.find("ready") != std::string::npos) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  // Called without holding mu, so the collector can go on delivering output while key() waits.
  core::Result<std::string> up = state.key(core::Context(), "up", "\x1b[A");
  ASSERT_TRUE(up.ok()) << up.error().text();
  EXPECT_EQ(*up, "\x1bOA");
  size_t written = 0;
  EXPECT_FALSE((*p)->Write(*up, &written));
  // After the join no other thread touches seen, so it can be read below without the lock.
  collector.join();
  // ESC O A in hexadecimal, as printed by the program itself, which proves that the translated key
  // arrived whole.
  EXPECT_NE(seen.find("1b 4f 41"), std::string::npos) << seen;
  EXPECT_FALSE((*p)->Close());
  EXPECT_FALSE(pool->shutdown(core::Context()));
}

}  // namespace
}  // namespace tessaron::terminalconnector
