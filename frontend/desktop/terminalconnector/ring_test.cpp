/*
 * Checks the filter that turns raw terminal output into text, and the bounded ring that holds
 * output under ever-growing stream positions. Both have a table of cases that feeds chunks in
 * order and compares exact results, because how the input is split must not change the outcome. A
 * longer test runs thousands of chunks through a small ring and compares it with an untrimmed copy
 * after each one. The remaining tests cover resetting the filter, purging the ring and dropping
 * bytes from its front.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "frontend/desktop/terminalconnector/output.h"

namespace tessaron::terminalconnector {
namespace {

const std::string kEuro = "\xE2\x82\xAC";       // three bytes
const std::string kEmoji = "\xF0\x9F\x98\x80";  // four bytes
const std::string kNel = "\xC2\x85";            // U+0085, a C1 control
const std::string kNoBreak = "\xC2\xA0";        // U+00A0
// U+FFFD, the replacement character, which the filter emits for bytes that do not form a valid
// character.
const std::string kFFFD = "\xEF\xBF\xBD";

// Output fed to the filter in chunks, and the text view it leaves (completely flushed at the end
// when asked).
struct FilterCase {
  const char* name;
  std::vector<std::string> chunks;
  bool flush;
  // One entry for each chunk, even when it is empty, so a case also fixes when text comes out and
  // not just what the total is.
  std::vector<std::string> texts;  // per chunk, then the flush when asked
};

TEST(FilterTest, TurnsTerminalOutputIntoTheTextView) {
  const std::vector<FilterCase> cases = {
      {"a coloured word yields the word", {"\x1b[1;31mword\x1b[0m"}, false, {"word"}},
      {"a title ended by BEL",
       {"a\x1b]0;title\x07"
        "b"},
       false,
       {"ab"}},
      {"a title ended by ESC backslash", {"a\x1b]2;t\x1b\\b"}, false, {"ab"}},
      {"ESC ESC inside a string stays in it", {"\x1b]x\x1b\x1b\\z"}, false, {"z"}},
      {"ESC then another byte returns to the string", {"\x1bPq\x1bxz\x1b\\!"}, false, {"!"}},
      {"a two-byte escape ends the sequence",
       {"\x1b"
        "7a\x1b(Bb"},
       false,
       {"ab"}},
      {"controls dropped, TAB LF CR kept", {"a\x07\x08\x7f\tb\r\n\x01"}, false, {"a\tb\r\n"}},
      {"U+0085 dropped, U+00A0 kept", {"x" + kNel + kNoBreak}, false, {"x" + kNoBreak}},
      {"a character split across chunks comes once, whole",
       {"a\xE2\x82",
        "\xAC"
        "b"},
       false,
       {"a", kEuro + "b"}},
      {"a character split over three chunks",
       {"\xF0", "\x9F\x98", "\x80"},
       false,
       {"", "", kEmoji}},
      {"an unfinished character then ESC: one U+FFFD per byte",
       {"\xE2\x82\x1b[m."},
       false,
       {kFFFD + kFFFD + "."}},
      {"an unfinished character at the end", {"z\xF0\x9F"}, true, {"z", kFFFD + kFFFD}},
      {"an invalid byte alone becomes U+FFFD",
       {"a\xFF"
        "b\xC0\xAF"},
       false,
       {"a" + kFFFD + "b" + kFFFD + kFFFD}},
      {"a control between bytes of a character keeps them", {"\xE2\x82\x07\xAC"}, false, {kEuro}},
      {"a control sequence split across chunks", {"a\x1b[3", "8;5;1m", "b"}, false, {"a", "", "b"}},
  };
  // Each case gets a fresh filter, since escape state and pending bytes would otherwise carry over
  // from the case before.
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    Filter f;
    std::vector<std::string> got;
    for (const std::string& chunk : c.chunks) got.push_back(f.Append(chunk));
    if (c.flush) got.push_back(f.Flush());
    EXPECT_EQ(got, c.texts);
  }
}

TEST(FilterTest, ResetForgetsStateAndPendingBytes) {
  Filter f;
  // Two bytes of a three-byte character are held back. Without the reset, the flush below would
  // turn them into two U+FFFD.
  EXPECT_EQ(f.Append("\xE2\x82"), "");
  f.Reset();
  EXPECT_EQ(f.Flush(), "");
  // The title string is left open on purpose. If the state survived the reset, "seen" would be
  // swallowed as part of the title.
  EXPECT_EQ(f.Append("\x1b]title"), "");
  EXPECT_EQ(f.state(), Filter::kString);
  f.Reset();
  EXPECT_EQ(f.Append("seen"), "seen");
}

// A ring of 4,096 bytes after some appends, and one read of it.
struct RingCase {
  const char* name;
  bool text;
  std::vector<std::string> appends;
  uint64_t cursor;
  // A limit on bytes, not characters, so a text read may return fewer to avoid splitting a
  // character.
  size_t limit;
  uint64_t start;     // the ring's start after the appends
  std::string bytes;  // "" with error for ErrInvalidRequest
  uint64_t next;
  bool truncated;
  bool more;
  // Defaults to false so that just the cases expecting a refusal have to name it. For those, the
  // read's expected bytes, next cursor and flags are not compared.
  bool error = false;
};

TEST(RingTest, TrimsAndReadsAtCursors) {
  const std::string k5000(5000, 'r');
  // With a three-byte character first, 4,097 bytes cut at 1: inside the character.
  const std::string ascii(4094, 'a');
  // The two trimming cases for text both hold 4,097 bytes and cut at 1. With the three-byte
  // character at 0 the start moves on to 3, whereas with "a" in front the character begins exactly
  // at 1 and is kept.
  const std::vector<RingCase> cases = {
      {"raw: the last 4,096 of 5,000, read from 0 is truncated",
       false,
       {k5000},
       0,
       10,
       904,
       std::string(10, 'r'),
       914,
       true,
       true},
      {"raw: read at the end cursor is empty",
       false,
       {k5000},
       5000,
       10,
       904,
       "",
       5000,
       false,
       false},
      {"raw: one past the end is invalid",
       false,
       {k5000},
       5001,
       10,
       904,
       "",
       0,
       false,
       false,
       true},
      {"raw: a read that ends at the end", false, {"abcdef"}, 2, 100, 0, "cdef", 6, false, false},
      {"text: a cut inside a character drops it whole",
       true,
       {kEuro + ascii},
       0,
       3,
       3,
       "aaa",
       6,
       true,
       true},
      {"text: a cut at a character's start keeps it",
       true,
       {"a" + kEuro + ascii.substr(1)},
       1,
       3,
       1,
       kEuro,
       4,
       false,
       true},
      {"text: a cursor into a character is invalid",
       true,
       {"x" + kEuro},
       2,
       10,
       0,
       "",
       0,
       false,
       false,
       true},
      {"text: a limit inside a character ends before it",
       true,
       {"ab" + kEuro},
       0,
       4,
       0,
       "ab",
       2,
       false,
       true},
      {"text: a limit of 4 returns a four-byte character whole",
       true,
       {kEmoji + "z"},
       0,
       4,
       0,
       kEmoji,
       4,
       false,
       true},
      {"text: a limit too small for the character returns nothing",
       true,
       {kEmoji},
       0,
       2,
       0,
       "",
       0,
       false,
       true},
  };
  for (const RingCase& c : cases) {
    SCOPED_TRACE(c.name);
    Ring ring(4096);
    for (const std::string& a : c.appends) c.text ? ring.AppendText(a) : ring.AppendRaw(a);
    // The start is checked before the read and in the error cases too, so a wrong trim shows up
    // separately from a wrong read.
    EXPECT_EQ(ring.Start(), c.start);
    EXPECT_LE(ring.Data().size(), 4096u);
    core::Result<RingRead> r = ring.Read(c.cursor, c.limit, c.text);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(core::Is(r.error(), ErrInvalidRequest));
      // There is no value to look at after an error.
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->Bytes, c.bytes);
    EXPECT_EQ(r->Next, c.next);
    EXPECT_EQ(r->Truncated, c.truncated);
    EXPECT_EQ(r->More, c.more);
  }
}

// A long stream through a full ring, in chunks of many sizes (some larger than the ring), holds
// exactly what a plain copy of its last bytes holds, with the cursors that say where it starts,
// however the ring compacts on the way.
TEST(RingTest, AStreamThroughAFullRingKeepsItsLastBytes) {
  // The raw ring may cut through the three-byte characters in the stream, while the text ring has
  // to move on to the next boundary.
  for (bool text : {false, true}) {
    const size_t limit = 1000;
    Ring ring(limit);
    std::string all;
    // A fixed seed with wrapping 32-bit arithmetic gives the same chunks on each run, so a failure
    // at a given i can be repeated.
    uint32_t seed = 7;
    for (int i = 0; i < 3000; ++i) {
      seed = seed * 1103515245 + 12345;
      // Every 97th chunk, starting with the first, may ask for up to 2,499 bytes and so exceed the
      // limit of 1,000. The others ask for at most 89, which lets dead bytes build up gradually
      // and forces the ring to compact. The fill loop can overshoot n by up to two bytes.
      size_t n = (seed >> 16) % (i % 97 == 0 ? 2500 : 90);
      std::string chunk;
      while (chunk.size() < n) chunk += (seed >> 8) % 3 == 0 ? kEuro : std::string("ab");
      if (text) {
        ring.AppendText(chunk);
      } else {
        ring.AppendRaw(chunk);
      }
      all += chunk;
      // The expected content is worked out from the full stream: its last 1,000 bytes at most,
      // moved forward past continuation bytes for the text view.
      size_t keep = std::min(all.size(), limit);
      size_t from = all.size() - keep;
      if (text) {
        while (from < all.size() && (static_cast<unsigned char>(all[from]) & 0xC0) == 0x80) ++from;
      }
      ASSERT_EQ(ring.Data(), std::string_view(all).substr(from)) << i;
      ASSERT_EQ(ring.Start(), from) << i;
      ASSERT_EQ(ring.End(), all.size()) << i;
    }
    // Reads without the text rule even from the text ring, because three bytes past the start need
    // not be a character boundary.
    auto r = ring.Read(ring.Start() + 3, 10, false);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->Bytes, all.substr(static_cast<size_t>(ring.Start()) + 3, 10));
    // Dropping from the front must leave the end alone. A text ring may lose up to two bytes more
    // than the 100 asked for, so the content is compared from the start the ring reports.
    ring.DropFront(100, text);
    EXPECT_EQ(ring.End(), all.size());
    EXPECT_EQ(ring.Data(), std::string_view(all).substr(static_cast<size_t>(ring.Start())));
  }
}

TEST(RingTest, PurgeAdvancesTheCursors) {
  Ring ring(4096);
  ring.AppendRaw("secret");
  ring.Purge();
  // The six bytes of "secret" are gone but still counted, so the ring is empty at position 6.
  EXPECT_EQ(ring.Start(), 6u);
  EXPECT_EQ(ring.End(), 6u);
  ring.AppendRaw("after");
  // Cursor 0 lies before the purge. The read therefore starts at 6, reports the gap as truncated,
  // and ends at 6 + 5 = 11.
  core::Result<RingRead> r = ring.Read(0, 100, false);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Bytes, "after");
  EXPECT_TRUE(r->Truncated);
  EXPECT_EQ(r->Next, 11u);
}

TEST(RingTest, DropFrontKeepsTheCursorsAndACharacterBoundary) {
  Ring raw(64), text(64);
  raw.AppendRaw("abcdef");
  raw.DropFront(4, false);
  EXPECT_EQ(raw.Data(), "ef");
  EXPECT_EQ(raw.Start(), 4u);
  // Only two bytes are left, so the request for ten is clamped and the start becomes 6, not 14.
  raw.DropFront(10, false);
  EXPECT_EQ(raw.Data(), "");
  EXPECT_EQ(raw.Start(), 6u);
  // "a", then "é" (two bytes) and "b": a cut after one byte also drops the character's rest.
  text.AppendText(
      "a\xc3\xa9"
      "b");
  // Position 2 is between the two bytes of the character, so the cut moves on to 3 and leaves "b".
  text.DropFront(2, true);
  EXPECT_EQ(text.Data(), "b");
  EXPECT_EQ(text.Start(), 3u);
  // The new start has to be a valid cursor for a text read.
  EXPECT_TRUE(text.Read(3, 4, true).ok());
}

}  // namespace
}  // namespace tessaron::terminalconnector
