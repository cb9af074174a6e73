/*
 * Checks tool dispatch from the outside: how results are classified, how argument text is decoded,
 * how search errors are worded, and how a whole call runs through policy, lookup, tool and
 * serialization. The first three tests are tables of inputs and expected values. The dispatch test
 * builds a PilotChat around fake tools and a policy with chosen names disabled, then compares the
 * exact result text and the record. The last test follows the turn's metadata through contexts.
 * Many expected strings are the literal texts shown to the model, so a change of wording in the
 * dispatcher must be made here too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/format.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

namespace tessaron::pilotchat {
namespace {

using core::Json;

// Each row fixes one rule of the classifier or the winner where two rules meet, so a change in the
// order of its tests shows up as a failing row.
TEST(ClassifyPilotToolOutcome, Cases) {
  struct Case {
    const char* tool;
    Json result;
    bool ok;
    // The kind and the artifact are never both set: a failure returns before an artifact is
    // chosen.
    std::string errorKind, artifact;
    bool refused;
    std::string reason;
  };
  // Rows worth noting: "File Not Found on disk" comes from "reason" and matches despite its
  // capitals; the blank "error" of spaces and a tab is no error; the string "false" under "ok" is
  // ignored; a result that is no object succeeds, and its artifact comes from the name alone.
  const Case cases[] = {
      {"run_local_command",
       {{"status", "needs_chat_approval"}, {"action_id", "act-1"}},
       true,
       "",
       "staged_action",
       false,
       ""},
      {"propose_meeting_tickets",
       {{"status", "needs_chat_approval"}},
       true,
       "",
       "meeting_tickets",
       false,
       ""},
      {"queue_draft_task", {{"status", "queued_for_approval"}}, true, "", "draft_task", false, ""},
      {"browser_interact", {{"status", "Queued_For_Approval"}}, true, "", "draft_task", false, ""},
      {"read_spreadsheet",
       {{"ok", false}, {"reason", "File Not Found on disk"}},
       false,
       "not_found",
       "",
       false,
       ""},
      {"run_local_command",
       {{"error", "approval is required first"}},
       false,
       "blocked",
       "",
       true,
       "approval is required first"},
      {"queue_draft_task",
       {{"status", "rejected_two_gate"}},
       false,
       "blocked",
       "",
       true,
       "rejected_two_gate"},
      {"read_spreadsheet", {{"ok", "false"}, {"rows", 3}}, true, "", "", false, ""},
      {"read_spreadsheet", {{"error", "  \t "}}, true, "", "", false, ""},
      {"inspect_local_repo", {{"error", "invalid path"}}, false, "validation", "", false, ""},
      {"inspect_local_repo",
       {{"error", "please provide a repo"}},
       false,
       "validation",
       "",
       false,
       ""},
      {"inspect_local_repo", {{"error", "git exited 128"}}, false, "exec_error", "", false, ""},
      {"mend_workflow", {{"ok", true}}, true, "", "workflow_mend", false, ""},
      {"mend_workflow", {{"error", "no workflow"}}, false, "not_found", "", false, ""},
      {"create_or_edit_dashboard", Json("not an object"), true, "", "dashboard", false, ""},
      {"Search_Local_Files",
       {{"error", "unknown tool \"Search_Local_Files\""}},
       false,
       "exec_error",
       "",
       false,
       ""},
  };
  for (const Case& c : cases) {
    auto r = classifyPilotToolOutcome(c.tool, c.result, 7);
    // The tool's name alone is ambiguous, as several rows share it, so the failure message adds
    // the result.
    std::string what = std::string(c.tool) + " " + c.result.dump();
    EXPECT_EQ(r.Name, c.tool);
    // The duration is only passed through, so one arbitrary value serves every row.
    EXPECT_EQ(r.DurationMs, 7);
    EXPECT_EQ(r.OK, c.ok) << what;
    EXPECT_EQ(r.ErrorKind, c.errorKind) << what;
    EXPECT_EQ(r.ArtifactKind, c.artifact) << what;
    EXPECT_EQ(r.Refused, c.refused) << what;
    EXPECT_EQ(r.RefusalReason, c.reason) << what;
  }
}

// Covers blank and null input, wrong top-level types, cut-off text, numbers kept as text and words
// after the first value.
TEST(DecodePilotToolArgsMap, Cases) {
  struct Case {
    std::string raw;
    std::optional<Json> want;  // nullopt: "invalid tool arguments"
  };
  // The number row takes different roads through the builder: 10 and -3 are integers, while
  // 123456789012345678901 exceeds 64 bits and survives only because its source text is kept. The
  // last row shows that nested numbers become text too and that trailing words are ignored.
  const Case cases[] = {
      {"", Json::object()},
      {" null ", Json::object()},
      {"[1,2]", std::nullopt},
      {"\"text\"", std::nullopt},
      {"{\"a\":", std::nullopt},
      {R"({"limit": 10, "big": 123456789012345678901, "f": 0.10, "neg": -3, "e": 1e2})",
       Json{{"limit", "10"},
            {"big", "123456789012345678901"},
            {"f", "0.10"},
            {"neg", "-3"},
            {"e", "1e2"}}},
      {R"({"query":"po 4471","nested":{"n":[1,{"x":2}]}} trailing words)",
       Json{{"query", "po 4471"}, {"nested", {{"n", Json::array({"1", {{"x", "2"}}})}}}}},
  };
  for (const Case& c : cases) {
    auto r = decodePilotToolArgsMap(c.raw);
    if (!c.want) {
      // ASSERT rather than EXPECT, because reading error() makes sense only after a failed decode.
      ASSERT_FALSE(r.ok()) << c.raw;
      EXPECT_EQ(r.error().text(), "invalid tool arguments");
    } else {
      ASSERT_TRUE(r.ok()) << c.raw;
      EXPECT_EQ(*r, *c.want) << c.raw;
    }
  }
  // The object takes the first of the 64 levels and 63 brackets fill the rest, so the builder
  // stops at the 64th of the 100 brackets.
  std::string deep(100, '[');
  EXPECT_FALSE(decodePilotToolArgsMap("{\"a\":" + deep).ok());
}

// Each sentinel must be recognised under its wrapping, and the wrapping's own text must not show
// in the result.
TEST(FormatPilotSearchToolError, MapsSentinelsThroughTheChain) {
  struct Case {
    core::Error err;
    Json want;
  };
  // Adds two layers, one of them with a file path, so a formatter that compared only the outermost
  // error or echoed its text would fail here.
  auto wrapped = [](const core::Error& s) {
    return core::Annotate("search", core::Wrap(s, "/home/u/secret.db"));
  };
  // ErrInvalidArgument is wrapped with a plain message instead, because its full text is expected
  // in the result. The last row is an error that matches no sentinel: its path must vanish behind
  // the general text.
  const Case cases[] = {
      {wrapped(localsearch::ErrPermissionDenied),
       {{"error", "permission denied: sign in with verified workspace access to search history"},
        {"status", "blocked"}}},
      {wrapped(localsearch::ErrPathDenied),
       {{"error", "access denied: sensitive or protected source is blocked"},
        {"status", "blocked"}}},
      {wrapped(localsearch::ErrSensitiveExcluded),
       {{"error", "access denied: sensitive or protected source is blocked"},
        {"status", "blocked"}}},
      {wrapped(localsearch::ErrPathOutsideRoots),
       {{"error", "access denied: requested file is outside authorized folders"},
        {"status", "blocked"}}},
      {wrapped(localsearch::ErrNotFound),
       {{"error", "requested search receipt or document was not found"}}},
      {core::Wrap(localsearch::ErrInvalidArgument, "doc_id is required"),
       {{"error", "localsearch: invalid argument: doc_id is required"}}},
      {wrapped(localsearch::ErrCloudPlaceholder),
       {{"error", "cloud-only file placeholder cannot be opened without hydrating"}}},
      {wrapped(localsearch::ErrStoreClosed), {{"error", "local search index is currently closed"}}},
      {core::Annotate("query", core::ErrDeadlineExceeded),
       {{"error", "workspace history search timed out or was cancelled"}}},
      {core::ErrCanceled, {{"error", "workspace history search timed out or was cancelled"}}},
      {core::Error::New("sqlite: disk I/O error at /home/u/x"),
       {{"error", "workspace history search is temporarily unavailable"}}},
  };
  for (const Case& c : cases) {
    Json got = formatPilotSearchToolError(c.err);
    // Both sides are sorted so that only the content counts, not the order in which the fields
    // were added.
    EXPECT_EQ(sortedKeys(got), sortedKeys(c.want)) << c.err.text();
  }
}

// Builds a chat with the default policy except for the disabled names. The policy callback holds
// its own copy of the list, since it runs after this function has returned.
PilotChat withTools(ToolTable tools, std::vector<std::string> disabled = {}) {
  PilotChatDeps d;
  d.policy = [disabled] {
    chatdojo::Policy p = chatdojo::DefaultPolicy();
    p.DisabledTools = disabled;
    return p;
  };
  d.tools = std::move(tools);
  return PilotChat(std::move(d));
}

// Runs all calls on one chat, so the search tool's recorded arguments also show which calls never
// reached it.
TEST(ExecutePilotToolTracked, DispatchesByExactNameAndWritesSortedEscapedResults) {
  // Captured by reference in the fake search tool, so it must outlive the chat's calls.
  std::vector<Json> searchArgs;
  ToolTable t;
  // Returns its argument text as it came, which shows that raw tools get the undecoded string. The
  // keys are given out of order and with markup characters to exercise sorting and escaping.
  t.raw["read_spreadsheet"] = [](const core::Context&, std::string_view args) {
    return Json{{"z", "<b>&</b>"}, {"args", std::string(args)}, {"a", 1}};
  };
  t.raw["create_or_edit_dashboard"] = [](const core::Context&, std::string_view) {
    // NaN has no JSON form, so the tool succeeds and only the writing of its result fails.
    return Json{{"value", std::numeric_limits<double>::quiet_NaN()}};
  };
  t.search["search_workspace_history"] = [&](const core::Context&,
                                             const Json& args) -> core::Result<Json> {
    searchArgs.push_back(args);
    return Json{{"hits", Json::array()}};
  };
  t.search["open_search_receipt"] = [](const core::Context&, const Json&) -> core::Result<Json> {
    // The wrapped message names a file; the result checked below must not contain it.
    return core::Wrap(localsearch::ErrNotFound, "doc 9 at /home/u/mail.mbox");
  };
  // The disabled entry differs in case and has spaces around it, yet must still veto
  // run_local_command: the policy's match is looser than the exact lookup of tools.
  PilotChat chat = withTools(std::move(t), {" RUN_local_command "});
  const core::Context bg = core::Context::Background();

  auto r = chat.executePilotToolTracked(bg, "read_spreadsheet", R"({"file_path":"a.xlsx"})");
  EXPECT_EQ(
      r.result,
      R"({"a":1,"args":"{\"file_path\":\"a.xlsx\"}","z":"\u003cb\u003e\u0026\u003c/b\u003e"})");
  EXPECT_TRUE(r.record.OK);

  // Differs from the registered name only in case, which is enough to make it unknown.
  auto unknown = chat.executePilotToolTracked(bg, "Read_Spreadsheet", "{}");
  EXPECT_EQ(unknown.result, R"({"error":"unknown tool \"Read_Spreadsheet\""})");
  EXPECT_EQ(unknown.record.ErrorKind, "exec_error");
  // A registry tool without an implementation yet answers as an unknown tool.
  EXPECT_EQ(chat.executePilotToolTracked(bg, "mend_workflow", "{}").result,
            R"({"error":"unknown tool \"mend_workflow\""})");

  // No tool of this name is registered in the table, so a "blocked" answer instead of "unknown
  // tool" also proves that the veto comes before the lookup.
  auto blocked = chat.executePilotToolTracked(bg, "run_local_command", "{}");
  EXPECT_EQ(
      blocked.result,
      R"({"error":"blocked: tool \"run_local_command\" is disabled by active policy","status":"blocked"})");
  EXPECT_TRUE(blocked.record.Refused);
  EXPECT_EQ(blocked.record.ErrorKind, "blocked");

  // The failed writing sets the kind to serialize_error, but the artifact chosen from the tool's
  // name before it remains.
  auto nan = chat.executePilotToolTracked(bg, "create_or_edit_dashboard", "{}");
  EXPECT_EQ(nan.result, R"({"error":"tool serialization failed"})");
  EXPECT_FALSE(nan.record.OK);
  EXPECT_EQ(nan.record.ErrorKind, "serialize_error");
  EXPECT_EQ(nan.record.ArtifactKind, "dashboard");

  auto search = chat.executePilotToolTracked(
      bg, "search_workspace_history",
      R"({"query":"po","limit":5,"cloud_hits":[{"doc_id":"forged","receipt":"x"}]})");
  EXPECT_EQ(search.result, R"({"hits":[]})");
  ASSERT_EQ(searchArgs.size(), 1u);
  // cloud_hits is gone although the model sent it, and limit arrives as the text "5", not the
  // number 5.
  EXPECT_EQ(searchArgs[0], (Json{{"query", "po"}, {"limit", "5"}}));

  // An array is valid JSON but no argument object. The call is answered before the tool runs,
  // hence the unchanged count of 1 below.
  auto bad = chat.executePilotToolTracked(bg, "search_workspace_history", "[1]");
  EXPECT_EQ(bad.result, R"({"error":"invalid tool arguments"})");
  EXPECT_EQ(bad.record.ErrorKind, "validation");
  EXPECT_EQ(searchArgs.size(), 1u);

  // Empty arguments decode to an empty object, so the tool does run and its own error is what
  // comes back.
  auto missing = chat.executePilotToolTracked(bg, "open_search_receipt", "");
  EXPECT_EQ(missing.result, R"({"error":"requested search receipt or document was not found"})");
  EXPECT_EQ(missing.record.ErrorKind, "not_found");
}

// The counter is shared by the whole process, so the test compares serials with each other and
// with 0 instead of expecting fixed numbers.
TEST(PilotChatTurnMeta, TravelsTrimmedWithAGrowingSerial) {
  const core::Context bg = core::Context::Background();
  EXPECT_EQ(pilotChatTurnMetaFromCtx(bg).conversationID, "");
  // Serial 0 marks a context that carries no turn.
  EXPECT_EQ(pilotChatTurnMetaFromCtx(bg).turnSerial, 0u);
  core::Context a = withPilotChatTurnMeta(bg, "  conv-1 ", "\treq-1\n");
  core::Context b = withPilotChatTurnMeta(bg, "conv-1", "req-2");
  auto ma = pilotChatTurnMetaFromCtx(a);
  auto mb = pilotChatTurnMetaFromCtx(b);
  EXPECT_EQ(ma.conversationID, "conv-1");
  EXPECT_EQ(ma.requestID, "req-1");
  EXPECT_GT(ma.turnSerial, 0u);
  EXPECT_GT(mb.turnSerial, ma.turnSerial);
  // A context derived from the turn's, as a tool might make for its own work, must still find the
  // metadata.
  auto [child, cancel] = core::Context::WithCancel(a);
  EXPECT_EQ(pilotChatTurnMetaFromCtx(child).requestID, "req-1");
  cancel();
}

}  // namespace
}  // namespace tessaron::pilotchat
