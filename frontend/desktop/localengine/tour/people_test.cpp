/*
 * Pins the tour's text helpers to literal inputs, from telling the user apart from others and
 * cleaning names for display to picking words out of a pain goal and counting how many turn up in
 * a text and a sheet.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/desktop/localengine/tour/internal.h"

namespace tessaron::localengine {
namespace {

TEST(TourPeopleTest, SelfAndDisplayNames) {
  EXPECT_TRUE(isSelfPerson("Ana Diaz <ana@corp.io>", "ana@corp.io", ""));
  // Sharing the user's mail domain is not enough to count as the user.
  EXPECT_FALSE(isSelfPerson("Ben <ben@corp.io>", "ana@corp.io", "Ana Diaz"));
  EXPECT_FALSE(isSelfPerson("", "ana@corp.io", "Ana"));

  EXPECT_EQ(cleanRecipientDisplay("Ben Ortiz <ben@corp.io>"), "Ben Ortiz");
  EXPECT_EQ(cleanRecipientDisplay("ben@corp.io"), "ben@corp.io");
  EXPECT_EQ(cleanRecipientDisplay("noreply@shop.example"), "");
  // Too long to read as a name: the cleaned text itself, within 48 characters.
  EXPECT_EQ(cleanRecipientDisplay(std::string(60, 'x') + " Ortiz"),
            std::string(47, 'x') + "\u2026");

  EXPECT_EQ(cleanTeammateDisplayName("jane.doe@corp.io"), "Jane Doe");
  // Separators become spaces and each word is recapitalised, so "o-neil" gives "O Neil".
  EXPECT_EQ(cleanTeammateDisplayName("MARK_o-neil+ops@corp.io"), "Mark O Neil Ops");
  EXPECT_EQ(cleanTeammateDisplayName("Chrome (Work)"), "");
  EXPECT_EQ(cleanTeammateDisplayName("Priya Raman"), "Priya Raman");
}

TEST(TourPeopleTest, PainGoalTokensAndStemming) {
  // The order matters to this comparison: tokens come back alphabetically, though "vendor"
  // precedes "invoices" in the sentence.
  EXPECT_EQ(extractPainGoalTokens("I spend hours reconciling vendor invoices every week"),
            (std::vector<std::string>{"invoices", "reconciling", "vendor"}));
  EXPECT_TRUE(extractPainGoalTokens("").empty());

  struct Case {
    const char* hay;
    const char* tok;
    bool want;
  };
  // The short stem "pric" is held to stricter rules than "invoic": it matches "priced" and the
  // lone word "pric", but not "prices".
  const Case cases[] = {
      {"invoice #12 is late", "invoices", true},  // stem "invoic", plain substring
      {"the uses of it", "uses", true},           // phrase
      {"user guide", "uses", false},              // no stem: both would be 3 bytes
      {"priced at cost", "pricing", true},        // 4-byte stem "pric" + "ed"
      {"prices went up", "pricing", false},
      {"pric list", "pricing", true},  // the 4-byte stem as a phrase
      {"reconciled totals", "reconciling", true},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenMatchesHaystack(c.hay, c.tok), c.want) << c.tok;
}

TEST(TourPeopleTest, OverlapReadsTheSheetNameAndHeaders) {
  std::vector<std::string> tokens = {"freight", "invoices", "vendor"};
  // Without tokens the count is 0 whatever the text says, and the sheet may be null.
  EXPECT_EQ(countPainGoalOverlap({}, "vendor", nullptr), 0);
  EXPECT_EQ(countPainGoalOverlap(tokens, "Vendor call", nullptr), 1);
  SheetIntel sheet;
  sheet.FileName = "freight_costs.xlsx";
  sheet.HeaderPreview = {"Invoice", "Amount"};
  // "vendor" comes from the text, "freight" from the file name and "invoices" from the header
  // "Invoice", which makes 3.
  EXPECT_EQ(countPainGoalOverlap(tokens, "Vendor call", &sheet), 3);
}

}  // namespace
}  // namespace tessaron::localengine
