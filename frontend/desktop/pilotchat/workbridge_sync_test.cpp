/*
 * Checks the sync of a discovery brief in three layers: the request id, the task built from one
 * item, and the whole run against the fixture's fake work service. Small builders make items and
 * briefs with fixed texts, so that the same material can be sent twice and must give the same ids.
 * The runs then compare what the service holds with the events and log lines. The last group
 * covers queueBackendDraftTaskWithPayload, where equal calls must make separate tasks instead.
 */
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/json.h"
#include "core/utf8.h"
#include "frontend/desktop/pilotchat/workbridge_test_support.h"

namespace tessaron::pilotchat {
namespace {

using testing::WorkBridgeFixture;

// The default recipient also becomes the destination, which goes into the request id; tests that
// compare ids rely on it.
localengine::InboxApprovalItem reply(std::string title, std::string recipient = "ana@x.test") {
  localengine::InboxApprovalItem i;
  i.Kind = "inbound_reply";
  i.Title = std::move(title);
  i.Recipient = std::move(recipient);
  i.MeetingOrThread = "Re: invoices";
  i.ScopeOrDraft = "Hi Ana, here are the numbers.";
  return i;
}

// The blanks and capitals in Kind and the markdown in the meeting title are there to be cleaned by
// the builder.
localengine::InboxApprovalItem ticket(std::string title, std::string branch) {
  localengine::InboxApprovalItem i;
  i.Kind = " Meeting_Ticket ";
  i.Title = std::move(title);
  i.TargetRepo = "acme/app";
  i.TargetRepoPath = "/src/app";
  i.StagingBranch = std::move(branch);
  i.MeetingOrThread = "## Weekly sync";
  i.ScopeOrDraft = "Add the export button";
  return i;
}

// The fixed RunID makes two briefs count as the same run unless a test changes it.
localengine::DiscoveryBrief briefOf(std::vector<localengine::InboxApprovalItem> items) {
  localengine::DiscoveryBrief b;
  b.RunID = "run-1";
  b.InboxApprovalItems = std::move(items);
  return b;
}

core::Json payloadOf(const work::v1::CreateTaskRequest& r) {
  return *core::ParseJson(r.review_payload_json());
}

// RFC 4122's name-based SHA-1 form computed here from its definition.
std::string uuidV5ByHand(std::string_view name) {
  const unsigned char ns[16] = {0x6b, 0xa7, 0xb8, 0x12, 0x9d, 0xad, 0x11, 0xd1,
                                0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  std::string data(reinterpret_cast<const char*>(ns), 16);
  data += name;
  unsigned char h[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), h);
  // Puts version 5 in the upper half of byte 6, so 0xab becomes 0x5b.
  h[6] = (h[6] & 0x0f) | 0x50;
  // Sets the top two bits of byte 8 to 10, the RFC variant, so 0xff becomes 0xbf.
  h[8] = (h[8] & 0x3f) | 0x80;
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Uses 16 of the 20 bytes of the SHA-1 digest; dashes before bytes 4, 6, 8 and 10 give groups of
  // 8, 4, 4, 4 and 12 digits.
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[h[i] >> 4];
    out += hex[h[i] & 15];
  }
  return out;
}

TEST(WorkBridgeIDs, RequestIDIsVersionFiveOverTheNulJoinedNameAndDependsOnTheOrganisation) {
  // The NULs are added as single characters, because a NUL inside one literal would end the text
  // when it is turned into a string.
  std::string name = std::string("tessaron.onboarding.inbox.v1") + '\0' + "org-a" + '\0' +
                     "inbound_reply" + '\0' + "ana@x.test" + '\0' + "hello";
  EXPECT_EQ(
      deterministicOnboardingTaskRequestID(" org-a ", "Inbound_Reply", " ANA@x.test", "Hello "),
      uuidV5ByHand(name));
  EXPECT_NE(deterministicOnboardingTaskRequestID("org-b", "inbound_reply", "ana@x.test", "hello"),
            uuidV5ByHand(name));
}

TEST(WorkBridgeTasks, ReplyAndTicketPayloads) {
  auto r = buildOnboardingReviewTask(reply("Answer Ana", ""));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->payload.size(), 10u);
  EXPECT_EQ(r->payload["recipient"], "Inbox review");
  EXPECT_EQ(r->payload["destination"], "Inbox review");
  EXPECT_EQ(r->body, "Hi Ana, here are the numbers.");
  EXPECT_EQ(r->payload.begin().key(), "content");  // keys sorted

  localengine::InboxApprovalItem noDraft = reply("Answer Ana");
  // An empty draft falls back to the title, in the body as well as in the content.
  noDraft.ScopeOrDraft = "";
  auto nd = buildOnboardingReviewTask(noDraft);
  EXPECT_EQ(nd->body, "Answer Ana");
  EXPECT_EQ(nd->payload["content"], "Answer Ana");

  // Three protected names and a missing one all lead to the placeholder, which then shows up in
  // the criteria, the on_approve text and the body.
  for (std::string branch : {"main", "Master", "origin/main", ""}) {
    SCOPED_TRACE(branch);
    auto t = buildOnboardingReviewTask(ticket("Ship export", branch));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->kind, "meeting_ticket");
    EXPECT_EQ(t->payload.size(), 13u);
    EXPECT_EQ(t->payload["staging_branch"], "staging (to confirm)");
    EXPECT_EQ(t->payload["acceptance_criteria"],
              core::Json::array({"Implement scoped changes in acme/app without touching main",
                                 "Verify automated tests pass and target staging (to confirm) for "
                                 "PR review"}));
    EXPECT_EQ(t->payload["on_approve"],
              "Create GitHub issue and isolated feature worktree targeting staging (to confirm) "
              "(main protected)");
    EXPECT_EQ(t->payload["meeting_title"], "Weekly sync");
    EXPECT_EQ(t->body,
              "Scoped from \"Weekly sync\" for acme/app (staging (to confirm)): Add the export "
              "button");
  }
  auto kept = buildOnboardingReviewTask(ticket("Ship export", "develop"));
  EXPECT_EQ(kept->payload["staging_branch"], "develop");

  localengine::InboxApprovalItem other;
  other.Kind = "reminder";
  EXPECT_FALSE(buildOnboardingReviewTask(other));
}

TEST(WorkBridgeTasks, LongTitleIsCutToTwoHundredCharactersThenTwoHundredFortyBytes) {
  std::string title;
  for (int i = 0; i < 300; ++i) title += "\u00e9";  // two bytes each
  auto t = buildOnboardingReviewTask(reply(title));
  // 200 of these characters are 400 bytes, so the byte limit cuts again and leaves 120 of them.
  EXPECT_EQ(t->title.size(), 240u);
  EXPECT_TRUE(core::ValidUTF8(t->title));
  std::string ascii(300, 'a');
  EXPECT_EQ(buildOnboardingReviewTask(reply(ascii))->title, std::string(200, 'a'));
}

class WorkBridgeSync : public WorkBridgeFixture {};

TEST_F(WorkBridgeSync, SevenItemsMakeFiveTasksFromTheFirstFiveAndARerunMakesNothing) {
  auto chat = makeChat();
  localengine::InboxApprovalItem other;
  other.Kind = "reminder";
  other.Title = "skip me";
  // The five places go to one, the reminder, three, four and five; the reminder yields no task,
  // and six and seven are not reached.
  auto brief = briefOf({reply("one"), other, ticket("three", "main"), reply("four"), reply("five"),
                        reply("six"), reply("seven")});
  chat->syncDiscoveryBriefIntoBackend(nullptr, nullptr, "org-a", brief);
  auto created = work_.created();
  ASSERT_EQ(created.size(), 4u);  // the other kind used up one of the five places
  EXPECT_EQ(created[0].title(), "one");
  EXPECT_EQ(created[1].title(), "three");
  EXPECT_EQ(created[3].title(), "five");
  EXPECT_EQ(created[0].kind(), work::v1::TASK_KIND_REVIEW);
  EXPECT_EQ(created[0].request_id(),
            deterministicOnboardingTaskRequestID("org-a", "inbound_reply", "ana@x.test", "one"));
  EXPECT_EQ(payloadOf(created[1])["local_exec"], true);
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].name, "work:changed");

  // The same brief again is marked synced; a new run over the same material meets
  // ALREADY_EXISTS for every item, silently.
  clearRecords();
  // Stopped by the run id this chat remembers; the fresh chat below has no such memory and gets as
  // far as the service.
  chat->syncDiscoveryBriefIntoBackend(nullptr, nullptr, "org-a", brief);
  auto fresh = makeChat();
  fresh->syncDiscoveryBriefIntoBackend(nullptr, nullptr, "org-a", brief);
  EXPECT_EQ(work_.created().size(), 4u);
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(logs().empty());

  // Another organisation gets other ids; a blank one is the signed-in identity's.
  fresh->resetProductionDojoState();
  // The reset makes the chat forget run-1; otherwise this call would return before creating
  // anything.
  fresh->syncDiscoveryBriefIntoBackend(nullptr, nullptr, "org-b", brief);
  EXPECT_EQ(work_.created().size(), 8u);
  fresh->resetProductionDojoState();
  fresh->syncDiscoveryBriefIntoBackend(nullptr, nullptr, " ", brief);
  ASSERT_EQ(work_.created().size(), 12u);
  // Index 8 is the first task of the third round, after two rounds of four.
  EXPECT_EQ(work_.created()[8].request_id(),
            deterministicOnboardingTaskRequestID("org-from-identity", "inbound_reply", "ana@x.test",
                                                 "one"));
}

TEST_F(WorkBridgeSync, NothingHappensSignedOutInMockModeOrWithoutAWorkService) {
  auto brief = briefOf({reply("one")});
  // Each case changes one flag from the working set-up and puts it back, so every guard is tested
  // alone.
  signedIn_ = false;
  makeChat()->syncDiscoveryBriefIntoBackend(nullptr, nullptr, "org-a", brief);
  signedIn_ = true;
  mock_ = true;
  makeChat()->syncDiscoveryBriefIntoBackend(nullptr, nullptr, "org-a", brief);
  mock_ = false;
  workAvailable_ = false;
  makeChat()->syncDiscoveryBriefIntoBackend(nullptr, nullptr, "org-a", brief);
  EXPECT_TRUE(work_.created().empty());
  EXPECT_TRUE(events().empty());
}

TEST_F(WorkBridgeSync, AnOutageLogsOncePerItemAndLeavesTheBriefUnsynced) {
  auto chat = makeChat();
  auto brief = briefOf({reply("one"), reply("two"), reply("three")});
  work_.FailCreateWith(grpc::Status(grpc::StatusCode::UNAVAILABLE, "backend down"));
  chat->syncDiscoveryBriefIntoBackend(nullptr, nullptr, "org-a", brief);
  auto lines = logs();
  // Three lines show that the loop goes on after a failed item.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(
      lines[0].rfind("production_dojo: create onboarding review task skipped (Unavailable): ", 0),
      0u)
      << lines[0];
  EXPECT_TRUE(events().empty());
  work_.FailCreateWith(std::nullopt);
  // The same chat with the same brief works now, because the failed run did not store its id.
  chat->syncDiscoveryBriefIntoBackend(nullptr, nullptr, "org-a", brief);
  EXPECT_EQ(work_.created().size(), 3u);

  // Silent codes count as synced.
  work_.FailCreateWith(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "quota"));
  clearRecords();
  auto other = briefOf({reply("four")});
  // run-1 is already synced in this chat, so a new id is needed to get past that check.
  other.RunID = "run-2";
  chat->syncDiscoveryBriefIntoBackend(nullptr, nullptr, "org-a", other);
  EXPECT_TRUE(logs().empty());
  work_.FailCreateWith(std::nullopt);
  chat->syncDiscoveryBriefIntoBackend(nullptr, nullptr, "org-a", other);
  // Still 3 with the service working again: the refused run was marked as synced.
  EXPECT_EQ(work_.created().size(), 3u);
}

TEST_F(WorkBridgeSync, AnEndedOrPausedFenceStopsTheSync) {
  auto brief = briefOf({reply("one"), reply("two"), reply("three")});
  auto [fence, endFence] = core::Context::WithCancel(core::Context::Background());
  // The fence ends while the first task is being created: nothing after it is tried, and the
  // brief stays unsynced.
  work_.OnCreate([end = endFence] { end(); });
  auto chat = makeChat();
  chat->syncDiscoveryBriefIntoBackend(nullptr, &fence, "org-a", brief);
  work_.OnCreate(nullptr);
  // At most one, since the call under way when the fence ends may or may not be carried through.
  EXPECT_LE(work_.created().size(), 1u);
  // Ends at the first fence check, before a request is made.
  chat->syncDiscoveryBriefIntoBackend(nullptr, &fence, "org-a", brief);
  EXPECT_LE(work_.created().size(), 1u);

  // The connection's own fence paused.
  PilotChatDeps d;
  d.signedIn = [] { return true; };
  d.workBridge.workClient = [this] { return client_; };
  // The context is alive, so the paused flag alone must stop the run.
  d.workBridge.fence = [] {
    return std::optional<OrgFenceState>(OrgFenceState{core::Context::Background(), true});
  };
  PilotChat paused(std::move(d));
  paused.syncDiscoveryBriefIntoBackend(nullptr, nullptr, "org-a", brief);
  EXPECT_LE(work_.created().size(), 1u);
}

class WorkBridgeDraft : public WorkBridgeFixture {};

TEST_F(WorkBridgeDraft, DefaultPayloadLimitsAndOneTaskPerCall) {
  auto chat = makeChat();
  std::string body;
  while (body.size() < 20000) body += "\u00e9t\u00e9 ";
  auto id = chat->queueBackendDraftTaskWithPayload(core::Context::Background(), " ", "", body, "");
  ASSERT_TRUE(id.ok()) << id.error().text();
  EXPECT_FALSE(id->empty());
  auto again =
      chat->queueBackendDraftTaskWithPayload(core::Context::Background(), " ", "", body, "");
  ASSERT_TRUE(again.ok());
  EXPECT_NE(*id, *again);
  auto created = work_.created();
  ASSERT_EQ(created.size(), 2u);
  // Unlike in the sync, equal drafts are separate tasks: the request id is a version 4 UUID, new
  // for each call.
  EXPECT_NE(created[0].request_id(), created[1].request_id());
  EXPECT_EQ(core::Uuid::Parse(created[0].request_id())->Version(), 4);
  EXPECT_EQ(created[0].title(), "Review draft");
  // The body grows in steps of 6 bytes to 20,004, well past this limit.
  EXPECT_LE(created[0].body().size(), 15000u);
  EXPECT_TRUE(core::ValidUTF8(created[0].body()));
  core::Json p = payloadOf(created[0]);
  EXPECT_EQ(p.size(), 7u);
  EXPECT_EQ(p["recipient"], "Inbox review");
  EXPECT_EQ(p["destination"], "Inbox review");
  EXPECT_EQ(p["kind"], "inbound_reply");
  EXPECT_EQ(p["local_exec"], true);
  // Payload and body must carry the same shortened text.
  EXPECT_EQ(p["content"], created[0].body());
  EXPECT_EQ(events().size(), 2u);

  // A caller's payload goes as it is.
  ASSERT_TRUE(chat->queueBackendDraftTaskWithPayload(core::Context::Background(), "t", "d", "b",
                                                     "{\"kind\":\"x\"}")
                  .ok());
  // Compared as text, not parsed: the caller's payload must not be written anew.
  EXPECT_EQ(work_.created()[2].review_payload_json(), "{\"kind\":\"x\"}");
}

TEST_F(WorkBridgeDraft, FailuresSendNoEvent) {
  auto chat = makeChat();
  work_.FailCreateWith(grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"));
  auto id = chat->queueBackendDraftTaskWithPayload(core::Context::Background(), "t", "d", "b", "");
  ASSERT_FALSE(id.ok());
  EXPECT_NE(id.error().text().find("down"), std::string::npos);
  workAvailable_ = false;
  auto none =
      makeChat()->queueBackendDraftTaskWithPayload(core::Context::Background(), "t", "d", "b", "");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "work service is unavailable");
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace tessaron::pilotchat
