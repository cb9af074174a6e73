/*
 * Checks the text helpers without a database: snippet windows, receipt labels and fields, locator
 * numbers, string lists and the late decoding of locators. Snippet tests compare exact cuts for a
 * window of 240 bytes, then try random mixtures of awkward characters for two properties, valid
 * UTF-8 and bounded length. The receipt tests are mostly tables of an input and the result wanted,
 * so a new rule usually needs one more row.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/query_internal.h"

namespace tessaron::localsearch {
namespace {

using core::Json;
using Strings = std::vector<std::string>;

// A text of n bytes of filler with `term` placed at byte `at`.
std::string textWith(size_t n, const std::string& term, size_t at) {
  // Blanks stand at bytes 9, 19, 29 and so on, and the term overwrites as many bytes as it has, so
  // the length stays n as long as the term fits. With n a multiple of 10 the last byte is a blank,
  // which collapsing removes.
  std::string s(n, 'x');
  for (size_t i = 9; i < n; i += 10) s[i] = ' ';
  if (!term.empty()) s.replace(at, term.size(), term);
  return s;
}

TEST(Snippets, Windows) {
  EXPECT_EQ(buildSnippet("  a  \t\n b\r\n", {"zz"}, 240), "a b");
  // Exactly as long as the window, so it comes back whole and without an ellipsis.
  EXPECT_EQ(buildSnippet(std::string(240, 'y'), {}, 240), std::string(240, 'y'));
  const std::string noTerm = std::string(1000, 'q');
  // No match: 237 bytes and the dots make up the 240.
  EXPECT_EQ(buildSnippet(noTerm, {"zz"}, 240), std::string(237, 'q') + "...");

  const std::string early = textWith(1000, "acme", 10);
  std::string s = buildSnippet(early, {"acme"}, 240);
  // The match at byte 10 is less than a third of the window from the start, so the snippet begins
  // at 0 with no leading dots.
  EXPECT_EQ(s.substr(0, 3), early.substr(0, 3));
  EXPECT_EQ(s.substr(s.size() - 3), "...");

  const std::string late = textWith(500, "acme", 480);
  s = buildSnippet(late, {"acme"}, 240);
  // Without its final blank the text has 499 bytes, so the window slides back to start at 259.
  // That byte is a blank and is trimmed, which is why the expected text starts at 260.
  EXPECT_EQ(s, "..." + std::string(core::TrimSpace(late.substr(260))));

  const std::string mid = textWith(500, "acme", 300);
  // A match at 300 minus a third of 240 gives the start 220. "zz" is not found and does not
  // disturb the other term.
  EXPECT_EQ(buildSnippet(mid, {"zz", "acme"}, 240),
            "..." + std::string(core::TrimSpace(mid.substr(220, 240))) + "...");

  // Terms are lower case; the text's case does not matter.
  EXPECT_NE(buildSnippet(textWith(600, "ACME Corp", 400), {"acme"}, 240).find("ACME Corp"),
            std::string::npos);
}

TEST(Snippets, CharactersThatChangeLengthWhenLowerCased) {
  // 'İ' (2 bytes) lower-cases to 'i' (1 byte), 'ẞ' (3 bytes) to 'ß' (2 bytes): a position found
  // in the lower-cased copy lies before the term in the text itself.
  for (const std::string& c : {std::string("İ"), std::string("ẞ"), std::string("Ⱥ")}) {
    // 'Ⱥ' goes the other way, from 2 bytes to 3: the word stands at byte 301 of the text but at
    // 451 of the copy. Used unmapped, that position would open the window past the word.
    std::string text;
    for (int i = 0; i < 150; ++i) text += c;
    text += " target ";
    for (int i = 0; i < 150; ++i) text += c;
    std::string s = buildSnippet(text, {"target"}, 240);
    EXPECT_TRUE(core::ValidUTF8(s)) << c;
    EXPECT_NE(s.find("target"), std::string::npos) << c;
    // The window of 240 plus an ellipsis of three bytes at each end.
    EXPECT_LE(s.size(), 246u) << c;
  }
  // A cut inside a character moves to its boundary.
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "é";
  std::string s = buildSnippet(accents, {}, 240);
  EXPECT_TRUE(core::ValidUTF8(s));
  // The budget of 237 bytes would split a two-byte character, so the cut falls back to 236, which
  // is 118 whole characters.
  EXPECT_EQ(s, accents.substr(0, 236) + "...");
  EXPECT_TRUE(core::ValidUTF8(buildSnippet(std::string(300, 'a') + "\xff\xfe b", {"b"}, 240)));
}

TEST(Snippets, AlwaysValidAndBounded) {
  // The fixed seed makes each run repeat the same texts, so a failure can be reproduced.
  std::mt19937 rng(7);
  // Mixes blanks, characters whose length changes in lower case, a combining mark, a four-byte
  // character and bytes that are no valid UTF-8 by themselves.
  const Strings alphabet = {"a", "B",  " ", "\t",   "\n",   "é", "İ", "ẞ",
                            "Ⱥ", "中", "😀", "\xff", "\xc3", "ß", "i̇", "x"};
  for (int iter = 0; iter < 3000; ++iter) {
    std::string text;
    size_t n = rng() % 400;
    for (size_t i = 0; i < n; ++i) text += alphabet[rng() % alphabet.size()];
    Strings terms;
    for (int t = static_cast<int>(rng() % 3); t > 0; --t) {
      // Terms may hold capitals or broken bytes and then need not match at all; the two properties
      // have to hold either way.
      terms.push_back(alphabet[rng() % alphabet.size()] + alphabet[rng() % alphabet.size()]);
    }
    // From 4, the smallest width the function works with, up to 253.
    int window = 4 + static_cast<int>(rng() % 250);
    std::string s = buildSnippet(text, terms, window);
    ASSERT_TRUE(core::ValidUTF8(s)) << text;
    ASSERT_LE(s.size(), static_cast<size_t>(window) + 6) << text;
  }
}

// Sets no parent, so the kind alone decides which label rule applies.
DocumentRecord docOf(const char* kind, const char* name) {
  DocumentRecord d;
  d.ID = "doc1";
  d.DocKind = kind;
  d.FileName = name;
  return d;
}

// Each row pairs a document and a locator with the label wanted. A null locator and an empty
// object both stand for no place.
TEST(Receipts, Labels) {
  struct Case {
    DocumentRecord doc;
    Json locator;
    std::string want;
  };
  DocumentRecord email = docOf("email", "");
  email.Title = "Renewal terms";
  // 23:30 at five hours behind UTC is 04:30 on the next day, so the label has to show 6 March.
  email.OccurredAt = *core::ParseRFC3339("2024-03-05T23:30:00-05:00");
  DocumentRecord undated = email;
  undated.OccurredAt = core::Time{};
  DocumentRecord attachedPDF = docOf("pdf", "contract.pdf");
  // The kind stays pdf; the parent alone has to switch the label to the attachment form.
  attachedPDF.ParentDocID = "mail1";
  const std::vector<Case> cases = {
      {docOf("pdf", "Q3 Report.pdf"), {{"page", 4}}, "Q3 Report.pdf:p.4"},
      {docOf("pdf", "Q3 Report.pdf"), {{"page", 0}}, "Q3 Report.pdf"},
      {docOf("pdf", "Q3 Report.pdf"), nullptr, "Q3 Report.pdf"},
      {docOf("spreadsheet", "Budget.xlsx"),
       {{"sheet", "Summary"}, {"range", "A1:F20"}},
       "Budget.xlsx:Summary!A1:F20"},
      {docOf("spreadsheet", "Budget.xlsx"), {{"sheet", "Summary"}}, "Budget.xlsx:Summary"},
      {docOf("spreadsheet", "Budget.xlsx"), {{"sheet", 3}, {"range", "A1"}}, "Budget.xlsx"},
      {docOf("transcript", "Standup.vtt"),
       {{"timestamp", "12:05-13:40"}},
       "Standup.vtt@12:05-13:40"},
      {docOf("transcript", "Standup.vtt"), Json::object(), "Standup.vtt"},
      {email, nullptr, "Email: Renewal terms (2024-03-06)"},
      {undated, nullptr, "Email: Renewal terms"},
      {docOf("attachment", "contract.pdf"),
       {{"page", 2}},
       "Email \u2192 Attachment: contract.pdf p.2"},
      {docOf("attachment", "contract.pdf"), nullptr, "Email \u2192 Attachment: contract.pdf"},
      {attachedPDF, {{"page", 2}}, "Email \u2192 Attachment: contract.pdf p.2"},
      {docOf("document", "notes.md"), {{"line_start", 10}, {"line_end", 20}}, "notes.md:L10-L20"},
      {docOf("document", "notes.md"), {{"line_start", 7}}, "notes.md:L7"},
      {docOf("document", "notes.md"), {{"line_start", 7}, {"line_end", 7}}, "notes.md:L7-L7"},
      {docOf("document", "plan.docx"), {{"section", "Scope"}}, "plan.docx:Scope"},
      {docOf("document", "plan.docx"), {{"section", 5}}, "plan.docx"},
      {docOf("document", "n.txt"), {{"page", "3"}, {"sheet", "S"}}, "n.txt:p.3"},
      {docOf("document", "n.txt"), {{"sheet", "S"}, {"range", "B2"}}, "n.txt:S!B2"},
      {docOf("document", "n.txt"), {{"timestamp", "00:10-00:20"}}, "n.txt:@00:10-00:20"},
      {docOf("document", "bad\xff.txt"), nullptr, "bad\uFFFD.txt"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The file name is passed as the name. It is empty for the emails, whose label uses the title.
    EXPECT_EQ(formatReceiptLabel(c.doc.FileName, c.locator, c.doc), c.want) << "case " << i;
  }
}

// Follows one document through the fallbacks for name, path and time, changing a field at a time.
TEST(Receipts, BuildReceipt) {
  DocumentRecord d;
  d.ID = "doc1";
  d.DocKind = "document";
  // File name and title are both empty, so the label takes its name from the path, and the
  // backslashes have to count as separators.
  d.FilePath = "C:\\docs\\plan.txt";
  d.OccurredAt = core::FromUnixSeconds(1000);
  d.VisibilityScope = "private";
  d.ParentDocID = "";
  ChunkRecord ch;
  ch.ID = "c1";
  ch.Locator = {{"line_start", 3}, {"line_end", 9}};
  Receipt r = buildReceipt(d, &ch, "folder", "the quote");
  EXPECT_EQ(r.Label, "plan.txt:L3-L9");
  EXPECT_EQ(r.PathOrURI, d.FilePath);
  EXPECT_EQ(r.OccurredAt, d.OccurredAt);  // the chunk has no instant
  EXPECT_EQ(r.ChunkID, "c1");
  EXPECT_EQ(r.SourceKind, "folder");
  EXPECT_EQ(r.Quote, "the quote");
  EXPECT_EQ(r.Visibility, "private");
  ch.Locator["line_start"] = 100;  // the receipt holds its own copy
  EXPECT_EQ(r.Locator["line_start"], 3);

  // Once the chunk has a time of its own, it takes precedence over the document's 1000.
  ch.OccurredAt = core::FromUnixSeconds(2000);
  EXPECT_EQ(buildReceipt(d, &ch, "", "").OccurredAt, ch.OccurredAt);
  d.FilePath = "";
  d.ExternalURI = "imap://x/1";
  d.Title = "Plan";
  // With no path and no chunk, the address comes from the external URI, the name from the title,
  // and the chunk's fields stay empty.
  Receipt noChunk = buildReceipt(d, nullptr, "", "");
  EXPECT_EQ(noChunk.PathOrURI, "imap://x/1");
  EXPECT_EQ(noChunk.Label, "Plan");
  EXPECT_TRUE(noChunk.Locator.is_null());
  EXPECT_EQ(noChunk.ChunkID, "");
}

TEST(Receipts, LocatorIntegers) {
  struct Case {
    Json value;
    int64_t want;
  };
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  // The rows cover text, fractions, other types and values beyond 64 bits. Fractions are cut
  // toward zero, so -2.7 gives -2, whereas "2.5" as text gives 0, because text must be digits
  // throughout.
  const std::vector<Case> cases = {
      {"3", 3},
      {3.9, 3},
      {-2.7, -2},
      {"three", 0},
      {"2.5", 0},
      {"+5", 5},
      {"-5", -5},
      {"", 0},
      {" 5", 0},
      {nullptr, 0},
      {true, 0},
      {Json::array({1}), 0},
      {7, 7},
      {-7, -7},
      {1e300, kMax},
      {-1e300, kMin},
      {"99999999999999999999", kMax},
      {"-99999999999999999999", kMin},
      {std::numeric_limits<uint64_t>::max(), kMax},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(locatorInt(Json{{"page", cases[i].value}}, "page"), cases[i].want) << "case " << i;
  }
  EXPECT_EQ(locatorInt(Json{{"page", 3}}, "line_start"), 0);
  // A locator that is no object holds no keys and reads as 0, like a missing key.
  EXPECT_EQ(locatorInt(nullptr, "page"), 0);
  EXPECT_EQ(locatorInt(Json::array({1}), "page"), 0);
}

TEST(Receipts, StringSlices) {
  struct Case {
    std::string text;
    Strings want;
  };
  // Rows with a backslash leave the fast path and show that the parser decodes escapes. The
  // malformed ones have to fail in both, as text refused by the fast path gets a second chance.
  const std::vector<Case> cases = {
      {"", {}},
      {"[]", {}},
      {R"(["a","b"])", {"a", "b"}},
      {"[ \"a\" ,\t\"b c\"\r\n]", {"a", "b c"}},
      {"[ \t\n ]", {}},
      {R"(["a\"b"])", {"a\"b"}},
      {R"(["\u00e9"])", {"é"}},
      {R"(["a",])", {}},
      {"null", {}},
      {R"([1])", {}},
      {R"(["a", 1])", {}},
      {R"({"a":"b"})", {}},
      {"not json", {}},
      {"[\"a\tb\"]", {}},          // a control character in a string is no JSON
      {"[\"x\xff\"]", {"x\xff"}},  // the fast path takes bytes as they are
      {R"(["a""b"])", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseJSONStringSlice(c.text), c.want) << c.text;
}

// A different text on the second call shows that a decoded locator is kept and not read again.
TEST(Receipts, DeferredLocator) {
  CandidateRow row;
  row.locatorJSON = R"({"page":2})";
  ensureChunkLocator(row);
  EXPECT_EQ(row.chunk.Locator, (Json{{"page", 2}}));
  row.locatorJSON = R"({"page":5})";
  ensureChunkLocator(row);  // already decoded
  EXPECT_EQ(row.chunk.Locator, (Json{{"page", 2}}));
  // "[1]" is valid JSON but no object, so it is ignored just like the text that does not parse.
  for (const char* text : {"", "{}", "garbage", "[1]"}) {
    CandidateRow r;
    r.locatorJSON = text;
    ensureChunkLocator(r);
    EXPECT_TRUE(r.chunk.Locator.empty()) << text;
  }
}

}  // namespace
}  // namespace tessaron::localsearch
