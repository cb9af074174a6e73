/*
 * Holds the badge and notification preference functions to tables of inputs and exact expected
 * values. The parsing cases compare a whole document with a changed copy of the defaults, so a
 * stray change to another field fails too. The counting cases build an attention snapshot, pair it
 * with a config and compare the summary, first for one conversation at a time and then for the
 * other sources together. No state is shared, so the tests can run in any order.
 */
#include "frontend/desktop/notificationcenter/preferences.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tessaron::notificationcenter {
namespace {

using ::testing::ElementsAre;

TEST(ParseBadgesConfig, OntoTheDefaults) {
  BadgesConfig channels = DefaultBadgesConfig();
  channels.Include.QuendsChannels = true;
  BadgesConfig lists = DefaultBadgesConfig();
  // A null inside a list is expected as an empty string in its place, not dropped: ["u1",null]
  // gives two entries.
  lists.VIPSenderIDs = {"u1", ""};
  lists.MutedSourceIDs = {"wf-9"};
  BadgesConfig dockOff = DefaultBadgesConfig();
  dockOff.DockEnabled = false;
  BadgesConfig memoryOff = DefaultBadgesConfig();
  memoryOff.Include.MemoryProposals = false;

  struct Case {
    const char* text;
    BadgesConfig want;
  } cases[] = {
      {"", DefaultBadgesConfig()},
      {"  null \n", DefaultBadgesConfig()},
      {"{}", DefaultBadgesConfig()},
      {R"({"include":{"quends_channels":true}})", channels},
      // Null keeps a default, for a flag and for the whole nested object.
      {R"({"dock_enabled":null,"include":null})", DefaultBadgesConfig()},
      {R"({"include":{"quends_channels":true,"work_inbox":null}})", channels},
      {R"({"vip_sender_ids":["u1",null],"muted_source_ids":["wf-9"]})", lists},
      // Names match ignoring case; unknown keys are skipped; the later of two keys wins.
      {R"({"DOCK_Enabled":false,"colour":"red"})", dockOff},
      {R"({"dock_enabled":true,"Dock_Enabled":false})", dockOff},
      {R"({"Include":{"Memory_Proposals":false}})", memoryOff},
      // Any type error rejects the whole document.
      {R"({"dock_enabled":"false","include":{"quends_channels":true}})", DefaultBadgesConfig()},
      {R"({"include":{"quends_channels":true},"vip_sender_ids":"u1"})", DefaultBadgesConfig()},
      {R"({"include":[true]})", DefaultBadgesConfig()},
      {R"({"muted_source_ids":[1]})", DefaultBadgesConfig()},
      {"[]", DefaultBadgesConfig()},
      {"true", DefaultBadgesConfig()},
      {R"({"dock_enabled":false)", DefaultBadgesConfig()},
      {R"({"dock_enabled":false} x)", DefaultBadgesConfig()},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseBadgesConfig(c.text), c.want) << c.text;

  // The table measures against DefaultBadgesConfig() itself and would pass whatever that returned,
  // so its values are pinned here.
  BadgesConfig d = DefaultBadgesConfig();
  EXPECT_TRUE(d.DockEnabled);
  EXPECT_FALSE(d.Include.QuendsChannels);
  EXPECT_TRUE(d.Include.WorkInbox && d.Include.WorkFailed && d.Include.QuendsDMs &&
              d.Include.QuendsMentions && d.Include.ViewsAccess && d.Include.MemoryProposals);
}

// The default is true, so only a want of false proves that a value was read; 0 is a type error,
// not a false, and falls back to true.
TEST(ParseNotificationsConfig, OntoTheDefault) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"", true},
      {"null", true},
      {R"({"suppress_when_focused":false})", false},
      {R"({"SUPPRESS_WHEN_FOCUSED":false,"other":1})", false},
      {R"({"suppress_when_focused":null})", true},
      {R"({"suppress_when_focused":0})", true},
      {"\"x\"", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseNotificationsConfig(c.text).SuppressWhenFocused, c.want) << c.text;
  }
}

// Every conversation gets the id "c", which the "muted by id" row relies on.
AttentionConversation conv(bool dm, int64_t unread, int64_t mentions,
                           std::vector<std::string> senders = {}) {
  AttentionConversation c;
  c.ID = "c";
  c.IsDM = dm;
  c.UnreadCount = unread;
  c.UnreadMentions = mentions;
  c.UnreadSenderIDs = std::move(senders);
  return c;
}

AttentionWorkTask task(std::string id, std::string kind, std::string workflow = "",
                       bool failed = false, std::string reason = "") {
  AttentionWorkTask t;
  t.ID = std::move(id);
  t.Kind = std::move(kind);
  t.WorkflowID = std::move(workflow);
  t.Failed = failed;
  t.NotificationReason = std::move(reason);
  return t;
}

TEST(EvalBadgeCount, Quends) {
  BadgesConfig dmsOff = DefaultBadgesConfig();
  dmsOff.Include.QuendsDMs = false;
  BadgesConfig dmsOffVip = dmsOff;
  // Padded on purpose: " boss " has to match the sender "boss ", so spaces are ignored on both
  // sides.
  dmsOffVip.VIPSenderIDs = {" boss "};
  BadgesConfig mentionsOff = DefaultBadgesConfig();
  mentionsOff.Include.QuendsMentions = false;
  BadgesConfig mutedC = DefaultBadgesConfig();
  mutedC.MutedSourceIDs = {"  c", ""};

  // This conversation and the muted one below would count 4 under the defaults, so a result of 0
  // can only come from their flag.
  AttentionConversation archived = conv(true, 4, 0);
  archived.Archived = true;
  AttentionConversation muted = conv(true, 4, 0);
  muted.Muted = true;

  struct Case {
    const char* name;
    BadgesConfig config;
    AttentionConversation c;
    int64_t want;
  } cases[] = {
      {"dm with dms off counts its mention", dmsOff, conv(true, 3, 1, {"boss"}), 1},
      {"dm from a vip counts its unread", dmsOffVip, conv(true, 3, 1, {"x", "boss "}), 3},
      {"dm counts its unread", DefaultBadgesConfig(), conv(true, 3, 1), 3},
      {"channel off, no vip, no mention", DefaultBadgesConfig(), conv(false, 5, 0), 0},
      {"channel off counts its mentions", DefaultBadgesConfig(), conv(false, 5, 2), 2},
      {"channel mentions off", mentionsOff, conv(false, 5, 2), 0},
      {"negative unread, mentions on", DefaultBadgesConfig(), conv(false, -4, 2), 2},
      {"a dm with dms on adds its unread, none here", DefaultBadgesConfig(), conv(true, -4, 2), 0},
      {"archived", DefaultBadgesConfig(), archived, 0},
      {"muted", DefaultBadgesConfig(), muted, 0},
      {"muted by id", mutedC, conv(true, 4, 0), 0},
  };
  for (const Case& c : cases) {
    BadgeInput in{c.config, {}};
    in.Attention.Conversations = {c.c};
    // With one conversation and no other source the total has to equal the conversation count, so
    // one want serves both checks.
    BadgeSummary s = EvalBadgeCount(in);
    EXPECT_EQ(s.QuendsCount, c.want) << c.name;
    EXPECT_EQ(s.Total, c.want) << c.name;
  }
}

// Support cases land in QuendsCount: 2 + 1 = 3, with the muted case left out and -3 counted as
// nothing. Work counts t1 and t2 by kind and t5, t6 and t7 as failed, which makes 5; t3 and t4
// need no action, t8 and t9 are muted through their workflow and t-muted by its own id. With 4 for
// access and 2 for memory the total is 14.
TEST(EvalBadgeCount, SupportWorkAccessMemoryAndDock) {
  BadgesConfig cfg = DefaultBadgesConfig();
  cfg.Include.QuendsDMs = false;
  cfg.Include.QuendsMentions = false;
  cfg.MutedSourceIDs = {"wf-muted", "t-muted", "case-muted"};
  BadgeInput in{cfg, {}};
  in.Attention.SupportCases = {{"case-1", 2}, {"", 1}, {"case-muted", 5}, {"case-0", -3}};
  in.Attention.WorkTasks = {
      task("t1", "input"),
      task("t2", "review"),
      task("t3", "work"),
      task("t4", ""),
      task("t5", "work", "", true),
      task("t6", "", "", false, "failed"),
      task("t7", "failed"),
      task("t8", "review", "wf-muted"),
      task("t9", "work", "wf-muted", true),
      task("t-muted", "input"),
  };
  in.Attention.AccessUnreadCount = 4;
  in.Attention.MemoryPendingCount = 2;
  BadgeSummary s = EvalBadgeCount(in);
  EXPECT_EQ(s, (BadgeSummary{14, 3, 5, 4, 2}));

  // Categories switched off count nothing; support cases count whatever the flags say.
  cfg.Include.WorkInbox = false;
  cfg.Include.ViewsAccess = false;
  cfg.Include.MemoryProposals = false;
  in.Config = cfg;
  // Of the work count only the failed t5, t6 and t7 remain, so the total is 3 + 3 = 6.
  EXPECT_EQ(EvalBadgeCount(in), (BadgeSummary{6, 3, 3, 0, 0}));
  cfg.Include.WorkFailed = false;
  in.Config = cfg;
  in.Attention.AccessUnreadCount = -1;
  EXPECT_EQ(EvalBadgeCount(in), (BadgeSummary{3, 3, 0, 0, 0}));

  // With the dock off the total is 0 and the categories are still counted.
  cfg = DefaultBadgesConfig();
  cfg.MutedSourceIDs = {"wf-muted", "t-muted", "case-muted"};
  cfg.DockEnabled = false;
  in.Config = cfg;
  in.Attention.AccessUnreadCount = 4;
  EXPECT_EQ(EvalBadgeCount(in), (BadgeSummary{0, 3, 5, 4, 2}));
}

// A plain sum would overflow twice, first when the two support cases are added and again when
// access joins the total; both sums have to stop at INT64_MAX.
TEST(EvalBadgeCount, HugeCountsStayAtTheLargest) {
  BadgeInput in{DefaultBadgesConfig(), {}};
  in.Attention.SupportCases = {{"a", INT64_MAX}, {"b", INT64_MAX}};
  in.Attention.AccessUnreadCount = INT64_MAX;
  BadgeSummary s = EvalBadgeCount(in);
  EXPECT_EQ(s.QuendsCount, INT64_MAX);
  EXPECT_EQ(s.Total, INT64_MAX);
}

TEST(ShouldSuppressForegroundBanner, ServiceFoldsSourceIsExact) {
  notifications::v1::Notification n;
  // The padding here and in the source id has to be trimmed before comparing. Letter case is
  // ignored for the service but not for the source, so "conv-1" does not match "Conv-1".
  n.set_service(" Quends ");
  n.set_source_id("Conv-1 ");
  struct Case {
    bool suppress, focused;
    const char* service;
    const char* source;
    bool want;
  } cases[] = {
      {true, true, "quends", "Conv-1", true},   {true, true, "QUENDS", "Conv-1", true},
      {true, true, "quends", "conv-1", false},  {true, true, "work", "Conv-1", false},
      {true, true, "", "Conv-1", false},        {true, true, "quends", "", false},
      {false, true, "quends", "Conv-1", false}, {true, false, "quends", "Conv-1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shouldSuppressForegroundBanner(c.suppress, c.focused, c.service, c.source, &n),
              c.want)
        << c.service << " " << c.source;
  }
  // Every other condition for holding the banner back is met, so the null notification alone
  // decides.
  EXPECT_FALSE(shouldSuppressForegroundBanner(true, true, "quends", "Conv-1", nullptr));
}

TEST(BadgeSummaryJSON, Keys) {
  // Comparing the dumped text pins the order of the keys as well as their names.
  EXPECT_EQ(BadgeSummaryJSON(BadgeSummary{5, 1, 2, 1, 1}).dump(),
            R"({"total":5,"quends_count":1,"work_count":2,"access_count":1,"memory_count":1})");
}

}  // namespace
}  // namespace tessaron::notificationcenter
