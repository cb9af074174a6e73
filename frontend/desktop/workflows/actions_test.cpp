// The action table through the frame against the recording work service: what each action
// sends, and the shape of what it answers.
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>

#include "frontend/desktop/connection/backend_client.h"
#include "frontend/desktop/workflows/workflows_test_support.h"

namespace tessaron::workflows::testing {
namespace {

using grpc::StatusCode;

// A table row whose messages are written in protobuf text form. An empty sent or reply stands for
// a message with no field set, and it is still checked or returned like the others.
struct Row {
  std::string request;  // the page's JSON
  std::string method;   // the service method it calls
  std::string sent;     // the request message it sends, in text form
  std::string reply;    // the response the service gives, in text form
  std::string answer;   // what the page receives
};

// Each turn of the loop scripts the service's reply, runs the page's JSON through the gateway,
// then compares both ends: the answer the page gets and the request the service recorded. A new
// action is covered by adding a row. The replies are made up per row and need not match the
// request's values, since the gateway's shaping is what is under test.
TEST_F(GatewayTest, EachActionCallsItsMethodAndShapesItsAnswer) {
  // The fields that rows for revisioned changes share, once as JSON and once as the message text
  // they must become. This half has no braces, so a row supplies the opening brace with its own
  // fields, appends this, and closes the object itself. The two constants must be changed
  // together.
  const std::string kMut = R"("id":"wf-1","request_id":"k-1","expected_revision":3)";
  const std::string kMutSent = R"(id: "wf-1" request_id: "k-1" expected_revision: 3)";
  // Several rows pin what happens to fields left out. save-workflow without a definition and
  // run-workflow without inputs both send the text "{}" instead of an empty string. For
  // revise-review-task, review_digest fills expected_review_digest when it stands alone, but in
  // the row with both "d" and "e" the explicit "e" is sent. An issued webhook is answered as
  // active although the scripted reply does not set that field, and a webhook reply without a path
  // gives an empty url, not the bare origin.
  const Row rows[] = {
      {R"({"action":"find-workflows","query":"rep","limit":20,"offset":40})", "FindWorkflows",
       R"(query: "rep" limit: 20 offset: 40)",
       R"(workflows_json: '[{"id":"a"}]' next_offset: 60 has_more: true)",
       R"({"items":[{"id":"a"}],"next_offset":60,"has_more":true})"},
      {R"({"action":"get-workflow","id":"wf-1"})", "GetWorkflow", R"(id: "wf-1")",
       R"(workflow_json: '{"id": "wf-1"}')", R"({"id": "wf-1"})"},
      {R"({"action":"save-workflow",)" + kMut + "}", "SaveWorkflow",
       kMutSent + R"( definition_json: "{}")", R"(workflow_json: '{"id":"wf-1"}')",
       R"({"id":"wf-1"})"},
      {R"({"action":"save-workflow","definition":{"steps":[]}})", "SaveWorkflow",
       R"(definition_json: '{"steps":[]}')", R"(workflow_json: '{}')", "{}"},
      {R"({"action":"set-workflow-enabled","enabled":true,)" + kMut + "}", "SetWorkflowEnabled",
       kMutSent + " enabled: true", R"(workflow_json: '{}')", "{}"},
      {R"({"action":"copy-workflow","id":"wf-1","request_id":"k","recipient_subject_id":"u-2"})",
       "CopyWorkflow", R"(id: "wf-1" request_id: "k" recipient_subject_id: "u-2")",
       R"(workflow_json: '{"id":"wf-2"}')", R"({"id":"wf-2"})"},
      {R"({"action":"deletion-impact","id":"wf-1"})", "PreviewWorkflowDeletion", R"(id: "wf-1")",
       R"(impact_json: '{"impact_digest":"d"}')", R"({"impact_digest":"d"})"},
      {R"({"action":"delete-workflow","impact_digest":"d",)" + kMut + "}", "DeleteWorkflow",
       kMutSent + R"( impact_digest: "d")", "", "{}"},
      {R"({"action":"transfer-workflow","recipient_subject_id":"u","transfer_action":"propose","transfer_id":"t",)" +
           kMut + "}",
       "TransferWorkflow",
       kMutSent + R"( recipient_subject_id: "u" action: "propose" transfer_id: "t")",
       R"(workflow_json: '{}')", "{}"},
      {R"({"action":"run-workflow","workflow_id":"wf-1","workflow_revision":4,"request_id":"k"})",
       "RunWorkflow", R"(workflow_id: "wf-1" revision: 4 request_id: "k" inputs_json: "{}")",
       R"(run_json: '{"id":"r"}')", R"({"id":"r"})"},
      {R"({"action":"find-runs","workflow_id":"wf-1","state":"Running","limit":5})", "FindRuns",
       R"(workflow_id: "wf-1" state: "Running" limit: 5)", R"(runs_json: '[]')",
       R"({"items":[],"next_offset":0,"has_more":false})"},
      {R"({"action":"get-run","id":"r"})", "GetRun", R"(id: "r")", R"(run_json: '{"id":"r"}')",
       R"({"id":"r"})"},
      {R"({"action":"control-run","control":"cancel",)" + kMut + "}", "ControlRun",
       kMutSent + R"( action: "cancel")", R"(run_json: '{}')", "{}"},
      {R"({"action":"delegate-run","parent_run_id":"p","workflow_id":"wf-2","workflow_revision":2,"expected_revision":7,"request_id":"k","inputs":{"a":1}})",
       "DelegateRun",
       R"(parent_run_id: "p" workflow_id: "wf-2" workflow_revision: 2 request_id: "k" inputs_json: '{"a":1}' expected_parent_revision: 7)",
       R"(run_json: '{}')", "{}"},
      {R"({"action":"find-shares","id":"wf-1"})", "FindWorkflowShares", R"(id: "wf-1")",
       R"(shares_json: '[]')", "[]"},
      {R"({"action":"share-workflow","recipient_subject_id":"u","role":"viewer","scope":"results_current","run_id":"r",)" +
           kMut + "}",
       "ShareWorkflow",
       kMutSent +
           R"( recipient_subject_id: "u" role: "viewer" scope: "results_current" run_id: "r")",
       R"(workflow_json: '{}')", "{}"},
      {R"({"action":"remove-share","recipient_subject_id":"u",)" + kMut + "}",
       "RemoveWorkflowShare", kMutSent + R"( recipient_subject_id: "u")", R"(workflow_json: '{}')",
       "{}"},
      {R"({"action":"invite-workflow-share","email":"a@example.com",)" + kMut + "}",
       "InviteWorkflowShare", kMutSent + R"( email: "a@example.com")",
       R"(workflow_json: '{}' shared: true)", R"({"workflow_json":"{}","shared":true})"},
      {R"({"action":"find-invitations","id":"wf-1"})", "FindWorkflowInvitations", R"(id: "wf-1")",
       R"(invitations { id: "i-1" email: "a@example.com" })",
       R"({"invitations":[{"id":"i-1","email":"a@example.com"}]})"},
      {R"({"action":"cancel-invitation","id":"wf-1","invitation_id":"i-1"})",
       "CancelWorkflowInvitation", R"(id: "wf-1" invitation_id: "i-1")", "", "{}"},
      {R"({"action":"find-tasks","query":"q","task_kind":"review","task_state":"open","limit":10})",
       "FindTasks", R"(text: "q" state: TASK_STATE_OPEN kind: TASK_KIND_REVIEW limit: 10)",
       R"(tasks { id: "t" revision: 2 })", R"({"tasks":[{"id":"t","revision":"2"}]})"},
      {R"({"action":"find-tasks","task_kind":"Review","task_state":"canceled"})", "FindTasks", "",
       R"(next_offset: 20 has_more: true)", R"({"next_offset":20,"has_more":true})"},
      {R"({"action":"get-task","id":"t"})", "GetTask", R"(id: "t")", R"(task { id: "t" })",
       R"({"task":{"id":"t"}})"},
      {R"({"action":"create-task","request_id":"k","task_kind":"input","title":"T","body":"B","review_payload":{"a":1}})",
       "CreateTask",
       R"(request_id: "k" kind: TASK_KIND_INPUT title: "T" body: "B" review_payload_json: '{"a":1}')",
       R"(task { id: "t" review_payload_json: '{}' })",
       R"({"task":{"id":"t","review_payload_json":"e30="}})"},
      {R"({"action":"update-task","title":"T","body":"B","task_state":"completed",)" + kMut + "}",
       "UpdateTask", kMutSent + R"( title: "T" body: "B" state: TASK_STATE_COMPLETED)",
       R"(task { id: "t" })", R"({"task":{"id":"t"}})"},
      {R"({"action":"respond-task","response":{"answer":"yes"},)" + kMut + "}", "RespondTask",
       kMutSent + R"( response_json: '{"answer":"yes"}')", R"(task { id: "t" })",
       R"({"task":{"id":"t"}})"},
      {R"({"action":"decide-task-review","decision":"reject","review_digest":"d",)" + kMut + "}",
       "DecideTaskReview",
       kMutSent + R"( review_digest: "d" decision: TASK_REVIEW_DECISION_REJECT)",
       R"(task { id: "t" })", R"({"task":{"id":"t"}})"},
      {R"({"action":"revise-review-task","review_digest":"d","title":"T","body":"B","review_payload":{"s":1},)" +
           kMut + "}",
       "ReviseReviewTask",
       kMutSent +
           R"( expected_review_digest: "d" title: "T" body: "B" review_payload_json: '{"s":1}')",
       R"(task { id: "t" })", R"({"task":{"id":"t"}})"},
      {R"({"action":"revise-review-task","review_digest":"d","expected_review_digest":"e"})",
       "ReviseReviewTask", R"(expected_review_digest: "e")", R"(task { id: "t" })",
       R"({"task":{"id":"t"}})"},
      {R"({"action":"issue-webhook","workflow_id":"wf-1","trigger_id":"tr"})",
       "IssueWorkflowWebhook", R"(workflow_id: "wf-1" trigger_id: "tr")",
       R"(hook_id: "h" path: "/webhooks/workflows/h" key: "shown-once")",
       R"({"active":true,"hook_id":"h","key":"shown-once","url":"https://api.example.test/webhooks/workflows/h"})"},
      {R"({"action":"get-webhook","workflow_id":"wf-1","trigger_id":"tr"})", "GetWorkflowWebhook",
       R"(workflow_id: "wf-1" trigger_id: "tr")",
       R"(hook_id: "h" path: "/webhooks/workflows/h" active: true)",
       R"({"active":true,"hook_id":"h","key":"","url":"https://api.example.test/webhooks/workflows/h"})"},
      {R"({"action":"get-webhook","workflow_id":"wf-1"})", "GetWorkflowWebhook",
       R"(workflow_id: "wf-1")", R"(hook_id: "h")",
       R"({"active":false,"hook_id":"h","key":"","url":""})"},
      {R"({"action":"revoke-webhook","workflow_id":"wf-1","trigger_id":"tr"})",
       "RevokeWorkflowWebhook", R"(workflow_id: "wf-1" trigger_id: "tr")", "",
       R"({"active":false,"hook_id":"","key":"","url":""})"},
  };
  for (const Row& row : rows) {
    // Puts the row's JSON into each failure message, since the line number is the same for the
    // whole table.
    SCOPED_TRACE(row.request);
    // Recorded calls pile up over the rows, so the count is taken before each one and must grow by
    // exactly one.
    size_t before = work_.calls().size();
    // The reply has to be in place before Run, which makes the service call.
    Reply(row.method, row.reply);
    auto got = Run(row.request);
    // An ASSERT leaves the whole test, so the rows after a failing one do not run. It must come
    // before *got is read, because a failed result holds no answer.
    ASSERT_TRUE(got.ok()) << got.error().text();
    // Compared as plain text, so key order and spacing count. get-workflow keeps the blank after
    // its colon, which shows that the service's JSON is handed on without being written anew. Task
    // answers follow the protobuf JSON mapping instead: revision 2 comes out as the string "2",
    // the payload bytes "{}" come out in base64 as "e30=", and unset fields are left out.
    // find-runs, in contrast, spells out next_offset 0 and has_more false.
    EXPECT_EQ(*got, row.answer);
    auto calls = work_.calls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back().method, row.method);
    // New() on the recorded request gives an empty message of the same concrete type, so one loop
    // can parse the expected text for every method without naming its type. Parsing fails on a
    // field name that type does not have.
    std::unique_ptr<google::protobuf::Message> want(calls.back().request->New());
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(row.sent, want.get()));
    // Equality covers the whole message, so a field sent beyond the row's text fails as well. The
    // find-tasks row with "Review" and "canceled" relies on this: its expected request is empty,
    // so neither word may turn into a kind or state filter.
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*want, *calls.back().request))
        << calls.back().request->ShortDebugString();
  }
}

// Action names match exactly: a different case, a leading or trailing blank and an empty name are
// all refused with the same text as a name that does not exist.
TEST_F(GatewayTest, UnknownNamesMakeNoCall) {
  for (const char* name : {"", "Find-Workflows", " find-workflows", "find-workflows ", "nope"}) {
    SCOPED_TRACE(name);
    WorkflowsRequest r;
    r.Action = name;
    auto got = Run(r);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), kUnknownAction);
  }
  // The list of calls is cumulative, so one check after the loop covers all the names.
  EXPECT_TRUE(work_.calls().empty());
}

// The call itself succeeds here, but the text inside the response is not exactly one JSON value.
// Empty text, a truncated object and two objects in a row must each give the general sentence; the
// last would slip past a parser that stops after its first value.
TEST_F(GatewayTest, InvalidBackendTextsAreTheGeneralSentence) {
  for (const char* text : {"", "{", "{} {}"}) {
    SCOPED_TRACE(text);
    // The handler captures the pointer by value, and it points at a string literal, so it stays
    // valid after the loop has moved on.
    work_.Answer("GetRun", [text](grpc::ServerContext*, const google::protobuf::Message&,
                                  google::protobuf::Message* resp) {
      // The cast holds because this handler is registered for GetRun, whose response type this is.
      static_cast<pb::GetRunResponse*>(resp)->set_run_json(text);
      return grpc::Status::OK;
    });
    EXPECT_EQ(Run(R"({"action":"get-run","id":"r"})").error().text(), kCouldNotComplete);
  }
  // A webhook path without its slash would change the address's host.
  Reply("IssueWorkflowWebhook", R"(hook_id: "h" path: ".evil.net/x" key: "k")");
  EXPECT_EQ(Run(R"({"action":"issue-webhook"})").error().text(), kCouldNotComplete);
}

// The steps build on one another: the local log and the events are never reset, so each later
// check counts the entries left by the earlier steps. Keep the order when adding a case.
TEST_F(GatewayTest, ReviewDecisions) {
  Reply("DecideTaskReview", R"(task { id: "t-1" })");
  // A word outside the two is refused before anything is stored or sent.
  auto bad =
      Run(R"({"action":"decide-task-review","id":"t-1","decision":"approved","edited":true})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "Choose a review decision.");
  EXPECT_TRUE(work_.calls().empty());
  EXPECT_TRUE(local_.Log().empty());

  // An edited approval: the override first (trimmed id), the untrimmed id to the service.
  auto ok = Run(
      R"({"action":"decide-task-review","id":" t-1 ","decision":"approve","edited":true,"edited_subject":"S","edited_body":"B"})");
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  // The log joins the edited subject and body with a bar. The put comes before the service call
  // and the mark after it succeeds, as the failed approval below shows by having a put but no
  // mark.
  EXPECT_EQ(local_.Log(), (std::vector<std::string>{"put t-1 S|B", "mark t-1"}));
  EXPECT_EQ(static_cast<pb::DecideTaskReviewRequest*>(work_.calls().back().request.get())->id(),
            " t-1 ");
  auto events = local_.Events();
  // Guards the indexing below, which would read past the end of an empty list.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Kind, "task_approved");
  EXPECT_EQ(events[0].SourceKind, "task");
  // The event carries the trimmed id, like the local log and unlike the request sent to the
  // service.
  EXPECT_EQ(events[0].RequestID, "t-1");
  EXPECT_EQ(events[0].TriggerKind, "inbox_approval");
  EXPECT_EQ(events[0].ApprovalMode, "approval_gated");
  EXPECT_EQ(events[0].StepVerbs, (std::vector<std::string>{"draft", "human_review"}));
  EXPECT_EQ(events[0].Outcome, "approved");

  // A rejection stores no override, marks nothing and records its own event.
  ASSERT_TRUE(
      Run(R"({"action":"decide-task-review","id":"t-2","decision":"reject","edited":true})").ok());
  // Still the two entries from approving t-1, even though this request also says edited.
  EXPECT_EQ(local_.Log().size(), 2u);
  ASSERT_EQ(local_.Events().size(), 2u);
  EXPECT_EQ(local_.Events()[1].Kind, "task_rejected");
  EXPECT_EQ(local_.Events()[1].Outcome, "rejected");

  // A failed approval takes its override back and records nothing.
  work_.Answer("DecideTaskReview", [](grpc::ServerContext*, const google::protobuf::Message&,
                                      google::protobuf::Message*) {
    // Replaces the reply scripted at the top of the test. The status message is expected to reach
    // the page word for word.
    return grpc::Status(StatusCode::ABORTED, "This review changed. Refresh it.");
  });
  auto failed =
      Run(R"({"action":"decide-task-review","id":"t-3","decision":"approve","edited":true})");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "This review changed. Refresh it.");
  // Nothing stands around the bar in "put t-3 |" because this request is edited but gives no
  // subject or body. The take undoes that put.
  EXPECT_EQ(local_.Log(),
            (std::vector<std::string>{"put t-1 S|B", "mark t-1", "put t-3 |", "take t-3"}));
  // The count stays at one approval and one rejection.
  EXPECT_EQ(local_.Events().size(), 2u);
}

// The request with a browser_source_id goes to the browser handler and the one without it to the
// chat handler. Each handler writes what it received to a shared list, which also proves the order
// and that neither request reached both.
TEST_F(GatewayTest, SchedulesGoToTheirHandlers) {
  std::vector<std::string> seen;
  deps_.scheduleBrowserWorkflow =
      [&seen](const core::Context& ctx,
              const browserconnector::BrowserWorkflowRequest& r) -> core::Result<std::string> {
    // The context must carry a deadline, since it is dereferenced unchecked. Some of the time has
    // already passed when the handler runs, so the remainder is compared with 90 seconds instead
    // of an exact limit: about 99.9 seconds is labelled 100s, about 29.9 seconds 30s.
    auto left = *ctx.Deadline() - core::Context::Clock::now();
    seen.push_back("browser " + r.Action + " " + r.BrowserSourceID + " " + r.Instructions +
                   (left > std::chrono::seconds(90) ? " 100s" : " 30s"));
    return std::string(R"({"next_run_label":"now"})");
  };
  deps_.scheduleChatWorkflow = [&seen](const core::Context& ctx,
                                       const WorkflowsRequest& r) -> core::Result<std::string> {
    auto left = *ctx.Deadline() - core::Context::Clock::now();
    seen.push_back("chat " + r.Action + " " + r.Repeat +
                   (left > std::chrono::seconds(90) ? " 100s" : " 30s"));
    return std::string("{}");
  };
  EXPECT_TRUE(
      Run(R"({"action":"create-workflow","browser_source_id":"src","instructions":"I"})").ok());
  EXPECT_TRUE(Run(R"({"action":"test-workflow","repeat":"daily"})").ok());
  EXPECT_EQ(seen, (std::vector<std::string>{"browser create-workflow src I 100s",
                                            "chat test-workflow daily 30s"}));
  // Both requests end in their handlers, with no call to the work service.
  EXPECT_TRUE(work_.calls().empty());
}

TEST_F(GatewayTest, WebhookAddressesFromTheBackendTarget) {
  // App derives the origin from the connection's target: the loopback host on port 8080 over
  // plain HTTP, any other host over HTTPS without its port.
  EXPECT_EQ(connection::webhookOrigin("dns:///api.example.test:443"), "https://api.example.test");
  // The port of the target is not kept: 50051 becomes 8080 in the address expected below.
  deps_.webhookOrigin = connection::webhookOrigin("127.0.0.1:50051");
  // The query after the path must survive unchanged into the url.
  Reply("IssueWorkflowWebhook", R"(hook_id: "h" path: "/webhooks/workflows/h?x=1" key: "k")");
  auto got = Run(R"({"action":"issue-webhook"})");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(
      *got,
      R"({"active":true,"hook_id":"h","key":"k","url":"http://127.0.0.1:8080/webhooks/workflows/h?x=1"})");
}

}  // namespace
}  // namespace tessaron::workflows::testing
