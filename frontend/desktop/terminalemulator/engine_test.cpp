/*
 * Tests the terminal engine by feeding it escape sequences and text, then comparing the Frame that
 * Snapshot returns, the Replies that Feed fills in and the kind of error given at a limit. The
 * usual path is Make, then Screen, which runs Feed and Snapshot on the same engine, so screen
 * state carries over from one call to the next. EngineAccess::Evaluate runs script inside the
 * engine's interpreter to reach timers, jobs and reply limits that plain output does not reach
 * easily. Running over a limit or the time budget leaves an engine failed for good, so the tests
 * take a new engine after such a failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>

#include "core/context.h"
#include "core/json.h"
#include "frontend/desktop/terminalemulator/internal.h"

namespace tessaron::terminalemulator {
namespace {

using namespace std::chrono_literals;

// A failure is recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value. The caller gets null then, so it must check the pointer before using it.
std::unique_ptr<Engine> Make(int columns = 80, int rows = 24) {
  auto e = Engine::New(core::Context(), {.Columns = columns, .Rows = rows});
  EXPECT_TRUE(e.ok()) << e.error().text();
  return e.ok() ? std::move(*e) : nullptr;
}

// Replies to the output are thrown away here; a test that needs them calls Feed itself. If the
// snapshot fails, the caller gets a default Frame and the test is already marked as failed.
Frame Screen(Engine& e, std::string_view output) {
  Replies r;
  core::Error err = e.Feed(core::Context(), output, &r);
  EXPECT_FALSE(err) << err.text();
  auto f = e.Snapshot(core::Context());
  EXPECT_TRUE(f.ok()) << f.error().text();
  return f.ok() ? *f : Frame{};
}

TEST(EngineNew, RefusesSizesOutsideTheBounds) {
  // Width runs from 2 to 1000 and there is at least one row, but the area counts too: 1000x20 and
  // 200x100 are both 20,000 cells and pass, while 200x101 is 20,200 and is refused. 1001x10 is
  // small in area and fails on width alone.
  struct Case {
    int columns, rows;
    bool ok;
  } cases[] = {{1, 24, false}, {2, 0, false},    {1001, 10, false}, {200, 101, false},
               {2, 1, true},   {1000, 20, true}, {200, 100, true}};
  for (const Case& c : cases) {
    auto e = Engine::New(core::Context(), {.Columns = c.columns, .Rows = c.rows});
    EXPECT_EQ(e.ok(), c.ok) << c.columns << "x" << c.rows;
    if (!c.ok) {
      EXPECT_TRUE(core::Is(e.error(), ErrLimit)) << c.columns << "x" << c.rows;
    }
  }
  // The size is valid here, so the only reason to refuse is the context, which is cancelled before
  // the call.
  auto [done, cancel] = core::Context::WithCancel(core::Context());
  cancel();
  auto e = Engine::New(done, {.Columns = 80, .Rows = 24});
  ASSERT_FALSE(e.ok());
  EXPECT_TRUE(core::Is(e.error(), core::ErrCanceled));
}

TEST(Engine, ShowsTextCursorModesAndColours) {
  auto e = Make(40, 5);
  ASSERT_TRUE(e);
  // On row 1, R, P and T take columns 0 to 2, the reset leaves a plain space at column 3, and
  // "inv" fills 4 to 6, so the cursor rests at column 7.
  Frame f = Screen(*e, "hello\r\n\x1b[31mR\x1b[38;5;200mP\x1b[38;2;1;2;3;1mT\x1b[0m \x1b[7minv");
  ASSERT_EQ(f.Lines.size(), 5u);
  EXPECT_EQ(f.Lines[0], "hello");
  EXPECT_EQ(f.Lines[1], "RPT inv");
  EXPECT_EQ(f.Lines[2], "");
  EXPECT_EQ(f.CursorColumn, 7);
  EXPECT_EQ(f.CursorRow, 1);
  EXPECT_TRUE(f.CursorVisible);
  EXPECT_FALSE(f.Alternate);
  ASSERT_EQ(f.Styles.size(), 4u);
  // The bits above the low 24 tell the colour mode, and the low bits hold the value: 0x1000001 is
  // basic colour 1 (SGR 31), 0x20000C8 is palette index 200, and 0x3010203 is the RGB triple 1, 2,
  // 3.
  EXPECT_EQ(f.Styles[0], (Style{.Row = 1, .Column = 0, .Width = 1, .Foreground = 0x1000001}));
  EXPECT_EQ(f.Styles[1], (Style{.Row = 1, .Column = 1, .Width = 1, .Foreground = 0x20000C8}));
  EXPECT_EQ(f.Styles[2],
            (Style{.Row = 1, .Column = 2, .Width = 1, .Bold = true, .Foreground = 0x3010203}));
  // Three neighbouring cells with the same look form one run of width 3. The unstyled space before
  // them has no entry, which is why there are four styles and not five.
  EXPECT_EQ(f.Styles[3], (Style{.Row = 1, .Column = 4, .Width = 3, .Inverse = true}));

  f = Screen(*e, "\x1b[?1h\x1b=\x1b[?2004h\x1b[?25l\x1b[?1049h");
  EXPECT_TRUE(f.ApplicationCursor);
  EXPECT_TRUE(f.ApplicationKeypad);
  EXPECT_TRUE(f.BracketedPaste);
  EXPECT_FALSE(f.CursorVisible);
  EXPECT_TRUE(f.Alternate);
  EXPECT_EQ(f.Lines[0], "");
  f = Screen(*e, "\x1b[!p");  // a soft reset shows the cursor again
  EXPECT_TRUE(f.CursorVisible);
}

TEST(Engine, WideAndCombinedCharactersAndSwallowedTitles) {
  auto e = Make(20, 3);
  ASSERT_TRUE(e);
  Frame f = Screen(*e,
                   "\x1b]0;a title\x07\x1b]2;other\x1b\\\x1b]8;;http://example.test\x07link"
                   "\x1b]8;;\x07\r\n\xe4\xb8\xad|e\xcc\x81|\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd|");
  EXPECT_EQ(f.Lines[0], "link");
  // A wide character fills two cells but appears once in the line, with no filler for its second
  // cell. The emoji and its skin tone modifier count as one character two cells wide.
  EXPECT_EQ(f.Lines[1], "\xe4\xb8\xad|e\xcc\x81|\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd|");
  EXPECT_EQ(f.CursorColumn, 8);  // 2 + 1 + 1 + 1 + 2 + 1
}

TEST(Engine, SplitCharactersAndTheEndOfOutput) {
  auto e = Make(20, 2);
  ASSERT_TRUE(e);
  Replies r;
  // E2 82 are the first two of the three bytes of U+20AC. They must wait for the AC in a later
  // Feed instead of being shown as broken text.
  ASSERT_FALSE(e->Feed(core::Context(), "a\xe2\x82", &r));
  // Only held-back bytes: nothing reaches the emulator.
  ASSERT_FALSE(e->Feed(core::Context(), "", &r));
  EXPECT_TRUE(r.Data.empty());
  // The literal is split because a hex escape takes in all hex digits that follow, so "\xacb"
  // would be read as one escape.
  EXPECT_EQ(Screen(*e,
                   "\xac"
                   "b")
                .Lines[0],
            "a\xe2\x82\xac"
            "b");
  // This time the rest of the four-byte character never comes. Finish gives up waiting and shows
  // one U+FFFD for each of the two held bytes.
  ASSERT_FALSE(e->Feed(core::Context(), "\xf0\x9f", &r));
  ASSERT_FALSE(e->Finish(core::Context(), &r));
  auto f = e->Snapshot(core::Context());
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->Lines[0],
            "a\xe2\x82\xac"
            "b\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(Engine, RepliesAndTheirLimits) {
  auto e = Make();
  ASSERT_TRUE(e);
  Replies r;
  // The cursor is moved to row 3, column 5 and then asked for its position; the reply counts from
  // one, like the request.
  ASSERT_FALSE(e->Feed(core::Context(), "\x1b[3;5H\x1b[6n", &r));
  ASSERT_EQ(r.Data.size(), 1u);
  EXPECT_EQ(r.Data[0], "\x1b[3;5R");
  EXPECT_FALSE(r.Dropped);

  std::string many;
  for (int i = 0; i < 33; ++i) many += "\x1b[6n";
  // One request over the limit: the first 32 replies are kept, the 33rd is lost and Dropped
  // reports it.
  ASSERT_FALSE(e->Feed(core::Context(), many, &r));
  EXPECT_EQ(r.Data.size(), 32u);
  EXPECT_TRUE(r.Dropped);

  // 32 replies of 256 bytes are exactly the byte limit; one byte more is dropped.
  auto full = EngineAccess::Evaluate(
      *e, core::Context(), "for (let i = 0; i < 32; i++) protocolReply('x'.repeat(256))", &r);
  ASSERT_TRUE(full.ok()) << full.error().text();
  // Dropped was true after the previous call and is false now, so Replies describes one call and
  // does not add up over several.
  EXPECT_EQ(r.Data.size(), 32u);
  EXPECT_FALSE(r.Dropped);
  // 31 replies of 256 bytes make 7,936, and 257 more would make 8,193, one over 8,192. The last
  // reply is left out whole, not cut short, so 31 remain.
  ASSERT_TRUE(EngineAccess::Evaluate(*e, core::Context(),
                                     "for (let i = 0; i < 31; i++) protocolReply('x'.repeat(256));"
                                     "protocolReply('x'.repeat(257))",
                                     &r)
                  .ok());
  EXPECT_EQ(r.Data.size(), 31u);
  EXPECT_TRUE(r.Dropped);
}

TEST(Engine, InputAndSequenceLimitsAtNAndNPlusOne) {
  // The introducer counts towards a sequence's length but the final BEL does not: 2 + 4,094 is
  // 4,096 and passes, 2 + 4,095 fails. CAN abandons the string and the count starts again, so two
  // strings of 4,002 fit in one Feed.
  struct Case {
    const char* name;
    std::string output;
    bool ok;
  } cases[] = {
      {"16,384 bytes", std::string(16384, 'a'), true},
      {"16,385 bytes", std::string(16385, 'a'), false},
      {"OSC of 4,096 code points", "\x1b]" + std::string(4094, 'x') + "\x07", true},
      {"OSC of 4,097 code points", "\x1b]" + std::string(4095, 'x') + "\x07", false},
      {"CAN inside a long string",
       "\x1b]" + std::string(4000, 'x') + "\x18" + "\x1b]" + std::string(4000, 'x') + "\x07", true},
  };
  for (const Case& c : cases) {
    auto e = Make();
    ASSERT_TRUE(e);
    Replies r;
    core::Error err = e->Feed(core::Context(), c.output, &r);
    if (c.ok) {
      EXPECT_FALSE(err) << c.name << ": " << err.text();
    } else {
      EXPECT_TRUE(core::Is(err, ErrLimit)) << c.name;
      // Sticky: every later call gives the same error without touching the interpreter.
      EXPECT_TRUE(core::Is(e->Feed(core::Context(), "a", &r), ErrLimit)) << c.name;
      EXPECT_TRUE(core::Is(e->Snapshot(core::Context()).error(), ErrLimit)) << c.name;
      // 10x10 is a valid size, so this ErrLimit can only be the earlier failure coming back.
      EXPECT_TRUE(core::Is(e->Resize(core::Context(), 10, 10), ErrLimit)) << c.name;
    }
  }
}

TEST(Engine, StyleRunsStopAt128) {
  for (int runs : {128, 129}) {
    auto e = Make(200, 10);
    ASSERT_TRUE(e);
    std::string out;
    // The plain space keeps neighbouring red cells from merging, so each pass adds exactly one
    // run. 129 passes need 258 cells and wrap onto a second row of the 200-column screen.
    for (int i = 0; i < runs; ++i) out += "\x1b[31mA\x1b[0m ";
    Frame f = Screen(*e, out);
    EXPECT_EQ(f.Styles.size(), 128u) << runs;
    EXPECT_EQ(f.Truncated, runs > 128) << runs;
  }
}

// Output of every kind the snapshot loop reads: runs of each attribute and colour mode (and runs
// that continue across an attribute they do not show), hidden, wide and combined characters,
// titles, both screens, the modes, long plain stretches and line ends, cursor moves that
// overwrite half of a wide character.
std::string MixedOutput(size_t total, uint32_t seed) {
  // Whole fragments are appended, so the text as a whole never ends inside a character or an
  // escape sequence. An entry listed twice, like the line end, is picked twice as often.
  const char* fragments[] = {
      "\x1b[1;31mred bold\x1b[0m ",
      "\x1b[4;38;5;123munder\x1b[0m ",
      "\x1b[7minverse\x1b[27m ",
      "\x1b[2mdim\x1b[22m ",
      "\x1b[38;2;10;200;30mrgb\x1b[48;2;1;2;3mon\x1b[0m ",
      "\x1b[8mhidden\x1b[28m ",
      "\x1b[3mitalic\x1b[23m ",
      "\x1b[91mbright\x1b[39m\x1b[100m \x1b[49m",
      "\x1b[1;4;7;2;35;46mall\x1b[m",
      "\xe4\xb8\xad\xe6\x96\x87 ",
      "e\xcc\x81 ",
      "\xf0\x9f\x98\x80 ",
      "\x1b[8m\xe4\xb8\xad\x1b[0m",
      "\x1b[D\x1b[D\x1b[Dx",
      "\x1b]0;title\x07",
      "\x1b[?25l",
      "\x1b[?25h",
      "\x1b[?1049h",
      "\x1b[?1049l",
      "\x1b[?1h",
      "\x1b[?2004h",
      "\x1b[!p",
      "\x1b[H",
      "\x1b[2J",
      "\x1b[5;10H",
      "\x1b[K",
      "\t",
      "\r\n",
      "\r\n",
      "plain text ",
      "\x1b[01;34mdirectory\x1b[0m  \x1b[01;32mprogram\x1b[0m  file\r\n",
  };
  std::string out;
  // A linear congruential generator whose unsigned arithmetic wraps by definition. The low 8 bits
  // are shifted out because they repeat after short cycles and would make the picks regular.
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xffffff;
  };
  while (out.size() < total) {
    out += fragments[next() % std::size(fragments)];
    // About one pick in seven is followed by a run of 0 to 149 copies of one letter, enough to
    // wrap lines on an 80-column screen.
    if (next() % 7 == 0) out += std::string(next() % 150, static_cast<char>('a' + next() % 26));
  }
  return out;
}

// The snapshot loop against the one it replaced (testdata/reference_adapter.js, kept as it was),
// both run in one engine on the same output: their frames agree after every chunk.
TEST(Engine, SnapshotsAgreeWithTheReferenceAdapter) {
  std::ifstream in(REFERENCE_ADAPTER, std::ios::binary);
  std::string reference(std::istreambuf_iterator<char>(in), {});
  // A file that could not be opened reads as an empty string, so this stops the test before the
  // script is built.
  ASSERT_FALSE(reference.empty());
  for (auto [columns, rows, seed] : {std::tuple{200, 100, 1u}, std::tuple{80, 24, 2u}}) {
    auto e = Make(columns, rows);
    ASSERT_TRUE(e);
    // The reference becomes a global, so later Evaluate calls on this engine can reach it. Each
    // setup or feed script ends in "ok" so that its result is a plain string, whatever the
    // reference returns.
    auto made =
        EngineAccess::Evaluate(*e, core::Context(),
                               "globalThis.reference = " + reference +
                                   "\nreference(\"new\", {Columns: " + std::to_string(columns) +
                                   ", Rows: " + std::to_string(rows) + "}); \"ok\"");
    ASSERT_TRUE(made.ok()) << made.error().text();
    std::string output = MixedOutput(256 * 1024, seed);
    int compared = 0;
    for (size_t at = 0; at < output.size();) {
      // Chunks end between characters, so both sides see the same text.
      size_t end = std::min(output.size(), at + 16384);
      while (end < output.size() && (static_cast<unsigned char>(output[end]) & 0xC0) == 0x80) --end;
      std::string chunk = output.substr(at, end - at);
      at = end;
      Frame ours = Screen(*e, chunk);
      // Writing the chunk as JSON escapes its control characters and quotes, which makes it a
      // valid string literal in the script.
      auto fed = EngineAccess::Evaluate(
          *e, core::Context(),
          "reference(\"feed\", " + core::WriteJsonOrNull(core::Json(chunk)) + "); \"ok\"");
      ASSERT_TRUE(fed.ok()) << fed.error().text();
      auto text = EngineAccess::Evaluate(*e, core::Context(), "reference(\"snapshot\")");
      ASSERT_TRUE(text.ok()) << text.error().text();
      auto parsed = core::ParseJson(*text);
      ASSERT_TRUE(parsed.ok());
      Frame theirs;
      ASSERT_FALSE(FromJson(*parsed, &theirs));
      ASSERT_EQ(ours, theirs) << columns << "x" << rows << " after " << at << " bytes";
      ++compared;
    }
    // Guards against a loop that compares too little: at least 262,144 bytes in chunks of at most
    // 16,384 need 16 rounds or more.
    EXPECT_GT(compared, 15);
  }
}

TEST(Engine, ACellOfMoreThan256BytesIsALimit) {
  auto e = Make();
  ASSERT_TRUE(e);
  std::string marks;
  for (int i = 0; i < 100; ++i) marks += "\xcc\x81";  // U+0301, joined to the "e" before
  Replies r;
  // Each mark is two bytes, so the cell holds 201 bytes after this Feed and would hold 401 after
  // the next. The limit applies to the cell's whole content, not to what one call adds.
  ASSERT_FALSE(e->Feed(core::Context(), "e" + marks, &r));
  EXPECT_TRUE(core::Is(e->Feed(core::Context(), marks, &r), ErrLimit));
}

TEST(Engine, ResizeOutsideTheBoundsKeepsTheEngine) {
  auto e = Make();
  ASSERT_TRUE(e);
  // Unlike a limit hit while feeding, a refused size leaves the engine usable, as the valid resize
  // below shows. 201x100 is 20,100 cells, just over the allowed area.
  EXPECT_TRUE(core::Is(e->Resize(core::Context(), 1, 24), ErrLimit));
  EXPECT_TRUE(core::Is(e->Resize(core::Context(), 201, 100), ErrLimit));
  ASSERT_FALSE(e->Resize(core::Context(), 100, 30));
  Frame f = Screen(*e, "x");
  EXPECT_EQ(f.Columns, 100);
  EXPECT_EQ(f.Rows, 30);
  EXPECT_EQ(f.Lines.size(), 30u);
}

TEST(Engine, TimersAndCallbacksAtTheirLimits) {
  // At most 64 timers may wait at once and at most 256 callbacks may run. Catching the exception
  // does not help the script, as the run still fails. In the cancelled case, 63 cleared timers
  // plus 194 callbacks make 257, one too many, though no more than 64 were ever set before
  // callbacks began.
  struct Case {
    const char* name;
    const char* script;
    bool ok;
  } cases[] = {
      {"64 timers", "for (let i = 0; i < 64; i++) setTimeout(() => {})", true},
      {"a 65th timer", "for (let i = 0; i < 65; i++) setTimeout(() => {})", false},
      {"a 65th timer caught by the script",
       "try { for (let i = 0; i < 65; i++) setTimeout(() => {}) } catch (e) {}", false},
      {"256 callbacks", "let n = 0; function t() { if (++n < 256) setTimeout(t) } setTimeout(t)",
       true},
      {"a 257th callback", "let n = 0; function t() { if (++n < 257) setTimeout(t) } setTimeout(t)",
       false},
      {"cancelled timers count",
       "for (let i = 0; i < 63; i++) clearTimeout(setTimeout(() => {}));"
       "let n = 0; function t() { if (++n < 194) setTimeout(t) } setTimeout(t)",
       false},
      {"deep recursion", "function f() { return f() + 1 } f()", false},
      {"queueMicrotask runs its job in the run",
       "var seen = []; queueMicrotask(() => seen.push(1)); seen.length", true},
  };
  for (const Case& c : cases) {
    auto e = Make();
    ASSERT_TRUE(e);
    auto v = EngineAccess::Evaluate(*e, core::Context(), c.script);
    EXPECT_EQ(v.ok(), c.ok) << c.name << ": " << (v.ok() ? *v : v.error().text());
    if (!c.ok) {
      EXPECT_TRUE(core::Is(v.error(), ErrLimit)) << c.name;
    }
  }
  auto e = Make();
  ASSERT_TRUE(e);
  // Globals outlive a single Evaluate, so a second script can read what the first one's job left
  // behind. The result comes back as text, hence "1".
  ASSERT_TRUE(EngineAccess::Evaluate(*e, core::Context(),
                                     "var seen = []; queueMicrotask(() => seen.push(1))")
                  .ok());
  auto seen = EngineAccess::Evaluate(*e, core::Context(), "seen.length");
  ASSERT_TRUE(seen.ok());
  EXPECT_EQ(*seen, "1");
  // A job's exception is a script's failure.
  auto thrown =
      EngineAccess::Evaluate(*e, core::Context(), "queueMicrotask(() => { throw new Error() })");
  ASSERT_FALSE(thrown.ok());
  EXPECT_TRUE(core::Is(thrown.error(), ErrUnavailable));
}

TEST(Engine, ALoopEndsAtTheBudgetOrWithTheContext) {
  // newEngine takes the time budget as an option, which keeps this test short. The 8 s bound below
  // is loose, so that a slow machine does not fail it.
  auto e = newEngine(core::Context(), {.Columns = 80, .Rows = 24}, verifiedPrograms(),
                     {.budget = 2000ms});
  ASSERT_TRUE(e.ok()) << e.error().text();
  auto start = std::chrono::steady_clock::now();
  auto v = EngineAccess::Evaluate(**e, core::Context(), "for (;;) {}");
  ASSERT_FALSE(v.ok());
  EXPECT_TRUE(core::Is(v.error(), ErrTimedOut));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  EXPECT_TRUE(core::Is((*e)->Snapshot(core::Context()).error(), ErrTimedOut));

  // A promise chain that never ends is cut off too, at its next queued job.
  e = newEngine(core::Context(), {.Columns = 80, .Rows = 24}, verifiedPrograms(),
                {.budget = 2000ms});
  ASSERT_TRUE(e.ok());
  // Each job returns at once after queueing the next, so no single job runs long; the budget has
  // to cover the whole chain.
  v = EngineAccess::Evaluate(**e, core::Context(), "function m() { queueMicrotask(m) } m()");
  ASSERT_FALSE(v.ok());
  EXPECT_TRUE(core::Is(v.error(), ErrTimedOut));

  auto cancelled = Make();
  ASSERT_TRUE(cancelled);
  auto [ctx, cancel] = core::Context::WithCancel(core::Context());
  // Evaluate blocks this thread, so the cancel must come from another one, which holds its own
  // copy of the function.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  v = EngineAccess::Evaluate(*cancelled, ctx, "for (;;) {}");
  // Joined before any ASSERT can return early, because destroying a thread that is still joinable
  // ends the process.
  canceller.join();
  ASSERT_FALSE(v.ok());
  EXPECT_TRUE(core::Is(v.error(), core::ErrCanceled));
}

TEST(Engine, CloseIsFinal) {
  auto e = Make();
  ASSERT_TRUE(e);
  e->Close();
  // A second Close must do no harm, and the engine stays closed.
  e->Close();
  Replies r;
  EXPECT_TRUE(core::Is(e->Feed(core::Context(), "a", &r), ErrClosed));
  EXPECT_TRUE(core::Is(e->Snapshot(core::Context()).error(), ErrClosed));
  EXPECT_TRUE(core::Is(e->Resize(core::Context(), 80, 24), ErrClosed));
}

TEST(Programs, OneChangedByteFailsEveryEngine) {
  // The unchanged assets must pass first, or the failures below would prove nothing.
  ASSERT_FALSE(verifiedPrograms().failed) << verifiedPrograms().failed.text();
  for (std::string name : {"assets/headless.js", "assets/graphemes.js",
                           "assets/LICENSE-javascriptcoregtk.txt", "assets/provenance.json"}) {
    AssetFiles files = embeddedAssets();
    std::string changed(files.at(name));
    // Flipping one bit in the middle keeps the length the same, so only a check of the content can
    // notice it. The licence and provenance files are covered just like the scripts.
    changed[changed.size() / 2] ^= 1;
    files[name] = changed;
    Programs p = programs(files);
    EXPECT_TRUE(core::Is(p.failed, ErrUnavailable)) << name;
    // Tried twice because the failure stays in the Programs value and must refuse later engines as
    // well as the first.
    for (int i = 0; i < 2; ++i) {
      auto e = newEngine(core::Context(), {.Columns = 80, .Rows = 24}, p, {});
      ASSERT_FALSE(e.ok()) << name;
      EXPECT_TRUE(core::Is(e.error(), ErrUnavailable)) << name;
    }
  }
  // A file that is absent counts as a failure too, even one that holds only licence text.
  AssetFiles missing = embeddedAssets();
  missing.erase("assets/LICENSE-xterm-headless.txt");
  EXPECT_TRUE(core::Is(programs(missing).failed, ErrUnavailable));
}

}  // namespace
}  // namespace tessaron::terminalemulator
