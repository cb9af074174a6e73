/*
 * Checks inbox items against a fixed set of three repositories. Harness supplies the repositories,
 * Ticket and Reply supply items that pass as they are, and each test alters what it wants refused
 * or rewritten. Two tests run whole lists through validateAndGroundInboxItems, while the others go
 * through tables of cases for kinds, repository matching and branches. The expected ids depend on
 * the place of an item in the input, so the order of the lists matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/desktop/localengine/synthesis/internal.h"

namespace tessaron::localengine {
namespace {

// Each repository has its role: billing-api has a mixed-case branch and one that merely begins
// with "main", Web has the protected master as its staging branch, and deploy-tool lies under a
// denied folder.
CompanyHarness Harness() {
  CompanyHarness h;
  h.LocalRepos = {
      {"billing-api",
       "/home/u/code/billing-api",
       "main",
       "staging",
       {"main", "staging", "Release/2026-Q1", "mainline"},
       {},
       {},
       {}},
      {"Web", "/home/u/code/web", "master", "master", {"master", "develop"}, {}, {}, {}},
      {"deploy-tool", "/home/u/.ssh/deploy-tool", "main", "staging", {"staging"}, {}, {}, {}},
  };
  return h;
}

// The meeting name carries a cell reference so that the first test can see it cleaned away. No
// approval text or criteria are set, which brings out the defaults.
InboxApprovalItem Ticket(std::string title, std::string repo = "billing-api") {
  InboxApprovalItem i;
  i.Kind = "meeting_ticket";
  i.Title = std::move(title);
  i.TargetRepo = std::move(repo);
  i.ScopeOrDraft = "Add exponential retry to the invoice sync job.";
  i.MeetingOrThread = "Billing sync (Sheet1!B4) standup";
  i.VerbatimQuote = "can we get retries on the sync";
  return i;
}

// Uses the alias "reply" and leaves recipient and approval text empty.
InboxApprovalItem Reply(std::string title) {
  InboxApprovalItem i;
  i.Kind = "reply";
  i.Title = std::move(title);
  i.ScopeOrDraft = "Hi Dana, the Q3 totals are reconciled; numbers attached.";
  return i;
}

TEST(InboxItems, KeepsFiveGroundedItemsWithStableIDs) {
  CompanyHarness h = Harness();
  std::vector<InboxApprovalItem> in;
  in.push_back(Ticket("Add retry to invoice sync"));
  in.push_back(Reply("Reply to Dana about Q3 totals"));
  // Makes seven valid items in all. The limit of five keeps the first two and numbers 0 to 2, so
  // the last one kept is "Ticket number 2".
  for (int i = 0; i < 5; ++i) in.push_back(Ticket("Ticket number " + std::to_string(i)));
  auto out = validateAndGroundInboxItems(in, &h);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[4].Title, "Ticket number 2");
  // Expected ids: FNV-1a 64 over "inbox_<kind>|<lower-cased key>", low 48 bits, from python3.
  EXPECT_EQ(out[0].ID, "prop_inbox_meeting_ticket_31b5f2e592b8");
  // A reply has no repository, so the middle part of its key is empty: "1||Reply to Dana about Q3
  // totals".
  EXPECT_EQ(out[1].ID, "prop_inbox_inbound_reply_15c59db200f4");
  EXPECT_EQ(out[0].MeetingOrThread, "Billing sync standup");
  EXPECT_EQ(out[0].StagingBranch, "staging");
  EXPECT_EQ(
      out[0].AcceptanceCriteria,
      (std::vector<std::string>{"Implement scoped changes in billing-api without touching main",
                                "Verify automated tests pass and target staging for PR review"}));
  EXPECT_EQ(out[0].OnApprove,
            "Create GitHub issue and isolated feature worktree targeting staging (main protected)");
  EXPECT_EQ(out[1].Kind, "inbound_reply");
  EXPECT_EQ(out[1].Recipient, "");
  EXPECT_EQ(out[1].OnApprove,
            "Approve draft for 1-click review and manual send (Tessaron never auto-sends)");
  EXPECT_TRUE(validateAndGroundInboxItems({}, &h).empty());
  // The ticket is well formed; it falls only because without a company there is no repository to
  // match.
  EXPECT_TRUE(validateAndGroundInboxItems({Ticket("Add retry")}, nullptr).empty());
}

// Covers aliases, trimming and case; an empty result means the kind is refused.
TEST(InboxItems, Kinds) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {{"task", ""},
               {" Email_Reply ", "inbound_reply"},
               {"codebase_ticket", "meeting_ticket"},
               {"ticket", "meeting_ticket"},
               {"reply_draft", "inbound_reply"},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(normalizeInboxApprovalKind(c.in), c.want) << c.in;
}

// "client-app-web" needs two prefixes removed, "client-" has nothing left to compare, and
// deploy-tool is refused by name and by path alike because of its folder.
TEST(InboxItems, RepositoryMatching) {
  CompanyHarness h = Harness();
  struct Case {
    const char* name;
    const char* path;
    const char* want;  // "" for no match
  } cases[] = {
      {"BILLING-API", "", "billing-api"},
      {"client-billing-api", "", "billing-api"},
      {"repo-web", "", "Web"},
      {"client-app-web", "", "Web"},
      {"", "\\HOME\\u\\code\\Web", "Web"},
      {"payments", "", ""},
      {"deploy-tool", "", ""},
      {"", "/home/u/.ssh/deploy-tool", ""},
      {"client-", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const LocalRepoInfo* r = matchLLMTargetRepo(c.name, c.path, h.LocalRepos);
    EXPECT_EQ(r == nullptr ? "" : r->Name, c.want) << c.name << " " << c.path;
  }
  // The same refusal through the full route: an unknown repository drops the ticket rather than
  // leaving its target blank.
  auto unknown = Ticket("Ticket for a repo nobody has", "payments");
  EXPECT_TRUE(validateAndGroundInboxItems({unknown}, &h).empty());
}

TEST(InboxItems, StagingBranches) {
  CompanyHarness h = Harness();
  // References into h, which therefore has to outlive the table and keep its list unchanged.
  const LocalRepoInfo& billing = h.LocalRepos[0];
  const LocalRepoInfo& web = h.LocalRepos[1];
  struct Case {
    const char* requested;
    const LocalRepoInfo* repo;
    const char* want;
  } cases[] = {
      {"main", &billing, "staging"},
      {"MASTER", &billing, "staging"},
      {"origin/main", &billing, "staging"},
      {"refs/heads/master", &billing, "staging"},
      {"mainline", &billing, "mainline"},
      {"release/2026-q1", &billing, "Release/2026-Q1"},
      {"STAGING", &billing, "staging"},
      {"hotfix", &billing, "staging"},
      {"staging (to confirm)", &billing, "staging"},
      {"main", &web, "staging (to confirm)"},
      {"Develop", &web, "develop"},
  };
  // Protected, unknown and placeholder requests end at the repository's staging branch; for Web
  // that is master, so "main" gives the placeholder, yet "Develop" still finds a listed branch.
  for (const auto& c : cases) {
    EXPECT_EQ(resolveGroundedStagingBranch(c.requested, *c.repo), c.want) << c.requested;
  }
  EXPECT_FALSE(isProtectedMainBranch("mainline"));
  // Trimmed, lower-cased and stripped of "origin/", this becomes "master".
  EXPECT_TRUE(isProtectedMainBranch(" Origin/Master "));
}

TEST(InboxItems, DuplicatesCriteriaAndReplies) {
  CompanyHarness h = Harness();
  InboxApprovalItem withCriteria = Ticket("Harden webhook");
  // Six lines go in: the blank one is skipped without taking a place, the next four fill the
  // limit, and the last is cut.
  withCriteria.AcceptanceCriteria = {"Retries capped at 5 (Sheet1!A1)",
                                     " ",
                                     "Logs each retry",
                                     "Alerts on repeated failure",
                                     "Dashboards updated",
                                     "A fifth kept line"};
  withCriteria.OnApprove = "Open the ticket";
  // With the name cleared, the match has to come from the path alone.
  withCriteria.TargetRepo = "";
  withCriteria.TargetRepoPath = "/home/u/code/web";
  // Its repository is known, so only the repeated title can be the reason it is dropped.
  InboxApprovalItem sameTitleOtherCase = Ticket("HARDEN WEBHOOK");
  // Same title again but another kind, so it is kept as a separate item.
  InboxApprovalItem replyWithRepo = Reply("Harden webhook");
  replyWithRepo.TargetRepo = "billing-api";
  replyWithRepo.Recipient = "Dana Reyes";
  auto out = validateAndGroundInboxItems({withCriteria, sameTitleOtherCase, replyWithRepo}, &h);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].TargetRepo, "Web");
  EXPECT_EQ(out[0].TargetRepoPath, "/home/u/code/web");
  // No branch was requested and Web's staging branch is protected, which leaves the placeholder.
  EXPECT_EQ(out[0].StagingBranch, "staging (to confirm)");
  EXPECT_EQ(out[0].OnApprove, "Open the ticket");
  EXPECT_EQ(out[0].AcceptanceCriteria,
            (std::vector<std::string>{"Retries capped at 5", "Logs each retry",
                                      "Alerts on repeated failure", "Dashboards updated"}));
  EXPECT_EQ(out[1].Kind, "inbound_reply");
  EXPECT_EQ(out[1].TargetRepo, "");
  EXPECT_EQ(out[1].Recipient, "Dana Reyes");
  // Empty title or scope, and a digest nobody asked for, are refused.
  InboxApprovalItem noScope = Reply("No scope");
  // Spaces only, which trimming turns into an empty scope.
  noScope.ScopeOrDraft = "  ";
  // Kind and scope are valid here, so the refusal comes from the digest title.
  InboxApprovalItem digest = Reply("Weekly digest of pipeline");
  EXPECT_TRUE(validateAndGroundInboxItems({noScope, digest}, &h).empty());
}

}  // namespace
}  // namespace tessaron::localengine
