/*
 * Runs mendBackendWorkflow against the fixture's fake work service and checks the returned object,
 * the definition that ended up stored and the events sent. Workflows are seeded with AddWorkflow,
 * and each mend goes through a newly built chat, so what carries over from one call to the next is
 * the state held by the fixture. The order of calls inside a test matters, since later counts and
 * slots build on earlier saves.
 */
#include <string>
#include <vector>

#include "core/json.h"
#include "frontend/desktop/pilotchat/workbridge_test_support.h"

namespace tessaron::pilotchat {
namespace {

using testing::WorkBridgeFixture;

// Has the form of a UUID, so a mend by this reference tries GetWorkflow first, while "w" or "full"
// go straight to the list.
constexpr char kInvoiceID[] = "11111111-2222-4333-8444-555555555555";

class WorkBridgeMend : public WorkBridgeFixture {
 protected:
  core::Json mend(std::string_view ref, std::string_view slot, std::string_view value,
                  std::string_view rule, std::string_view note) {
    return makeChat()->mendBackendWorkflow(core::Context::Background(), ref, slot, value, rule,
                                           note);
  }
  // Reads back what was stored, not what the mend returned; the dereference needs stored text that
  // parses.
  core::Json saved(const std::string& id) { return *core::ParseJson(work_.definitionOf(id)); }
};

TEST_F(WorkBridgeMend, FindsTheWorkflowByIdTitleOrSlot) {
  // Has no mend object and is added first, so the row with neither reference nor slot shows that a
  // mend object outranks list order.
  work_.AddWorkflow("w-first", "Weekly report", 1, R"({"steps":[]})");
  work_.AddWorkflow(kInvoiceID, "Invoice chase", 4,
                    R"({"mend":{"open_slots":[{"id":"approval_threshold","status":"open",)"
                    R"("blocking":true}]}})");
  struct Case {
    std::string ref, slot, wantID;
  };
  for (const Case& c : std::vector<Case>{
           {kInvoiceID, "", kInvoiceID},
           {"00000000-0000-4000-8000-000000000000", "", "error"},  // unknown id, no title match
           {"inv", "", kInvoiceID},
           {"INVOICE CHASE", "", kInvoiceID},
           {"in", "", "error"},
           {"", "approval_threshold", kInvoiceID},
           {"", "", kInvoiceID},  // the first with a mend object
       }) {
    SCOPED_TRACE(c.ref + "/" + c.slot);
    core::Json r = mend(c.ref, c.slot, "", "", "note");
    if (c.wantID == "error") {
      EXPECT_TRUE(r.contains("error")) << r.dump();
      EXPECT_EQ(r.size(), 1u);
    } else {
      EXPECT_EQ(r["workflow_id"], c.wantID) << r.dump();
    }
  }
  EXPECT_EQ(mend("in", "", "", "", "n")["error"], "could not load workflow \"in\"");
}

TEST_F(WorkBridgeMend, ResolvesCreatesAndRefusesSlots) {
  work_.AddWorkflow(kInvoiceID, "Invoice chase", 4,
                    R"({"enabled":true,"custom":{"keep":1},"mend":{"schema_version":1,)"
                    R"("open_slots":[{"id":"approval_threshold","status":"open","blocking":true},)"
                    R"({"id":"tone","status":"open","blocking":false}]}})");
  // With nothing but a slot given, the answer falls back to "confirmed". The blocking slot is then
  // resolved and the non-blocking tone remains, hence "ready".
  core::Json r = mend(kInvoiceID, "approval_threshold", "", "", "");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["resolved_slot"], "approval_threshold");
  EXPECT_EQ(r["resolved_value"], "confirmed");
  EXPECT_EQ(r["maturity"], "ready");
  EXPECT_EQ(r["mend_count"], 1);
  EXPECT_EQ(r["remaining_open_slots"], core::Json::array({"tone"}));
  core::Json d = saved(kInvoiceID);
  EXPECT_EQ(d["enabled"], true);  // a mend never enables or disables without a blocking slot
  EXPECT_EQ(d["custom"], core::Json({{"keep", 1}}));
  EXPECT_EQ(d["mend"]["schema_version"], "mend.workflow.v1");
  EXPECT_EQ(d["mend"]["autonomy_wall"], "APPROVAL_GATED");
  EXPECT_EQ(d["mend"]["open_slots"][0]["answer"], "confirmed");
  EXPECT_EQ(d["mend"]["last_mend_note"], "Resolved approval_threshold = confirmed");
  // The workflow was seeded at revision 4, and that is the number the save must name.
  EXPECT_EQ(work_.saves().back().expected_revision(), 4);
  EXPECT_EQ(events().back().name, "work:changed");
  ASSERT_EQ(dojo_.size(), 1u);
  EXPECT_EQ(dojo_[0].Kind, "workflow_mended");
  EXPECT_EQ(dojo_[0].WorkflowID, kInvoiceID);

  // A new well-formed slot is created resolved; a spaced or over-long id is not, but the mend
  // is still saved.
  r = mend(kInvoiceID, "limit", "500", "", "");
  EXPECT_EQ(r["resolved_slot"], "limit");
  EXPECT_EQ(r["resolved_value"], "500");
  // Index 2 is the first place after the two seeded slots, because new ones go to the end.
  core::Json made = saved(kInvoiceID)["mend"]["open_slots"][2];
  EXPECT_EQ(made, core::Json({{"id", "limit"},
                              {"kind", "rule"},
                              {"status", "resolved"},
                              {"blocking", false},
                              {"question", "limit"},
                              {"answer", "500"}}));
  // The second id is 65 bytes, one over the limit.
  for (std::string bad : {std::string("approval threshold"), std::string(65, 'a')}) {
    r = mend(kInvoiceID, bad, "x", "", "");
    EXPECT_EQ(r["resolved_slot"], "");
    EXPECT_EQ(r["ok"], true);
  }
  // Four mends ran on this workflow: the threshold, the limit and the two refused ids, which still
  // count.
  EXPECT_EQ(saved(kInvoiceID)["mend"]["mend_count"], 4);
  EXPECT_EQ(saved(kInvoiceID)["mend"]["open_slots"].size(), 3u);
}

TEST_F(WorkBridgeMend, RulesCountsAndMaturity) {
  // Seeds both limits at once, 32 rules and a count of 1000, together with a blocking slot that
  // stays open.
  core::Json rules = core::Json::array();
  for (int i = 0; i < 32; ++i) rules.push_back("rule " + std::to_string(i));
  core::Json def = {
      {"mend",
       {{"known", {{"rules", rules}}},
        {"mend_count", 1000},
        {"open_slots",
         core::Json::array({{{"id", "a"}, {"status", "open"}, {"blocking", true}}})}}}};
  work_.AddWorkflow("full", "Full", 1, def.dump());
  core::Json r = mend("full", "", "", "Never email on Sunday", "");
  EXPECT_EQ(r["rule_added"], "Never email on Sunday");
  EXPECT_EQ(r["mend_count"], 1000);
  EXPECT_EQ(r["maturity"], "draft");
  core::Json d = saved("full");
  EXPECT_EQ(d["mend"]["known"]["rules"].size(), 32u);
  // The seed had no "enabled" key; the open blocking slot makes the mend write false.
  EXPECT_EQ(d["enabled"], false);
  EXPECT_EQ(d["mend"]["last_mend_note"], "Added rule: Never email on Sunday");

  // A count this large must come back as the same double and not go through an integer cast.
  work_.AddWorkflow("huge", "Huge", 1, R"({"mend":{"mend_count":1e300}})");
  r = mend("huge", "", "", "", "n");
  EXPECT_EQ(r["mend_count"].get<double>(), 1e300);
  EXPECT_EQ(r["maturity"], "active");

  work_.AddWorkflow("fresh", "Fresh", 1, R"({"mend":"not an object"})");
  r = mend("fresh", "", "", "one rule", "");
  EXPECT_EQ(r["mend_count"], 1);
  d = saved("fresh");
  EXPECT_EQ(d["mend"]["known"]["rules"], core::Json::array({"one rule"}));
  EXPECT_EQ(d["mend"]["schema_version"], "mend.workflow.v1");
}

TEST_F(WorkBridgeMend, FailuresAreErrorObjectsAndSaveNothing) {
  EXPECT_EQ(mend("x", "", "", "", "n"), core::Json({{"error", "no workflows found to mend"}}));
  // "w" matches by id, but an array is not a definition that can be mended.
  work_.AddWorkflow("w", "Weekly", 2, R"([1,2])");
  EXPECT_EQ(mend("w", "", "", "", "n"),
            core::Json({{"error", "workflow definition is unavailable"}}));
  // The reference is a UUID, so this failure ends the mend at the first load without trying the
  // list.
  work_.FailGetWorkflowWith(grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"));
  EXPECT_EQ(
      mend(kInvoiceID, "", "", "", "n"),
      core::Json({{"error", std::string("could not load workflow \"") + kInvoiceID + "\": down"}}));
  work_.FailGetWorkflowWith(std::nullopt);
  workAvailable_ = false;
  EXPECT_EQ(mend("w", "", "", "", "n"), core::Json({{"error", "work service is unavailable"}}));
  EXPECT_TRUE(work_.saves().empty());
  EXPECT_TRUE(dojo_.empty());
  EXPECT_TRUE(events().empty());
}

TEST_F(WorkBridgeMend, ARevisionConflictIsReportedAndNothingIsRecorded) {
  work_.AddWorkflow("w", "Weekly", 2, R"({"mend":{}})");
  work_.ConflictNextSave();  // another writer saves between the read and the save
  EXPECT_EQ(mend("w", "", "", "", "n"),
            core::Json({{"error", "failed to save mended workflow: revision mismatch"}}));
  EXPECT_TRUE(dojo_.empty());
  EXPECT_TRUE(events().empty());
  // Still the seeded object: defaults such as schema_version were only added to the mend's own
  // copy.
  EXPECT_EQ(saved("w"), core::Json({{"mend", core::Json::object()}}));
}

}  // namespace
}  // namespace tessaron::pilotchat
