/*
 * Runs the transcript functions against a scripted backend whose run, receipts, tasks and parts
 * are set by each test. The Views fixture wires its clients into TranscriptDeps, and standardRun
 * seeds one run that covers the ways a step can have or lack a session. Saving adds a window
 * context and a scripted save dialog that records what it was asked. Tests seed first and call
 * afterwards, since the functions read the backend anew on each call. The last test needs
 * SAVE_CHILD to be defined and saves from a child process under a file-size limit.
 */
#include "frontend/desktop/terminalrunner/transcripts.h"

#include <gtest/gtest.h>

#include "backend/grpccall/grpccall.h"
#include "core/files.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/terminalrunner/runrecords.h"
#include "frontend/desktop/terminalrunner/test_support.h"
#include "testing/process/process.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::terminalrunner {
namespace {

namespace tv1 = terminalapi::v1;
namespace fs = std::filesystem;

constexpr char kRun[] = "0b5e4b2a-6f0e-4c1e-9d38-0d3f1c2b7a10";
constexpr char kSource[] = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
constexpr char kSessionA[] = "11111111-2222-4333-8444-555555555555";
constexpr char kSessionB[] = "99999999-2222-4333-8444-555555555555";
// Repeats the marker's text because the original sits in an unnamed namespace; a change to one
// needs the same change to the other.
constexpr std::string_view kMissing = "\n[\u2026 transcript part(s) missing \u2026]\n";

// Uses the same derivation as the code under test, so the seeded records lie under the keys it
// will ask for.
std::string operationOf(std::string_view step) {
  return stepOperationID(*parseAnyUUID(kRun), step);
}

// Giving an output makes the step completed, which is what answerPiece requires; without one it
// stays running. captured = false sets the status to "pending", and stepSession then gives up
// before any look-up.
core::Json step(std::string id, std::string operation, bool captured = true,
                core::Json output = nullptr) {
  core::Json s{{"id", id},
               {"operation", operation},
               {"state", output.is_null() ? "running" : "completed"},
               {"input", {{"source_id", kSource}}},
               {"input_capture_status", captured ? "captured" : "pending"}};
  if (!output.is_null()) s["output"] = output;
  return s;
}

struct Views : ::testing::Test {
  Views() {
    deps.work = backend.workClient.get();
    deps.terminal = backend.terminalClient.get();
  }
  // Files a receipt under the pair of source and operation ID that GetReceipt is asked for. The
  // scripted terminal's mutex is held while its map changes.
  void receipt(std::string_view stepID, std::string session) {
    tv1::Receipt r;
    r.set_id(core::NewUuidV4().String());
    r.set_source_id(kSource);
    r.set_operation_id(operationOf(stepID));
    r.set_state("completed");
    r.set_session_id(std::move(session));
    std::lock_guard lock(backend.terminal.mu);
    backend.terminal.receipts[{kSource, operationOf(stepID)}] = r;
  }
  // The counterpart for steps recorded as tasks. A step seeded with the wrong one of the two
  // helpers would not be found.
  void task(std::string_view stepID, std::string session) {
    tv1::TerminalTask t;
    t.set_id(core::NewUuidV4().String());
    t.set_session_id(std::move(session));
    std::lock_guard lock(backend.terminal.mu);
    backend.terminal.tasks[{kSource, operationOf(stepID)}] = t;
  }
  // A run of five terminal steps: two on session A (one untitled), a task on session B, one
  // not captured and one whose receipt is missing, plus a step of another kind.
  void standardRun() {
    // s1 and s3 have titles and s2 has none, which exercises the fallback to the step id. s6 is
    // not a terminal step and must leave no trace. owner_subject_id is a member the decoder does
    // not use and has to tolerate.
    core::Json run{
        {"id", kRun},
        {"steps",
         {step("s1", "terminal.create"),
          step("s2", "terminal.read", true, {{"value", {{"text", "out-1\n"}}}}),
          step("s3", "terminal.run", true, {{"value", {{"text", "x"}, {"summary", "ran it"}}}}),
          step("s4", "terminal.read", false, {{"value", {{"text", "uncaptured\n"}}}}),
          step("s5", "terminal.send"),
          core::Json{{"id", "s6"}, {"operation", "http.get"}, {"state", "completed"}}}},
        {"definition",
         {{"steps",
           {{{"id", "s1"}, {"title", "Open a shell"}},
            {{"id", "s3"}, {"title", "Run the build"}}}}}},
        {"owner_subject_id", "someone"}};
    backend.work.Set(kRun, {run.dump()});
    receipt("s1", kSessionA);
    receipt("s2", kSessionA);
    task("s3", kSessionB);
    // s4 does have a receipt, so its absence from the sessions can only come from its capture
    // status. s5 is given none, so its look-up fails.
    receipt("s4", kSessionA);
  }
  testsupport::Backend backend;
  TranscriptDeps deps;
  core::Context ctx;
};

TEST_F(Views, SessionsOfARun) {
  standardRun();
  auto found = transcriptSessions(ctx, deps, kRun);
  ASSERT_TRUE(found.ok()) << found.error().text();
  // For s3 the summary "ran it" and a newline appear, not its text "x". The text of s4 is there
  // too, although that step is tied to no session.
  EXPECT_EQ(found->answer, "out-1\nran it\nuncaptured\n");
  ASSERT_EQ(found->sessions.size(), 2u);
  EXPECT_EQ(found->sessions[0].sessionID, kSessionA);
  EXPECT_EQ(found->sessions[0].sourceID, kSource);
  // Both steps on session A fold into one entry, labelled by title for s1 and by id for s2.
  EXPECT_EQ(found->sessions[0].steps, (std::vector<std::string>{"Open a shell", "s2"}));
  EXPECT_EQ(found->sessions[1].sessionID, kSessionB);
  EXPECT_EQ(found->sessions[1].steps, (std::vector<std::string>{"Run the build"}));
}

TEST_F(Views, RunRefusals) {
  // The first two cases are refused before GetRun, so their "{}" is never read. The last one puts
  // 4194304 letters inside a JSON wrapper, which takes the whole text just over kMaxRunTextBytes.
  struct Case {
    std::string name;
    bool signedIn;
    std::string run;
    std::string text;
    grpc::StatusCode code;
    std::string message;
  } cases[] = {
      {"not signed in", false, kRun, "{}", grpc::StatusCode::FAILED_PRECONDITION,
       "Sign in to view Task transcripts."},
      {"not a uuid", true, "run-1", "{}", grpc::StatusCode::INVALID_ARGUMENT, "A run is required."},
      {"another run", true, kRun, R"({"id":"0b5e4b2a-6f0e-4c1e-9d38-0d3f1c2b7a11"})",
       grpc::StatusCode::UNAVAILABLE, "The run is unavailable."},
      {"wrong type", true, kRun, R"({"id":")" + std::string(kRun) + R"(","steps":{}})",
       grpc::StatusCode::UNAVAILABLE, "The run is unavailable."},
      {"too long", true, kRun,
       R"({"id":")" + std::string(kRun) + R"(","x":")" + std::string(4194304, 'a') + "\"}",
       grpc::StatusCode::UNAVAILABLE, "The run is unavailable."},
  };
  for (const Case& c : cases) {
    backend.work.Set(kRun, {c.text});
    // A copy, so that taking the client away for one case does not carry over to the next.
    TranscriptDeps d = deps;
    if (!c.signedIn) d.work = nullptr;
    auto found = transcriptSessions(ctx, d, c.run);
    ASSERT_FALSE(found.ok()) << c.name;
    auto status = grpccall::StatusOf(found.error());
    ASSERT_TRUE(status) << c.name;
    EXPECT_EQ(status->error_code(), c.code) << c.name;
    EXPECT_EQ(status->error_message(), c.message) << c.name;
  }
  // A failed receipt look-up leaves only that step out.
  standardRun();
  {
    std::lock_guard lock(backend.terminal.mu);
    // Only receipts are broken; the task of s3 stays. Session A, known through receipts alone,
    // disappears, while B remains and the call still succeeds.
    backend.terminal.receipts.clear();
    backend.terminal.receiptStatus = grpc::Status(grpc::StatusCode::INTERNAL, "boom");
  }
  auto found = transcriptSessions(ctx, deps, kRun);
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->sessions.size(), 1u);
  EXPECT_EQ(found->sessions[0].sessionID, kSessionB);
}

TEST_F(Views, PartsAssembleWithMissingMarkers) {
  standardRun();
  // Part 3 is missing, so one marker belongs between "two" and "four".
  backend.terminal.Store(kSource, kSessionA,
                         {{1, false, "one"}, {2, false, "two"}, {4, true, "four"}});
  // Part 1 is missing, so the text has to open with the marker.
  backend.terminal.Store(kSource, kSessionB, {{2, false, "two"}, {3, true, "three"}});
  auto a = transcriptText(ctx, deps, kRun, kSessionA);
  ASSERT_TRUE(a.ok()) << a.error().text();
  EXPECT_EQ(*a, "onetwo" + std::string(kMissing) + "four");
  auto b = transcriptText(ctx, deps, kRun, kSessionB);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*b, std::string(kMissing) + "twothree");
  // A well-formed session ID that no step of the run used.
  auto none = transcriptText(ctx, deps, kRun, "77777777-2222-4333-8444-555555555555");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(grpccall::StatusOf(none.error())->error_message(),
            "This run has no transcript for that session.");
}

TEST_F(Views, ListingCountsAndCompleteness) {
  // The cases differ in one thing at a time: a full set with a final part, the same set without a
  // final one, a final part numbered 4 among three parts, and nothing stored at all. Only the
  // first counts as complete.
  struct Case {
    std::vector<std::tuple<uint32_t, bool, std::string>> parts;
    int64_t count;
    uint64_t bytes;
    bool complete;
  } cases[] = {
      {{{1, false, "a"}, {2, false, "bb"}, {3, true, "ccc"}}, 3, 6, true},
      {{{1, false, "a"}, {2, false, "bb"}, {3, false, "ccc"}}, 3, 6, false},
      {{{1, false, "a"}, {2, false, "bb"}, {4, true, "dddd"}}, 3, 7, false},
      {{}, 0, 0, false},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(backend.terminal.mu);
      // Drops the parts of the case before; otherwise the last case, which stores nothing, would
      // still see them.
      backend.terminal.listed.clear();
    }
    standardRun();
    if (!c.parts.empty()) backend.terminal.Store(kSource, kSessionA, c.parts);
    auto listing = runTranscripts(ctx, deps, {.runID = kRun});
    ASSERT_TRUE(listing.ok()) << listing.error().text();
    // Index 0 is session A, as step s1 uses it first. The parts under test are stored for that
    // session.
    const core::Json& s = (*listing)["sessions"][0];
    EXPECT_EQ(s["parts"], c.count);
    EXPECT_EQ(s["bytes"], c.bytes);
    EXPECT_EQ(s["complete"], c.complete);
    EXPECT_EQ((*listing)["sessions"][1]["parts"], 0);  // B lists nothing: NOT_FOUND
    EXPECT_EQ((*listing)["run_id"], kRun);
    EXPECT_EQ((*listing)["untrusted"], true);
    EXPECT_EQ((*listing)["sessions"][0]["steps"], core::Json({"Open a shell", "s2"}));
  }
}

// A 3 MiB transcript whose 2 MiB cut falls inside a character.
std::string bigTranscript() {
  // The text has 3145728 bytes, so its last 2097152 start at offset 1048576. The three-byte
  // character goes in at 1048575, which puts the cut on its second byte. Three bytes replace
  // three, so the length does not change.
  std::string text(3u << 20, 'a');
  text.replace(text.size() - kShownTranscriptBytes - 1, 3, "\xe2\x82\xac");
  return text;
}

// Cuts the text into parts of 1 MiB, numbered from 1. For bigTranscript the first boundary is also
// offset 1048576, so parts 1 and 2 each hold a piece of the same character and it survives only if
// they are joined byte for byte.
void storeInParts(testsupport::ScriptedTerminal& terminal, const std::string& text) {
  std::vector<std::tuple<uint32_t, bool, std::string>> parts;
  for (size_t at = 0, n = 1; at < text.size(); at += 1u << 20, ++n) {
    // A part is final when the next offset would reach the end. At offset 2097152 the sum is
    // 3145728, equal to the size, so part 3 is final and no empty part 4 follows.
    parts.emplace_back(n, at + (1u << 20) >= text.size(), text.substr(at, 1u << 20));
  }
  terminal.Store(kSource, kSessionA, parts);
}

TEST_F(Views, LongTranscriptShownAsItsLastTwoMebibytes) {
  standardRun();
  std::string text = bigTranscript();
  storeInParts(backend.terminal, text);
  auto shown = transcriptView(ctx, deps, {.runID = kRun, .sessionID = kSessionA});
  ASSERT_TRUE(shown.ok()) << shown.error().text();
  EXPECT_EQ((*shown)["truncated"], true);
  std::string tail = (*shown)["text"];
  // The cut skips the two remaining bytes of the split character, so the tail is two bytes below
  // the limit.
  EXPECT_EQ(tail.size(), kShownTranscriptBytes - 2);
  EXPECT_TRUE(core::ValidUTF8(tail));
  // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of text.
  EXPECT_TRUE(tail == text.substr(text.size() - tail.size()));
  EXPECT_EQ((*shown)["session_id"], kSessionA);
}

// ---- Saving ---------------------------------------------------------------------------------

struct Saving : Views {
  // Views is constructed first, so the clients are already in deps and the run can be seeded here.
  Saving() {
    standardRun();
    backend.terminal.Store(kSource, kSessionA, {{1, true, "the transcript\n"}});
    deps.windowContext = [] { return std::optional<core::Context>(core::Context()); };
    // Each call records its options and uses up one scripted answer. Once the answers run out it
    // returns "", which counts as cancelling, so the asking loop in TerminalSaveTranscript ends
    // even when it asks more often than a test expects.
    deps.saveDialog = [this](const core::Context&, const window::DialogOptions& o) {
      asked.push_back(o);
      std::string answer = answers.empty() ? "" : answers.front();
      if (!answers.empty()) answers.erase(answers.begin());
      return core::Result<std::string>(answer);
    };
  }
  std::string read(const fs::path& p) { return *core::ReadFile(p); }
  testing::TempHome home;
  std::vector<window::DialogOptions> asked;
  std::vector<std::string> answers;
};

TEST_F(Saving, ChosenNamesAndTheDialog) {
  fs::path dir = home.path("out");
  fs::create_directories(dir);
  // The extension is matched without regard to case, so the file keeps this name and gets no
  // second ".txt".
  answers = {(dir / "notes.TXT").string()};
  auto saved = TerminalSaveTranscript(deps, {.runID = kRun, .sessionID = kSessionA});
  ASSERT_TRUE(saved.ok()) << saved.error().text();
  EXPECT_TRUE(*saved);
  EXPECT_EQ(read(dir / "notes.TXT"), "the transcript\n");
  // Masking with perms::all leaves the permission bits, which must be exactly owner read and
  // write.
  EXPECT_EQ(fs::status(dir / "notes.TXT").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Save terminal transcript");
  EXPECT_EQ(asked[0].default_name, "terminal-transcript-11111111.txt");
  ASSERT_EQ(asked[0].filters.size(), 1u);
  EXPECT_EQ(asked[0].filters[0].name, "Text");
  EXPECT_EQ(asked[0].filters[0].patterns, std::vector<std::string>{"*.txt"});

  // plain.txt does not exist yet, so the extended name is used without a second dialog.
  answers = {(dir / "plain").string()};
  ASSERT_TRUE(*TerminalSaveTranscript(deps, {.runID = kRun, .sessionID = kSessionA}));
  EXPECT_EQ(read(dir / "plain.txt"), "the transcript\n");
  EXPECT_FALSE(fs::exists(dir / "plain"));

  answers = {};  // cancelled
  auto cancelled = TerminalSaveTranscript(deps, {.runID = kRun, .sessionID = kSessionA});
  // Cancelling is a successful result holding false, not an error.
  ASSERT_TRUE(cancelled.ok());
  EXPECT_FALSE(*cancelled);

  // The dialog is still set here, so the refusal comes from the absent window context alone.
  deps.windowContext = [] { return std::optional<core::Context>(); };
  auto noWindow = TerminalSaveTranscript(deps, {.runID = kRun, .sessionID = kSessionA});
  ASSERT_FALSE(noWindow.ok());
  EXPECT_EQ(noWindow.error().text(), "Open the desktop application to save a transcript.");
}

TEST_F(Saving, AnExistingFileTheAddedExtensionNamesIsAskedAbout) {
  fs::path dir = home.path("out");
  fs::create_directories(dir);
  // WriteFileAtomic returns an error value that is true on failure, hence ASSERT_FALSE for a write
  // that must succeed.
  ASSERT_FALSE(core::WriteFileAtomic(dir / "notes.txt", "my notes"));
  // "notes" becomes "notes.txt", which exists, so the dialog is shown again; with no answer left,
  // that one counts as cancelled.
  answers = {(dir / "notes").string()};  // the second dialog is cancelled
  auto saved = TerminalSaveTranscript(deps, {.runID = kRun, .sessionID = kSessionA});
  ASSERT_TRUE(saved.ok());
  EXPECT_FALSE(*saved);
  EXPECT_EQ(read(dir / "notes.txt"), "my notes");
  ASSERT_EQ(asked.size(), 2u);
  // The second dialog has to offer the extended name in the same folder, so that its overwrite
  // question is about the file that would be replaced.
  EXPECT_EQ(asked[1].default_name, "notes.txt");
  EXPECT_EQ(asked[1].default_folder, dir.string());

  asked.clear();
  // The second answer already ends in .txt and is taken without another existence check, as
  // choosing it in the dialog is the confirmation. The old notes are then replaced.
  answers = {(dir / "notes").string(), (dir / "notes.txt").string()};  // confirmed this time
  ASSERT_TRUE(*TerminalSaveTranscript(deps, {.runID = kRun, .sessionID = kSessionA}));
  EXPECT_EQ(read(dir / "notes.txt"), "the transcript\n");
  EXPECT_EQ(asked.size(), 2u);
}

TEST_F(Saving, ShortSessionNameAndWholeLongTranscript) {
  std::string text = bigTranscript();
  storeInParts(backend.terminal, text);
  fs::path dir = home.path("out");
  fs::create_directories(dir);
  answers = {(dir / "big.txt").string()};
  // The view would cut this 3 MiB transcript to its tail; the saved file must hold all of it.
  ASSERT_TRUE(*TerminalSaveTranscript(deps, {.runID = kRun, .sessionID = kSessionA}));
  EXPECT_TRUE(read(dir / "big.txt") == text);
}

#ifdef SAVE_CHILD
// A write the file-size limit stops leaves the file that was there whole, and is no save.
TEST_F(Saving, AFailedWriteKeepsTheOldFile) {
  fs::path target = home.path("kept.txt");
  // At 200000 bytes the old file is well below the 1 MiB limit given to the child, so it could be
  // written whole in either process.
  std::string old(200000, 'o');
  ASSERT_FALSE(core::WriteFileAtomic(target, old));
  // prlimit sets the limit on the child alone, so the test's own writes are unaffected. The child
  // must exit with 3 and print "saved false".
  testing::ChildResult run = testing::RunChild(
      "/usr/bin/prlimit", {"--fsize=1048576", SAVE_CHILD, target.string()}, home.root());
  EXPECT_EQ(run.status, 3) << run.out << run.err;
  EXPECT_NE(run.out.find("saved false"), std::string::npos) << run.out;
  EXPECT_EQ(read(target), old);
  // Looks for leftovers of the stopped write: no temporary file named after the target may remain
  // in its folder.
  for (const auto& entry : fs::directory_iterator(home.root())) {
    EXPECT_FALSE(core::HasPrefix(entry.path().filename().string(), ".kept.txt.tmp"))
        << entry.path();
  }
}
#endif

}  // namespace
}  // namespace tessaron::terminalrunner
