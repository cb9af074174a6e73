#include "backend/services/slackbot/api/slackbot.h"

#include <gtest/gtest.h>

#include <tuple>

#include "testing/fake_backend/schema_census.h"

namespace tessaron::slackbot::v1 {
namespace {

TEST(SlackbotCensus, SchemaAndRoute) {
  const auto* svc = SlackbotServiceDescriptor();
  ASSERT_NE(svc, nullptr);
  const auto* file = svc->file();
  EXPECT_TRUE(file->name().ends_with("services/slackbot/api/slackbot.proto"));
  EXPECT_EQ(file->package(), "tessaron.slackbot.v1");
  EXPECT_EQ(testing::SchemaConventionViolations(file), std::vector<std::string>{});
  ASSERT_EQ(file->dependency_count(), 1);
  EXPECT_EQ(file->dependency(0)->name(), "google/api/annotations.proto");
  EXPECT_EQ(file->enum_type_count(), 0);
  const char* kMessages[] = {"HandleInteractionRequest", "HandleInteractionResponse",
                             "PostMessageRequest",       "PostMessageResponse",
                             "PostThreadMessageRequest", "PostThreadMessageResponse",
                             "UpdateMessageRequest",     "UpdateMessageResponse",
                             "RespondEphemeralRequest",  "RespondEphemeralResponse"};
  ASSERT_EQ(file->message_type_count(), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(file->message_type(i)->name(), kMessages[i]);
  const char* kMethods[] = {"HandleInteraction", "PostMessage", "PostThreadMessage",
                            "UpdateMessage", "RespondEphemeral"};
  ASSERT_EQ(svc->method_count(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(svc->method(i)->name(), kMethods[i]);

  ASSERT_EQ(SlackbotRoutes().size(), 1u);
  const auto& r = SlackbotRoutes()[0];
  EXPECT_EQ(std::make_tuple(r.method, r.verb, r.pattern.tmpl(), r.body),
            std::make_tuple(std::string("HandleInteraction"), std::string("POST"),
                            std::string("/webhooks/slack/interactions"), std::string("*")));
  EXPECT_TRUE(r.pattern.Variables().empty());
  EXPECT_TRUE(r.pattern.Match("/webhooks/slack/interactions").has_value());
  EXPECT_FALSE(r.pattern.Match("/webhooks/slack/other").has_value());
}

TEST(SlackbotWebhook, SetRawBodyKeepsTheBytes) {
  HandleInteractionRequest req;
  SetRawBody(req, "");
  EXPECT_EQ(req.body(), "");
  const std::string raw("payload=%7B%22type%22%3A%22block_actions%22%7D\0\x80", 48);
  SetRawBody(req, raw);
  EXPECT_EQ(req.body(), raw);
  HandleInteractionRequest back;
  ASSERT_TRUE(back.ParseFromString(req.SerializeAsString()));
  EXPECT_EQ(back.body(), raw);
}

}  // namespace
}  // namespace tessaron::slackbot::v1
