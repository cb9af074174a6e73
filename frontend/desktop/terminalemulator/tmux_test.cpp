// The engine against a real terminal: real programs run in a pseudo-terminal, their raw output is
// recorded and fed both to the engine and to a detached tmux pane of the same size, and the two
// screens must agree.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/mutex.h"
#include "frontend/desktop/terminalemulator/internal.h"
#include "platform/pty/pty.h"
#include "testing/process/process.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"
#include "testing/wait.h"

namespace tessaron::terminalemulator {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A program on a pseudo-terminal whose output is recorded as it comes.
class Recording {
 public:
  // Leaves p_ null when the program cannot start, so callers check ok() before they use the
  // recording. The reader thread starts only after p_ is set, because it uses p_ without a lock.
  Recording(pty::StartOptions options) {
    auto p = pty::PtyProcess::Start(options);
    if (!p.ok()) {
      error_ = p.error().text();
      return;
    }
    p_ = std::move(*p);
    reader_ = std::thread([this] {
      char buf[16384];
      for (auto n = p_->Read(buf); n.ok(); n = p_->Read(buf)) {
        // Taken only once Read has returned, so Bytes and Settle are not held up while the reader
        // waits for output.
        core::MutexLock lock(mu_);
        bytes_.append(buf, *n);
        last_ = std::chrono::steady_clock::now();
      }
    });
  }
  ~Recording() {
    // The reader leaves its loop only when Read fails, so the terminal is closed before the join.
    // Joining first would wait for as long as the program keeps running.
    if (p_) p_->Close();
    if (reader_.joinable()) reader_.join();
  }
  const std::string& error() const { return error_; }
  bool ok() const { return p_ != nullptr; }

  // Waits until the program has printed something and then nothing for a while.
  ::testing::AssertionResult Settle(std::string_view what) {
    return testing::WaitUntil(
        [&] {
          core::MutexLock lock(mu_);
          // Until the first read, last_ is still the clock's epoch, so without the test for bytes
          // a program that has printed nothing yet would count as quiet.
          return !bytes_.empty() && std::chrono::steady_clock::now() - last_ > 400ms;
        },
        15s, what);
  }
  void Type(std::string_view keys) {
    size_t written = 0;
    // An error object that is set converts to true, so this expects the write to succeed.
    EXPECT_FALSE(p_->Write(keys, &written));
  }
  std::string Bytes() {
    core::MutexLock lock(mu_);
    return bytes_;
  }

 private:
  std::unique_ptr<pty::PtyProcess> p_;
  std::string error_;
  core::Mutex mu_;
  std::string bytes_ TESSARON_GUARDED_BY(mu_);
  std::chrono::steady_clock::time_point last_ TESSARON_GUARDED_BY(mu_);
  std::thread reader_;
};

// What both sides are reduced to before they are compared. Ours leaves styled empty; the engine's
// colours are read from its Frame instead.
struct Screen {
  std::vector<std::string> lines;   // trailing blanks trimmed, one per row
  std::vector<std::string> styled;  // tmux's lines with their SGR sequences
  int cursorColumn = 0, cursorRow = 0;
  bool alternate = false, cursorVisible = true;
};

// Both sides go through this, so padding at the end of a row is no difference. Only spaces are
// removed; in a styled line, spaces in front of a closing escape sequence stay.
std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Gives exactly the asked number of rows: text beyond them is dropped and absent rows are empty.
// With 4 rows, "a\nb  \n" becomes "a", "b", "" and "".
std::vector<std::string> Lines(const std::string& text, int rows) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size() && static_cast<int>(out.size()) < rows) {
    size_t end = text.find('\n', start);
    // A last line without a newline still counts; start then lands past the end and the loop
    // stops.
    if (end == std::string::npos) end = text.size();
    out.push_back(TrimRight(text.substr(start, end - start)));
    start = end + 1;
  }
  out.resize(rows);
  return out;
}

// Replays the recording into a new engine and takes one snapshot at the end, so only the final
// state is compared, not the steps on the way.
Screen Ours(const std::string& bytes, int columns, int rows, Frame* frame) {
  auto e = Engine::New(core::Context(), {.Columns = columns, .Rows = rows});
  EXPECT_TRUE(e.ok()) << e.error().text();
  if (!e.ok()) return {};
  // Feed needs somewhere to put its replies; the comparison does not read them.
  Replies replies;
  // No call gets more than kMaxFeedBytes, and substr shortens the last piece. A cut can fall
  // inside an escape sequence or a UTF-8 character, so a long recording also tests that the engine
  // carries unfinished input over to the next Feed.
  for (size_t at = 0; at < bytes.size(); at += kMaxFeedBytes) {
    core::Error err =
        (*e)->Feed(core::Context(), std::string_view(bytes).substr(at, kMaxFeedBytes), &replies);
    EXPECT_FALSE(err) << err.text();
  }
  auto f = (*e)->Snapshot(core::Context());
  EXPECT_TRUE(f.ok()) << f.error().text();
  if (!f.ok()) return {};
  *frame = *f;
  Screen s;
  s.lines = f->Lines;
  for (std::string& l : s.lines) l = TrimRight(l);
  // Brings the rows to the same count as tmux's, so the two can be compared by index.
  s.lines.resize(rows);
  s.cursorColumn = f->CursorColumn;
  s.cursorRow = f->CursorRow;
  s.alternate = f->Alternate;
  s.cursorVisible = f->CursorVisible;
  return s;
}

// A tmux server of its own, on a socket in the test's directory, so a server the user already runs
// is left alone. The destructor kills it together with the pane that is still sleeping.
class Tmux {
 public:
  explicit Tmux(const fs::path& dir) : dir_(dir), socket_((dir / "tmux.sock").string()) {}
  ~Tmux() { Run({"kill-server"}); }
  testing::ChildResult Run(std::vector<std::string> args) {
    // Server options must stand before the tmux command, hence the insert at the front. Reading
    // /dev/null as configuration keeps the user's settings from changing the result.
    args.insert(args.begin(), {"-S", socket_, "-f", "/dev/null"});
    return testing::RunChild("/usr/bin/tmux", args, dir_);
  }
  // The recording shown in a detached pane of the given size.
  ::testing::AssertionResult Show(const fs::path& file, int columns, int rows, Screen* out) {
    // Raw mode passes the recorded bytes on unchanged; they already went through a terminal's
    // output processing once. With echo off, tmux's answers to queries in the recording are not
    // printed into the pane. The final sleep keeps the pane open, since it would close with its
    // command and leave nothing to capture.
    auto started =
        Run({"new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(rows),
             "stty raw -echo; cat '" + file.string() + "'; tmux -S '" + socket_ +
                 "' wait-for -S shown; sleep 60"});
    if (started.status != 0) return ::testing::AssertionFailure() << "tmux: " << started.err;
    if (Run({"wait-for", "shown"}).status != 0) return ::testing::AssertionFailure() << "wait-for";
    // The server may still be applying output it read before the signal: settle on two equal
    // captures.
    std::string before;
    // At least two captures are made, as the first is compared with an empty string. After 50
    // rounds with pauses of 100 ms, about five seconds plus the time of the commands, the last
    // state is used as it is.
    for (int i = 0; i < 50; ++i) {
      // The cursor and mode flags are part of the comparison, so a late sequence that changes no
      // text still counts as movement.
      std::string now =
          Run({"capture-pane", "-p", "-e"}).out +
          Run({"display", "-p", "#{cursor_x} #{cursor_y} #{alternate_on} #{cursor_flag}"}).out;
      if (now == before) break;
      before = now;
      std::this_thread::sleep_for(100ms);
    }
    // Captured twice: the plain text is what the engine's rows are compared with, the one with
    // escapes serves the colour check.
    out->lines = Lines(Run({"capture-pane", "-p"}).out, rows);
    out->styled = Lines(Run({"capture-pane", "-p", "-e"}).out, rows);
    std::string state =
        Run({"display", "-p", "#{cursor_x} #{cursor_y} #{alternate_on} #{cursor_flag}"}).out;
    int alternate = 0, visible = 1;
    // Expects four numbers: "7 3 1 0" means column 7, row 3, alternate screen on, cursor hidden.
    // Fewer numbers fail the test with the text that tmux printed.
    if (std::sscanf(state.c_str(), "%d %d %d %d", &out->cursorColumn, &out->cursorRow, &alternate,
                    &visible) != 4) {
      return ::testing::AssertionFailure() << "display: " << state;
    }
    out->alternate = alternate != 0;
    out->cursorVisible = visible != 0;
    return ::testing::AssertionSuccess();
  }

 private:
  fs::path dir_;
  std::string socket_;
};

// Per column of a row: its foreground colour (the engine's encoding) and boldness, from tmux's
// SGR sequences.
std::vector<std::pair<uint32_t, bool>> TmuxLook(const std::string& line, int columns) {
  std::vector<std::pair<uint32_t, bool>> look;
  // Colour and boldness hold for the characters that follow until another code changes them; 0
  // stands for the default colour.
  uint32_t fg = 0;
  bool bold = false;
  for (size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      size_t end = line.find('m', i);
      std::vector<int> codes;
      std::string params = line.substr(i + 2, end - i - 2);
      size_t p = 0;
      while (p <= params.size()) {
        size_t q = params.find(';', p);
        if (q == std::string::npos) q = params.size();
        // An empty parameter counts as 0, so a bare "ESC[m" resets like "ESC[0m", and "1;" reads
        // as 1 and then 0.
        codes.push_back(q > p ? std::stoi(params.substr(p, q - p)) : 0);
        p = q + 1;
      }
      for (size_t k = 0; k < codes.size(); ++k) {
        int c = codes[k];
        if (c == 0) fg = 0, bold = false;
        if (c == 1) bold = true;
        if (c == 22) bold = false;
        // The eight basic colours become indices 0 to 7, so 32 gives 0x1000002. The bright ones
        // follow as 8 to 15, so 94 gives 0x100000C.
        if (c >= 30 && c <= 37) fg = 0x1000000 | (c - 30);
        if (c >= 90 && c <= 97) fg = 0x1000000 | (c - 90 + 8);
        if (c == 39) fg = 0;
        // The 256-colour form takes three codes: 38;5;208 gives 0x20000D0. Skipping the two
        // operands keeps them from being read as codes of their own.
        if (c == 38 && k + 2 < codes.size() && codes[k + 1] == 5) {
          fg = 0x2000000 | codes[k + 2];
          k += 2;
        }
      }
      i = end + 1;
      continue;
    }
    auto b = static_cast<unsigned char>(line[i]);
    // The lead byte tells how long the UTF-8 character is: 0x41 is one byte, 0xE4 starts three,
    // 0xF0 starts four. The row gets one entry per character, not per byte.
    size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    look.push_back({fg, bold});
    i += len;
  }
  // Cells that tmux left out at the end of the row get the default look.
  look.resize(columns, {0, false});
  return look;
}

// Paints the frame's style spans over a row of default cells, so columns without a span stay
// default. A span at column 4 with width 3 sets cells 4, 5 and 6; anything past the last column is
// cut off. Only foreground and boldness are kept, to match TmuxLook.
std::vector<std::pair<uint32_t, bool>> OurLook(const Frame& f, int row) {
  std::vector<std::pair<uint32_t, bool>> look(f.Columns, {0, false});
  for (const Style& s : f.Styles) {
    if (s.Row != row) continue;
    for (int x = s.Column; x < s.Column + s.Width && x < f.Columns; ++x) {
      look[x] = {s.Foreground, s.Bold};
    }
  }
  return look;
}

class EmulatorAgainstTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    // The same fixed path that Tmux::Run starts.
    if (!fs::exists("/usr/bin/tmux")) TESSARON_SKIP_UNLESS_CI("tmux is not installed");
  }

  // Records the program, shows the recording in tmux and in the engine, and compares.
  void Compare(const std::string& what, pty::StartOptions options,
               const std::vector<std::string>& keys, Frame* frame = nullptr,
               Screen* tmuxScreen = nullptr) {
    SCOPED_TRACE(what);
    std::string bytes;
    {
      // The inner scope ends the program and its reader thread before tmux starts; only the copied
      // bytes live on.
      Recording r(options);
      ASSERT_TRUE(r.ok()) << r.error();
      ASSERT_TRUE(r.Settle(what + " starting"));
      for (const std::string& k : keys) {
        r.Type(k);
        ASSERT_TRUE(r.Settle(what + " after input"));
      }
      bytes = r.Bytes();
    }
    fs::path file = home_.work() / "recording";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the pane's cat reads it.
    std::ofstream(file, std::ios::binary) << bytes;
    Screen theirs;
    Tmux tmux(home_.work());
    ASSERT_TRUE(tmux.Show(file, options.columns, options.rows, &theirs));
    Frame f;
    Screen ours = Ours(bytes, options.columns, options.rows, &f);
    for (int y = 0; y < options.rows; ++y) {
      EXPECT_EQ(ours.lines[y], theirs.lines[y]) << "row " << y;
    }
    EXPECT_EQ(ours.cursorColumn, theirs.cursorColumn);
    EXPECT_EQ(ours.cursorRow, theirs.cursorRow);
    EXPECT_EQ(ours.alternate, theirs.alternate);
    EXPECT_EQ(ours.cursorVisible, theirs.cursorVisible);
    // Also reached after a mismatch above, since EXPECT records a failure and goes on.
    if (frame != nullptr) *frame = f;
    if (tmuxScreen != nullptr) *tmuxScreen = theirs;
  }

  // A fixed terminal type and UTF-8 locale keep the output independent of the caller's
  // environment. The working directory is the one the tests write their files to, so plain file
  // names work as arguments.
  pty::StartOptions Program(std::string executable, std::vector<std::string> args,
                            uint16_t columns = 80, uint16_t rows = 24) {
    return {.executable = std::move(executable),
            .args = std::move(args),
            .cwd = home_.work().string(),
            .env = {"TERM=xterm-256color", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"},
            .columns = columns,
            .rows = rows};
  }

  testing::TempHome home_;
};

TEST_F(EmulatorAgainstTmux, VimOnATextFile) {
  {
    std::ofstream text(home_.work() / "notes.txt");
    // More lines than the 24 rows, so the screen is full of text.
    for (int i = 1; i <= 40; ++i) text << "line " << i << " of the notes, with some words\n";
  }
  Compare("vim", Program("vim", {"-u", "NONE", "-N", "-i", "NONE", "notes.txt"}), {"5jw", "x"});
}

TEST_F(EmulatorAgainstTmux, LessWithASearch) {
  {
    std::ofstream text(home_.work() / "long.txt");
    for (int i = 1; i <= 500; ++i) text << "entry " << i << ": the quick brown fox\n";
  }
  auto options = Program("less", {"long.txt"}, 100, 30);
  // A dash turns the history file off, so earlier searches play no part.
  options.env.push_back("LESSHISTFILE=-");
  // The match lies far below the first screen, so less has to repaint for it.
  Compare("less", options, {"/entry 250\r"});
}

TEST_F(EmulatorAgainstTmux, BashWithAColouredPrompt) {
  auto options = Program("bash", {"--norc", "--noprofile", "-i"}, 90, 20);
  // The \[ and \] marks tell readline which parts of the prompt take no room; without them it
  // would misjudge the cursor's column.
  options.env.push_back("PS1=\\[\\e[1;32m\\]user@host\\[\\e[0m\\]:\\[\\e[34m\\]~/w\\[\\e[0m\\]$ ");
  options.env.push_back("HISTFILE=/dev/null");
  options.env.push_back("INPUTRC=/dev/null");
  Frame frame;
  Screen tmux;
  Compare("bash", options, {"echo hello there\r", "printf '\\033[31mred\\033[0m\\n'\r"}, &frame,
          &tmux);
  // The prompt line: bold green, plain, blue, plain, cell by cell as tmux has it.
  EXPECT_EQ(OurLook(frame, 0), TmuxLook(tmux.styled[0], frame.Columns));
  // Comparing the two sides alone would also pass if both had lost the colour, so the first cell
  // is pinned: green is index 2, and bold.
  EXPECT_EQ(OurLook(frame, 0)[0], (std::pair<uint32_t, bool>{0x1000002, true}));
}

TEST_F(EmulatorAgainstTmux, PrintfSequences) {
  // Switches to the alternate screen, hides the cursor, prints multi-byte characters and then
  // jumps. The jump to 5;10 counts from one, so "moved" starts at column 9 of row 4 counted from
  // zero and leaves the cursor at column 14.
  Compare("printf",
          Program("sh",
                  {"-c",
                   "printf 'normal screen\\n'; printf '\\033[?1049h\\033[?25l';"
                   "printf 'alternate \\344\\270\\255\\346\\226\\207 e\\314\\201 "
                   "\\360\\237\\221\\215 end\\n\\033[5;10Hmoved'; sleep 30"},
                  60, 12),
          {});
}

}  // namespace
}  // namespace tessaron::terminalemulator
