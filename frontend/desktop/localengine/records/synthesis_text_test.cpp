/*
 * Checks the text cleaners on small inputs: values are collapsed, clipped or emptied, display copy
 * loses cell references and browser-profile labels, and digest proposals are told by kind or
 * wording.
 */
#include <gtest/gtest.h>

#include "frontend/desktop/localengine/records/internal.h"

namespace tessaron::localengine {
namespace {

TEST(SynthesisText, Cleaners) {
  EXPECT_EQ(scrubDossierValue("  Q3\n  totals\tdue ", 40), "Q3 totals due");
  EXPECT_EQ(scrubDossierValue("password: hunter", 40), "");
  // The ellipsis counts towards the limit of 4.
  EXPECT_EQ(scrubDossierValue("abcdef", 4), "abc\u2026");

  EXPECT_EQ(scrubLLMDisplayCopy(" Revenue rose (B2) and cost fell ('Q3 Plan'!$A$1:$B$4) "),
            "Revenue rose and cost fell");
  EXPECT_EQ(scrubLLMDisplayCopy("Total (Data Sheet!C7) from chrome (Ann) and Microsoft Edge(Work)"),
            "Total from and");
  // Lower-case column letters are not cell references.
  EXPECT_EQ(scrubLLMDisplayCopy("see (b2)"), "see (b2)");

  // The kind alone decides, after trimming and lower-casing.
  EXPECT_TRUE(isUnsolicitedBriefProposal(" Digest ", "", ""));
  EXPECT_TRUE(isUnsolicitedBriefProposal("recurring_task", "Your MORNING digest", ""));
  EXPECT_TRUE(isUnsolicitedBriefProposal("recurring_task", "Ops", "a friday recap for the team"));
  // The pattern needs a whole phrase; "briefly" holds none.
  EXPECT_FALSE(isUnsolicitedBriefProposal("recurring_task", "Invoice follow-up", "briefly"));
}

}  // namespace
}  // namespace tessaron::localengine
