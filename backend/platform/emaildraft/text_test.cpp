/*
 * Pins the behaviour of the mail text and address functions on small literal inputs. Most tests
 * are tables or lists of single calls; the address tests also feed a result back in, to check that
 * normalising is stable.
 */
#include "backend/platform/emaildraft/text.h"

#include <gtest/gtest.h>

#include "core/utf8.h"

namespace tessaron::emaildraft {
namespace {

// The no-break space separates words like any other white space, which makes three in the fifth
// row. The invalid bytes decode to runes that are neither letters nor digits, so they count as
// none.
TEST(CountWords, Table) {
  struct Case {
    const char* text;
    int want;
  } cases[] = {
      {"", 0},
      {"-- — & word", 1},
      {"hello 世界", 2},
      {"3.5 e-mail", 2},
      {"  many\t\nspaced\u00a0words  ", 3},
      {"\xff\xfe", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(countWords(c.text), c.want) << c.text;
}

// Includes range ends such as 0x1F1E6 and 0x2600, so a bound moved inwards is noticed.
TEST(Emoji, RangesAndExclusions) {
  EXPECT_TRUE(isEmojiRune(0x1F600));
  EXPECT_TRUE(isEmojiRune(0x1F1E6));
  EXPECT_TRUE(isEmojiRune(0x2B50));
  EXPECT_TRUE(isEmojiRune(0x2600));
  EXPECT_FALSE(isEmojiRune(0xFE0F));   // variation selector
  EXPECT_FALSE(isEmojiRune(0x200D));   // joiner
  EXPECT_FALSE(isEmojiRune(0x1F004));  // U+1F000 block
  EXPECT_TRUE(containsEmoji("done \xF0\x9F\x91\x8D"));
  EXPECT_FALSE(containsEmoji("plain text"));
}

// The first two inputs differ only in the final "!", which stands outside the link and must still
// be found.
TEST(ContainsExclamation, LinksIgnored) {
  EXPECT_FALSE(containsExclamation("see https://x.example/#!/path now"));
  EXPECT_TRUE(containsExclamation("see https://x.example/#!/path now!"));
  EXPECT_TRUE(containsExclamation("wow!"));
  EXPECT_FALSE(containsExclamation("calm."));
}

TEST(Lines, FirstAndNonEmpty) {
  EXPECT_EQ(firstNonEmptyLine("\n  \n  Hi there  \nnext"), "Hi there");
  EXPECT_EQ(firstNonEmptyLine(""), "");
  EXPECT_EQ(nonEmptyLines(" a \n\n b\n"), (std::vector<std::string>{"a", "b"}));
}

// Covers a "\r\n" line end, an indented continuation and a double blank line in one input; white
// space alone must give no paragraph.
TEST(SplitParagraphs, JoinsLinesAndSeparatesOnBlank) {
  EXPECT_EQ(splitParagraphs("one\r\n two\n\n\nthree\n"),
            (std::vector<std::string>{"one two", "three"}));
  EXPECT_TRUE(splitParagraphs(" \n\t\n").empty());
}

// "Wow!Great news" stays whole because no white space follows the mark, and the last row shows
// that a line break inside a paragraph does not end a sentence.
TEST(SplitSentences, Table) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"Is it done. Are you sure?", {"Is it done.", "Are you sure?"}},
      {"Wow!Great news", {"Wow!Great news"}},
      {"Version 3.5 ships. Yes", {"Version 3.5 ships.", "Yes"}},
      {"First para.\n\nSecond para", {"First para.", "Second para"}},
      {"Line one\nline two.", {"Line one line two."}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitSentences(c.text), c.want) << c.text;
}

// The forward check looks behind any number of "re:" prefixes, while the reply check looks only at
// the start. The automatic-reply cases match once by subject and once by body.
TEST(Subjects, ReplyForwardAuto) {
  EXPECT_TRUE(hasForwardSubject("RE: re: FW: budget"));
  EXPECT_TRUE(hasForwardSubject("Fw:"));
  EXPECT_TRUE(hasForwardSubject("re: Fwd: x"));
  EXPECT_FALSE(hasForwardSubject("re: budget"));
  EXPECT_TRUE(hasReplySubject("  Re: budget"));
  EXPECT_FALSE(hasReplySubject("Fwd: re: budget"));
  EXPECT_TRUE(isAutoReply("AUTOMATIC REPLY: away", "anything"));
  EXPECT_TRUE(isAutoReply("hello", "I am currently out of the office until Monday"));
  EXPECT_FALSE(isAutoReply("hello", "see you"));
}

// The quoted name keeps its comma, which must not be taken for an address separator. The rows with
// empty results cover domains without an inner dot, a missing local part, and a text holding two
// addresses, where neither may be chosen.
TEST(ParseNormalizedAddress, Table) {
  struct Case {
    const char* text;
    const char* address;
    const char* name;
  } cases[] = {
      {"Jane Doe <Jane.Doe@Example.COM>", "jane.doe@example.com", "Jane Doe"},
      {"\"Doe, Jane\" <jane@example.com>", "jane@example.com", "Doe, Jane"},
      {"  bob@example.org  ", "bob@example.org", ""},
      {"'bob@example.org',", "bob@example.org", ""},
      {"José Müller <JOSÉ@exämple.de>", "josé@exämple.de", "José Müller"},
      {"bob@localhost", "", ""},
      {"Bob <bob@localhost>", "", ""},
      {"bob@example.", "", ""},
      {"@example.com", "", ""},
      {"", "", ""},
      {"not an address", "", ""},
      {"a@example.com, b@example.com", "", ""},
  };
  for (const auto& c : cases) {
    NormalizedAddress got = parseNormalizedAddress(c.text);
    EXPECT_EQ(got.Address, c.address) << c.text;
    EXPECT_EQ(got.Name, c.name) << c.text;
    if (got.ok()) {
      // An accepted address must read back as itself, since callers may normalise one that is
      // already normalised.
      EXPECT_EQ(parseNormalizedAddress(got.Address).Address, got.Address) << c.text;
    }
  }
}

// Checks that the output is valid UTF-8, without fixing what the bad bytes turn into.
TEST(ParseNormalizedAddress, InvalidUtf8GivesValidOutput) {
  NormalizedAddress got = parseNormalizedAddress("N\xff <a\xfe@example.com>");
  EXPECT_TRUE(core::ValidUTF8(got.Address));
  EXPECT_TRUE(core::ValidUTF8(got.Name));
}

TEST(Addresses, PlausibleDomainSplit) {
  EXPECT_TRUE(isPlausibleEmail("a@b.c"));
  EXPECT_FALSE(isPlausibleEmail("a@@b.c"));
  EXPECT_FALSE(isPlausibleEmail("a b@c.d"));
  EXPECT_FALSE(isPlausibleEmail("a@.b.c"));
  EXPECT_EQ(emailDomain("x@Mail.Example.com"), "mail.example.com");
  EXPECT_EQ(emailDomain("x@"), "");
  EXPECT_EQ(emailDomain("nodomain"), "");
  EXPECT_EQ(splitRecipientList("a@x.com;;b@x.com"),
            (std::vector<std::string>{"a@x.com", "b@x.com"}));
  // The space after ";" stays in the second piece, so trimming is left to whoever uses the list.
  EXPECT_EQ(splitRecipientList("a@x.com; b@x.com"),
            (std::vector<std::string>{"a@x.com", " b@x.com"}));
  // With separators alone no piece remains, and the text itself is returned.
  EXPECT_EQ(splitRecipientList(",;,"), (std::vector<std::string>{",;,"}));
}

}  // namespace
}  // namespace tessaron::emaildraft
