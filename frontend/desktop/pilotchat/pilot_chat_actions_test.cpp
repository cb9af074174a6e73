/*
 * Checks the parts of the pilot chat that carry an approved action through: branch names that
 * count as protected, the wording of meeting tickets, the tables of edited drafts and approval
 * marks, and the file an approved reply is written to. Each PilotChat here is built from an empty
 * PilotChatDeps, so these paths run without a network, an identity or a backend. Table tests pair
 * every stored edit with a mark under the same id, because the two are kept and removed
 * separately. File tests share a fixture that places the cache in a temporary home and inspect
 * names, contents and permission bits on disk.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/files.h"
#include "frontend/desktop/pilotchat/pilotchat.h"
#include "frontend/desktop/pilotchat/workbridge.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::pilotchat {
namespace {

TEST(PilotChatActions, ProtectedBranches) {
  for (const char* yes :
       {"main", " Master ", "origin/main", "refs/heads/master", "origin/refs/heads/MAIN"}) {
    // Blanks and letter case do not matter, and the prefixes are accepted in one order:
    // "origin/refs/heads/MAIN" matches, while "refs/heads/origin/main" below does not, since that
    // is a local branch really called "origin/main".
    EXPECT_TRUE(isProtectedMainBranchName(yes)) << yes;
  }
  for (const char* no : {"", "develop", "mainline", "refs/heads/origin/main", "feature/main"}) {
    EXPECT_FALSE(isProtectedMainBranchName(no)) << no;
  }
}

TEST(PilotChatActions, TicketFields) {
  auto [q, s, c] = sanitizeMeetingTicketFields(
      "Add the export button to the report page.", "",
      {"**Add the export button to the report page**", "add the export button to the report page",
       "Tests -> green", "", "a", "b", "c", "d"});
  EXPECT_EQ(s, "Add the export button to the report page");
  EXPECT_EQ(q, "");  // redundant with the scope
  // Of the eight items, two repeat the scope apart from case and bold marks and one is blank. Five
  // remain and the list stops at four, so "d" is lost.
  EXPECT_EQ(c, (std::vector<std::string>{"Tests \u2192 green", "a", "b", "c"}));

  EXPECT_EQ(formatMeetingTicketBody("## Sync", "", "acme/app", "develop", "Do -> it"),
            "Scoped from \"Sync\" for acme/app (develop): Do \u2192 it");
  // An empty last argument ends the sentence with a full stop instead of a colon, and quotes in
  // the title are escaped so they cannot close the quoted part early.
  EXPECT_EQ(formatMeetingTicketBody("Say \"hi\"", "meeting", "r", "b", ""),
            "Scoped from \"Say \\\"hi\\\"\" (meeting) for r (b).");
}

std::string draftID(int i) { return "task-" + std::to_string(i); }

TEST(EditedDrafts, AFullTableDropsItsOldestAndOnlyForANewId) {
  PilotChat chat{PilotChatDeps{}};
  PilotChat other{PilotChatDeps{}};
  // Uses an id that chat will drop, so a table shared between objects would show up at the end as
  // a missing entry.
  other.putProdEditedDraft(draftID(0), {"other", "other"});
  other.markProdApprovalRecorded(draftID(0));
  for (int i = 0; i <= 256; ++i) {
    chat.putProdEditedDraft(draftID(i), {"S" + std::to_string(i), "B"});
    chat.markProdApprovalRecorded(draftID(i));
  }
  // 257 ids: the first one stored is the one that went.
  EXPECT_FALSE(chat.takeProdEditedDraft(draftID(0)));
  // Both lookups miss and so remove nothing; the tables must still hold 256 entries for the next
  // new id to push one out.
  EXPECT_FALSE(chat.consumeProdApprovalRecorded(draftID(0)));
  // Storing ids already present, the oldest among them, drops nothing and makes them the newest:
  // the next new id drops task-2, the oldest left.
  chat.putProdEditedDraft(draftID(1), {"edited again", "B"});
  chat.markProdApprovalRecorded(draftID(1));
  chat.putProdEditedDraft("new", {"n", "n"});
  chat.markProdApprovalRecorded("new");
  EXPECT_FALSE(chat.takeProdEditedDraft(draftID(2)));
  EXPECT_FALSE(chat.consumeProdApprovalRecorded(draftID(2)));
  auto edited = chat.takeProdEditedDraft(draftID(1));
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->subject, "edited again");
  EXPECT_TRUE(chat.consumeProdApprovalRecorded(draftID(1)));
  int drafts = 0;
  int marks = 0;
  // Ids 3 to 256 are 254 entries; with task-1, taken above, and "new" they make up the full 256.
  for (int i = 3; i <= 256; ++i) {
    drafts += chat.takeProdEditedDraft(draftID(i)).has_value();
    marks += chat.consumeProdApprovalRecorded(draftID(i));
  }
  EXPECT_EQ(drafts, 254);
  EXPECT_EQ(marks, 254);
  EXPECT_TRUE(chat.takeProdEditedDraft("new"));
  EXPECT_TRUE(chat.consumeProdApprovalRecorded("new"));
  // The other App's entries are untouched.
  auto kept = other.takeProdEditedDraft(draftID(0));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->subject, "other");
  EXPECT_TRUE(other.consumeProdApprovalRecorded(draftID(0)));
}

TEST(EditedDrafts, TakenAndConsumedOnceByTrimmedIds) {
  PilotChat chat{PilotChatDeps{}};
  chat.putProdEditedDraft(" t1 ", {"  Subject  ", " body "});
  chat.markProdApprovalRecorded("t1\n");
  chat.putProdEditedDraft("  ", {"x", "x"});
  chat.markProdApprovalRecorded("");
  EXPECT_FALSE(chat.takeProdEditedDraft(" "));
  EXPECT_FALSE(chat.consumeProdApprovalRecorded(" "));
  auto d = chat.takeProdEditedDraft("t1");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->subject, "  Subject  ");  // stored untrimmed
  EXPECT_EQ(d->body, " body ");
  EXPECT_FALSE(chat.takeProdEditedDraft("t1"));
  // Taking the edit left the mark in place: the two tables share ids but not lifetimes.
  EXPECT_TRUE(chat.consumeProdApprovalRecorded(" t1"));
  EXPECT_FALSE(chat.consumeProdApprovalRecorded("t1"));

  // A failed decision forgets its edit alone; a reset forgets everything.
  chat.putProdEditedDraft("t2", {"s", "b"});
  chat.markProdApprovalRecorded("t2");
  chat.deleteProdEditedDraft(" t2 ");
  EXPECT_FALSE(chat.takeProdEditedDraft("t2"));
  EXPECT_TRUE(chat.consumeProdApprovalRecorded("t2"));
  chat.putProdEditedDraft("t3", {"s", "b"});
  chat.markProdApprovalRecorded("t3");
  chat.clearProdEditedDrafts();
  EXPECT_FALSE(chat.takeProdEditedDraft("t3"));
  EXPECT_FALSE(chat.consumeProdApprovalRecorded("t3"));
}

mode_t modeOf(const std::filesystem::path& p) {
  // A path that cannot be read gives 0, which matches none of the expected modes, so a missing
  // file fails the comparison.
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// The approved-draft file over a temporary home's cache.
class ApprovedDraftFile : public ::testing::Test {
 protected:
  std::filesystem::path drafts() const { return home_.cache() / "Tessaron" / "approved-drafts"; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code form, a missing folder yields an empty list instead of throwing.
    // Iteration order is unspecified, so compare against at most one name or sort first.
    for (const auto& e : std::filesystem::directory_iterator(drafts(), ec)) {
      out.push_back(e.path().filename().string());
    }
    return out;
  }

  // Declared before chat_, so the temporary home exists before the chat is built and outlives it.
  tessaron::testing::TempHome home_;
  PilotChat chat_{PilotChatDeps{}};
};

TEST_F(ApprovedDraftFile, LinesModesAndASecondApprovalReplacingIt) {
  const std::string path =
      chat_.writeApprovedReplyDraftFile("t/1 a", "dana@example.com", "Re: Q3", "Line one\nTwo");
  ASSERT_FALSE(path.empty());
  // The slash in the task id must not turn into a subfolder.
  EXPECT_EQ(std::filesystem::path(path).parent_path(), drafts());
  EXPECT_EQ(*core::ReadFile(path),
            "To: dana@example.com\nSubject: Re: Q3\n"
            "Status: Approved draft \u2014 review and send manually (Tessaron never auto-sends)\n"
            "\nLine one\nTwo\n");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(drafts()), 0700u);
  EXPECT_EQ(modeOf(drafts().parent_path()), 0700u);  // made here, so made private too

  // The same task id gives the same path, and an empty recipient or subject drops its whole header
  // line.
  EXPECT_EQ(chat_.writeApprovedReplyDraftFile("t/1 a", "", "", "Second"), path);
  EXPECT_EQ(*core::ReadFile(path),
            "Status: Approved draft \u2014 review and send manually (Tessaron never auto-sends)\n"
            "\nSecond\n");
  EXPECT_EQ(names(), (std::vector<std::string>{std::filesystem::path(path).filename().string()}));
}

TEST_F(ApprovedDraftFile, AFolderThatCannotBeMadeGivesNoPath) {
  std::filesystem::create_directories(drafts().parent_path());
  ASSERT_FALSE(core::WriteFileAtomic(drafts(), "in the way"));
  EXPECT_EQ(chat_.writeApprovedReplyDraftFile("t1", "a@b.c", "s", "b"), "");
  EXPECT_EQ(*core::ReadFile(drafts()), "in the way");
}

// A write or a move that fails leaves no temporary file and no file under the final name.
TEST_F(ApprovedDraftFile, NoTemporaryFileOutlivesAFailedWriteOrMove) {
  // Creates the folder while writing still works, so the later failure comes from the file's
  // content and not from the setup.
  ASSERT_FALSE(chat_.writeApprovedReplyDraftFile("warm", "", "", "x").empty());
  std::filesystem::remove(drafts() / "approved-draft-warm.txt");
  {
    // The file size limit makes the write itself fail (EFBIG) part of the way through.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct sigaction ignore {
    }, previous{};
    // The default action of SIGXFSZ ends the process; ignored, the write returns an error instead.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    struct rlimit tight = old;
    // Lowers the soft limit alone, since an unprivileged process could not raise the hard one
    // again.
    tight.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    const std::string path =
        chat_.writeApprovedReplyDraftFile("big", "a@b.c", "s", std::string(65536, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    // Checked once the limit is restored, so a failure report written to a file is not cut at 16
    // bytes.
    EXPECT_EQ(path, "");
  }
  EXPECT_TRUE(names().empty());
  // The final name taken by a folder with something in it: the move fails.
  std::filesystem::create_directories(drafts() / "approved-draft-t2.txt" / "inside");
  // A plain file cannot be renamed over a directory, so here the content is written and the last
  // step fails.
  EXPECT_EQ(chat_.writeApprovedReplyDraftFile("t2", "", "", "b"), "");
  EXPECT_EQ(names(), (std::vector<std::string>{"approved-draft-t2.txt"}));
}

}  // namespace
}  // namespace tessaron::pilotchat
