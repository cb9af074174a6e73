// The headless terminal emulator: turns the raw output of one terminal session into a screen
// image (the text of every visible row, the cursor, the modes a remote reader needs, the styled
// runs of cells). It runs xterm.js headless with its Unicode graphemes add-on, embedded as two
// verified scripts, inside a JavaScriptCore instance of its own, behind an adapter script of ours.
//
//   auto engine = terminalemulator::Engine::New(ctx, {.Columns = 80, .Rows = 24});
//   if (!engine.ok()) return engine.error();       // ErrUnavailable, ErrLimit, ErrTimedOut, ...
//   terminalemulator::Replies replies;
//   if (core::Error err = (*engine)->Feed(ctx, output, &replies)) return err;
//   auto frame = (*engine)->Snapshot(ctx);         // the screen, as a Frame
//
// Script execution is untrusted and bounded: the size of the screen, 10 s of run time per call,
// the interpreter's stack (256 KiB, about a thousand frames), 64 pending timers and 256 timer
// callbacks per call, control sequences of 4,096 code points, 32 replies and 8,192 reply bytes
// per call, 256 bytes of text per cell and 32,768 bytes of snapshot. A failure is sticky: every
// later call returns the same error, and Close makes it ErrClosed.
//
// The scripts are checked against their pinned provenance list once per process, on the first
// New; a mismatch makes every New of the process fail with ErrUnavailable.
//
// Thread-safety: one Engine belongs to one caller (a screen observer); each operation holds the
// engine's lock for its whole duration, and only the interruption of a run in progress (the
// caller's context ending) comes from another thread. Engines share nothing but the verified
// scripts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/result.h"

namespace tessaron::terminalemulator {

// "terminal screen unavailable": the scripts failed their check or did not load, a script threw,
// or a snapshot was not a frame.
extern const core::Error ErrUnavailable;
// "terminal screen observation limit exceeded": a size, input, sequence, timer, stack, cell or
// snapshot limit.
extern const core::Error ErrLimit;
// "terminal screen observation timed out": a run took longer than its budget.
extern const core::Error ErrTimedOut;
// "terminal screen observation closed": any call after Close.
extern const core::Error ErrClosed;

// The screen's size; the adapter script sees the members by these names.
struct Config {
  int Columns = 0;
  int Rows = 0;
};

// One run of equally styled adjacent cells of a row. A colour is 0 for the default; otherwise
// bits 24-25 hold the mode (1: 16 colours, 2: 256 colours, 3: RGB) and the low 24 bits the
// palette index or the RGB value (red in bits 16-23).
struct Style {
  int Row = 0;
  int Column = 0;
  int Width = 0;  // columns covered; a wide character counts 2
  bool Bold = false;
  bool Inverse = false;
  bool Underline = false;
  bool Dim = false;
  uint32_t Foreground = 0;
  uint32_t Background = 0;
  bool operator==(const Style&) const = default;
};

// The screen image.
struct Frame {
  int Columns = 0;
  int Rows = 0;
  int CursorColumn = 0;  // 0-based, in the active buffer
  int CursorRow = 0;
  bool CursorVisible = false;
  bool Alternate = false;          // the alternate screen buffer is active
  bool ApplicationCursor = false;  // application cursor-keys mode
  bool ApplicationKeypad = false;
  bool BracketedPaste = false;
  std::vector<std::string> Lines;  // one per visible row from the top (fewer when truncated)
  std::vector<Style> Styles;
  bool Truncated = false;  // rows or style runs were left out to respect the limits
  bool operator==(const Frame&) const = default;
};

// Bytes the emulator wants to send back to the program (answers to status queries), in order.
struct Replies {
  std::vector<std::string> Data;
  bool Dropped = false;  // at least one reply went over the per-call limits
};

// JSON forms: members in the order above; a style's six attributes are left out when false or 0,
// a frame's "styles" is always written. FromJson refuses unknown members and members of the
// wrong type, and fills *out only when it succeeds.
core::Json ToJson(const Style& style);
core::Json ToJson(const Frame& frame);
core::Error FromJson(const core::Json& j, Frame* out);

class Engine {
 public:
  // A ready engine of the given size: 2 to 1,000 columns, 1 to 1,000 rows and at most 20,000
  // cells (else ErrLimit). Its set-up runs under one 10 s budget; a context that is already done
  // gives its error.
  static core::Result<std::unique_ptr<Engine>> New(const core::Context& ctx, Config config);

  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Feeds raw program output, at most 16,384 bytes. An incomplete UTF-8 character at its end is
  // held back for the next call; *replies gets what the emulator answered during this call.
  core::Error Feed(const core::Context& ctx, std::string_view data, Replies* replies);
  // The end of the output: a held-back incomplete character becomes U+FFFD per byte.
  core::Error Finish(const core::Context& ctx, Replies* replies);
  // The current screen.
  core::Result<Frame> Snapshot(const core::Context& ctx);
  // A size outside New's bounds is ErrLimit without failing the engine.
  core::Error Resize(const core::Context& ctx, int columns, int rows);
  // Releases the interpreter; later calls return ErrClosed. Idempotent.
  void Close();

  class Impl;

 private:
  friend struct EngineAccess;
  explicit Engine(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Sets the interpreter's process-wide options (its stack limit, its heap's minimum and polled
// traps for the run budget).
// JavaScriptCore takes options only before it first starts in the process, so a program that also
// shows a web view (which starts it) calls this first thing in main; Engine::New calls it itself
// otherwise.
void PrepareInterpreter();

}  // namespace tessaron::terminalemulator
