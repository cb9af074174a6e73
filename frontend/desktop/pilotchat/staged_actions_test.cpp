/*
 * Follows a staged chat action through its life: hashed, staged as pending, approved or rejected,
 * and given the answer of its run. The tests work both through a PilotChat and through the free
 * functions over maps the test owns, holding records or their JSON form, since a stored record can
 * be altered there between staging and approval. The payload hash links the steps: staging writes
 * it on the record, and approval refuses a record whose payload no longer matches it.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/context.h"
#include "core/json.h"
#include "core/time.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

namespace tessaron::pilotchat {
namespace {

using core::Json;

// The digests below were taken with sha256sum over the texts in the comments, so they check the
// payload text and the hash independently of this program's own writer and digest.
TEST(StagedActionHash, PayloadTextAsTheWriterEscapesIt) {
  // {"kind":"terminal","command":"git status","cwd":"","origin":"","url":"","field":"",
  //  "label":"","text":"","submit":false}
  PendingChatAction status{.kind = "terminal", .command = "git status"};
  // Members left unset are still hashed, texts as "" and submit as false, so the payload has the
  // same nine keys for a terminal action as for a browser one.
  EXPECT_EQ(computePendingChatActionHash(status),
            "0a2ee4e5de955fd64b4e547c41188f8592af7c5a8a4d5317e690c03af667942a");
  // Members outside the payload change nothing.
  PendingChatAction dressed = status;
  dressed.actionID = "act-9";
  dressed.conversationID = "c";
  dressed.summary = "s";
  dressed.purpose = "why";
  // The status has to stay outside the hash: approval turns pending into executed, and the hash
  // taken at staging must still match afterwards.
  dressed.status = "executed";
  dressed.proposedByRequestID = "r";
  EXPECT_EQ(computePendingChatActionHash(dressed), computePendingChatActionHash(status));

  // {"kind":"browser_type","command":"","cwd":"","origin":"https://x.test","url":"","field":"",
  //  "label":"","text":"a\u003cb\u2028c\ufffd","submit":true}
  PendingChatAction typed{.kind = "browser_type",
                          .origin = "https://x.test",
                          .text =
                              "a<b\xE2\x80\xA8"
                              "c\xFF",
                          .submit = true};
  // The bytes E2 80 A8 are U+2028, and the lone FF is not valid UTF-8, so it is hashed as U+FFFD.
  // The literal is split before "c" because a hex escape swallows every hex digit after it, and
  // "\xA8c" would be read as one escape.
  EXPECT_EQ(computePendingChatActionHash(typed),
            "43f96c33d9eaf1273f053b2e519a7871b0c75ff8ff16b8f3af6454b5ad1b8b78");
}

TEST(StagedActionJson, PublicFormLeavesTheProposerOutAndTheStoreFormKeepsIt) {
  PendingChatAction a{.actionID = "act-2",
                      .conversationID = "c",
                      .kind = "terminal",
                      .summary = "Run",
                      .command = "git commit -m x",
                      .cwd = "/r",
                      .status = "pending",
                      .proposedByRequestID = "req-1",
                      .proposedByTurnSerial = 7,
                      .payloadHash = "h",
                      .createdAt = core::FromUnixMillis(1798000000123),
                      .purpose = "ship"};
  Json pub = pendingChatActionJson(a);
  // Comparing the written text also pins the order of the keys. The time is cut to whole seconds:
  // 1798000000123 ms appears as 04:26:40Z, without its 123 ms.
  EXPECT_EQ(core::WriteJsonOrNull(pub),
            R"({"action_id":"act-2","conversation_id":"c","payload_hash":"h","kind":"terminal",)"
            R"("summary":"Run","status":"pending","created_at":"2026-12-23T04:26:40Z",)"
            R"("command":"git commit -m x","cwd":"/r","purpose":"ship"})");
  PendingChatAction back = pendingChatActionFromStoreJson(pendingChatActionStoreJson(a));
  EXPECT_EQ(back.proposedByRequestID, "req-1");
  EXPECT_EQ(back.proposedByTurnSerial, 7u);
  // Holds only because the store form keeps the 123 ms that the public form drops.
  EXPECT_EQ(back.createdAt, a.createdAt);
  EXPECT_EQ(computePendingChatActionHash(back), computePendingChatActionHash(a));
  EXPECT_EQ(back.purpose, "ship");
  // A stored value of the wrong type gives no error but a record with an empty id, so the empty id
  // is what tells a caller that nothing usable was read.
  EXPECT_TRUE(pendingChatActionFromStoreJson(Json("not an object")).actionID.empty());
}

TEST(StagedActionStore, StagingNumbersCompletesAndRestartsAfterReset) {
  PilotChat chat{PilotChatDeps{}};
  core::Time fixed = core::FromUnixSeconds(1798000000);
  // A fixed clock lets createdAt be compared for equality below.
  chat.setProdExecNow([fixed] { return fixed; });
  // The blanks around both ids are deliberate: the staged record must carry "conv-1" and "req-1",
  // trimmed.
  core::Context turn = withPilotChatTurnMeta(core::Context::Background(), " conv-1 ", " req-1 ");
  PilotChatTurnMeta meta = pilotChatTurnMetaFromCtx(turn);

  PendingChatAction first{.kind = "terminal", .command = "git commit -m x", .cwd = "/r"};
  // Staging returns the id and also fills in the caller's record, which is why the following
  // checks can read the id, conversation, proposer, status, time and hash from first.
  EXPECT_EQ(chat.stagePendingChatAction(turn, first), "act-1");
  EXPECT_EQ(first.actionID, "act-1");
  EXPECT_EQ(first.conversationID, "conv-1");
  EXPECT_EQ(first.proposedByRequestID, "req-1");
  EXPECT_EQ(first.proposedByTurnSerial, meta.turnSerial);
  EXPECT_EQ(first.status, "pending");
  EXPECT_EQ(first.createdAt, fixed);
  EXPECT_EQ(first.payloadHash, computePendingChatActionHash(first));

  // The record's own conversation and proposer win; outside any turn the default conversation.
  PendingChatAction own{.conversationID = " other ",
                        .kind = "terminal",
                        .status = "executed",
                        .proposedByRequestID = "given"};
  // The given conversation is kept but trimmed, while the given status is overwritten: a record
  // handed in as "executed" is still staged as pending.
  EXPECT_EQ(chat.stagePendingChatAction(turn, own), "act-2");
  EXPECT_EQ(own.conversationID, "other");
  EXPECT_EQ(own.proposedByRequestID, "given");
  EXPECT_EQ(own.status, "pending");
  PendingChatAction loose{.kind = "terminal"};
  chat.stagePendingChatAction(core::Context::Background(), loose);
  EXPECT_EQ(loose.conversationID, "local-pilot-chat");

  // Three actions are pending by now, one each in "conv-1", "other" and "local-pilot-chat". An
  // empty conversation id lists them all, hence 3.
  EXPECT_EQ(chat.listPendingChatActions("conv-1").size(), 1u);
  EXPECT_EQ(chat.listPendingChatActions("local-pilot-chat").size(), 1u);
  EXPECT_EQ(chat.listPendingChatActions("").size(), 3u);
  // The caller's record is a copy: changing it changes nothing stored.
  first.command = "git push";
  EXPECT_EQ(chat.listPendingChatActions("conv-1")[0].command, "git commit -m x");

  chat.resetProductionDojoState();
  EXPECT_TRUE(chat.listPendingChatActions("").empty());
  PendingChatAction again{.kind = "terminal"};
  // The reset restarts the numbering as well as emptying the store; with the counter kept, this
  // fourth action would be "act-4".
  EXPECT_EQ(chat.stagePendingChatAction(turn, again), "act-1");
}

// The store's checks on a map of its own, where a record can be changed after staging.
TEST(StagedActionStore, ARecordChangedAfterStagingIsAnIntegrityMismatch) {
  PendingChatAction a{.actionID = "act-1",
                      .conversationID = "c",
                      .kind = "terminal",
                      .command = "git commit -m x",
                      .status = "pending",
                      .proposedByTurnSerial = 1};
  a.payloadHash = computePendingChatActionHash(a);
  std::map<std::string, PendingChatAction> store{{"act-1", a}};
  // The record now holds the push command, but its payloadHash still belongs to the commit
  // command.
  store["act-1"].command = "git push origin feature";
  // No hash is passed with this approval, so the mismatch is found from the stored record alone.
  // The approval comes from turn 2, after the proposing turn 1.
  ChatActionApprovalDecision d =
      decidePendingChatActionApproval(store, {"act-1", "", {"c", "", 2}});
  ASSERT_FALSE(d.run);
  EXPECT_EQ(d.answer["status"], "blocked");
  EXPECT_EQ(d.answer["error"],
            "staged action integrity mismatch; restage the action for confirmation");
  // A blocked approval does not use the action up; its status stays as it was.
  EXPECT_EQ(store["act-1"].status, "pending");

  // A JSON store behaves alike, and only the approved record is written back.
  std::map<std::string, Json> json{{"act-1", pendingChatActionStoreJson(a)}};
  // This store was filled from the unaltered record, so the hash passed in, the stored hash and
  // the payload agree and the action may run.
  d = decidePendingChatActionApproval(json, {"act-1", a.payloadHash, {"c", "", 2}});
  ASSERT_TRUE(d.run);
  EXPECT_EQ(d.run->status, "executed");
  EXPECT_EQ(json["act-1"]["status"], "executed");
  // The "executed" written back by the first approval is what stops a second one from running the
  // same action again.
  d = decidePendingChatActionApproval(json, {"act-1", "", {"c", "", 3}});
  EXPECT_EQ(d.answer["error"], "chat action \"act-1\" was already executed");
}

TEST(StagedActionStore, ARejectedActionNeverRuns) {
  PilotChat chat{PilotChatDeps{}};
  core::Context staging = withPilotChatTurnMeta(core::Context::Background(), "c", "r1");
  PendingChatAction a{.kind = "terminal", .command = "git commit -m x"};
  chat.stagePendingChatAction(staging, a);
  // Rejecting finds "act-1" from "ACT-1", whereas recording a run's answer takes only the exact
  // id.
  auto rejected = chat.rejectPendingChatAction("ACT-1");
  ASSERT_TRUE(rejected.ok()) << rejected.error().text();
  EXPECT_EQ(rejected->status, "rejected");
  // The rejected record leaves the pending list but stays in the store, so that later calls can
  // answer "already rejected" instead of "not found".
  EXPECT_EQ(chat.findPendingChatAction("act-1")->status, "rejected");
  EXPECT_TRUE(chat.listPendingChatActions("c").empty());
  EXPECT_EQ(chat.rejectPendingChatAction("act-1").error().text(),
            "chat action \"act-1\" was already rejected");
  EXPECT_EQ(chat.rejectPendingChatAction("act-2").error().text(),
            "pending chat action \"act-2\" not found");
  // The hash is the right one and the request is a new one, so the refusal comes from the rejected
  // status.
  ChatActionApprovalDecision d =
      chat.approvePendingChatAction({"act-1", a.payloadHash, {"c", "r2", 1000}});
  EXPECT_FALSE(d.run);
  EXPECT_EQ(d.answer["error"], "chat action \"act-1\" was already rejected");
}

// The card reads how the run went from the record: kept once, only for a record that ran, in
// both kinds of store, and carried through the store's JSON form.
TEST(StagedActionStore, TheRunsAnswerIsKeptOnceOnTheExecutedRecord) {
  PilotChat chat{PilotChatDeps{}};
  core::Context staging = withPilotChatTurnMeta(core::Context::Background(), "c", "r1");
  PendingChatAction a{.kind = "terminal", .command = "git commit -m x"};
  chat.stagePendingChatAction(staging, a);
  const Json ran{{"ok", true}, {"exit_code", 0}, {"stdout", "[main 1a2b] x"}};
  EXPECT_FALSE(chat.recordPendingChatActionResult("act-1", ran)) << "still pending";
  ASSERT_TRUE(chat.approvePendingChatAction({"act-1", a.payloadHash, {"c", "r2", 1000}}).run);
  EXPECT_FALSE(chat.recordPendingChatActionResult("ACT-1", ran)) << "only the exact id";
  EXPECT_TRUE(chat.recordPendingChatActionResult("act-1", ran));
  EXPECT_FALSE(chat.recordPendingChatActionResult("act-1", Json{{"ok", false}}));
  // Reads back the first answer, which shows that the refused second one did not replace it.
  EXPECT_EQ(pendingChatActionJson(*chat.findPendingChatAction("act-1"))["result"], ran);

  std::map<std::string, Json> store;
  // The local record is a copy that approval did not touch, so its status is set by hand before it
  // goes into the JSON store.
  PendingChatAction executed = a;
  executed.status = "executed";
  store["act-1"] = pendingChatActionStoreJson(executed);
  // The key is absent until a run has answered, so "no answer yet" differs from an answer that is
  // empty or failed.
  EXPECT_FALSE(pendingChatActionStoreJson(executed).contains("result"));
  EXPECT_TRUE(recordPendingChatActionResultIn(store, "act-1", ran));
  EXPECT_FALSE(recordPendingChatActionResultIn(store, "act-1", Json{{"ok", false}}));
  EXPECT_FALSE(recordPendingChatActionResultIn(store, "act-2", ran));
  PendingChatAction back = pendingChatActionFromStoreJson(store["act-1"]);
  EXPECT_EQ(back.result, ran);
  EXPECT_EQ(computePendingChatActionHash(back), a.payloadHash) << "the result is outside the hash";
}

}  // namespace
}  // namespace tessaron::pilotchat
