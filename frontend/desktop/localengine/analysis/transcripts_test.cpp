#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/files.h"
#include "frontend/desktop/localengine/analysis/internal.h"

namespace tessaron::localengine {
namespace {

namespace fs = std::filesystem;

TEST(MeetingFiles, NamesAndProviders) {
  struct Case {
    const char* name;
    const char* parent;
    bool want;
  } cases[] = {
      {"standup-2024-05-02.txt", "notes", true},
      {"notes.txt", "docs", false},
      {"notes.txt", "Zoom", true},
      {"Recording.MD", "x", true},
      {"anything.vtt", "x", true},
      {"a.SRT", "x", true},
      {"meeting.docx", "x", false},
      {"call notes.md", "x", true},
      {"vtt", "x", false},
      {"a.vtt/x", "x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isLocalMeetingFilename(c.name, c.parent), c.want) << c.name << " in " << c.parent;
  }
  EXPECT_EQ(inferLocalTranscriptProvider("/h/Zoom/otter/a.vtt"), "Zoom Recording");
  EXPECT_EQ(inferLocalTranscriptProvider("/h/Otter/a.txt"), "Otter");
  EXPECT_EQ(inferLocalTranscriptProvider("/h/gong-calls/a.txt"), "Gong");
  EXPECT_EQ(inferLocalTranscriptProvider("/h/a.md"), "Local Transcript");
}

TEST(TranscriptParser, WebVttAndSubRip) {
  const std::string vtt =
      "\xEF\xBB\xBFWEBVTT\r\nKind: captions\r\nLanguage: en\r\n\r\nNOTE x\r\n\r\n1\r\n"
      "00:01.000 --> 00:04.000 align:start\r\n<v Ann>We ship Friday</v>\r\n\r\n2\r\n"
      "00:04.000 --> 00:06.500\r\n<v.loud Raj>ok</v> <b>PO-4411</b> is late\r\n";
  auto m = parseLocalTranscriptBytes(vtt, "/h/Zoom/team_sync.vtt", core::Time{});
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Transcript, "Ann: We ship Friday ok PO-4411 is late");
  EXPECT_EQ(m->Participants, std::vector<std::string>{"Ann"});
  EXPECT_EQ(m->Title, "Team Sync Vtt");
  EXPECT_EQ(m->Provider, "Zoom Recording");
  EXPECT_EQ(m->OriginURL, "/h/Zoom/team_sync.vtt");

  // A voice whose line is dropped for its secret names nobody.
  m = parseLocalTranscriptBytes(
      "WEBVTT\n\n00:01.000 --> 00:02.000\n<v Ann>We ship Friday</v>\n\n00:02.000 --> "
      "00:03.000\n<v Sam Ortiz>password=hunter2 is the door code</v>\n",
      "/h/sync.vtt", core::Time{});
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Transcript, "Ann: We ship Friday");
  EXPECT_EQ(m->Participants, std::vector<std::string>{"Ann"});

  const std::string srt =
      "1\n00:00:01,000 --> 00:00:04,000\nRaj Mehta: the quote goes out today\n\n2\n"
      "00:00:04,000 --> 00:00:05,000\nAuthorization: Bearer abcdefghijklmnopqrstuvwxyz0123\n";
  m = parseLocalTranscriptBytes(srt, "/h/call.srt", core::Time{});
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Transcript, "Raj Mehta: the quote goes out today");
  EXPECT_EQ(m->Participants, std::vector<std::string>{"Raj Mehta"});

  EXPECT_FALSE(parseLocalTranscriptBytes("WEBVTT\n\n1\n00:01.000 --> 00:02.000\n\n", "/a.vtt",
                                         core::Time{}));
  EXPECT_FALSE(parseLocalTranscriptBytes("", "/a.vtt", core::Time{}));
}

TEST(TranscriptParser, MarkdownNotesAndCaps) {
  std::string md =
      "# Weekly sync\nAttendees: Ann, Raj Mehta, " + std::string(49, 'x') +
      "\n- [ ] Send the revised quote\nAction item: ok\nTodo: update the tracker\n"
      "todo: Update the tracker\nAction: send the weekly summary\nFollow up: Raj confirms\n"
      "# Second heading\npassword=hunter2 is the door code\n";
  auto m = parseLocalTranscriptBytes(md, "/h/q3_vendor_review.md", core::Time{});
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Title, "Weekly sync");
  // The 49-byte name is refused; action-item lines have a speaker line's shape, but their
  // prefix is nobody.
  EXPECT_EQ(m->Participants, (std::vector<std::string>{"Ann", "Raj Mehta"}));
  EXPECT_EQ(m->ActionItems,
            (std::vector<std::string>{"Send the revised quote", "update the tracker",
                                      "send the weekly summary", "Raj confirms"}));
  EXPECT_EQ(m->Transcript,
            "- [ ] Send the revised quote Action item: ok Todo: update the tracker todo: Update "
            "the tracker Action: send the weekly summary Follow up: Raj confirms # Second "
            "heading");

  EXPECT_EQ(parseLocalTranscriptBytes("just a line", "/h/q3_vendor_review.md", core::Time{})->Title,
            "Q3 Vendor Review Md");

  std::string many;
  for (int i = 0; i < 100; ++i) many += "line " + std::to_string(i) + "\n";
  m = parseLocalTranscriptBytes(many, "/h/standup.txt", core::Time{});
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(m->Transcript.ends_with("line 39"));
  std::string longText;
  for (int i = 0; i < 30; ++i) longText += std::string(60, 'w') + "\n";
  m = parseLocalTranscriptBytes(longText, "/h/standup.txt", core::Time{});
  EXPECT_TRUE(m->Transcript.ends_with("\u2026"));
  EXPECT_LE(m->Transcript.size(), 1202u);

  std::string crowd = "Attendees: ";
  for (int i = 0; i < 12; ++i) crowd += "Person" + std::string(1, char('A' + i)) + ", ";
  crowd += "\n";
  for (int i = 0; i < 9; ++i) crowd += "todo: follow item number " + std::to_string(i) + "\n";
  m = parseLocalTranscriptBytes(crowd, "/h/standup.txt", core::Time{});
  EXPECT_EQ(m->Participants.size(), 8u);
  EXPECT_EQ(m->ActionItems.size(), 6u);
}

TEST(TranscriptParser, InvalidBytesBecomeReplacementCharacters) {
  auto m = parseLocalTranscriptBytes("caf\xE9 notes", "/h/standup.txt", core::Time{});
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Transcript, "caf\uFFFD notes");
}

class TranscriptWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/transcripts-XXXXXX";
    root_ = fs::canonical(::mkdtemp(tmpl)).string();
    scan_.Roots = {root_};
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string Write(const std::string& rel, const std::string& text, int age = 0) {
    fs::path p = fs::path(root_) / rel;
    fs::create_directories(p.parent_path());
    EXPECT_FALSE(core::WriteFileAtomic(p, text, 0644));
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(age));
    return p.string();
  }
  std::vector<std::string> Found() {
    std::vector<std::string> out;
    for (const auto& m : peekLocalMeetingTranscripts(core::Context(), scan_)) {
      out.push_back(m.OriginURL);
    }
    return out;
  }

  std::string root_;
  localfs::ScanResult scan_;
};

TEST_F(TranscriptWalkTest, NewestFiveThatParseWithinTheLimits) {
  // The newest candidate holds only cue numbers and timings, so the sixth newest is read.
  Write("calls/c1.vtt", "WEBVTT\n\n1\n00:01.000 --> 00:02.000\n", 1);
  for (int i = 2; i <= 7; ++i) Write("calls/c" + std::to_string(i) + ".vtt", "hello", i);
  Write("a/b/c/d/e/f/meeting.vtt", "depth six", 0);
  // Newer than all of these, yet out of bounds.
  Write("calls/big.vtt", std::string(600 << 10, 'a'), 0);
  Write("calls/empty.srt", "", 0);
  Write(".archive/meeting.vtt", "hidden", 0);
  Write("a/b/c/d/e/f/g/meeting.vtt", "depth seven", 0);
  Write(".ssh/meeting.vtt", "denied", 0);
  Write("notes/notes.txt", "not a meeting", 0);
  ASSERT_EQ(::mkfifo((root_ + "/calls/pipe.vtt").c_str(), 0600), 0);
  fs::create_symlink(root_ + "/calls/c2.vtt", root_ + "/calls/link.vtt");

  EXPECT_EQ(Found(), (std::vector<std::string>{root_ + "/a/b/c/d/e/f/meeting.vtt",
                                               root_ + "/calls/c2.vtt", root_ + "/calls/c3.vtt",
                                               root_ + "/calls/c4.vtt", root_ + "/calls/c5.vtt"}));
}

TEST_F(TranscriptWalkTest, TheWalkStopsAtItsEntryBudget) {
  // The walk is depth-first from the last name: the root's two folders, then the 4,998 entries
  // of z-fill make 5,000, and the transcript in a-meet would be the 5,001st entry.
  fs::create_directories(root_ + "/z-fill");
  for (int i = 0; i < 4998; ++i) {
    std::string p = root_ + "/z-fill/f" + std::to_string(i);
    ::close(::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  }
  Write("a-meet/meeting.vtt", "late");
  EXPECT_TRUE(Found().empty());
  fs::remove(root_ + "/z-fill/f0");
  EXPECT_EQ(Found(), std::vector<std::string>{root_ + "/a-meet/meeting.vtt"});

  auto [ctx, cancel] = core::Context::WithCancel(core::Context());
  cancel();
  EXPECT_TRUE(peekLocalMeetingTranscripts(ctx, scan_).empty());
  EXPECT_TRUE(peekLocalMeetingTranscripts(core::Context(), localfs::ScanResult{}).empty());
}

// The files a real scan of the roots catalogued.
localfs::CatalogueView Scanned(const std::vector<std::string>& roots) {
  localfs::Service svc;
  EXPECT_FALSE(svc.ScanRoots(core::Context(), roots, {}, nullptr));
  return svc.Catalogue();
}

std::vector<std::string> Origins(const std::vector<MeetingSignal>& meetings) {
  std::vector<std::string> out;
  for (const auto& m : meetings) out.push_back(m.OriginURL);
  return out;
}

TEST_F(TranscriptWalkTest, TheScanCatalogueFindsWhatTheWalkFinds) {
  // Each file tests one rule of the walk; every pair of roots below is tried both ways.
  Write("calls/c1.vtt", "WEBVTT\n\n1\n00:01.000 --> 00:02.000\n", 1);
  for (int i = 2; i <= 4; ++i) Write("calls/c" + std::to_string(i) + ".vtt", "hello", 10 + i);
  Write("a/b/c/d/e/f/meeting.vtt", "depth six", 3);
  Write("a/b/c/d/e/f/g/meeting.vtt", "depth seven", 0);
  Write("calls/big.vtt", std::string(600 << 10, 'a'), 0);
  Write("calls/empty.srt", "", 0);
  Write(".archive/meeting.vtt", "hidden folder", 0);
  Write("calls/.meeting.vtt", "hidden file", 0);
  Write(".ssh/meeting.vtt", "denied", 0);
  Write("node_modules/x/meeting.vtt", "denied folder", 0);
  Write("notes/notes.txt", "not a meeting", 0);
  Write("Zoom/notes.txt", "a meeting by its folder", 5);
  Write("x.icloud/meeting.vtt", "a cloud stub folder", 0);
  Write("deep/.hidden/inner/recap.md", "a nested root below a hidden folder", 6);
  ASSERT_EQ(::mkfifo((root_ + "/calls/pipe.vtt").c_str(), 0600), 0);
  fs::create_symlink(root_ + "/calls/c2.vtt", root_ + "/calls/link.vtt");
  fs::create_symlink(root_ + "/calls", root_ + "/linked-calls");

  const std::string inner = root_ + "/deep/.hidden/inner";
  const std::string folder = root_ + "/a/b";
  for (const auto& roots : std::vector<std::vector<std::string>>{
           {root_}, {root_, inner}, {inner, root_}, {folder}, {inner}}) {
    scan_.Roots = roots;
    const auto walked = Found();
    const auto fed = Origins(peekLocalMeetingTranscripts(core::Context(), scan_, Scanned(roots)));
    EXPECT_EQ(fed, walked) << roots.size() << " roots from " << roots[0];
    EXPECT_FALSE(fed.empty()) << roots[0];
  }
  scan_.Roots = {root_};
  EXPECT_EQ(Found(), (std::vector<std::string>{root_ + "/a/b/c/d/e/f/meeting.vtt",
                                               root_ + "/Zoom/notes.txt", root_ + "/calls/c2.vtt",
                                               root_ + "/calls/c3.vtt", root_ + "/calls/c4.vtt"}));
  scan_.Roots = {root_, inner};
  EXPECT_EQ(Found().at(2), root_ + "/deep/.hidden/inner/recap.md")
      << "a root inside a hidden folder of another is searched too";
}

TEST_F(TranscriptWalkTest, TheScanCatalogueHasNoEntryBudget) {
  // The catalogue is already in memory: a transcript past the walk's 5,000 entries is found.
  fs::create_directories(root_ + "/z-fill");
  for (int i = 0; i < 4998; ++i) {
    std::string p = root_ + "/z-fill/f" + std::to_string(i);
    ::close(::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  }
  Write("a-meet/meeting.vtt", "late");
  const localfs::CatalogueView catalogue = Scanned({root_});
  EXPECT_TRUE(Found().empty());
  EXPECT_EQ(Origins(peekLocalMeetingTranscripts(core::Context(), scan_, catalogue)),
            std::vector<std::string>{root_ + "/a-meet/meeting.vtt"});

  auto [ctx, cancel] = core::Context::WithCancel(core::Context());
  cancel();
  EXPECT_TRUE(peekLocalMeetingTranscripts(ctx, scan_, catalogue).empty());
  EXPECT_TRUE(peekLocalMeetingTranscripts(core::Context(), {}, catalogue).empty());
  // A catalogue that never listed the root: the walk answers.
  EXPECT_EQ(Origins(peekLocalMeetingTranscripts(core::Context(), scan_, {})), Found());
}

TEST(MeetingToSheet, ScoresCodesEntitiesAndTopics) {
  auto sheet = [](std::vector<std::string> ids, std::vector<std::string> entities,
                  std::set<std::string> topics) {
    auto s = std::make_unique<SheetIntel>();
    s->IDs = std::move(ids);
    s->Entities = std::move(entities);
    s->Topics = std::move(topics);
    return s;
  };
  SheetList sheets;
  sheets.push_back(sheet({}, {}, {"freight"}));
  sheets.push_back(sheet({"PO-4411"}, {}, {}));
  sheets.push_back(sheet({}, {"Acme Corp"}, {}));
  sheets.push_back(sheet({}, {}, {"freight", "quote", "eta"}));

  MeetingSignal m;
  m.Title = "Sync";
  m.Transcript = "po-4411 is late";
  EXPECT_EQ(matchMeetingToSheet(sheets, m), sheets[1].get());
  m.Transcript = "acme corp called";
  EXPECT_EQ(matchMeetingToSheet(sheets, m), sheets[2].get());
  m.Transcript = "the freight eta";  // one topic of ten; a three-byte topic never counts
  EXPECT_EQ(matchMeetingToSheet(sheets, m), nullptr);
  m.ActionItems = {"send the quote"};  // two topics reach twenty
  EXPECT_EQ(matchMeetingToSheet(sheets, m), sheets[3].get());
}

}  // namespace
}  // namespace tessaron::localengine
