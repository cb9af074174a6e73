/*
 * Builds small draft requests and checks the derived context, stakes, formality, style rule and
 * tone references against exact values. Requests start from BaseRequest, whose sender and internal
 * domain are at ours.com, so other addresses count as external unless a known contact says
 * otherwise. Most expectations turn on one rule at a time, such as address before domain or dated
 * before undated mail.
 */
#include "backend/platform/emaildraft/recipients.h"

#include <gtest/gtest.h>

namespace tessaron::emaildraft {
namespace {

using namespace std::chrono_literals;

// The domain is written with "@" and a capital so that tests depend on its normalization. The
// intent holds no high-stakes or outreach word, which leaves the stakes to what a test adds.
DraftRequest BaseRequest() {
  DraftRequest r;
  r.SenderName = "Sam Sender";
  r.SenderEmail = "sam@ours.com";
  r.InternalDomains = {"@Ours.com"};
  r.Intent = "answer the question";
  return r;
}

// Subject, Recipients and SentAt keep their defaults; tests that need them set them afterwards.
ThreadMessage Msg(std::string from, std::string direction, std::string body) {
  ThreadMessage m;
  m.SenderEmail = std::move(from);
  m.Direction = std::move(direction);
  m.Body = std::move(body);
  return m;
}

// Ana appears on To and again on Cc in another case, and must be listed once, on To. With Lee on
// Cc the draft has one external and one internal person, hence the mixed audience and its risk
// flag.
TEST(BuildRecipientContext, ResolvesAndClassifies) {
  DraftRequest r = BaseRequest();
  r.To = {"Ana Ext <ANA@client.io>", "bad address"};
  r.Cc = {"ana@client.io", "Lee <lee@ours.com>"};
  RecipientContext ctx = BuildRecipientContext(r);
  ASSERT_EQ(ctx.To.size(), 1u);
  EXPECT_EQ(ctx.To[0].Email, "ana@client.io");
  EXPECT_EQ(ctx.To[0].DisplayName, "Ana Ext");
  ASSERT_EQ(ctx.Cc.size(), 1u);
  EXPECT_EQ(ctx.Cc[0].Email, "lee@ours.com");
  EXPECT_TRUE(ctx.Cc[0].IsInternal);
  EXPECT_EQ(ctx.Audience, "mixed_cc");
  EXPECT_TRUE(ctx.MixedCC);
  EXPECT_EQ(ctx.ActiveRiskFlags, std::vector<std::string>{std::string(kMixedAudienceRiskFlag)});
  EXPECT_EQ(ctx.ExternalEmails, std::vector<std::string>{"ana@client.io"});
  EXPECT_EQ(ctx.InternalEmails, std::vector<std::string>{"lee@ours.com"});
}

TEST(BuildRecipientContext, AudienceTable) {
  struct Case {
    const char* name;
    std::vector<std::string> to;
    ContactRecord known;
    const char* audience;
  } cases[] = {
      {"two-way by exchange count",
       {"ext@client.io"},
       {.Email = "EXT@client.io", .ExchangeCount = 2},
       "external_two_way"},
      {"two-way by state",
       {"ext@client.io"},
       {.Email = "ext@client.io", .RelationshipState = " Two_Way "},
       "external_two_way"},
      {"new external",
       {"ext@client.io"},
       {.Email = "other@client.io", .ExchangeCount = 5},
       "external_new"},
      {"internal", {"lee@ours.com"}, {}, "internal"},
      {"known contact marked internal",
       {"ext@client.io"},
       {.Email = "ext@client.io", .IsInternal = true},
       "internal"},
      {"nothing resolves", {"nobody"}, {}, "external_new"},
  };
  for (const auto& c : cases) {
    DraftRequest r = BaseRequest();
    r.To = c.to;
    // Rows without a known contact pass a default record, whose empty email is skipped when the
    // lookup is built.
    r.KnownContacts = {c.known};
    EXPECT_EQ(BuildRecipientContext(r).Audience, c.audience) << c.name;
  }
}

// The last message has no direction but comes from the drafting sender, so the search steps back
// to the inbound one before it.
TEST(BuildRecipientContext, LatestInboundAndFormality) {
  DraftRequest r = BaseRequest();
  r.To = {"ext@client.io"};
  r.Thread = {Msg("ext@client.io", "inbound",
                  "Dear Sam,\nPlease find attached the signed form.\n\nOn Monday Sam wrote:\n> hi"),
              Msg("Sam <SAM@ours.com>", "", "Thanks, received.")};
  RecipientContext ctx = BuildRecipientContext(r);
  EXPECT_EQ(ctx.ThreadDepth, 2);
  // The attribution and quote are stripped first. "Dear Sam" and "Please find attached the signed
  // form" leave 2 + 6 = 8 words.
  EXPECT_EQ(ctx.LatestInboundWords, 8);
  // "Please find attached" is one formal marker, worth 2 points after doubling, which already
  // meets the formal threshold.
  EXPECT_EQ(ctx.InboundFormality, "formal");

  auto latest = findLatestInboundMessage(r);
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->Direction, "inbound");
  r.Thread.clear();
  EXPECT_FALSE(findLatestInboundMessage(r));
  EXPECT_EQ(BuildRecipientContext(r).InboundFormality, "neutral");
}

// Titles need a space or the end of the text after their point, so "Dr.Jones" does not count while
// "Approved by Dr." does.
TEST(ClassifyInboundFormality, Table) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"", "neutral"},
      {"Dear Anna,\nThe files are ready for review.", "formal"},
      {"Hey Anna, that's done lol", "casual"},
      {"Please see the notes.", "neutral"},
      // Titles end in a point; they still count as formal markers.
      {"Mr. Smith and Dr. Jones have approved the plan.", "formal"},
      {"Approved by Dr.", "formal"},
      {"Dr.Jones approved", "neutral"},
      {"Great news!! \xF0\x9F\x8E\x89", "casual"},
  };
  for (const auto& c : cases) EXPECT_EQ(classifyInboundFormality(c.text), c.want) << c.text;
}

// The first two rules both fit Ana, and the domain rule is listed first, so list order alone would
// pick the wrong one.
TEST(MatchContactStyleRule, AddressBeatsDomain) {
  std::vector<ContactStyleRule> rules = {{.ID = "dom", .Match = "@Client.io"},
                                         {.ID = "addr", .Match = " Ana <ANA@client.io> "},
                                         {.ID = "cc", .Match = "cc@else.com"}};
  std::vector<ContactRecord> to = {{.Email = "ana@client.io"}};
  std::vector<ContactRecord> cc = {{.Email = "cc@else.com"}};
  EXPECT_EQ(matchContactStyleRule(rules, to, {})->ID, "addr");
  // Ana's domain rule comes first here as well, yet the exact address on Cc wins because addresses
  // are tried for all contacts before domains.
  EXPECT_EQ(matchContactStyleRule({rules[0], rules[2]}, to, cc)->ID, "cc");
  EXPECT_EQ(matchContactStyleRule({rules[0]}, to, cc)->ID, "dom");
  EXPECT_FALSE(matchContactStyleRule({}, to, cc));
  // The rule names an address that is on neither list in this call.
  EXPECT_FALSE(matchContactStyleRule({rules[2]}, to, {}));
}

// The rows separate the deciding steps: a topic word beats an internal audience, an existing
// thread prevents cold outreach, and valid given stakes override a topic word. "High_Stakes"
// differs in case from the valid value, so it is ignored and the stakes are inferred.
TEST(InferStakes, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> to;
    std::string intent;
    std::string stakes;
    bool thread;
    const char* want;
  } cases[] = {
      {"renewal internal", {"lee@ours.com"}, "discuss the renewal", "", false, "high_stakes"},
      {"no recipients, no thread", {"nobody"}, "say hello", "", false, "cold_outreach"},
      {"internal no thread", {"lee@ours.com"}, "say hello", "", false, "operational"},
      {"thread present", {"ext@client.io"}, "say hello", "", true, "operational"},
      {"given stakes kept", {"ext@client.io"}, "pricing", "operational", false, "operational"},
      {"case differs, inferred", {"lee@ours.com"}, "hello", "High_Stakes", false, "operational"},
  };
  for (const auto& c : cases) {
    DraftRequest r = BaseRequest();
    r.To = c.to;
    r.Intent = c.intent;
    r.Stakes = c.stakes;
    if (c.thread) r.Thread = {Msg("ext@client.io", "inbound", "Can we meet?")};
    EXPECT_EQ(InferStakes(r), c.want) << c.name;
  }
}

// Four of the seven mails qualify. The three rejected ones carry the latest times, so a filter
// that let one through would change the result.
TEST(FilterSameRecipientSent, SelectsRecentSuitableMail) {
  const auto t0 = core::Time(std::chrono::seconds(1'700'000'000));
  DraftRequest r = BaseRequest();
  r.To = {"ext@client.io"};
  // Given stakes below high keep the banter rule out of this test.
  r.Stakes = "operational";
  auto sent = [&](std::string subject, std::string body, core::Time at,
                  std::vector<std::string> to = {"ext@client.io"}) {
    // The capital in "Outbound" shows that the direction is compared without regard to case.
    ThreadMessage m = Msg("sam@ours.com", "Outbound", std::move(body));
    m.Subject = std::move(subject);
    m.Recipients = std::move(to);
    m.SentAt = at;
    return m;
  };
  r.RecentSent = {
      sent("Undated", "Following up on the schedule.", core::Time{}),
      sent("Old", "The schedule is attached.", t0),
      sent("Newest", "Here is the updated schedule.\n> quoted", t0 + 2h),
      sent("Middle", "The delivery plan is confirmed.", t0 + 1h),
      sent("Fwd: thing", "Forwarded text.", t0 + 3h),
      sent("Other person", "Hello there.", t0 + 4h, {"someone@else.com"}),
      sent("Internal copy", "Hello there.", t0 + 5h, {"ext@client.io", "lee@ours.com"}),
  };
  RecipientContext ctx = BuildRecipientContext(r);
  auto refs = FilterSameRecipientSent(r, ctx);
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0].Subject, "Newest");
  // The quoted line is gone, since references carry the stripped body.
  EXPECT_EQ(refs[0].Body, "Here is the updated schedule.");
  EXPECT_EQ(refs[1].Subject, "Middle");
  EXPECT_TRUE(ctx.SameRecipientHit);

  // The undated mail stands first in the input, so B can lead just because dated mail sorts ahead.
  r.RecentSent = {sent("A", "Thanks again.", core::Time{}), sent("B", "Thanks.", t0)};
  refs = FilterSameRecipientSent(r, BuildRecipientContext(r));
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0].Subject, "B");
}

// The lunch mail has 11 words, a banter word and no business topic. It is therefore refused as a
// reference for a high-stakes draft and accepted for an operational one.
TEST(FilterSameRecipientSent, BanterOnlyForLowStakes) {
  DraftRequest r = BaseRequest();
  r.To = {"ext@client.io"};
  // The empty sender is deliberate: the sender check is passed over when a sent mail names none.
  ThreadMessage lunch = Msg("", "outbound", "Great to see you, lunch next week would be fun too");
  lunch.Recipients = {"ext@client.io"};
  r.RecentSent = {lunch};
  r.Stakes = "high_stakes";
  EXPECT_TRUE(FilterSameRecipientSent(r, BuildRecipientContext(r)).empty());
  r.Stakes = "operational";
  EXPECT_EQ(FilterSameRecipientSent(r, BuildRecipientContext(r)).size(), 1u);
  EXPECT_TRUE(isShortPureBanter("lol see you", ""));
  // "lunch" alone would make this banter, but "contract" is checked first and rules it out.
  EXPECT_FALSE(isShortPureBanter("lunch to discuss the contract", ""));
}

}  // namespace
}  // namespace tessaron::emaildraft
