/*
 * Exercises the sharing and invitation rules, and the webhook JSON, on messages built in memory,
 * so no server is needed. A core::Error tests true when it holds an error, so EXPECT_FALSE around
 * a check means the input was accepted. Refusals are mostly compared by the text the user reads,
 * which makes a changed message fail here as well as a changed rule.
 */
#include "backend/services/work/api/sharing.h"

#include <gtest/gtest.h>

#include "backend/grpccall/grpccall.h"
#include "backend/services/work/api/webhook.h"

namespace tessaron::workv1 {
namespace {

// Prefers the gRPC status message, and falls back to the error's own text when no status is
// attached.
std::string MessageOf(const core::Error& err) {
  auto status = grpccall::StatusOf(err);
  return status ? status->error_message() : err.text();
}

TEST(Shares, RepliesAndRecipients) {
  EXPECT_FALSE(CheckSharesJson("[]"));
  EXPECT_FALSE(CheckSharesJson("{\"items\":[]}"));
  // Empty text is not JSON at all, while the quoted string below is valid JSON of the wrong shape;
  // both must be refused.
  EXPECT_TRUE(CheckSharesJson(""));
  EXPECT_TRUE(CheckSharesJson("\"text\""));
  // One person appears twice with different scopes and another only with "definition", so this
  // list covers both the merging of duplicates and the exclusion.
  const auto shares = core::ParseJson(R"({"items":[
      {"recipient_subject_id":"a","scope":"results_current"},
      {"recipient_subject_id":"b","scope":"definition"},
      {"recipient_subject_id":"a","scope":"results_future"},
      {"recipient_subject_id":"c","scope":"results_future"}]})")
                          .value();
  EXPECT_EQ(ShareRecipients(shares), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(ShareRecipients(core::ParseJson("[]").value()).empty());
}

TEST(Shares, ScopeDecidesTheRun) {
  // A run is passed on purpose: the future scope must clear it, while the current scope below must
  // keep it.
  auto future = BuildShareWorkflow("wf", "k", 2, "s-1", kScopeFuture, "run-9");
  ASSERT_TRUE(future.ok());
  EXPECT_EQ(future->run_id(), "");
  EXPECT_EQ(future->role(), "viewer");
  auto current = BuildShareWorkflow("wf", "k", 2, "s-1", kScopeCurrent, "run-9");
  ASSERT_TRUE(current.ok());
  EXPECT_EQ(current->run_id(), "run-9");
  // Each request breaks one rule: the current scope without a run, a revision below 1, and a scope
  // that cannot be shared.
  for (auto refused : {BuildShareWorkflow("wf", "k", 2, "s-1", kScopeCurrent, ""),
                       BuildShareWorkflow("wf", "k", 0, "s-1", kScopeFuture, ""),
                       BuildShareWorkflow("wf", "k", 2, "s-1", "definition", "")}) {
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(MessageOf(refused.error()), "Invalid workflow share.");
  }
}

TEST(Invitations, AddressIsNormalisedAndRunScopesAreRefused) {
  auto invite = BuildInviteWorkflowShare("wf", "k", 3, "  Ana@Example.COM ", "");
  ASSERT_TRUE(invite.ok());
  EXPECT_EQ(invite->email(), "ana@example.com");
  EXPECT_EQ(MessageOf(BuildInviteWorkflowShare("wf", "k", 3, "a@b.c", kScopeCurrent).error()),
            "Invitations share the latest result and future updates, not a single run.");
  // Blanks trim to an empty address, which must be refused just like a missing one.
  EXPECT_FALSE(BuildInviteWorkflowShare("wf", "k", 3, "   ", "").ok());

  pb::InviteWorkflowShareResponse shared;
  shared.set_shared(true);
  shared.set_workflow_json("{\"id\":\"wf\"}");
  // The workflow document stays a string inside the reply's JSON, hence the escaped quotes. The
  // unset invitation does not appear.
  EXPECT_EQ(InviteResultJson(shared).value(),
            R"({"workflow_json":"{\"id\":\"wf\"}","shared":true})");
  // A truncated document must fail the whole reply even though shared is set.
  shared.set_workflow_json("{");
  EXPECT_FALSE(InviteResultJson(shared).ok());

  pb::InviteWorkflowShareResponse invited;
  invited.mutable_invitation()->set_id("inv-1");
  invited.mutable_invitation()->set_email("ana@example.com");
  // 1,700,000,000 seconds after the Unix epoch is 22:13:20 UTC on 14 November 2023, the RFC 3339
  // text expected below.
  invited.mutable_invitation()->mutable_expires_at()->set_seconds(1700000000);
  EXPECT_EQ(InviteResultJson(invited).value(),
            R"({"invitation":{"id":"inv-1","email":"ana@example.com",)"
            R"("expires_at":"2023-11-14T22:13:20Z"}})");
  // An empty reply neither shares directly nor names an invitation, so there is nothing to show.
  EXPECT_FALSE(InviteResultJson(pb::InviteWorkflowShareResponse()).ok());
}

TEST(Invitations, LinkIdentifiers) {
  EXPECT_FALSE(CheckInvitationLink("0b7c1d1e-2f3a-4b5c-8d9e-0f1a2b3c4d5e"));
  // In order: upper case, the nil UUID, no hyphens, braces, and empty. IsArtifactID takes several
  // of these spellings, but a link must be in the one canonical form.
  for (const char* bad :
       {"0B7C1D1E-2F3A-4B5C-8D9E-0F1A2B3C4D5E", "00000000-0000-0000-0000-000000000000",
        "0b7c1d1e2f3a4b5c8d9e0f1a2b3c4d5e", "{0b7c1d1e-2f3a-4b5c-8d9e-0f1a2b3c4d5e}", ""}) {
    EXPECT_EQ(MessageOf(CheckInvitationLink(bad)), "This workflow invitation link is invalid.")
        << bad;
  }
}

TEST(Invitations, AcceptRuleAndOrganisationCompare) {
  pb::AcceptWorkflowInvitationResponse reply;
  reply.set_workflow_id("wf-1");
  reply.set_organization_id("org-a");
  auto same = ReadAcceptedInvitation(reply, "org-a");
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(same->switch_organization);
  EXPECT_EQ(same->workflow_id, "wf-1");

  // The same reply read by someone signed in elsewhere still succeeds; only the switch flag
  // changes.
  auto foreign = ReadAcceptedInvitation(reply, "org-b");
  ASSERT_TRUE(foreign.ok());
  EXPECT_TRUE(foreign->switch_organization);
  // The invitation belongs to org-a, so choosing org-a passes, while org-c and an empty choice are
  // refused.
  EXPECT_FALSE(CheckSwitchedOrganization(*foreign, "org-a"));
  EXPECT_EQ(MessageOf(CheckSwitchedOrganization(*foreign, "org-c")),
            "This workflow invitation belongs to another organization.");
  EXPECT_TRUE(CheckSwitchedOrganization(*foreign, ""));

  // No switch could ever reach an empty organisation: the reply is refused, not followed.
  reply.set_organization_id("");
  auto empty = ReadAcceptedInvitation(reply, "org-a");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(grpccall::StatusCodeOf(empty.error()), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(MessageOf(empty.error()), "The Work service returned an invalid response.");
  // Two empty organisations must not count as a match, otherwise this reply would be accepted
  // without a switch.
  EXPECT_FALSE(ReadAcceptedInvitation(reply, "").ok());

  // Nor is an acceptance that names no workflow to open.
  reply.set_organization_id("org-a");
  reply.set_workflow_id("");
  auto nothing = ReadAcceptedInvitation(reply, "org-a");
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(grpccall::StatusCodeOf(nothing.error()), grpc::StatusCode::INTERNAL);
}

TEST(Invitations, AcceptFailuresByCode) {
  using grpc::StatusCode;
  // The first four codes end the invitation, the fifth asks for a new sign-in, and the last two
  // stand for the default branch.
  const std::pair<StatusCode, AcceptFailure> cases[] = {
      {StatusCode::INVALID_ARGUMENT, AcceptFailure::kFinal},
      {StatusCode::NOT_FOUND, AcceptFailure::kFinal},
      {StatusCode::PERMISSION_DENIED, AcceptFailure::kFinal},
      {StatusCode::FAILED_PRECONDITION, AcceptFailure::kFinal},
      {StatusCode::UNAUTHENTICATED, AcceptFailure::kSignInAgain},
      {StatusCode::UNAVAILABLE, AcceptFailure::kPassing},
      {StatusCode::ABORTED, AcceptFailure::kPassing},
  };
  for (auto [code, outcome] : cases) {
    EXPECT_EQ(ClassifyAcceptFailure(grpccall::StatusError(grpc::Status(code, "x"))), outcome)
        << static_cast<int>(code);
  }
  // This error has no gRPC status behind it, as when no call could be made, and must not use up
  // the invitation.
  EXPECT_EQ(ClassifyAcceptFailure(core::Error::New("offline")), AcceptFailure::kPassing);
}

TEST(Webhooks, GatewayAnswers) {
  pb::IssueWorkflowWebhookResponse issued;
  issued.set_hook_id("h-1");
  issued.set_path("/webhooks/workflows/h-1");
  issued.set_key("secret");
  // The path is appended to the gateway's base address to form the full URL.
  EXPECT_EQ(IssuedWebhookJson(issued, "https://api.example.com").value(),
            R"({"active":true,"hook_id":"h-1","key":"secret",)"
            R"("url":"https://api.example.com/webhooks/workflows/h-1"})");
  pb::GetWorkflowWebhookResponse state;
  state.set_hook_id("h-1");
  state.set_active(true);
  // With no path in the reply the URL stays empty and is not reduced to the bare base address; the
  // key is empty as well.
  EXPECT_EQ(WebhookStateJson(state, "https://api.example.com").value(),
            R"({"active":true,"hook_id":"h-1","key":"","url":""})");
  EXPECT_EQ(RevokedWebhookJson(), R"({"active":false,"hook_id":"","key":"","url":""})");
  // A path without its slash would name another host: "https://api.example.com.evil.net/…".
  state.set_path(".evil.net/x");
  EXPECT_FALSE(WebhookStateJson(state, "https://api.example.com").ok());
}

}  // namespace
}  // namespace tessaron::workv1
