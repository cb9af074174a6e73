#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "frontend/desktop/pilotchat/workbridge.h"

namespace tessaron::pilotchat {
namespace {

TEST(PilotChatActions, ProtectedBranches) {
  for (const char* yes :
       {"main", " Master ", "origin/main", "refs/heads/master", "origin/refs/heads/MAIN"}) {
    EXPECT_TRUE(isProtectedMainBranchName(yes)) << yes;
  }
  for (const char* no : {"", "develop", "mainline", "refs/heads/origin/main", "feature/main"}) {
    EXPECT_FALSE(isProtectedMainBranchName(no)) << no;
  }
}

TEST(PilotChatActions, FileTokens) {
  EXPECT_EQ(sanitizeFileToken("  task/1 ? x "), "task_1_x");
  EXPECT_EQ(sanitizeFileToken("__..__"), "site");
  EXPECT_EQ(sanitizeFileToken("../../etc/passwd"), "etc_passwd");
  EXPECT_EQ(sanitizeFileToken(std::string(60, 'a')).size(), 48u);
}

TEST(PilotChatActions, StripSyncMarkdown) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : std::vector<Case>{
           {"  ", ""},
           {"## Weekly sync", "Weekly sync"},
           {"**Ana:**\n- Ship the **export** button\n1. Test it.\nDone",
            "Ship the export button; Test it. Done"},
           {"Ana Lopez **\nWe _really_ need snake_case fixed", "We really need snake case fixed"},
           {"- - nested\r\n\r\n* bullet", "nested; bullet"},
       }) {
    EXPECT_EQ(stripSyncMarkdown(c.in), c.want) << c.in;
  }
}

TEST(PilotChatActions, TicketFields) {
  auto [q, s, c] = sanitizeMeetingTicketFields(
      "Add the export button to the report page.", "",
      {"**Add the export button to the report page**", "add the export button to the report page",
       "Tests -> green", "", "a", "b", "c", "d"});
  EXPECT_EQ(s, "Add the export button to the report page");
  EXPECT_EQ(q, "");  // redundant with the scope
  EXPECT_EQ(c, (std::vector<std::string>{"Tests \u2192 green", "a", "b", "c"}));

  EXPECT_EQ(formatMeetingTicketBody("## Sync", "", "acme/app", "develop", "Do -> it"),
            "Scoped from \"Sync\" for acme/app (develop): Do \u2192 it");
  EXPECT_EQ(formatMeetingTicketBody("Say \"hi\"", "meeting", "r", "b", ""),
            "Scoped from \"Say \\\"hi\\\"\" (meeting) for r (b).");
}

}  // namespace
}  // namespace tessaron::pilotchat
