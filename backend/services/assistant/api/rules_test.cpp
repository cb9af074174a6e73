/*
 * Checks the package's rules in two groups. The first calls the rule functions directly on
 * hand-built messages, mostly by starting from a valid message and spoiling one part at a time.
 * The second goes through a client and a gRPC server hosting a ScriptedAssistant: a test installs
 * a lambda as the server's answer, makes the call, then looks both at the requests the lambda
 * recorded and at how the answer was turned into a result or error. The lambdas capture test
 * locals by reference, so a script can be steered between calls by changing a variable.
 */
#include "backend/services/assistant/api/rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/services/assistant/api/scripted_service_test.h"
#include "testing/fake_backend/fake_backend.h"

namespace tessaron::assistantv1 {
namespace {

// Neither argument is checked, which is what lets the cases below build times outside the range a
// Timestamp may hold.
google::protobuf::Timestamp At(int64_t seconds, int32_t nanos = 0) {
  google::protobuf::Timestamp t;
  t.set_seconds(seconds);
  t.set_nanos(nanos);
  return t;
}

// Always sets computed_at, so a measurement without a time has to be built by hand.
pb::QueryEvidence Measurement(google::protobuf::Timestamp at, bool stale = false) {
  pb::QueryEvidence q;
  q.set_dataset_id("d1");
  *q.mutable_computed_at() = at;
  q.set_stale(stale);
  return q;
}

// Message and intent are judged whether or not a refresh was asked for; measurements matter only
// with a refresh. Then a chat reply needs at least one, and a single stale or badly timed entry
// spoils the reply even beside a fresh one. A clarify reply passes with none, while feedback is
// refused even with a fresh one.
TEST(AcceptReply, IntentMessageAndFreshData) {
  struct Case {
    const char* name;
    std::string intent;
    std::string message;
    // Passed as AcceptReply's second argument: whether the ask wanted fresh data.
    bool refresh;
    std::vector<pb::QueryEvidence> measurements;
    // Adds a fresh entry to queries, a separate list from measurements. Both cases that set it
    // still expect a refusal, so a fresh query cannot stand in for a missing or stale measurement.
    bool with_queries;
    const core::Error* want;  // nullptr: accepted
  };
  const core::Error none;
  // The time limits are those of a protobuf Timestamp, tested on both sides of the upper edge:
  // 253402300799 is 9999-12-31T23:59:59Z and passes, one second more fails. -62135596801 is one
  // second before 0001-01-01T00:00:00Z, and nanos must stay below 1000000000.
  const Case cases[] = {
      {"chat", "chat", "hi", false, {}, false, nullptr},
      {"screen", "screen", "hi", false, {}, false, nullptr},
      {"empty message", "chat", "", false, {}, false, &ErrReplyNotAccepted},
      {"unknown intent", "report", "hi", false, {}, false, &ErrReplyNotAccepted},
      {"no refresh ignores stale", "chat", "hi", false, {Measurement(At(1), true)}, false, nullptr},
      {"refresh clarify without measurements", "clarify", "which?", true, {}, false, nullptr},
      {"refresh chat without measurements",
       "chat",
       "hi",
       true,
       {},
       true,
       &ErrFreshMeasurementsUnavailable},
      {"refresh chat fresh", "chat", "hi", true, {Measurement(At(1700000000))}, false, nullptr},
      {"refresh chat stale",
       "chat",
       "hi",
       true,
       {Measurement(At(1700000000)), Measurement(At(1700000000), true)},
       true,
       &ErrFreshMeasurementsUnavailable},
      {"refresh feedback",
       "feedback",
       "thanks",
       true,
       {Measurement(At(1700000000))},
       false,
       &ErrFreshMeasurementsUnavailable},
      {"refresh time at the last second",
       "chat",
       "hi",
       true,
       {Measurement(At(253402300799))},
       false,
       nullptr},
      {"refresh time past year 9999",
       "chat",
       "hi",
       true,
       {Measurement(At(253402300800))},
       false,
       &ErrFreshMeasurementsUnavailable},
      {"refresh time before year 1",
       "chat",
       "hi",
       true,
       {Measurement(At(-62135596801))},
       false,
       &ErrFreshMeasurementsUnavailable},
      {"refresh bad nanos",
       "chat",
       "hi",
       true,
       {Measurement(At(1, 1000000000))},
       false,
       &ErrFreshMeasurementsUnavailable},
  };
  for (const Case& c : cases) {
    pb::Reply r;
    r.set_intent(c.intent);
    r.set_message(c.message);
    for (const auto& m : c.measurements) *r.add_measurements() = m;
    if (c.with_queries) *r.add_queries() = Measurement(At(1700000000));
    core::Error err = AcceptReply(r, c.refresh);
    // An error converts to true, so an accepted reply is one whose error tests false.
    if (c.want == nullptr) {
      EXPECT_FALSE(err) << c.name << ": " << err.text();
    } else {
      EXPECT_TRUE(core::Is(err, *c.want)) << c.name << ": " << err.text();
    }
  }
  // A measurement whose computed_at was never set counts as not fresh, just like one with a time
  // out of range.
  pb::Reply without_time;
  without_time.set_intent("chat");
  without_time.set_message("hi");
  without_time.add_measurements()->set_dataset_id("d");
  EXPECT_TRUE(core::Is(AcceptReply(without_time, true), ErrFreshMeasurementsUnavailable));
}

// The name is fixed, so a test that needs another one changes it on the returned step.
pb::StreamStep Step(std::string id, std::string state, std::string label = "l") {
  pb::StreamStep s;
  s.set_id(std::move(id));
  s.set_name("search");
  s.set_label(std::move(label));
  s.set_state(std::move(state));
  return s;
}

// Accept gives back the step as stored, or an empty result when it is refused. Steps are keyed by
// id: a known id is replaced where it stands, a new one is appended while there is room.
TEST(StepBook, FiltersReplacesAndCaps) {
  StepBook book;
  // Refused steps must take no slot; the size check further down counts on that. "queued" is not
  // among the states let through here, which are running, done and failed.
  EXPECT_FALSE(book.Accept(Step("a", "queued")));
  EXPECT_FALSE(book.Accept(Step("", "running")));
  // The id limit is 128 inclusive. A longer id is refused outright, since a shortened one could
  // collide with another step's id.
  EXPECT_FALSE(book.Accept(Step(std::string(129, 'x'), "running")));
  EXPECT_TRUE(book.Accept(Step(std::string(128, 'x'), "running")));
  pb::StreamStep long_name = Step("n", "running");
  // An overlong name is refused as well, unlike an overlong label, which is shortened.
  long_name.set_name(std::string(129, 'n'));
  EXPECT_FALSE(book.Accept(long_name));

  // The earlier "a" was refused, so this is its first entry. It lands at index 1, behind the step
  // with the 128-character id.
  ASSERT_TRUE(book.Accept(Step("a", "running", "Looking")));
  auto done = book.Accept(Step("a", "done", "Looked"));
  ASSERT_TRUE(done);
  // Still two steps after three accepted calls: the "done" step took the place of the running one
  // instead of being appended.
  ASSERT_EQ(book.steps().size(), 2u);
  EXPECT_EQ(book.steps()[1].state(), "done");
  EXPECT_EQ(book.steps()[1].label(), "Looked");

  // The label is cut at 200 characters, never inside one.
  std::string label;
  for (int i = 0; i < 250; ++i) label += "é";
  auto cut = book.Accept(Step("b", "failed", label));
  ASSERT_TRUE(cut);
  // size() counts bytes. Each "é" is two bytes in UTF-8, so 250 characters make 500 bytes and the
  // 200 that are kept make 400. A cut made at 200 bytes would leave only 100 characters.
  EXPECT_EQ(cut->label().size(), 400u);

  // Three steps are stored by now, so i runs from 3 to 63 and adds 61 more, which fills the book
  // to 64. Starting at the current size keeps this right if steps are added above.
  for (int i = static_cast<int>(book.steps().size()); i < 64; ++i) {
    ASSERT_TRUE(book.Accept(Step("s" + std::to_string(i), "running"))) << i;
  }
  EXPECT_FALSE(book.Accept(Step("sixty-fifth", "running")));
  EXPECT_TRUE(book.Accept(Step("a", "failed")));  // a known step still updates
  EXPECT_EQ(book.steps().size(), 64u);
}

// The ask has all its workflow, browser and refresh fields filled, so a field that is empty
// afterwards was cleared by the function under test. PrepareChatAsk edits in place, hence a copy
// for each channel.
TEST(Asks, ChatAndPreparation) {
  pb::Ask ask;
  ask.set_conversation_id("c");
  ask.set_message("m");
  ask.set_workflow_id("w");
  ask.set_workflow_revision(3);
  ask.set_step_id("s");
  ask.set_browser_research(true);
  ask.set_refresh_data(true);

  pb::Ask chat = ask;
  PrepareChatAsk(&chat, "production");
  EXPECT_EQ(chat.tool_protocol_version(), 2u);
  // The ask never set relay_streaming, so the value comes from PrepareChatAsk.
  EXPECT_TRUE(chat.relay_streaming());
  EXPECT_EQ(chat.workflow_id(), "w");
  pb::Ask dev = ask;
  PrepareChatAsk(&dev, "");  // an empty channel is not recognised by the assistant's gates
  EXPECT_EQ(dev.tool_protocol_version(), 1u);
  EXPECT_TRUE(dev.workflow_id().empty());
  // An unknown channel is handled like the empty one: protocol version 1, and the workflow id, its
  // revision and the step id are dropped together.
  pb::Ask odd = ask;
  PrepareChatAsk(&odd, "nightly");
  EXPECT_EQ(odd.tool_protocol_version(), 1u);
  EXPECT_TRUE(odd.workflow_id().empty());
  EXPECT_EQ(odd.workflow_revision(), 0);
  EXPECT_TRUE(odd.step_id().empty());

  // A preparation keeps the conversation and the wish for fresh data but loses the workflow and
  // browser research. It stays at protocol version 1 without relay streaming, whatever the
  // channel, as none is passed in.
  pb::Ask prep = PreparationAsk(ask);
  EXPECT_EQ(prep.tool_protocol_version(), 1u);
  EXPECT_EQ(prep.conversation_id(), "c");
  EXPECT_TRUE(prep.refresh_data());
  EXPECT_TRUE(prep.workflow_id().empty());
  EXPECT_FALSE(prep.browser_research());
  EXPECT_FALSE(prep.relay_streaming());

  // A start names either a new ask or a run to resume. Both together and neither are invalid; a
  // run id alone is enough.
  pb::PrepareReplyViaTunnelRequest both;
  *both.mutable_ask() = ask;
  both.set_run_id("r");
  EXPECT_TRUE(core::Is(CheckPreparationStart(both), ErrInvalidArgument));
  EXPECT_TRUE(
      core::Is(CheckPreparationStart(pb::PrepareReplyViaTunnelRequest()), ErrInvalidArgument));
  pb::PrepareReplyViaTunnelRequest resume;
  resume.set_run_id("r");
  EXPECT_FALSE(CheckPreparationStart(resume));
}

TEST(ReviewRules, DecisionAndResumeOffers) {
  // Meets every condition for a decision at once, so each case below can break exactly one and
  // show that it is needed.
  pb::ReviewRun ready;
  ready.set_id("r");
  ready.set_state("waiting_review");
  ready.mutable_draft()->set_body("b");
  ready.set_task_id("t");
  ready.set_draft_digest("d");
  ready.set_revision(1);
  EXPECT_TRUE(DecisionOffered(ready));
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*spoil)(pb::ReviewRun*);
  };
  const Case spoiled[] = {
      {"state", [](pb::ReviewRun* r) { r->set_state("drafting"); }},
      {"draft", [](pb::ReviewRun* r) { r->clear_draft(); }},
      {"task", [](pb::ReviewRun* r) { r->clear_task_id(); }},
      {"digest", [](pb::ReviewRun* r) { r->clear_draft_digest(); }},
      {"revision", [](pb::ReviewRun* r) { r->set_revision(0); }},
  };
  for (const Case& c : spoiled) {
    // Each case spoils its own copy; otherwise the first broken field would make all later cases
    // pass for the wrong reason.
    pb::ReviewRun r = ready;
    c.spoil(&r);
    EXPECT_FALSE(DecisionOffered(r)) << c.name;
  }
  // Resuming needs both the can_resume flag and a state of querying or drafting. No id or draft is
  // set here, so neither takes part in the rule.
  pb::ReviewRun resumable;
  resumable.set_can_resume(true);
  for (const char* state : {"querying", "drafting"}) {
    resumable.set_state(state);
    EXPECT_TRUE(ResumeOffered(resumable)) << state;
  }
  resumable.set_state("waiting_review");
  EXPECT_FALSE(ResumeOffered(resumable));
  // The state goes back to a resumable one first, so only the cleared flag can explain the
  // refusal.
  resumable.set_state("drafting");
  resumable.set_can_resume(false);
  EXPECT_FALSE(ResumeOffered(resumable));

  EXPECT_EQ(*ReviewDecisionFromText("approve"), pb::REVIEW_DECISION_APPROVE);
  EXPECT_EQ(*ReviewDecisionFromText("reject"), pb::REVIEW_DECISION_REJECT);
  // Unknown text is an error and is not mapped to the enum's unspecified value.
  EXPECT_TRUE(core::Is(ReviewDecisionFromText("maybe").error(), ErrInvalidArgument));
}

TEST(TurnRules, HistoryAndRating) {
  // Without a reply time the creation time is shown, so 10 here and 20 once replied_at is set. A
  // stored rating that is not recognised is shown as no rating.
  pb::Turn t;
  *t.mutable_created_at() = At(10);
  t.set_rating("meh");
  EXPECT_EQ(TurnShownTime(t).seconds(), 10);
  EXPECT_EQ(TurnShownRating(t), "");
  *t.mutable_replied_at() = At(20);
  t.set_rating("down");
  EXPECT_EQ(TurnShownTime(t).seconds(), 20);
  EXPECT_EQ(TurnShownRating(t), "down");

  // An empty rating is valid. The last argument decides whether the note is looked at: 1001
  // characters fail with true and pass with false.
  EXPECT_FALSE(CheckRating("", "", false));
  EXPECT_TRUE(core::Is(CheckRating("sideways", "", false), ErrInvalidArgument));
  std::string thousand(1000, 'n');
  EXPECT_FALSE(CheckRating("up", thousand, true));
  EXPECT_TRUE(core::Is(CheckRating("up", thousand + "n", true), ErrInvalidArgument));
  EXPECT_FALSE(CheckRating("up", thousand + "n", false));
  // The explicit length keeps the NUL byte in the string; built from the literal alone it would
  // end at "a" and be accepted.
  EXPECT_TRUE(core::Is(CheckRating("up", std::string("a\0b", 3), true), ErrInvalidArgument));
}

// Protobuf's JSON printer writes lowerCamel names by default, which would give feedbackDelivered.
// The whole text is compared, so fields that were not set must be left out too.
TEST(InterfaceJsonTest, UsesProtoFieldNames) {
  pb::Reply r;
  r.set_intent("chat");
  r.set_feedback_delivered(true);
  auto json = InterfaceJson(r);
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(*json, R"({"intent":"chat","feedback_delivered":true})");
}

// ---- Over a real gRPC server ----

class CatalogueTest : public ::testing::Test {
 protected:
  // The service is registered before the start because a gRPC server takes its services when it is
  // built, and the client connects only once the server is up. Start returns an error, so false
  // means it worked.
  void SetUp() override {
    backend_.AddService(&service_);
    ASSERT_FALSE(backend_.Start());
    client_ = NewAssistantServiceClient(backend_.Dial());
  }

  pb::ConversationMetadata Entry(const std::string& id, int64_t version = 1) {
    pb::ConversationMetadata m;
    m.set_conversation_id(id);
    m.set_version(version);
    return m;
  }

  // Members are destroyed in reverse order: the client goes first, then the backend, and last the
  // service, to which the backend was given a pointer.
  ScriptedAssistant service_;
  testing::FakeBackend backend_;
  std::unique_ptr<AssistantServiceClient> client_;
  core::Context ctx_;
};

TEST_F(CatalogueTest, ListFollowsPagesWithArchived) {
  std::vector<pb::ListConversationsRequest> seen;
  // An empty page token gets two entries and the token "p2"; any other token gets the last entry
  // and no next token, which ends the listing.
  service_.list_conversations = [&](const pb::ListConversationsRequest& req,
                                    pb::ListConversationsResponse* resp) {
    // Stored as a copy, since the request belongs to the server and is gone once the call ends.
    seen.push_back(req);
    if (req.page_token().empty()) {
      *resp->add_conversations() = Entry("a");
      *resp->add_conversations() = Entry("b");
      resp->set_next_page_token("p2");
    } else {
      *resp->add_conversations() = Entry("c");
    }
    return grpc::Status::OK;
  };
  auto all = ListCatalogue(*client_, ctx_);
  ASSERT_TRUE(all.ok()) << all.error().text();
  ASSERT_EQ(all->size(), 3u);
  // Pages are joined in the order they arrive, so index 2 is the only entry of the second page.
  EXPECT_EQ((*all)[2].conversation_id(), "c");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].include_archived());
  EXPECT_EQ(seen[0].limit(), 50);
  EXPECT_EQ(seen[1].page_token(), "p2");

  // A backend that hands out the same token again is not read forever.
  service_.list_conversations = [&](const pb::ListConversationsRequest&,
                                    pb::ListConversationsResponse* resp) {
    resp->set_next_page_token("again");
    return grpc::Status::OK;
  };
  // The repeated token makes the whole listing fail; the caller gets no partial list.
  EXPECT_FALSE(ListCatalogue(*client_, ctx_).ok());
}

TEST_F(CatalogueTest, SaveSendsOnlyTheChangeAndMapsConflicts) {
  std::vector<pb::SaveConversationMetadataRequest> seen;
  service_.save_conversation = [&](const pb::SaveConversationMetadataRequest& req,
                                   pb::SaveConversationMetadataResponse* resp) {
    seen.push_back(req);
    // Version 7 plays the outdated one, so a test picks the conflict through the version it
    // passes.
    if (req.expected_version() == 7) return grpc::Status(grpc::StatusCode::ABORTED, "stale");
    *resp->mutable_conversation() = Entry(req.conversation_id(), req.expected_version() + 1);
    return grpc::Status::OK;
  };
  // Only the members named in the braces count as changes, and false is a real value for one. The
  // script answers with the expected version plus one, so 3 becomes 4.
  auto saved = SaveConversation(*client_, ctx_, "c1", 3, {.pinned = false});
  ASSERT_TRUE(saved.ok()) << saved.error().text();
  EXPECT_EQ(saved->version(), 4);
  auto again = SaveConversation(*client_, ctx_, "c1", 4, {.title = ""});
  ASSERT_TRUE(again.ok());
  ASSERT_EQ(seen.size(), 2u);
  // pinned=false arrives as present; the other members stay absent.
  EXPECT_TRUE(seen[0].has_pinned());
  EXPECT_FALSE(seen[0].pinned());
  EXPECT_FALSE(seen[0].has_title());
  EXPECT_FALSE(seen[0].has_archived());
  EXPECT_EQ(seen[0].expected_version(), 3);
  EXPECT_TRUE(seen[1].has_title());
  EXPECT_FALSE(seen[1].has_pinned());
  // The caller passes no request id; each save makes its own, so two saves are never taken for one
  // repeated request.
  EXPECT_FALSE(seen[0].request_id().empty());
  EXPECT_NE(seen[0].request_id(), seen[1].request_id());

  // The ABORTED status has to arrive as the package's own conflict error, which callers can test
  // for without knowing gRPC codes.
  auto conflict = SaveConversation(*client_, ctx_, "c1", 7, {.archived = true});
  ASSERT_FALSE(conflict.ok());
  EXPECT_TRUE(core::Is(conflict.error(), ErrVersionConflict)) << conflict.error().text();
}

// Opening lists the item's conversations first and saves a new one only if there are none. The
// scenarios run in order and share stored, creates and race, so each one sets what it needs.
TEST_F(CatalogueTest, WorkItemConversation) {
  pb::WorkItemReference item;
  item.set_kind(pb::WORK_ITEM_KIND_RUN);
  item.set_id("run-1");
  std::vector<pb::ConversationMetadata> stored;  // what the backend holds for the item
  int creates = 0;
  bool race = false;
  service_.list_conversations = [&](const pb::ListConversationsRequest& req,
                                    pb::ListConversationsResponse* resp) {
    EXPECT_EQ(req.work_item().id(), "run-1");
    EXPECT_EQ(req.work_item().kind(), pb::WORK_ITEM_KIND_RUN);
    for (const auto& c : stored) *resp->add_conversations() = c;
    return grpc::Status::OK;
  };
  service_.save_conversation = [&](const pb::SaveConversationMetadataRequest& req,
                                   pb::SaveConversationMetadataResponse* resp) {
    ++creates;
    // An expected version of 0 marks a creation, as no version exists yet.
    EXPECT_EQ(req.expected_version(), 0);
    EXPECT_EQ(req.title(), "Run 1");
    EXPECT_EQ(req.work_item().id(), "run-1");
    // Plays another client that creates the conversation between the listing and the save: this
    // save fails, but the next listing finds "winner".
    if (race) {
      stored.push_back(Entry("winner"));
      return grpc::Status(grpc::StatusCode::ALREADY_EXISTS, "exists");
    }
    *resp->mutable_conversation() = Entry(req.conversation_id());
    return grpc::Status::OK;
  };

  auto created = OpenWorkItemConversation(*client_, ctx_, item, "Run 1");
  ASSERT_TRUE(created.ok()) << created.error().text();
  EXPECT_EQ(creates, 1);
  // The script echoes the id it was sent, so the client chose it; 36 characters is the length of a
  // UUID in text form.
  EXPECT_EQ(created->conversation_id().size(), 36u);

  stored = {Entry("first"), Entry("second")};
  auto found = OpenWorkItemConversation(*client_, ctx_, item, "Run 1");
  ASSERT_TRUE(found.ok());
  // With several conversations for one item the first listed is used, and the unchanged counter
  // shows nothing was saved.
  EXPECT_EQ(found->conversation_id(), "first");
  EXPECT_EQ(creates, 1);

  // The list must be empty again, or the first listing would find an entry and the save would
  // never be reached.
  stored.clear();
  race = true;
  auto raced = OpenWorkItemConversation(*client_, ctx_, item, "Run 1");
  ASSERT_TRUE(raced.ok()) << raced.error().text();
  EXPECT_EQ(raced->conversation_id(), "winner");

  // ALREADY_EXISTS and still nothing listed: the failure is reported.
  service_.list_conversations = [](const pb::ListConversationsRequest&,
                                   pb::ListConversationsResponse*) { return grpc::Status::OK; };
  // race is still true, so the save fails again, and the caller gets its original status code
  // instead of an empty conversation.
  auto lost = OpenWorkItemConversation(*client_, ctx_, item, "Run 1");
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(grpccall::StatusCodeOf(lost.error()), grpc::StatusCode::ALREADY_EXISTS);
}

TEST_F(CatalogueTest, ReviewRunsOverTheWire) {
  service_.list_review_runs = nullptr;  // the backend lacks the method
  // For a conversation's runs, a backend without the method counts as having none. The same answer
  // to a request for pending runs is reported as an error.
  auto none = ListReviewRuns(*client_, ctx_, ConversationRunsRequest("c"));
  ASSERT_TRUE(none.ok()) << none.error().text();
  EXPECT_EQ(none->runs_size(), 0);
  auto failed = ListReviewRuns(*client_, ctx_, PendingRunsRequest(0));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(grpccall::StatusCodeOf(failed.error()), grpc::StatusCode::UNIMPLEMENTED);
  // The end of this text is the message ScriptedAssistant gives for a method without a script, so
  // the two must change together.
  EXPECT_EQ(failed.error().text(), "rpc error: code = Unimplemented desc = not scripted");

  // Carries what DecisionOffered asks for: state, draft, task id, digest and a revision above 0.
  pb::ReviewRun seen;
  seen.set_id("r1");
  seen.set_state("waiting_review");
  seen.mutable_draft()->set_subject("s");
  seen.set_task_id("t1");
  seen.set_draft_digest("dg");
  seen.set_revision(2);
  std::string returned_id = "r1";
  pb::DecideReviewTaskRequest asked;
  service_.decide = [&](const pb::DecideReviewTaskRequest& req,
                        pb::DecideReviewTaskResponse* resp) {
    asked = req;
    resp->mutable_run()->set_id(returned_id);
    resp->mutable_run()->set_state("approved");
    return grpc::Status::OK;
  };
  // Revision and digest are taken from the run that was shown, so the server can tell which draft
  // was decided on. The caller's key is sent unchanged as the request id.
  auto decided = DecideReviewRun(*client_, ctx_, seen, pb::REVIEW_DECISION_APPROVE, "k1");
  ASSERT_TRUE(decided.ok()) << decided.error().text();
  EXPECT_EQ(decided->state(), "approved");
  EXPECT_EQ(asked.task_id(), "t1");
  EXPECT_EQ(asked.expected_revision(), 2);
  EXPECT_EQ(asked.draft_digest(), "dg");
  EXPECT_EQ(asked.request_id(), "k1");
  EXPECT_EQ(asked.decision(), pb::REVIEW_DECISION_APPROVE);

  // The script reads this variable on each call, so the answer now names a run other than the one
  // decided on.
  returned_id = "r2";
  EXPECT_TRUE(
      core::Is(DecideReviewRun(*client_, ctx_, seen, pb::REVIEW_DECISION_REJECT, "k2").error(),
               ErrRunMismatch));
  // A run on which no decision is offered is refused as invalid. The script would still answer
  // with "r2", so a mismatch error here would mean the request had been sent.
  seen.set_revision(0);
  EXPECT_TRUE(
      core::Is(DecideReviewRun(*client_, ctx_, seen, pb::REVIEW_DECISION_REJECT, "k3").error(),
               ErrInvalidArgument));

  service_.get_run = [](const pb::GetReviewRunRequest& req, pb::GetReviewRunResponse* resp) {
    // Only "r1" gets its own id back; any other request is answered with a different run, which
    // the reload must not accept.
    resp->mutable_run()->set_id(req.id() == "r1" ? "r1" : "other");
    return grpc::Status::OK;
  };
  EXPECT_TRUE(ReloadReviewRun(*client_, ctx_, "r1").ok());
  EXPECT_TRUE(core::Is(ReloadReviewRun(*client_, ctx_, "r9").error(), ErrRunMismatch));
}

}  // namespace
}  // namespace tessaron::assistantv1
