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
