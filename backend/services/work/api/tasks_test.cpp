/*
 * Exercises the task rules at two levels. The pure functions are called directly with tables of
 * words, labels, offsets and titles, while the review exchange runs DecideReview through a client
 * against a fake backend. The scripted service behind that backend records each request it gets,
 * so the review tests assert on what was sent and not only on what came back. A scripted reply or
 * status must be in place before DecideReview is called, and the fixture's client exists only
 * after Start().
 */
#include "backend/services/work/api/tasks.h"

#include <gtest/gtest.h>

#include <mutex>

#include "backend/grpccall/grpccall.h"
#include "testing/fake_backend/fake_backend.h"

namespace tessaron::workv1 {
namespace {

// Prefers the gRPC status message and falls back to the error's own text, so one comparison serves
// errors with and without a status.
std::string MessageOf(const core::Error& err) {
  auto status = grpccall::StatusOf(err);
  return status ? status->error_message() : err.text();
}

TEST(GatewayWords, ExactLowerCaseWordsOnly) {
  EXPECT_EQ(TaskKindFromWord("work"), pb::TASK_KIND_WORK);
  EXPECT_EQ(TaskKindFromWord("input"), pb::TASK_KIND_INPUT);
  EXPECT_EQ(TaskKindFromWord("review"), pb::TASK_KIND_REVIEW);
  // Each word misses the exact match in a single way: a capital, a leading space, no text at all,
  // a trailing letter.
  for (const char* word : {"Review", " review", "", "reviews"}) {
    EXPECT_EQ(TaskKindFromWord(word), pb::TASK_KIND_UNSPECIFIED) << word;
  }
  EXPECT_EQ(TaskStateFromWord("open"), pb::TASK_STATE_OPEN);
  EXPECT_EQ(TaskStateFromWord("completed"), pb::TASK_STATE_COMPLETED);
  EXPECT_EQ(TaskStateFromWord("cancelled"), pb::TASK_STATE_CANCELLED);
  // Only the spelling with two l's is a state word; the other is treated like any unknown word.
  EXPECT_EQ(TaskStateFromWord("canceled"), pb::TASK_STATE_UNSPECIFIED);
  EXPECT_EQ(DecisionFromWord("approve").value(), pb::TASK_REVIEW_DECISION_APPROVE);
  EXPECT_EQ(DecisionFromWord("reject").value(), pb::TASK_REVIEW_DECISION_REJECT);
  // An unknown decision is an error, where an unknown kind or state is merely UNSPECIFIED.
  // "approved" is close to the label of a decided task, but it is not the command word.
  for (const char* word : {"approved", "Approve", ""}) {
    auto d = DecisionFromWord(word);
    ASSERT_FALSE(d.ok()) << word;
    EXPECT_EQ(grpccall::StatusCodeOf(d.error()), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(MessageOf(d.error()), "Choose a review decision.");
  }
  EXPECT_EQ(TaskKindWord(pb::TASK_KIND_REVIEW), "review");
  // The declared kinds end at 3, so 9 stands for a value this build has no name for; it gives an
  // empty word and no failure.
  EXPECT_EQ(TaskKindWord(static_cast<pb::TaskKind>(9)), "");
}

TEST(TaskLabels, Table) {
  struct Case {
    pb::TaskKind kind;
    pb::TaskState state;
    pb::TaskReviewDecision decision;
    const char* step;
    const char* reason;
    const char* label;
  };
  using D = pb::TaskReviewDecision;
  // D(0) is the UNSPECIFIED decision. The first five rows are all open WORK tasks, told apart by
  // step id and reason alone: "__failure__x" reads "Run failed" without any reason, while
  // "__output__" depends on the reason and falls back to "Result" when that is empty. The last row
  // is the same open task with neither, and reads plain "Task". A completed review without a
  // decision still gets a label, "Reviewed".
  const Case cases[] = {
      {pb::TASK_KIND_WORK, pb::TASK_STATE_OPEN, D(0), "__failure__x", "", "Run failed"},
      {pb::TASK_KIND_WORK, pb::TASK_STATE_OPEN, D(0), "__output__", "changed", "Updated result"},
      {pb::TASK_KIND_WORK, pb::TASK_STATE_OPEN, D(0), "__output__", "completed", "Result ready"},
      {pb::TASK_KIND_WORK, pb::TASK_STATE_OPEN, D(0), "__output__", "failed", "Run failed"},
      {pb::TASK_KIND_WORK, pb::TASK_STATE_OPEN, D(0), "__output__", "", "Result"},
      {pb::TASK_KIND_REVIEW, pb::TASK_STATE_OPEN, D(0), "", "", "Review"},
      {pb::TASK_KIND_REVIEW, pb::TASK_STATE_COMPLETED, pb::TASK_REVIEW_DECISION_APPROVE, "", "",
       "Approved"},
      {pb::TASK_KIND_REVIEW, pb::TASK_STATE_COMPLETED, pb::TASK_REVIEW_DECISION_REJECT, "", "",
       "Rejected"},
      {pb::TASK_KIND_REVIEW, pb::TASK_STATE_CANCELLED, D(0), "", "", "Cancelled"},
      {pb::TASK_KIND_REVIEW, pb::TASK_STATE_COMPLETED, D(0), "", "", "Reviewed"},
      {pb::TASK_KIND_INPUT, pb::TASK_STATE_OPEN, D(0), "", "", "Input needed"},
      {pb::TASK_KIND_INPUT, pb::TASK_STATE_COMPLETED, D(0), "", "", "Input supplied"},
      {pb::TASK_KIND_WORK, pb::TASK_STATE_COMPLETED, D(0), "", "", "Completed"},
      {pb::TASK_KIND_WORK, pb::TASK_STATE_CANCELLED, D(0), "", "", "Cancelled"},
      {pb::TASK_KIND_WORK, pb::TASK_STATE_OPEN, D(0), "", "", "Task"},
  };
  for (const Case& c : cases) {
    pb::HumanTask t;
    t.set_kind(c.kind);
    t.set_state(c.state);
    t.set_decision(c.decision);
    t.set_step_id(c.step);
    t.set_notification_reason(c.reason);
    EXPECT_EQ(TaskLabel(t), c.label) << c.label;
  }
}

TEST(TaskPage, OffsetsOutsideTheRangeOrNotAdvancing) {
  pb::FindTasksResponse page;
  // A core::Error converts to true when it holds an error, so EXPECT_FALSE means the page is
  // accepted. This default page has next_offset 0 at requested offset 0 and passes, because
  // advancing is required only with has_more.
  EXPECT_FALSE(CheckTaskPage(page, 0));
  page.set_has_more(true);
  page.set_next_offset(50);
  EXPECT_FALSE(CheckTaskPage(page, 0));
  // Equal is not enough: following a next_offset of 50 from offset 50 would fetch the same page
  // again.
  EXPECT_EQ(MessageOf(CheckTaskPage(page, 50)), "The Work service returned an invalid page.");
  // One past the upper bound. The page does advance from 0, so the range alone is what refuses it.
  page.set_next_offset(10001);
  EXPECT_EQ(MessageOf(CheckTaskPage(page, 0)), "Invalid Work page.");
  // The range also holds on a last page, where has_more is false.
  page.set_next_offset(-1);
  page.set_has_more(false);
  EXPECT_EQ(MessageOf(CheckTaskPage(page, 0)), "Invalid Work page.");

  // An unset revision reads as 0 and is refused; 1 is the smallest that passes.
  pb::HumanTask task;
  EXPECT_EQ(MessageOf(CheckTaskRevision(task)),
            "The Work revision is invalid. Refresh before continuing.");
  task.set_revision(1);
  EXPECT_FALSE(CheckTaskRevision(task));
}

TEST(MessageJson, ProtoNamesBase64AndSixtyFourBitStrings) {
  pb::GetTaskResponse response;
  pb::HumanTask* task = response.mutable_task();
  task->set_id("t-1");
  task->set_kind(pb::TASK_KIND_REVIEW);
  task->set_state(pb::TASK_STATE_OPEN);
  // This is 2^53 + 1, the first whole number a double cannot hold. Written as a JSON number, it
  // could reach a JavaScript reader as 9007199254740992; as a string it keeps its last digit.
  task->set_revision(9007199254740993);
  // The payload is a bytes field, so this text appears in the answer as Base64 and not as nested
  // JSON.
  task->set_review_payload_json("{\"kind\":\"x\"}");
  task->mutable_created_at()->set_seconds(1700000000);
  auto json = MessageJson(response);
  ASSERT_TRUE(json.ok()) << json.error().text();
  EXPECT_EQ(*json,
            "{\"task\":{\"id\":\"t-1\",\"kind\":\"TASK_KIND_REVIEW\",\"state\":\"TASK_STATE_OPEN\","
            "\"revision\":\"9007199254740993\",\"review_payload_json\":\"eyJraW5kIjoieCJ9\","
            "\"created_at\":\"2023-11-14T22:13:20Z\"}}");
  // Zero and false count as unset here, so a reader must take a missing has_more as false and a
  // missing next_offset as 0.
  pb::FindTasksResponse empty;
  EXPECT_EQ(MessageJson(empty).value(), "{}");
}

TEST(ReviewTitle, TrimmedAndCutByCharacters) {
  EXPECT_EQ(ReviewTitle("  Subject \n"), "Subject");
  std::string long_title;
  // Each of these characters takes two bytes in UTF-8. The 300 characters are 600 bytes, and the
  // cut at 240 characters leaves 480 bytes; a limit counted in bytes would have left 240.
  for (int i = 0; i < 300; ++i) long_title += "é";
  EXPECT_EQ(ReviewTitle(long_title).size(), 240u * 2);
}

// Answers the revision as scripted and records both calls.
class ReviewService : public WorkServiceServer {
 public:
  // Left untouched, these two script a success whose answer holds no task, which is one of the
  // unconfirmed cases.
  grpc::Status revise_status = grpc::Status::OK;
  pb::ReviseReviewTaskResponse revise_reply;

  grpc::Status ReviseReviewTask(grpc::ServerContext*, const pb::ReviseReviewTaskRequest* request,
                                pb::ReviseReviewTaskResponse* response) override {
    // gRPC runs handlers on its own threads, so both handlers take the same lock before they touch
    // the records. The tests read the vectors only after the blocking DecideReview call has
    // returned.
    std::lock_guard<std::mutex> lock(mu);
    // Recorded before the scripted status is looked at, so a refused revision still counts as a
    // call made.
    revised.push_back(*request);
    if (!revise_status.ok()) return revise_status;
    *response = revise_reply;
    return grpc::Status::OK;
  }
  grpc::Status DecideTaskReview(grpc::ServerContext*, const pb::DecideTaskReviewRequest* request,
                                pb::DecideTaskReviewResponse* response) override {
    std::lock_guard<std::mutex> lock(mu);
    decided.push_back(*request);
    response->mutable_task()->set_id(request->id());
    response->mutable_task()->set_state(pb::TASK_STATE_COMPLETED);
    return grpc::Status::OK;
  }
  std::mutex mu;
  std::vector<pb::ReviseReviewTaskRequest> revised;
  std::vector<pb::DecideTaskReviewRequest> decided;
};

class ReviewTest : public ::testing::Test {
 protected:
  // ASSERT_FALSE returns from this helper only, not from the test that called it; if the backend
  // does not start, client_ stays null.
  void Start() {
    backend_.AddService(&service_);
    ASSERT_FALSE(backend_.Start());
    client_ = NewWorkServiceClient(backend_.Dial());
  }
  // An approval at revision 3 and digest "D" with both edits set. Tests vary one or two fields of
  // it. The spaces around the title make its trimming visible in the request.
  ReviewDecisionInput Edited() {
    ReviewDecisionInput in;
    in.task_id = "t-1";
    in.revision = 3;
    in.review_digest = "D";
    in.decision = "approve";
    in.edited_payload_json = "{\"kind\":\"draft_reply\",\"body\":\"edited\"}";
    in.edited_title = "  New subject ";
    in.body = "edited";
    return in;
  }
  // Members are destroyed in reverse order, so the client goes first, then the backend, and the
  // service it calls into goes last. Keep service_ declared before backend_.
  ReviewService service_;
  tessaron::testing::FakeBackend backend_;
  std::unique_ptr<WorkServiceClient> client_;
};

TEST_F(ReviewTest, EditsAreRevisedThenDecidedOnTheNewRevisionAndDigest) {
  // Both values differ from the 3 and "D" of the input, so the assertions can tell which pair the
  // decision was taken on.
  service_.revise_reply.mutable_task()->set_revision(4);
  service_.revise_reply.mutable_task()->set_review_digest("D2");
  Start();
  auto decided = DecideReview(*client_, core::Context::Background(), Edited());
  ASSERT_TRUE(decided.ok()) << decided.error().text();
  ASSERT_EQ(service_.revised.size(), 1u);
  EXPECT_EQ(service_.revised[0].expected_revision(), 3);
  EXPECT_EQ(service_.revised[0].expected_review_digest(), "D");
  EXPECT_EQ(service_.revised[0].title(), "New subject");
  EXPECT_EQ(service_.revised[0].review_payload_json(), *Edited().edited_payload_json);
  ASSERT_EQ(service_.decided.size(), 1u);
  EXPECT_EQ(service_.decided[0].expected_revision(), 4);
  EXPECT_EQ(service_.decided[0].review_digest(), "D2");
  EXPECT_EQ(service_.decided[0].decision(), pb::TASK_REVIEW_DECISION_APPROVE);
  // The revision and the decision are separate requests and must not share one request id.
  EXPECT_NE(service_.decided[0].request_id(), service_.revised[0].request_id());
}

// The unedited draft must never be approved when the service did not take the edit.
TEST_F(ReviewTest, UnconfirmedEditsStopBeforeAnyDecision) {
  const grpc::Status failures[] = {
      grpc::Status::OK,  // with an empty answer object
      grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "Unknown Work action."),
      grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "method ReviseReviewTask not implemented"),
  };
  for (const grpc::Status& failure : failures) {
    // A new service for each failure starts with empty records, and it is declared before the
    // backend so that it outlives it.
    ReviewService service;
    service.revise_status = failure;
    tessaron::testing::FakeBackend backend;
    backend.AddService(&service);
    ASSERT_FALSE(backend.Start());
    auto client = NewWorkServiceClient(backend.Dial());
    auto decided = DecideReview(*client, core::Context::Background(), Edited());
    ASSERT_FALSE(decided.ok()) << failure.error_message();
    EXPECT_EQ(MessageOf(decided.error()),
              "Could not save your draft edits before sending. Refresh and try again.")
        << failure.error_message();
    // The error text alone would not show that nothing was decided; the empty record does.
    EXPECT_TRUE(service.decided.empty()) << failure.error_message();
  }
}

TEST_F(ReviewTest, OtherRevisionFailuresPassThroughUnchanged) {
  // ABORTED comes from a service that knows the revision and refused it. Its own code has to reach
  // the caller and must not be replaced by the general draft-edits message.
  service_.revise_status =
      grpc::Status(grpc::StatusCode::ABORTED, "This draft changed while you were editing it.");
  Start();
  auto decided = DecideReview(*client_, core::Context::Background(), Edited());
  ASSERT_FALSE(decided.ok());
  EXPECT_EQ(grpccall::StatusCodeOf(decided.error()), grpc::StatusCode::ABORTED);
  EXPECT_TRUE(service_.decided.empty());
}

TEST_F(ReviewTest, RejectionsAndUneditedApprovalsDecideDirectly) {
  Start();
  auto reject = Edited();
  // The edits stay set here: a rejection ignores them and sends no revision.
  reject.decision = "reject";
  ASSERT_TRUE(DecideReview(*client_, core::Context::Background(), reject).ok());
  auto plain = Edited();
  // The edited title stays set, which shows that a title without a payload does not start a
  // revision.
  plain.edited_payload_json.reset();
  ASSERT_TRUE(DecideReview(*client_, core::Context::Background(), plain).ok());
  EXPECT_TRUE(service_.revised.empty());
  ASSERT_EQ(service_.decided.size(), 2u);
  EXPECT_EQ(service_.decided[0].decision(), pb::TASK_REVIEW_DECISION_REJECT);
  // With no revision made, the decision carries the pair as last read, 3 and "D".
  EXPECT_EQ(service_.decided[1].expected_revision(), 3);
  EXPECT_EQ(service_.decided[1].review_digest(), "D");

  auto bad = Edited();
  bad.decision = "approved";
  // The two decisions above are already in the backend's record; clearing it leaves only what the
  // bad word might cause.
  backend_.ClearCalls();
  EXPECT_EQ(MessageOf(DecideReview(*client_, core::Context::Background(), bad).error()),
            "Choose a review decision.");
  EXPECT_TRUE(backend_.calls().empty());
}

}  // namespace
}  // namespace tessaron::workv1
