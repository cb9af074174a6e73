/*
 * Exercises the request builders and document readers on messages made in memory, so no service is
 * needed. Each test calls one or two functions and reads the resulting protobuf fields back.
 * Edited documents are mostly compared as parsed JSON, so key order and spacing do not matter. The
 * two specialised patches are tested with no document, a stored one and a broken one, which they
 * treat differently.
 */
#include "backend/services/notifications/user_config.h"

#include <gtest/gtest.h>

namespace tessaron::notifications {
namespace {

// The arguments follow the order domain, revision, time zone, text; the last two are both strings,
// so a swap would compile unnoticed.
v1::UserConfigDocument Doc(std::string domain, int64_t revision, std::string timezone,
                           std::string doc_json) {
  v1::UserConfigDocument d;
  d.set_domain(std::move(domain));
  d.set_revision(revision);
  d.set_timezone(std::move(timezone));
  d.set_doc_json(std::move(doc_json));
  return d;
}

TEST(UserConfig, SentinelTexts) {
  EXPECT_EQ(ErrInvalidUserConfig.text(), "invalid user config");
  // The prefix and separator are pinned because the messages expected from ParseCommsConfig are
  // built on them.
  EXPECT_EQ(core::Wrap(ErrInvalidUserConfig, "x").text(), "invalid user config: x");
  EXPECT_EQ(ErrConfigDomainRequired.text(), "config domain is required");
  EXPECT_EQ(ErrBackendUnavailable.text(), "notifications backend unavailable");
}

// The revisions serve as labels. "Badges" and "badges " come first as near misses that must be
// skipped, and of the two exact matches the earlier one, revision 3, must be returned.
TEST(UserConfig, FindsTheExactDomainOnly) {
  v1::GetUserConfigResponse r;
  *r.add_configs() = Doc("Badges", 1, "", "");
  *r.add_configs() = Doc("badges ", 2, "", "");
  *r.add_configs() = Doc("badges", 3, "", "");
  *r.add_configs() = Doc("badges", 4, "", "");
  ASSERT_NE(FindConfig(r, "badges"), nullptr);
  EXPECT_EQ(FindConfig(r, "badges")->revision(), 3);
  EXPECT_EQ(FindConfig(r, "comms"), nullptr);
  // The all-domain read is sent with no fields at all.
  EXPECT_EQ(v1::GetUserConfigRequest().ByteSizeLong(), 0u);
}

TEST(UserConfig, PatchAndUndoRequests) {
  auto patch = BuildPatchRequest("  badges\t", "  {\"a\":1} ", " Europe/Paris ", " Changed ", 7);
  ASSERT_TRUE(patch.ok());
  EXPECT_EQ(patch->domain(), "badges");
  EXPECT_EQ(patch->doc_json(), "  {\"a\":1} ");  // the document text is sent as given
  EXPECT_EQ(patch->timezone(), "Europe/Paris");
  EXPECT_EQ(patch->summary(), "Changed");
  EXPECT_EQ(patch->expected_revision(), 7);
  EXPECT_EQ(patch->actor(), "user");

  // Tabs and newlines count as blank too, so each of these trims to nothing and yields the
  // sentinel instead of a request.
  for (const char* blank : {"", "   ", "\t\n"}) {
    EXPECT_TRUE(
        core::Is(BuildPatchRequest(blank, "{}", "", "", 0).error(), ErrConfigDomainRequired));
    EXPECT_TRUE(core::Is(BuildUndoRequest(blank, 0).error(), ErrConfigDomainRequired));
  }
  auto undo = BuildUndoRequest(" comms ", 0);
  ASSERT_TRUE(undo.ok());
  EXPECT_EQ(undo->domain(), "comms");
  EXPECT_EQ(undo->target_revision(), 0);

  EXPECT_TRUE(AppliesToLivePreferences("badges"));
  EXPECT_TRUE(AppliesToLivePreferences("notifications"));
  EXPECT_FALSE(AppliesToLivePreferences("comms"));
  // The comparison is exact, so a domain that differs in case does not count.
  EXPECT_FALSE(AppliesToLivePreferences("Badges"));
}

TEST(UserConfig, DocumentObjects) {
  // Three kinds of failure meet here: blank texts, valid JSON that is not an object (null, [1],
  // "x"), and texts that do not decode. "{} {}" belongs to the last kind, because a second value
  // after the first spoils the whole text.
  for (const char* none : {"", "  ", "null", "not json", "[1]", "\"x\"", "{} {}"}) {
    EXPECT_FALSE(DecodeDocumentObject(none).has_value()) << none;
  }
  auto obj = DecodeDocumentObject(" {\"dock_enabled\":true} ");
  ASSERT_TRUE(obj.has_value());
  EXPECT_EQ((*obj)["dock_enabled"], true);
}

TEST(UserConfig, CommsDefaultPatchKeepsOnlyTheCommsKeys) {
  auto doc =
      Doc("comms", 12, "  America/New_York ",
          R"( {"default_signoff":"Best","voice_fingerprint":{"sample_count":3},"stray":1} )");
  // Europe/Oslo must not appear in the result, since the document has a time zone of its own.
  auto patch = BuildCommsDefaultPatch(&doc, CommsDefault::kGreeting, "Hi {first},", "Europe/Oslo");
  ASSERT_TRUE(patch.ok()) << patch.error().text();
  EXPECT_EQ(patch->domain(), "comms");
  EXPECT_EQ(patch->expected_revision(), 12);
  EXPECT_EQ(patch->timezone(), "America/New_York");
  EXPECT_EQ(patch->summary(), "Updated default email greeting");
  EXPECT_EQ(patch->actor(), "user");
  // The stray key is gone, while the fingerprint and the sign-off, which this edit does not touch,
  // are carried over.
  EXPECT_EQ(core::Json::parse(patch->doc_json()),
            core::Json::parse(R"({"voice_fingerprint":{"sample_count":3},)"
                              R"("default_signoff":"Best","default_greeting":"Hi {first},"})"));

  // No document: revision 0, the interface's time zone, else UTC.
  auto fresh = BuildCommsDefaultPatch(nullptr, CommsDefault::kSignoff, "Thanks", "");
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(fresh->expected_revision(), 0);
  EXPECT_EQ(fresh->timezone(), "UTC");
  EXPECT_EQ(fresh->summary(), "Updated default email sign-off");
  // With a single key there is no order to vary, so the exact text can be compared.
  EXPECT_EQ(fresh->doc_json(), R"({"default_signoff":"Thanks"})");
  // Both the time zone and the text are blank: the fallback zone is used, itself trimmed, and the
  // edit starts from an empty object.
  auto blank_tz = Doc("comms", 2, " ", "");
  EXPECT_EQ(
      BuildCommsDefaultPatch(&blank_tz, CommsDefault::kSignoff, "x", " Asia/Tokyo ")->timezone(),
      "Asia/Tokyo");

  // A broken document is refused rather than replaced by a guess.
  auto broken = Doc("comms", 3, "UTC", "{\"default_greeting\":");
  auto refused = BuildCommsDefaultPatch(&broken, CommsDefault::kGreeting, "Hi", "UTC");
  EXPECT_TRUE(core::Is(refused.error(), ErrInvalidUserConfig));
  // rfind with position 0 can match only at the start, which makes this a prefix check; the
  // parser's own wording after it is left open.
  EXPECT_EQ(refused.error().text().rfind("invalid user config: ", 0), 0u);
}

TEST(UserConfig, OnboardingHostingPatchKeepsOtherKeys) {
  const core::Json hosting = {{"hosting_choice", "local_only"},
                              {"updated_at", "2026-12-18T10:00:00Z"},
                              {"hipaa_baa_available", false}};
  auto none = BuildOnboardingHostingPatch(nullptr, hosting, "local_only", "");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->domain(), "workspace");
  EXPECT_EQ(none->expected_revision(), 0);
  EXPECT_EQ(none->summary(), "Set onboarding hosting preference to local_only");
  EXPECT_EQ(core::Json::parse(none->doc_json()), core::Json({{"onboarding_hosting", hosting}}));

  // The number n is odd and above 2^53 (9007199254740992), so a double cannot hold it exactly. It
  // returns unchanged only if integers are kept as integers through decoding and writing.
  auto doc = Doc("workspace", 8, " UTC ",
                 R"({"theme":{"dark":true},"onboarding_hosting":{"old":1},"n":12345678901234567})");
  auto patch = BuildOnboardingHostingPatch(&doc, hosting, "byoc_aws", "gcp");
  ASSERT_TRUE(patch.ok());
  EXPECT_EQ(patch->expected_revision(), 8);
  EXPECT_EQ(patch->timezone(), "UTC");
  EXPECT_EQ(patch->summary(),
            "Set onboarding hosting preference to byoc_aws (cloud interest: gcp)");
  auto sent = core::Json::parse(patch->doc_json());
  EXPECT_EQ(sent["theme"], core::Json::parse(R"({"dark":true})"));
  EXPECT_EQ(sent["n"], 12345678901234567);
  // Equality with the new object also proves that the earlier "old" entry was replaced, not
  // merged.
  EXPECT_EQ(sent["onboarding_hosting"], hosting);

  // Here an undecodable text is overwritten, where the comms patch refuses it, and the stored
  // revision 2 is still the one expected.
  auto garbage = Doc("workspace", 2, "", "not json");
  auto over = BuildOnboardingHostingPatch(&garbage, hosting, "local_only", "");
  ASSERT_TRUE(over.ok());
  EXPECT_EQ(over->expected_revision(), 2);
  EXPECT_EQ(core::Json::parse(over->doc_json()), core::Json({{"onboarding_hosting", hosting}}));
}

}  // namespace
}  // namespace tessaron::notifications
