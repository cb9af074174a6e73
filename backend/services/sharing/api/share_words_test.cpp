/*
 * Checks the word conversions in both directions and the desktop's fixed share choices. A table of
 * descriptor, word and expected number drives ValueFromWord, and a loop over the descriptors sends
 * their values through WordOf and back, so a new member is covered without a new row. The last
 * test repeats the fixed choices as literals, so changing one of them means changing it here as
 * well.
 */
#include "backend/services/sharing/api/share_words.h"

#include <gtest/gtest.h>

#include "backend/services/sharing/api/share_specs.h"

namespace tessaron::sharing::v1 {
namespace {

TEST(ShareWords, FromWord) {
  struct Case {
    const google::protobuf::EnumDescriptor* type;
    const char* word;
    int want;  // -1: refused
  };
  // The refused rows mark where leniency ends: case and outer blanks are forgiven, but not a blank
  // in place of the underscore, the full member name, a shortened word or the zero member's own
  // name. pull_link appears under both ShareKind and ShareMode, so a word has meaning only
  // together with its enumeration.
  const Case kCases[] = {
      {ShareKind_descriptor(), "deliverable", SHARE_KIND_DELIVERABLE},
      {ShareKind_descriptor(), "  Pull_Link\t", SHARE_KIND_PULL_LINK},
      {ShareKind_descriptor(), "COWORKER_PREVIEW", SHARE_KIND_COWORKER_PREVIEW},
      {ShareKind_descriptor(), "", SHARE_KIND_UNSPECIFIED},
      {ShareKind_descriptor(), "   ", SHARE_KIND_UNSPECIFIED},
      {ShareKind_descriptor(), "unspecified", -1},
      {ShareKind_descriptor(), "pull link", -1},
      {ShareKind_descriptor(), "share_kind_packet", -1},
      {ShareScope_descriptor(), "both", SHARE_SCOPE_BOTH},
      {ShareMode_descriptor(), "post_call_packet", SHARE_MODE_POST_CALL_PACKET},
      {ShareMode_descriptor(), "pull_link", SHARE_MODE_PULL_LINK},
      {ShareStatus_descriptor(), "Revoked", SHARE_STATUS_REVOKED},
      {RunsScope_descriptor(), "future_only", RUNS_SCOPE_FUTURE_ONLY},
      {RunsScope_descriptor(), "future", -1},
      {MountStatus_descriptor(), "expired", MOUNT_STATUS_EXPIRED},
      {MountStatus_descriptor(), "live", -1},
  };
  for (const Case& c : kCases) {
    // The checks are shared by all rows, so the trace is what tells which row failed.
    SCOPED_TRACE(std::string(c.type->name()) + " " + c.word);
    auto v = ValueFromWord(c.type, c.word);
    if (c.want < 0) {
      ASSERT_FALSE(v.ok());
      EXPECT_TRUE(core::Is(v.error(), ErrUnknownShareWord));
    } else {
      // Stops before *v is read from a result that holds an error.
      ASSERT_TRUE(v.ok()) << v.error().text();
      EXPECT_EQ(*v, c.want);
    }
  }
  auto bad = ShareKindFromWord("folder");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "sharing: unknown word: share kind \"folder\"");
  EXPECT_EQ(*RunsScopeFromWord(" CURRENT_ONLY "), RUNS_SCOPE_CURRENT_ONLY);
}

TEST(ShareWords, ToWord) {
  EXPECT_EQ(ShareKindWord(SHARE_KIND_PULL_LINK), "pull_link");
  EXPECT_EQ(ShareModeWord(SHARE_MODE_PUBLIC_TEMPLATE), "public_template");
  EXPECT_EQ(ShareStatusWord(SHARE_STATUS_ACTIVE), "active");
  EXPECT_EQ(RunsScopeWord(RUNS_SCOPE_ALL), "all");
  EXPECT_EQ(MountStatusWord(MOUNT_STATUS_REVOKED), "revoked");
  EXPECT_EQ(ShareScopeWord(SHARE_SCOPE_UNSPECIFIED), "");
  // ShareKind has no member 9 and ShareScope no member -1; both stand for numbers that a newer
  // peer might send.
  EXPECT_EQ(ShareKindWord(9), "");
  EXPECT_EQ(ShareScopeWord(-1), "");
  // Every word of every table converts back to its value.
  for (const auto* type :
       {ShareKind_descriptor(), ShareScope_descriptor(), ShareMode_descriptor(),
        ShareStatus_descriptor(), RunsScope_descriptor(), MountStatus_descriptor()}) {
    for (int i = 0; i < type->value_count(); ++i) {
      int n = type->value(i)->number();
      // The zero member needs no special case: its word is empty, and the empty word gives 0. A
      // member whose name lacked the prefix would also get an empty word, come back as 0 and fail
      // here.
      EXPECT_EQ(*ValueFromWord(type, WordOf(type, n)), n) << type->value(i)->name();
    }
  }
}

TEST(ShareSpec, DesktopChoices) {
  ShareRule rule = RuleForKey("strip_names");
  EXPECT_EQ(rule.id(), "strip_names");
  EXPECT_EQ(rule.kind(), "strip_names");
  EXPECT_EQ(rule.label(), "Redact company names");
  EXPECT_EQ(rule.target(), "company_names");
  // A size of zero means that no field would be serialized, which covers all the rule's fields in
  // one check.
  EXPECT_EQ(RuleForKey("hide_everything").ByteSizeLong(), 0u);

  PullPrompt empty;
  EXPECT_TRUE(IsEmptyPullPrompt(empty));
  PullPrompt limited = WithPullLinkLimits(empty);
  EXPECT_FALSE(IsEmptyPullPrompt(limited));
  EXPECT_EQ(limited.allowed_mime_types_size(), 8);
  EXPECT_EQ(limited.allowed_mime_types(0), "text/csv");
  // 5 × 1024 × 1024 bytes.
  EXPECT_EQ(limited.max_file_bytes(), 5242880);
  PullPrompt with_text;
  with_text.set_instructions("Send the signed contract");
  EXPECT_FALSE(IsEmptyPullPrompt(with_text));

  ShareSpec live = LiveViewSpec();
  EXPECT_EQ(live.scope(), SHARE_SCOPE_RESULT);
  EXPECT_EQ(live.runs_scope(), RUNS_SCOPE_ALL);
  EXPECT_TRUE(live.replies_to_inbox());
  EXPECT_TRUE(live.allow_live_mount());
  // LiveViewSpec does not set this field, so the check guards the default.
  EXPECT_FALSE(live.allow_pipeline_fork());
  EXPECT_EQ(live.expires_in_hours(), 720);

  EXPECT_EQ(NormalizeRecipientEmails({" Ana@Example.COM ", "", "ana@example.com", "bo@x.io"}),
            (std::vector<std::string>{"ana@example.com", "bo@x.io"}));
}

}  // namespace
}  // namespace tessaron::sharing::v1
