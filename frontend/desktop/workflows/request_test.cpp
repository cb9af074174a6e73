// The request record's JSON forms.
#include <gtest/gtest.h>

#include "frontend/desktop/workflows/workflows.h"

namespace tessaron::workflows {
namespace {

// Inputs and Response show the two cases side by side: a null member is the text "null", an absent
// one is empty. The definition must keep its key order, b before a, and its unescaped "<x>".
TEST(WorkflowsRequest, RawMembersKeepTheirTextAndNullIsAValue) {
  auto r = DecodeWorkflowsRequest(
      R"({"action":"save-workflow","definition":{"b":[1,2],"a":"<x>"},"inputs":null,"day":3,"limit":7,"unknown":1,
          "browser_typing":[{"site":"https://a.test","text":"hi","submit":true}],"UseServerInference":true})");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->Definition, R"({"b":[1,2],"a":"<x>"})");
  EXPECT_EQ(r->Inputs, "null");
  EXPECT_EQ(r->Response, "");
  EXPECT_EQ(r->Day, "3");
  EXPECT_EQ(r->Limit, 7);
  ASSERT_EQ(r->BrowserTyping.size(), 1u);
  EXPECT_TRUE(r->BrowserTyping[0].Submit);
  EXPECT_FALSE(r->UseServerInference);
}

TEST(WorkflowsRequest, WrongTypesAndRangesFailWithoutFilling) {
  // One record serves all the rows. If FromJson handed out its local record before the checks were
  // over, Action would lose "kept".
  WorkflowsRequest r;
  r.Action = "kept";
  for (const char* json : {R"({"action":1})", R"({"limit":"5"})", R"({"offset":4294967296})",
                           R"({"expected_revision":1.5})", R"({"browser_typing":{}})", "[]"}) {
    SCOPED_TRACE(json);
    auto value = core::ParseJson(json);
    ASSERT_TRUE(value.ok());
    EXPECT_TRUE(FromJson(*value, &r));
    EXPECT_EQ(r.Action, "kept");
  }
}

TEST(WorkflowsRequest, TheJsonFormLeavesTheOptionalKeysOutAndNeverTheRunnerFlag) {
  WorkflowsRequest r;
  r.Action = "decide-task-review";
  r.Definition = R"({"a":1})";
  r.UseServerInference = true;
  core::Json j = ToJson(r);
  EXPECT_FALSE(j.contains("expected_review_digest"));
  EXPECT_FALSE(j.contains("edited"));
  EXPECT_FALSE(j.contains("edited_subject"));
  EXPECT_FALSE(j.contains("UseServerInference"));
  EXPECT_EQ(j["definition"], core::Json::parse(R"({"a":1})"));
  EXPECT_TRUE(j["inputs"].is_null());
  r.Edited = true;
  r.EditedBody = "B";
  r.ExpectedReviewDigest = "d";
  j = ToJson(r);
  EXPECT_EQ(j["edited"], true);
  EXPECT_EQ(j["edited_body"], "B");
  EXPECT_EQ(j["expected_review_digest"], "d");
  // And back: the same record, the runner's flag aside.
  WorkflowsRequest back;
  // FromJson answers an error, so false means it succeeded. Inputs is not compared: it left as
  // null from an empty text and comes back as the text "null".
  ASSERT_FALSE(FromJson(j, &back));
  EXPECT_EQ(back.Definition, r.Definition);
  EXPECT_EQ(back.EditedBody, "B");
  EXPECT_FALSE(back.UseServerInference);
}

}  // namespace
}  // namespace tessaron::workflows
