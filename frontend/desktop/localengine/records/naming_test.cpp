/*
 * Checks the text helpers through literal inputs and exact expected results, without fixtures or
 * shared state, so each test can run alone. The cases concentrate on the edges: blank input, mixed
 * case, multi-byte characters, limits of zero and one, and values that must be filtered out. Some
 * results, such as the proposal identifiers, are fixed strings, so a change in hashing or
 * normalization shows up here at once.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/utf8.h"
#include "frontend/desktop/localengine/records/internal.h"

namespace tessaron::localengine {
namespace {

TEST(Naming, ProviderNames) {
  EXPECT_EQ(formatProviderName("  Zoom ", "meeting"), "Zoom");
  EXPECT_EQ(formatProviderName("", "chat"), "Team Chat");
  // The kind is case-sensitive, so "Email" finds no fallback.
  EXPECT_EQ(formatProviderName("", "Email"), "");
  // The two-byte "ü" must become "Ü" as a unit.
  EXPECT_EQ(formatProviderName("\xc3\xbcmlaut tool", ""), "\xc3\x9cmlaut tool");
  EXPECT_EQ(formatProviderName("HubSpot CRM", ""), "HubSpot CRM");
  EXPECT_EQ(formatProviderName("Mail.Google.com", ""), "Gmail");
  EXPECT_EQ(formatProviderName("app.read.ai", ""), "Read AI");
  EXPECT_EQ(normalizeCommToolKey(" Teams "), "microsoft teams");
  EXPECT_EQ(normalizeCommToolKey("jira"), "");
}

TEST(Naming, StableProposalIDs) {
  // Backslashes with capitals here and slashes in lower case below must give the same identifier.
  EXPECT_EQ(stableProposalID("live_dashboard", "C:\\Data\\Q3 Pipeline.xlsx"),
            "prop_live_dashboard_2044aff90f4c");
  EXPECT_EQ(stableProposalID("live_dashboard", "c:/data/q3 pipeline.xlsx"),
            "prop_live_dashboard_2044aff90f4c");
  // An empty key is still hashed together with its kind.
  EXPECT_EQ(stableProposalID("reply_watch", ""), "prop_reply_watch_b9d291b53bbd");
}

TEST(Naming, NamesAndFallbacks) {
  EXPECT_EQ(firstName("Ann Lee <ann@acme.com>"), "Ann");
  EXPECT_EQ(firstName("ann.lee@acme.com"), "ann.lee");
  // A leading "<" is not taken as the start of an address.
  EXPECT_EQ(firstName("<Ann> Lee"), "<Ann>");
  EXPECT_EQ(firstName("  "), "team");
  EXPECT_EQ(firstNonEmpty({" ", " b ", "c"}), "b");
  // The fallback keeps its blanks.
  EXPECT_EQ(nonEmpty("  ", " fb "), " fb ");
  EXPECT_EQ(uniqueSorted({"b", "a", "b"}), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(cleanHumanSender(" Google Chrome (Work) "), "");
  EXPECT_EQ(cleanHumanSender(" Ann "), "Ann");
  // The line break must not survive, or the sender could start a header line of its own.
  EXPECT_EQ(cleanHumanSender("Bob\nBcc: evil@x.example\r\n"), "Bob Bcc: evil@x.example");
  EXPECT_EQ(stripReplyForwardPrefix("RE: Fwd:re:  Budget"), "Budget");
  EXPECT_TRUE(isCloudStubName("C:\\Docs\\.q3.xlsx.icloud"));
  EXPECT_FALSE(isCloudStubName("/x/icloud"));
}

TEST(Naming, Clipping) {
  EXPECT_EQ(clipText("abcdef", 4), "abc\u2026");
  EXPECT_EQ(clipText(" abc ", 3), "abc");
  // The cut falls just after the blank, which is trimmed before the ellipsis.
  EXPECT_EQ(clipText("ab cd", 4), "ab\u2026");
  EXPECT_EQ(clipTextRunes("h\u00e9llo w\u00f6rld", 5), "h\u00e9ll\u2026");
  EXPECT_EQ(clipTextRunes("hello", 1), "h");
  EXPECT_EQ(clipTextRunes("hello", 0), "");

  // A byte cut never splits a character, at any length.
  std::string name = "J\u00fcrgen M\u00fcller \u6771\u4eac \U0001F600 Stra\u00dfe";
  // Runs one past the full length, covering every cut position and the unclipped case.
  for (int n = 1; n <= static_cast<int>(name.size()) + 1; ++n) {
    std::string out = clipText(name, n);
    EXPECT_TRUE(core::ValidUTF8(out)) << n;
    // At most n-1 bytes of text plus the three-byte ellipsis.
    EXPECT_LE(out.size(), static_cast<size_t>(n) + 2) << n;
  }
  std::string participant(100, 'a');
  EXPECT_EQ(clipText(participant, 64), std::string(63, 'a') + "\u2026");
}

TEST(Naming, CellRefs) {
  EXPECT_EQ(FormatCleanCellRef("Sheet1", "B2"), "Sheet1!B2");
  EXPECT_EQ(FormatCleanCellRef("Q3 Plan", "B2"), "'Q3 Plan'!B2");
  EXPECT_EQ(FormatCleanCellRef("Ann's", "B2"), "'Ann''s'!B2");
  // A cell that carries its own sheet overrides the argument.
  EXPECT_EQ(FormatCleanCellRef("Data", "Other!B2"), "Other!B2");
  EXPECT_EQ(FormatCleanCellRef("", "B2"), "B2");
  EXPECT_EQ(FormatCleanCellRef("Data", ""), "Data");
}

TEST(Naming, WorkbookTitles) {
  // Each row sends one file name through the whole cleaning chain, so a row can fail because of
  // the order of steps as well as a single pattern.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Q3_Sales_Pipeline_FINAL_v2 (1).xlsx", "Q3 Sales Pipeline"},
      {"jd report weekly ops tracker 2024-03-01.xlsx", "Weekly Ops Tracker"},
      {"Vendor Price List JOHN SMITH.xlsx", "Vendor Price List"},
      {"Q3 Sales Pipeline KPI CRM.xlsx", "Q3 Sales Pipeline KPI CRM"},
      {"final_v3.xlsx", "Workbook"},
      {"2024-01-15.csv", "Workbook"},
      {"\u00dcbersicht.xlsx", "\u00dcbersicht"},
      {"salesPipelineKPIReport.xlsx", "Sales Pipeline KPI Report"},
      {"  ", "Workbook"},
      {"Copy of budget 2025W07.ods", "Budget"},
      // A plural acronym keeps its "s"; a capital that begins a word still splits.
      {"Supply KPIs.xlsx", "Supply KPIs"},
      {"Open POs by vendor.csv", "Open POs By Vendor"},
      {"SKUsReport.xlsx", "SKUs Report"},
  };
  for (const auto& c : cases) EXPECT_EQ(HumanizeWorkbookTitle(c.in), c.out) << c.in;
  std::string longTitle = HumanizeWorkbookTitle(
      "regional revenue forecast by territory and product line for the board.xlsx");
  EXPECT_TRUE(longTitle.ends_with("\u2026")) << longTitle;
  // 53 bytes of text at most, plus three for the ellipsis.
  EXPECT_LE(longTitle.size(), 56u);
}

TEST(Naming, MeaningfulKPIs) {
  localwatch::DashboardSnapshot snap;
  // Without a third argument the card has no numeric value, which leaves the decision to the text
  // checks.
  auto card = [](std::string label, std::string value, std::optional<double> n = std::nullopt) {
    localwatch::KPICard c;
    c.Label = std::move(label);
    c.Value = std::move(value);
    c.NumericValue = n;
    return c;
  };
  // "Flag" is dropped by its text and "Count" by its number, while "Paid" and "Share" survive at
  // zero because of their units.
  snap.KPIs = std::vector<localwatch::KPICard>{card("Column 3", "12"),      card("7", "12"),
                                               card("Flag", "1"),           card("Count", "0", 0),
                                               card("Paid", "$0", 0),       card("Share", "0%"),
                                               card("Total", "1,240", 1240)};
  auto kept = SelectMeaningfulKPIs(snap);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].Label, "Paid");
  EXPECT_EQ(kept[2].Label, "Total");
  // A snapshot without a KPI list gives an empty result.
  EXPECT_TRUE(SelectMeaningfulKPIs({}).empty());

  std::vector<localwatch::KPICard> five(5, card("Label", "Value"));
  EXPECT_EQ(kpisToMetrics(five, 3).size(), 3u);
  EXPECT_TRUE(kpisToMetrics(five, 0).empty());
}

}  // namespace
}  // namespace tessaron::localengine
