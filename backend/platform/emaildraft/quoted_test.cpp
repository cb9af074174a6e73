/*
 * Checks the stripping through a table of bodies with their exact expected text, then on damaged
 * bytes and on a body of 20,000 lines, and tests the header look-ahead directly. Several cuts in
 * the table have a near miss beside them that must come back unchanged, so the rows guard against
 * patterns that match too much as well as too little.
 */
#include "backend/platform/emaildraft/quoted.h"

#include <gtest/gtest.h>

#include "core/utf8.h"

namespace tessaron::emaildraft {
namespace {

// For example, 32 underscores cut when a From line follows but stay when plain text does, and a
// closing "--" stays unless another line was removed.
TEST(StripQuotedEmailBody, Table) {
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  } cases[] = {
      {"blank", " \r\n\t", ""},
      {"one-line attribution",
       "Sounds good, thanks.\n\nOn Mon, Mar 3, 2025 at 10:00 AM Jane <jane@x.com> wrote:\n> old\n> "
       "older",
       "Sounds good, thanks."},
      {"two-line attribution",
       "Yes.\r\nOn Mon, Mar 3, 2025 at 10:00 AM Jane Doe\r\n<jane@x.com> wrote:\r\n> old", "Yes."},
      {"two-line attribution too long",
       "Yes.\nOn " + std::string(150, 'a') + "\n" + std::string(100, 'b') + " wrote:",
       "Yes.\nOn " + std::string(150, 'a') + "\n" + std::string(100, 'b') + " wrote:"},
      {"two-line attribution with blank second line",
       "Yes.\nOn Monday Jane said\n\nwrote:", "Yes.\nOn Monday Jane said\n\nwrote:"},
      {"outlook header block",
       "Fine by me.\n\nFrom: Jane Doe\nSent: Monday\nTo: Bob\nSubject: x\nold", "Fine by me."},
      {"from line followed by prose stays",
       "From: the team\nWe shipped it.\nIt works.\nAll good.\nBye",
       "From: the team\nWe shipped it.\nIt works.\nAll good.\nBye"},
      {"underscore rule before headers", "Agreed.\n" + std::string(32, '_') + "\nFrom: Jane\nold",
       "Agreed."},
      {"underscore rule alone stays", "Agreed.\n" + std::string(32, '_') + "\nmore text",
       "Agreed.\n" + std::string(32, '_') + "\nmore text"},
      {"separator", "See below.\n-----Original Message-----\nold", "See below."},
      {"forward separator", "FYI\nBegin forwarded message:\nold", "FYI"},
      {"mobile signature and quote lines dropped",
       "Will do.\n  > quoted\nSent from my iPhone\n\tSent via Superhuman", "Will do."},
      {"signature separator kept when nothing removed", "Thanks,\nBob\n--", "Thanks,\nBob\n--"},
      {"signature separator dropped after a cut", "Text here\n--\n> quoted", "Text here"},
      {"blank runs collapse", "Para one.\n\n\n\nPara two.   ", "Para one.\n\nPara two."},
      {"only quoted", "> a\n> b", ""},
      {"disclaimer", "Reply.\nCONFIDENTIALITY NOTICE: this is private\nmore", "Reply."},
      {"non-latin reply kept", "Привет, всё готово.\nOn Tue Иван <i@x.ru> wrote:\n> старое",
       "Привет, всё готово."},
  };
  // The row name is streamed so that a failure shows which case broke; EXPECT_EQ lets the
  // remaining rows run.
  for (const auto& c : cases) EXPECT_EQ(StripQuotedEmailBody(c.body), c.want) << c.name;
}

TEST(StripQuotedEmailBody, InvalidAndLongInputStayValid) {
  // The bytes ff and fe each turn into their own U+FFFD. The unfinished c3 sits on a quoted line
  // and disappears with it.
  std::string bad = "ok \xff\xfe text\n> q\xc3";
  std::string got = StripQuotedEmailBody(bad);
  EXPECT_TRUE(core::ValidUTF8(got));
  EXPECT_EQ(got, "ok \xEF\xBF\xBD\xEF\xBF\xBD text");

  std::string longBody;
  for (int i = 0; i < 20000; ++i) longBody += "line " + std::to_string(i) + " of text\n";
  // The attribution comes last, so the scan has to pass all the lines before it, and the final
  // one, 19999, must survive the cut.
  longBody += "On Monday Jane wrote:\n> old";
  got = StripQuotedEmailBody(longBody);
  EXPECT_EQ(got.find("wrote"), std::string::npos);
  EXPECT_TRUE(got.rfind("line 19999 of text") != std::string::npos);
}

TEST(HasNearbyMailHeader, CountsOnlyNonBlankLines) {
  std::vector<std::string> lines = {"x", "", "", "prose", "more", "Sent: Monday"};
  // From index 1 the non-blank lines are "prose", "more" and "Sent: Monday". The header is the
  // third, so a limit of 3 reaches it and a limit of 2 stops short.
  EXPECT_TRUE(hasNearbyMailHeader(lines, 1, 3));
  EXPECT_FALSE(hasNearbyMailHeader(lines, 1, 2));
  // Index 6 equals the size of the vector: nothing is left to look at.
  EXPECT_FALSE(hasNearbyMailHeader(lines, 6, 3));
}

}  // namespace
}  // namespace tessaron::emaildraft
