/*
 * Checks the encoded review payload byte for byte, once against a stored file for a full draft and
 * once against a literal for an empty one. A last test parses the result back to look at single
 * members, where the layout does not matter.
 */
#include "backend/services/assistant/review_payload.h"

#include <gtest/gtest.h>

#include "core/files.h"

namespace tessaron::assistant {
namespace {

TEST(EncodeWorkReviewPayloadJSONTest, MatchesGoldenFile) {
  emaildraft::ComposedDraft d;
  // The padded first address shows the difference between the trimmed destination and the To list,
  // which is copied as it stands.
  d.To = {" ana@client.io ", "bo@client.io"};
  d.Cc = {"lee@ours.com"};
  d.Subject = "Re: Q3 <prices> & terms";
  // Gathers the characters an encoder must treat with care: quotes, line breaks, a tab, a
  // backslash, U+2028, a dash outside ASCII and, at the end, a byte that is not valid UTF-8.
  d.Body = "Hi Ana,\n\n\"Net 30\" works.\tThanks\\Sam\u2028\u2014 end \xff";
  d.UnresolvedDecisions = {"discount level"};
  d.RiskFlags = {"pricing", "new_contact"};
  d.MetaNote = "Check the <b>discount</b>";
  d.AudienceClass = "external_two_way";
  d.StakesClass = "high_stakes";
  d.HasFingerprint = true;
  d.SameRecipientHit = false;
  d.SendBlocked = true;
  d.SendBlockReason = "unresolved placeholders: [DATE]";
  // Usage and cost stay out of the payload.
  d.InputTokens = 1000;
  d.OutputTokens = 200;
  d.EstimatedCostCents = 1.5;

  auto got = EncodeWorkReviewPayloadJSON(" gmail\n", " Ana Lima ", "\tQ3 prices & terms ", d);
  ASSERT_TRUE(got.ok()) << got.error().text();
  auto want = core::ReadFile(TESSARON_ASSISTANT_TESTDATA "/inbound_reply_payload.json");
  ASSERT_TRUE(want.ok()) << want.error().text();
  // The whole file is compared, so even a line break added at its end would fail the test.
  EXPECT_EQ(*got, *want);
}

TEST(EncodeWorkReviewPayloadJSONTest, EmptyDraftStillGivesEveryMember) {
  auto got = EncodeWorkReviewPayloadJSON("", "", "", emaildraft::ComposedDraft{});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got,
            R"({"kind":"inbound_reply","provider":"","destination":"","recipient_name":"",)"
            R"("to":[],"cc":[],"subject":"","content":"","thread_subject":"","meta_note":"",)"
            R"("risk_flags":[],"unresolved_decisions":[],"audience_class":"","stakes_class":"",)"
            R"("has_fingerprint":false,"same_recipient_hit":false,"send_blocked":false,)"
            R"("send_block_reason":""})");
}

// A Cc address does not stand in for a missing To address.
TEST(EncodeWorkReviewPayloadJSONTest, NoToAddressGivesEmptyDestination) {
  emaildraft::ComposedDraft d;
  d.Cc = {"lee@ours.com"};
  d.Subject = "Re: hello";
  auto got = EncodeWorkReviewPayloadJSON("outlook", "Lee", "hello", d);
  ASSERT_TRUE(got.ok());
  auto parsed = core::ParseJson(*got);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ((*parsed)["destination"], "");
  EXPECT_EQ((*parsed)["to"], core::Json::array());
  EXPECT_EQ((*parsed)["cc"], core::Json::array({"lee@ours.com"}));
}

}  // namespace
}  // namespace tessaron::assistant
