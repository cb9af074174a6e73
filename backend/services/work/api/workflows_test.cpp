/*
 * Checks the workflow rules by calling each function with literal JSON texts and numbers and
 * comparing the result, the status code or the exact message. No test needs a server or shares
 * state with another, so they can run in any order. Functions that return a core::Error are tested
 * as conditions: true means refused, so EXPECT_FALSE marks the accepted input. The messages are
 * spelled out rather than taken from the header's constants, so a changed wording fails here.
 */
#include "backend/services/work/api/workflows.h"

#include <gtest/gtest.h>

#include "backend/grpccall/grpccall.h"

namespace tessaron::workv1 {
namespace {

grpc::StatusCode CodeOf(const core::Error& err) { return grpccall::StatusCodeOf(err); }

// Takes the message from the gRPC status when the error carries one, and otherwise falls back on
// the error's own text.
std::string MessageOf(const core::Error& err) {
  auto status = grpccall::StatusOf(err);
  return status ? status->error_message() : err.text();
}

TEST(WorkPage, TableOfPages) {
  struct Case {
    const char* name;
    std::string items;
    int32_t next_offset;
    bool has_more;
    bool ok;
  };
  // The bounds are tried from both sides: 10000 passes and 10001 fails, while -1 fails because it
  // is 4,294,967,295 as an unsigned number. A repeated key is refused as well, although the text
  // is otherwise well formed.
  const Case cases[] = {
      {"empty list", "[]", 0, false, true},
      {"white space before the array", " \n\t[]", 0, false, true},
      {"last offset", "[{\"id\":\"w\"}]", 10000, true, true},
      {"more without an offset", "[]", 0, true, false},
      {"offset past the end", "[]", 10001, true, false},
      {"negative offset", "[]", -1, false, false},
      {"object instead of array", "{}", 0, false, false},
      {"empty text", "", 0, false, false},
      {"broken JSON", "[1,", 0, false, false},
      {"key given twice", "[{\"id\":1,\"id\":2}]", 0, false, false},
  };
  for (const Case& c : cases) {
    auto page = WorkPageJson(c.items, c.next_offset, c.has_more);
    EXPECT_EQ(page.ok(), c.ok) << c.name;
    if (!page.ok()) {
      EXPECT_EQ(CodeOf(page.error()), grpc::StatusCode::INTERNAL) << c.name;
    }
  }
  // Two messages share the INTERNAL code. "{}" is valid JSON of the wrong shape, so the page is at
  // fault; "" already fails the check of the text itself.
  EXPECT_EQ(MessageOf(WorkPageJson("{}", 0, false).error()),
            "The Work service returned an invalid page.");
  EXPECT_EQ(MessageOf(WorkPageJson("", 0, false).error()),
            "The Work service returned an invalid response.");
}

TEST(WorkPage, EmbedsTheArrayAsSentWithTheNumbers) {
  auto page = WorkPageJson(" [ {\"id\" : \"w1\"} ]", 50, true);
  ASSERT_TRUE(page.ok());
  // The spaces inside and before the array survive, which shows that the text is embedded and not
  // parsed and written out again.
  EXPECT_EQ(*page, "{\"items\": [ {\"id\" : \"w1\"} ],\"next_offset\":50,\"has_more\":true}");
  EXPECT_FALSE(CheckNextOffset(0, 50, true));
  // A next offset equal to the requested one would fetch the same page again without end. Without
  // has_more, as in the next check, the offset may fall back to 0.
  EXPECT_TRUE(CheckNextOffset(50, 50, true));
  EXPECT_FALSE(CheckNextOffset(50, 0, false));
}

TEST(WorkJson, SizeBoundAndValidity) {
  EXPECT_TRUE(CheckWorkJson(""));
  EXPECT_TRUE(CheckWorkJson("{\"id\":"));
  // The two quotes and kMaxWorkJsonBytes - 2 letters make exactly 8,388,608 bytes, the largest
  // text accepted. The space added below keeps the JSON valid, so only the size can refuse it.
  std::string big = "\"" + std::string(kMaxWorkJsonBytes - 2, 'a') + "\"";
  EXPECT_FALSE(CheckWorkJson(big));
  EXPECT_TRUE(CheckWorkJson(big + " "));
}

TEST(ListBounds, LimitsAndOffsetsAsUnsigned) {
  EXPECT_FALSE(CheckListBounds(100, 10000));
  EXPECT_FALSE(CheckListBounds(0, 0));
  // One value of each pair is out of bounds and the other is 0 in all but name, so each refusal
  // has a single cause.
  for (auto [limit, offset] : {std::pair{101, 0}, {-1, 0}, {0, 10001}, {0, -1}}) {
    auto err = CheckListBounds(limit, offset);
    ASSERT_TRUE(err) << limit << " " << offset;
    EXPECT_EQ(MessageOf(err), "Invalid Work list filter.");
    EXPECT_EQ(CodeOf(err), grpc::StatusCode::INVALID_ARGUMENT);
  }
}

TEST(SaveWorkflow, CreateFillsAnEmptyDefinitionButAChangeNeedsOne) {
  auto create = BuildSaveWorkflow("", "k1", 0, "");
  ASSERT_TRUE(create.ok());
  EXPECT_EQ(create->definition_json(), "{}");
  EXPECT_EQ(create->expected_revision(), 0);

  auto change = BuildSaveWorkflow("wf-1", "k2", 3, "{\"version\":1,\"steps\":[]}");
  ASSERT_TRUE(change.ok());
  EXPECT_EQ(change->id(), "wf-1");
  EXPECT_EQ(change->expected_revision(), 3);
  EXPECT_EQ(change->definition_json(), "{\"version\":1,\"steps\":[]}");

  // Sending "{}" here would replace the workflow's steps and triggers with nothing.
  auto wipe = BuildSaveWorkflow("wf-1", "k3", 3, "");
  ASSERT_FALSE(wipe.ok());
  EXPECT_EQ(CodeOf(wipe.error()), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(MessageOf(wipe.error()),
            "A workflow change needs its complete definition. Refresh and try again.");

  EXPECT_EQ(MessageOf(BuildSaveWorkflow("", "k", 0, "{").error()), "Invalid Work payload.");
  // Exactly 1,048,576 bytes with the quotes. A payload may be any JSON value, so a plain string
  // will do; one trailing space takes it over the limit.
  std::string at_limit = "\"" + std::string(kMaxPayloadBytes - 2, 'x') + "\"";
  EXPECT_TRUE(BuildSaveWorkflow("", "k", 0, at_limit).ok());
  EXPECT_FALSE(BuildSaveWorkflow("", "k", 0, at_limit + " ").ok());
}

TEST(Permissions, ExplicitFlagsOrTheOwnersDefaults) {
  // Flags missing from a permissions object that is present read as false, as can_edit does here.
  auto explicit_flags = ReadPermissions(
      core::ParseJson(R"({"permissions":{"can_run":true,"can_accept_transfer":true}})").value(),
      "me");
  ASSERT_TRUE(explicit_flags.ok());
  EXPECT_TRUE(explicit_flags->can_run);
  EXPECT_TRUE(explicit_flags->can_accept_transfer);
  EXPECT_FALSE(explicit_flags->can_edit);

  // With no permissions object the defaults apply. Being disabled costs the owner can_run alone.
  const core::Json paused = core::ParseJson(R"({"owner_subject_id":"me","enabled":false})").value();
  auto owner = ReadPermissions(paused, "me");
  ASSERT_TRUE(owner.ok());
  EXPECT_TRUE(owner->can_edit && owner->can_share && owner->can_delete && owner->can_transfer);
  EXPECT_FALSE(owner->can_run);
  EXPECT_TRUE(owner->can_view_definition);
  EXPECT_FALSE(owner->can_accept_transfer);

  auto other = ReadPermissions(paused, "someone-else");
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(other->can_edit || other->can_transfer);
  EXPECT_TRUE(other->can_view_definition);

  // A flag of the wrong type fails the whole read instead of counting as false.
  EXPECT_FALSE(
      ReadPermissions(core::ParseJson(R"({"permissions":{"can_run":"yes"}})").value(), "me").ok());
}

TEST(Deletion, PreviewMustMatchAndDigestTravelsToTheDelete) {
  // "a" has two result shares and must be listed once; "b" has only a definition share and must be
  // left out.
  const std::string impact = R"({"workflow_id":"wf-1","impact_digest":"d-9","revision":4,
    "recipients":[{"recipient_subject_id":"a","scope":"results_future"},
                  {"recipient_subject_id":"b","scope":"definition"},
                  {"recipient_subject_id":"a","scope":"results_current"}],
    "transfer_candidates":[{"subject_id":"c"}]})";
  auto read = ReadDeletionImpact(impact, "wf-1");
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(read->recipients, std::vector<std::string>{"a"});
  EXPECT_EQ(read->revision, 4);
  EXPECT_EQ(read->transfer_candidates.size(), 1u);
  // The revision comes from the preview, so the delete names the same state the user confirmed.
  auto del = BuildDeleteWorkflow("wf-1", "k", read->revision, *read);
  ASSERT_TRUE(del.ok());
  EXPECT_EQ(del->impact_digest(), "d-9");
  EXPECT_EQ(del->expected_revision(), 4);

  EXPECT_EQ(MessageOf(ReadDeletionImpact(impact, "wf-2").error()),
            "The deletion preview no longer matches this workflow. Refresh and try again.");
  EXPECT_EQ(
      MessageOf(ReadDeletionImpact(R"({"workflow_id":"wf-1","impact_digest":""})", "wf-1").error()),
      "The deletion preview no longer matches this workflow. Refresh and try again.");
  EXPECT_EQ(MessageOf(ReadDeletionImpact("", "wf-1").error()),
            "The Work service returned an invalid response.");
  // A default DeletionImpact has an empty digest, which is enough to refuse the delete.
  EXPECT_FALSE(BuildDeleteWorkflow("wf-1", "k", 4, DeletionImpact{}).ok());
}

TEST(Transfer, ActionsNeedTheirArgumentsAndPermissions) {
  WorkflowPermissions owner;
  owner.can_transfer = true;
  WorkflowPermissions recipient;
  recipient.can_accept_transfer = true;
  struct Case {
    const char* action;
    const char* recipient_id;
    const char* transfer_id;
    WorkflowPermissions permissions;
    bool ok;
  };
  // Each action appears with the right permission and with the other party's or a missing
  // argument. "Accept" fails on its capital letter alone, since actions are compared exactly.
  const Case cases[] = {
      {"propose", "s-2", "", owner, true},      {"propose", "", "", owner, false},
      {"propose", "s-2", "", recipient, false}, {"cancel", "", "t-1", owner, true},
      {"cancel", "", "t-1", recipient, false},  {"accept", "", "t-1", recipient, true},
      {"decline", "", "t-1", recipient, true},  {"accept", "", "t-1", owner, false},
      {"accept", "", "", recipient, false},     {"Accept", "", "t-1", recipient, false},
  };
  for (const Case& c : cases) {
    auto request =
        BuildTransferWorkflow("wf", "k", 2, c.action, c.recipient_id, c.transfer_id, c.permissions);
    EXPECT_EQ(request.ok(), c.ok) << c.action << " " << c.recipient_id << " " << c.transfer_id;
    if (request.ok()) {
      EXPECT_EQ(request->action(), c.action);
    } else {
      EXPECT_EQ(MessageOf(request.error()), "Invalid workflow transfer.") << c.action;
    }
  }

  auto pending = ReadTransferResult(R"({"transfer":{"id":"t-1","state":"pending"},
                                        "workflow":{"id":"wf"}})");
  ASSERT_TRUE(pending.ok());
  EXPECT_EQ(pending->state, "pending");
  EXPECT_TRUE(pending->workflow.has_value());
  // A result without a workflow still succeeds, because the caller may have lost sight of it; one
  // without a transfer does not.
  auto gone = ReadTransferResult(R"({"transfer":{"id":"t-1","state":"accepted"}})");
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(gone->workflow.has_value());
  EXPECT_FALSE(ReadTransferResult(R"({"workflow":{}})").ok());
}

TEST(Copy, TheUnavailableMarkerIsASuccess) {
  EXPECT_EQ(ReadCopyResult(R"({"unavailable":true,"id":"wf-copy"})").value(), "wf-copy");
  EXPECT_EQ(ReadCopyResult(R"({"id":"wf-copy","title":"t"})").value(), "wf-copy");
  // The marker alone is not enough: the id is the result, so it must be there.
  EXPECT_FALSE(ReadCopyResult(R"({"unavailable":true})").ok());
}

}  // namespace
}  // namespace tessaron::workv1
