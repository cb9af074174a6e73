/*
 * Pins the exact text that toolSchema produces, since whole strings are compared and key order or
 * spacing counts. One test feeds it a property list spliced from kRecordWriteProperties, one feeds
 * it input that is not a single object, and the last checks the two built-in search schemas.
 */
#include "backend/services/assistant/apisvc/tool_schema.h"

#include <gtest/gtest.h>

namespace tessaron::assistantapisvc {
namespace {

TEST(ToolSchemaTest, DropsRequestIDAndSortsKeys) {
  // The shared constant holds bare members without braces, so the test adds the opening brace and
  // a tail that starts with a comma.
  auto schema = toolSchema("{" + std::string(kRecordWriteProperties) +
                               R"(,"note":{"type":"string","description":"why"}})",
                           {"id", "request_id", "expected_revision"});
  ASSERT_TRUE(schema.ok()) << schema.error().text();
  // Only object keys are sorted: "required" keeps the caller's order, with "id" still ahead of
  // "expected_revision".
  EXPECT_EQ(*schema, R"({"additionalProperties":false,"properties":{)"
                     R"("expected_revision":{"type":"integer"},"id":{"type":"string"},)"
                     R"("note":{"description":"why","type":"string"}},)"
                     R"("required":["id","expected_revision"],"type":"object"})");
}

TEST(ToolSchemaTest, RefusesAnythingButOneObject) {
  for (const char* bad : {"", "[]", "\"query\"", R"({"a":{}} {})", R"({"a":{},"a":{}})", "{"}) {
    SCOPED_TRACE(bad);
    auto schema = toolSchema(bad, {});
    ASSERT_FALSE(schema.ok());
    // rfind with position 0 matches only at the start, so this is a prefix test that fits both the
    // parse error and the not-an-object error.
    EXPECT_EQ(schema.error().text().rfind("tool schema: properties", 0), 0u)
        << schema.error().text();
  }
}

TEST(ToolSchemaTest, BuiltInSearchSchemas) {
  EXPECT_EQ(catalogSearchToolSchema(),
            R"({"additionalProperties":false,"properties":{)"
            R"("kind":{"enum":["sources","datasets","connectors"],"type":"string"},)"
            R"("limit":{"maximum":50,"minimum":1,"type":"integer"},)"
            R"("query":{"maxLength":200,"type":"string"}},"required":[],"type":"object"})");
  EXPECT_EQ(surfaceSearchToolSchema(),
            R"({"additionalProperties":false,"properties":{)"
            R"("limit":{"maximum":50,"minimum":1,"type":"integer"},)"
            R"("query":{"maxLength":200,"type":"string"},)"
            R"("surface":{"enum":["views","work","all"],"type":"string"}},)"
            R"("required":[],"type":"object"})");
}

}  // namespace
}  // namespace tessaron::assistantapisvc
