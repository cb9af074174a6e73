/*
 * Pins entity extraction to exact results: which tokens come out, in which order, and what the
 * size limits drop. Most tests run a text through ExtractEntityTokens and cut the joined answer
 * apart again with split; the digit-run and sentence-starter helpers are also called directly. The
 * last test guards the form and size of the guardrail tables.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/desktop/extract/extract.h"
#include "frontend/desktop/extract/internal.h"

namespace tessaron::extract {
namespace {

// Undoes the joining. An empty text gives an empty list, not a list with one empty token.
std::vector<std::string> split(const std::string& joined) {
  std::vector<std::string> out;
  if (joined.empty()) return out;
  size_t start = 0;
  while (true) {
    size_t p = joined.find(" | ", start);
    out.push_back(joined.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) return out;
    start = p + 3;
  }
}

TEST(EntityTokens, WorkedExamples) {
  // Identifiers come first, each followed by its digit runs: "2024-03" is cut from the date and
  // yields "2024", while "03" is too short. The full date, the amount and the names follow in
  // pattern order.
  EXPECT_EQ(
      split(ExtractEntityTokens("Invoice INV 20455 for Acme Corp on 2024-03-05 for $12,400.00")),
      (std::vector<std::string>{"INV 20455", "20455", "2024-03", "2024", "2024-03-05", "$12,400.00",
                                "Invoice INV", "Acme Corp"}));
  // The second "po-1234" and its digits differ from the first at most in case, so they add
  // nothing, and "$5" is under three bytes.
  EXPECT_EQ(split(ExtractEntityTokens("Thank You Notes, see PO-1234 and po-1234, fee $5 or $50")),
            (std::vector<std::string>{"PO-1234", "1234", "$50", "Thank You Notes"}));
  EXPECT_EQ(split(ExtractEntityTokens("Thank you. Mail ann.lee+x@corp.example.com re TKT #4521")),
            (std::vector<std::string>{"TKT #4521", "4521", "ann.lee+x@corp.example.com"}));
  EXPECT_EQ(ExtractEntityTokens(" \n\t "), "");
}

TEST(EntityTokens, BudgetSkipsLongAndKeepsLaterShortTokens) {
  // 38 identifiers of 40 bytes use 1,558 bytes of the budget, the date's identifier form and
  // its digit run 13 more; a 52-byte address no longer fits, the 10-byte date still does.
  std::string text;
  // The two letters make each identifier distinct, from "aa" to "bl", and the single digit is too
  // short to be offered as a run. Thirty-eight also stays below the cap of 40 identifier matches,
  // leaving room for the one inside the date.
  for (int i = 0; i < 38; ++i) {
    std::string id = "AB-1";
    id += static_cast<char>('a' + i / 26);
    id += static_cast<char>('a' + i % 26);
    id += std::string(34, 'z');
    text += id + " ";
  }
  std::string address = std::string(40, 'a') + "@example.com";
  text += address + " on 2024-01-02";
  std::vector<std::string> tokens = split(ExtractEntityTokens(text));
  ASSERT_EQ(tokens.size(), 41u);
  EXPECT_EQ(tokens[38], "2024-01");
  EXPECT_EQ(tokens[39], "2024");
  EXPECT_EQ(tokens[40], "2024-01-02");
  size_t used = 0;
  for (const auto& t : tokens) used += t.size() + 1;
  // 38 × 41 = 1,558 for the identifiers, then 8, 5 and 11 for the three tokens of the date.
  EXPECT_EQ(used, 1'582u);
}

TEST(EntityTokens, CutInsideCharacterAndNonASCIIDigits) {
  std::string text(23'999, ' ');
  text += "\xC3\xA9 INV-9999";  // the cut falls between the two bytes of é
  EXPECT_EQ(ExtractEntityTokens(text), "");
  // The nine bytes put in front move the cut into the spaces, so the first identifier is found and
  // the last one still lies beyond the cut.
  EXPECT_EQ(ExtractEntityTokens("INV-2044 " + text), "INV-2044 | 2044");

  // The helper returns short runs as well; the minimum of four digits is applied by
  // ExtractEntityTokens.
  EXPECT_EQ(extractDigitRuns("a12b3456c"), (std::vector<std::string>{"12", "3456"}));
  // Arabic-Indic digits are decimal digits; superscript two (below 256) is not.
  EXPECT_EQ(extractDigitRuns("\xD9\xA1\xD9\xA2x\xC2\xB2"
                             "5"),
            (std::vector<std::string>{"\xD9\xA1\xD9\xA2", "5"}));
}

TEST(EntityTokens, SentenceStarters) {
  EXPECT_TRUE(isCommonSentenceStarterPhrase("Thank You"));
  EXPECT_TRUE(isCommonSentenceStarterPhrase("GOOD AFTERNOON"));
  EXPECT_FALSE(isCommonSentenceStarterPhrase("Thank You Notes"));
  // Both phrases match the name pattern and are dropped only by the starter list.
  EXPECT_EQ(ExtractEntityTokens("Kind Regards and Good Morning"), "");
}

TEST(GuardrailTables, Sizes) {
  // An entry added or removed must be matched here, so the table cannot shrink unnoticed.
  EXPECT_EQ(neverIndexedDirNames().size(), 21u);
  EXPECT_EQ(sensitiveLocalParts().size(), 10u);
  for (const auto& n : neverIndexedDirNames())
    EXPECT_EQ(n.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ "), std::string::npos);
  EXPECT_TRUE(sensitiveLocalParts().count("humanresources"));
}

}  // namespace
}  // namespace tessaron::extract
