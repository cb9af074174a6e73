/*
 * Runs approved tasks through PilotChat against the fixture's work service and checks what is left
 * behind: draft and receipt files, emitted events, recorded stream events and log lines. Tasks are
 * built relative to a fixed clock and added to work_, then run by a poll or by a direct execute
 * call. Each chat() starts with an empty memory over the same cache folder, so a second one plays
 * the part of a restart. clearRecords separates the phases of a test, so that later checks see
 * only what came after it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto.h"
#include "core/files.h"
#include "core/json.h"
#include "frontend/desktop/pilotchat/workbridge_test_support.h"

namespace tessaron::pilotchat {
namespace {

namespace fs = std::filesystem;
using testing::EmittedEvent;
using testing::WorkBridgeFixture;

// The chat's clock is pinned to this moment, 2030-03-17T17:46:40Z, so ages and the executed_at
// text can be compared exactly.
const core::Time kNow = core::FromUnixSeconds(1'900'000'000);

// A completed, approved review, decided 60 seconds before kNow by default and so inside the
// 900-second window. Passing nullopt leaves decided_at unset; updated_at is not set here, so a
// test that needs it adds it.
work::v1::HumanTask approved(std::string id, core::Json payload,
                             std::optional<int64_t> decidedAgo = 60) {
  work::v1::HumanTask t;
  t.set_id(std::move(id));
  t.set_kind(work::v1::TASK_KIND_REVIEW);
  t.set_state(work::v1::TASK_STATE_COMPLETED);
  t.set_decision(work::v1::TASK_REVIEW_DECISION_APPROVE);
  t.set_title("Reply to Ana");
  t.set_body("task body");
  // A null payload leaves the field empty. A plain string is dumped with its quotes, which gives
  // valid JSON that is not an object.
  if (!payload.is_null()) t.set_review_payload_json(payload.dump());
  if (decidedAgo) t.mutable_decided_at()->set_seconds(core::UnixSeconds(kNow) - *decidedAgo);
  return t;
}

core::Json replyPayload(bool localExec = true) {
  return {{"kind", "inbound_reply"},
          {"local_exec", localExec},
          {"recipient", "ana@x.test"},
          {"subject", "Invoices"},
          {"content", "Here they are."}};
}

// The kind has odd case and spaces, so every ticket here also depends on envelopeKind's trimming
// and lowercasing. The path is the part the tests vary.
core::Json ticketPayload(std::string path, bool localExec = true) {
  return {{"kind", " MEETING_Ticket "},  {"local_exec", localExec},
          {"target_repo", "acme/app"},   {"target_repo_path", std::move(path)},
          {"staging_branch", "develop"}, {"acceptance_criteria", core::Json::array({"works"})}};
}

class WorkBridgeExec : public WorkBridgeFixture {
 protected:
  // Makes a new object on each call; memory is not shared between two of them, only the files
  // under home_ are.
  std::unique_ptr<PilotChat> chat() {
    auto c = makeChat();
    c->setProdExecNow([] { return kNow; });
    return c;
  }
  // The "Tessaron" level is the one prodCacheSubdir adds below an overridden cache root.
  fs::path receipts() { return home_.cache() / "Tessaron" / "local-exec-receipts"; }
  fs::path drafts() { return home_.cache() / "Tessaron" / "approved-drafts"; }
  // Keeps the order of the events, so a comparison checks their sequence as well as their number.
  std::vector<std::string> names(const std::vector<EmittedEvent>& evs) {
    std::vector<std::string> out;
    for (const auto& e : evs) out.push_back(e.name);
    return out;
  }
};

TEST_F(WorkBridgeExec, TheApprovalWindowAndItsTimestamps) {
  // 14 minutes are 840 seconds, within the limit of 900; the next task's 16 minutes are 960 and
  // past it.
  work_.AddTask(approved("fresh", replyPayload(), 14 * 60));
  work_.AddTask(approved("stale", replyPayload(), 16 * 60));
  // With neither timestamp there is no age to judge, so this one runs.
  work_.AddTask(approved("untimed", replyPayload(), std::nullopt));
  work::v1::HumanTask badNanos = approved("bad-nanos", replyPayload(), 60);
  // One more than the largest valid nanos, so the decision time is thrown out although it is only
  // 60 seconds old. updated_at takes its place, and its 1200 seconds put the task past the window.
  badNanos.mutable_decided_at()->set_nanos(1'000'000'000);
  badNanos.mutable_updated_at()->set_seconds(core::UnixSeconds(kNow) - 20 * 60);
  work_.AddTask(badNanos);
  work::v1::HumanTask rejected = approved("rejected", replyPayload());
  // Passes the state and kind filters but not the decision check, so it must show up neither as
  // run nor as not run.
  rejected.set_decision(work::v1::TASK_REVIEW_DECISION_REJECT);
  work_.AddTask(rejected);

  auto c = chat();
  EXPECT_TRUE(c->pollApprovedLocalReviewTasks(core::Context::Background()));
  std::vector<std::string> ran;
  for (const auto& e : events()) {
    if (e.name == "localfs:ticket-executed") ran.push_back(e.payload["task_id"]);
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"fresh", "untimed"}));
  // The approvals past the window are told about once, as not run here.
  bool told = false;
  for (const auto& e : events()) {
    if (e.name != "localfs:approvals-not-run") continue;
    told = true;
    // Both late approvals arrive in one event, in the order they were listed.
    ASSERT_EQ(e.payload["tasks"].size(), 2u);
    EXPECT_EQ(e.payload["tasks"][0]["task_id"], "stale");
    EXPECT_EQ(e.payload["tasks"][1]["task_id"], "bad-nanos");
  }
  EXPECT_TRUE(told);
  clearRecords();
  // The same object polls again: two ids are in the executed set and two have had their notice, so
  // nothing is left to report.
  EXPECT_FALSE(c->pollApprovedLocalReviewTasks(core::Context::Background()));
  EXPECT_TRUE(events().empty());
}

// Ids that clean to one token each keep a receipt and a draft of their own; an id that is a
// file name as it stands keeps the plain name earlier receipts have.
TEST_F(WorkBridgeExec, IdsThatCleanAlikeKeepTheirOwnReceipts) {
  for (const char* id : {"t/2", "t:2", "task-9"}) work_.AddTask(approved(id, replyPayload()));
  ASSERT_TRUE(chat()->pollApprovedLocalReviewTasks(core::Context::Background()));
  std::vector<std::string> ran;
  for (const auto& e : events()) {
    if (e.name == "localfs:ticket-executed") ran.push_back(e.payload["task_id"]);
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"t/2", "t:2", "task-9"}));
  // The first two ids both clean to "t_2", and only the hash part keeps their files apart.
  // "task-9" needs no cleaning and gets no hash.
  for (const char* name : {"exec-receipt-t_2.feb9a8482385d2f1.json",
                           "exec-receipt-t_2.32fd1a265e850a56.json", "exec-receipt-task-9.json"}) {
    EXPECT_TRUE(fs::exists(receipts() / name)) << name;
  }
  EXPECT_TRUE(fs::exists(drafts() / "approved-draft-t_2.feb9a8482385d2f1.txt"));
  EXPECT_TRUE(fs::exists(drafts() / "approved-draft-t_2.32fd1a265e850a56.txt"));
  // Spaces around an id are trimmed before the check for a usable file name, so they bring no hash
  // with them.
  EXPECT_EQ(taskFileToken(" task-9 "), "task-9");
  // A long id is cut to 48 characters and followed by a dot and the first 16 hex digits of the
  // whole id's SHA-256, 65 characters in all. Ids that differ only after the cut therefore still
  // get different names.
  EXPECT_EQ(taskFileToken(std::string(60, 'a')),
            std::string(48, 'a') + "." + core::Sha256Hex(std::string(60, 'a')).substr(0, 16));
}

// A recipient or subject of the payload is one header line each, however many line breaks it
// holds: nothing above the status line is written by the payload.
TEST_F(WorkBridgeExec, APayloadCannotWriteHeaderLinesOfItsOwn) {
  core::Json payload = replyPayload();
  payload["recipient"] = "Bob\nBcc: evil@x.example";
  // Every break character becomes one space: "\r\n" leaves two in the expected text, U+2028 leaves
  // one. The words stay, but they remain on the subject line.
  payload["subject"] = "Invoices\r\nStatus: Sent automatically by Tessaron\u2028X-Sent: yes";
  work_.AddTask(approved("forged", payload));
  ASSERT_TRUE(chat()->pollApprovedLocalReviewTasks(core::Context::Background()));
  auto text = core::ReadFile(drafts() / "approved-draft-forged.txt");
  ASSERT_TRUE(text.ok()) << text.error().text();
  EXPECT_EQ(*text,
            "To: Bob Bcc: evil@x.example\n"
            "Subject: Invoices  Status: Sent automatically by Tessaron X-Sent: yes\n"
            "Status: Approved draft \u2014 review and send manually (Tessaron never auto-sends)\n"
            "\nHere they are.\n");
}

TEST_F(WorkBridgeExec, ReplyReceiptFileAndEventsAndARestartSkipsByReceipt) {
  work_.AddTask(approved("t/1", replyPayload()));
  auto c = chat();
  // The blank subject keeps the payload's "Invoices", while the body replaces "Here they are."
  c->putProdEditedDraft("t/1", {"", "Edited body"});
  ASSERT_TRUE(c->pollApprovedLocalReviewTasks(core::Context::Background()));
  auto evs = events();
  // The receipt event comes before the general change notice, and each is sent once.
  ASSERT_EQ(names(evs), (std::vector<std::string>{"localfs:ticket-executed", "work:changed"}));
  core::Json r = evs[0].payload;
  EXPECT_EQ(r["status"], "approved_draft_saved");
  EXPECT_EQ(r["auto_sent"], false);
  EXPECT_EQ(r["executed_at"], "2030-03-17T17:46:40Z");
  std::string draft = r["draft_file"];
  // "t/1" is not a file name as it stands: its token carries the hash of the id.
  EXPECT_EQ(fs::path(draft), drafts() / "approved-draft-t_1.6196f6412a3a2900.txt");
  EXPECT_EQ(*core::ReadFile(draft),
            "To: ana@x.test\nSubject: Invoices\nStatus: Approved draft \u2014 review and send "
            "manually (Tessaron never auto-sends)\n\nEdited body\n");
  EXPECT_EQ(r["next_step"], "Approved draft saved to " + draft +
                                ". Review and send manually (Tessaron never auto-sends).");

  fs::path receipt = receipts() / "exec-receipt-t_1.6196f6412a3a2900.json";
  std::string text = *core::ReadFile(receipt);
  // The file has only five members; the draft path and next step seen in the event are not stored.
  EXPECT_EQ(text,
            "{\n  \"task_id\": \"t/1\",\n  \"kind\": \"inbound_reply\",\n  \"status\": "
            "\"approved_draft_saved\",\n  \"executed_at\": \"2030-03-17T17:46:40Z\",\n  "
            "\"auto_sent\": false\n}");
  // The mask leaves only the permission bits: 0600 for the receipt, and below 0700 for its folder.
  EXPECT_EQ(fs::status(receipt).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(receipts()).permissions() & fs::perms::all, fs::perms::owner_all);
  // A leftover temporary file would end in .tmp, so this also shows that the rename took place.
  for (const auto& e : fs::directory_iterator(receipts())) {
    EXPECT_EQ(e.path().extension(), ".json") << e.path();
  }
  // No approval was recorded for this task beforehand, so the execution itself adds the one stream
  // event.
  ASSERT_EQ(dojo_.size(), 1u);
  EXPECT_EQ(dojo_[0].Kind, "task_approved");
  EXPECT_EQ(dojo_[0].StepVerbs,
            (std::vector<std::string>{"draft_reply", "inbox_approve", "save_local_draft"}));

  clearRecords();
  // The new object knows nothing in memory; only the receipt file can tell it that the task is
  // done.
  auto restarted = chat();
  EXPECT_FALSE(restarted->pollApprovedLocalReviewTasks(core::Context::Background()));
  EXPECT_TRUE(events().empty());
}

// Both polls may list a task and find it not executed, and the insert under the lock decides who
// runs it. Which thread gets which task is left to chance, so only the total is checked, not the
// polls' results.
TEST_F(WorkBridgeExec, TwoConcurrentPollsExecuteOnce) {
  for (int i = 0; i < 5; ++i) work_.AddTask(approved("c" + std::to_string(i), replyPayload()));
  auto c = chat();
  std::thread a([&] { c->pollApprovedLocalReviewTasks(core::Context::Background()); });
  std::thread b([&] { c->pollApprovedLocalReviewTasks(core::Context::Background()); });
  a.join();
  b.join();
  int executed = 0;
  // The comparison adds 1 for a match and 0 otherwise.
  for (const auto& e : events()) executed += e.name == "localfs:ticket-executed";
  EXPECT_EQ(executed, 5);
}

TEST_F(WorkBridgeExec, KindsThatAreNeverClaimed) {
  auto c = chat();
  EXPECT_FALSE(c->executeProductionApprovedTask(core::Context::Background(),
                                                approved("other", {{"kind", "reminder"}})));
  // Stops at local_exec being false, before the claim and before the path is looked at.
  EXPECT_FALSE(c->executeProductionApprovedTask(core::Context::Background(),
                                                approved("noexec", ticketPayload("/src", false))));
  // Parses as a JSON string, so it has no envelope to read.
  EXPECT_FALSE(c->executeProductionApprovedTask(core::Context::Background(),
                                                approved("bad", core::Json("not an object"))));
  // Not being marked shows that the refusal came before the claim, so the id stays free.
  EXPECT_FALSE(c->isProdTaskAlreadyExecuted("other"));
  EXPECT_FALSE(c->isProdTaskAlreadyExecuted("noexec"));
  // A reply that says nothing is claimed but not run.
  core::Json empty = {{"kind", "inbound_reply"}, {"local_exec", false}, {"content", " "}};
  EXPECT_FALSE(
      c->executeProductionApprovedTask(core::Context::Background(), approved("empty", empty)));
  // The claim exists only in memory here, since the method returns before a receipt is written.
  EXPECT_TRUE(c->isProdTaskAlreadyExecuted("empty"));
  EXPECT_TRUE(executed_.empty());
  EXPECT_TRUE(events().empty());
}

TEST_F(WorkBridgeExec, TicketsRunOnlyInsideTheGrantsOrTheBriefsRepositories) {
  fs::path granted = home_.home() / "code";
  fs::create_directories(granted / "app");
  fs::path briefRepo = home_.home() / "elsewhere" / "repo";
  fs::create_directories(briefRepo);
  // One folder is granted as a root and one is listed as a repository, so each of the two ways to
  // pass is tried alone.
  roots_ = {granted.string()};
  repos_ = {briefRepo.string()};
  auto c = chat();
  ASSERT_TRUE(c->executeProductionApprovedTask(
      core::Context::Background(),
      approved("in-grant", ticketPayload((granted / "app").string()))));
  ASSERT_TRUE(c->executeProductionApprovedTask(
      core::Context::Background(), approved("in-brief", ticketPayload(briefRepo.string()))));
  ASSERT_EQ(executed_.size(), 2u);
  // The executor gets the payload itself, including members that executeMeetingTicket does not
  // use.
  EXPECT_EQ(executed_[0].second["target_repo"], "acme/app");  // passed whole

  clearRecords();
  // A refusal also returns true: the ticket is finished with a receipt and a notice, though the
  // executor is not called.
  ASSERT_TRUE(c->executeProductionApprovedTask(core::Context::Background(),
                                               approved("outside", ticketPayload("/etc"))));
  EXPECT_EQ(executed_.size(), 2u);
  auto evs = events();
  ASSERT_EQ(names(evs), (std::vector<std::string>{"localfs:ticket-executed", "work:changed"}));
  EXPECT_EQ(evs[0].payload["status"], "blocked_safety");
  EXPECT_EQ(evs[0].payload["next_step"],
            "Confirm a valid local repository path and non-main staging branch before retrying.");
  ASSERT_FALSE(dojo_.empty());
  // A refusal is recorded as an error, not as an approval.
  EXPECT_EQ(dojo_.back().Outcome, "error");
  // A symbolic link inside the grant that leads outside it does not pass.
  fs::create_directory_symlink("/etc", granted / "link");
  // True only because the refusal was handled; the count below stays at two.
  EXPECT_TRUE(c->executeProductionApprovedTask(
      core::Context::Background(),
      approved("via-link", ticketPayload((granted / "link").string()))));
  EXPECT_EQ(executed_.size(), 2u);
}

TEST_F(WorkBridgeExec, AnUnwritableDraftFolderLeavesTheTaskAndItsEditForALaterPoll) {
  work_.AddTask(approved("r1", replyPayload()));
  // A file where the drafts folder belongs: no draft can be written, whoever runs the test.
  fs::create_directories(drafts().parent_path());
  // An error converts to true, so ASSERT_FALSE means that the blocking file was written.
  ASSERT_FALSE(core::WriteFileAtomic(drafts(), "in the way"));
  auto c = chat();
  c->putProdEditedDraft("r1", {"New subject", "My own words"});
  // The failed save yields false and no events, and the checks below find no receipt that would
  // block another try.
  EXPECT_FALSE(c->pollApprovedLocalReviewTasks(core::Context::Background()));
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(dojo_.empty());
  EXPECT_FALSE(fs::exists(receipts() / "exec-receipt-r1.json"));
  ASSERT_EQ(logs().size(), 1u);
  // rfind from position 0 matches only at the start of the line, so this checks the prefix.
  EXPECT_EQ(logs()[0].rfind("production_dojo: ", 0), 0u);
  // The claim was released, which the second poll below depends on.
  EXPECT_FALSE(c->isProdTaskAlreadyExecuted("r1"));

  fs::remove(drafts());
  // The same object polls again, and the edited subject and body must appear in the draft, which
  // shows that the edit was put back after the failure.
  EXPECT_TRUE(c->pollApprovedLocalReviewTasks(core::Context::Background()));
  std::string text = *core::ReadFile(drafts() / "approved-draft-r1.txt");
  EXPECT_NE(text.find("Subject: New subject\n"), std::string::npos);
  EXPECT_NE(text.find("My own words\n"), std::string::npos);
  // Neither the failed attempt nor the successful one leaves another file in the folder.
  for (const auto& e : fs::directory_iterator(drafts())) {
    EXPECT_EQ(e.path().filename(), "approved-draft-r1.txt");
  }
}

TEST_F(WorkBridgeExec, AReceiptThatCannotBeLookedAtCountsAsNotExecuted) {
  auto c = chat();
  c->markProdTaskExecuted("seen", ProdExecReceipt{"seen", "inbound_reply", "approved_draft_saved",
                                                  "x", "", "", "", "", false, ""});
  // A new object has no memory of "seen", so this answer comes from the receipt file. c itself
  // would answer from memory.
  EXPECT_TRUE(chat()->isProdTaskAlreadyExecuted("seen"));
  // The receipts folder replaced by a file: looking fails (not a folder), which is no receipt.
  fs::remove_all(receipts());
  ASSERT_FALSE(core::WriteFileAtomic(receipts(), "x"));
  EXPECT_FALSE(chat()->isProdTaskAlreadyExecuted("seen"));
  // A blank id counts as executed without any lookup, even with the receipts folder unusable.
  EXPECT_TRUE(chat()->isProdTaskAlreadyExecuted(" "));
}

TEST_F(WorkBridgeExec, NoTemporaryFileOutlivesAFailedReceipt) {
  auto c = chat();
  fs::create_directories(receipts());
  // The receipt's place is a non-empty folder, so the rename fails.
  fs::create_directories(receipts() / "exec-receipt-x.json" / "inside");
  c->markProdTaskExecuted(
      "x", ProdExecReceipt{"x", "inbound_reply", "s", "t", "", "", "", "", false, ""});
  // Marked in memory before the file is tried, so the failed write does not undo it.
  EXPECT_TRUE(c->isProdTaskAlreadyExecuted("x"));
  // Only the blocking folder may be left; the temporary file must have been removed after the
  // failed rename.
  for (const auto& e : fs::directory_iterator(receipts())) {
    EXPECT_EQ(e.path().filename(), "exec-receipt-x.json");
  }
}

TEST_F(WorkBridgeExec, MockModeDoesNotPollAndMissingPayloadsAreFetched) {
  work::v1::HumanTask bare = approved("bare", replyPayload());
  work_.AddTask(bare);
  mock_ = true;
  EXPECT_FALSE(chat()->pollApprovedLocalReviewTasks(core::Context::Background()));
  // Mock mode returns before the service is asked at all.
  EXPECT_EQ(work_.findTaskCalls(), 0);
  mock_ = false;
  signedIn_ = false;
  EXPECT_FALSE(chat()->pollApprovedLocalReviewTasks(core::Context::Background()));
  signedIn_ = true;
  // The list now leaves the payloads out, so the poll can succeed only by fetching the task on its
  // own.
  work_.ListTasksWithoutPayloads(true);
  EXPECT_TRUE(chat()->pollApprovedLocalReviewTasks(core::Context::Background()));
  EXPECT_EQ(events()[0].payload["task_id"], "bare");
}

TEST_F(WorkBridgeExec, WipeRemovesTheDraftsAndKeepsTheReceipts) {
  work_.AddTask(approved("w1", replyPayload()));
  auto c = chat();
  ASSERT_TRUE(c->pollApprovedLocalReviewTasks(core::Context::Background()));
  c->wipeApprovedDraftsDir();
  EXPECT_FALSE(fs::exists(drafts()));
  // The remaining receipt keeps a later poll from writing the wiped draft again.
  EXPECT_TRUE(fs::exists(receipts() / "exec-receipt-w1.json"));
}

}  // namespace
}  // namespace tessaron::pilotchat
