// The tool-markup filter: the pattern, the code-span excuse of finished texts, the pieces held
// back while they could still become markup, and a property over random texts split at random
// points.
#include "backend/platform/modelcall/filter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/format.h"

namespace tessaron::modelcall {
namespace {

// A format character (category Cf), which the pattern allows between the characters of a token.
const std::string kZWJ = "\u200D";

// Feeds the pieces through one filter in order and joins what comes out. A fragment still held
// after the last piece is absent from the result.
std::string Filtered(const std::vector<std::string>& pieces, ToolMarkupFilter* f = nullptr) {
  ToolMarkupFilter own;
  if (f == nullptr) f = &own;
  std::string out;
  for (const auto& p : pieces) out += f->Next(p);
  return out;
}

TEST(ToolMarkup, ThePatternFindsEveryFormOfTheTokens) {
  struct Case {
    std::string text;
    long want;
  };
  // Positions count bytes. "DSML" needs its closing bar, so "<|DSML" alone gives -1, while "tool"
  // needs "_" or "▁" right after it. Letters match by case, and a plain blank after "<" breaks the
  // token.
  const std::vector<Case> cases = {
      {"plain text", -1},
      {"a <|tool_call_begin|>", 2},
      {"<｜tool▁calls▁begin｜>", 0},
      {"x<|DSML|function", 1},
      {"</｜DSML｜", 0},
      {"</|tool_", 0},
      {"<" + kZWJ + "|" + kZWJ + "tool_", 0},
      {"<|Tool_", -1},
      {"<|tool-", -1},
      {"< |tool_", -1},
      {"<|DSML", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(toolMarkupIndex(c.text), c.want) << core::Quote(c.text);
}

TEST(ToolMarkup, FinishedTextsExcuseMarkupInCodeSpans) {
  EXPECT_FALSE(HasToolMarkup("use `<|tool_call|>` to call"));
  EXPECT_FALSE(HasToolMarkup("```\n<|DSML|invoke\n```"));
  // Removing the code span still leaves the second token, which the repeated search finds.
  EXPECT_TRUE(HasToolMarkup("`<|tool_x|>` and <|tool_x|>"));
  EXPECT_TRUE(HasToolMarkup("``` <|tool_x|>"));  // an unclosed fence is no span
  EXPECT_FALSE(HasToolMarkup("nothing here"));
}

TEST(ToolMarkup, TheFilterHoldsBackWhatCouldStillBecomeMarkup) {
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    std::vector<std::string> want;  // per piece
  };
  // In "a <" then "b c", the first call holds "<"; the second joins it to "<b c", which begins no
  // token, and passes all of it. In "x < y" the blank already rules a token out, so nothing is
  // held.
  const std::vector<Case> cases = {
      {"a trailing < completed into markup",
       {"Hello <", "|", "tool_", "call", " more"},
       {"Hello ", "", "", "", ""}},
      {"a held < followed by a letter", {"a <", "b c"}, {"a ", "<b c"}},
      {"a < and a blank", {"x < y"}, {"x < y"}},
      {"a joiner inside the prefix", {"ok <" + kZWJ, "|tool_"}, {"ok ", ""}},
      {"a closing DSML token", {"done </|DS", "ML|x"}, {"done ", ""}},
      {"a closing tool token split in pieces", {"a </", "|", "t", "ool_"}, {"a ", "", "", ""}},
      {"fullwidth bars", {"<｜", "DSML｜"}, {"", ""}},
      {"the last piece ends in <｜", {"end <｜"}, {"end "}},
      {"markup inside backticks stops too", {"`<|tool_x|>` after"}, {"`"}},
      {"a held fragment that turns out harmless", {"<|DS", "X"}, {"", "<|DSX"}},
  };
  for (const Case& c : cases) {
    ToolMarkupFilter f;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      EXPECT_EQ(f.Next(c.pieces[i]), c.want[i]) << c.name << " piece " << i;
    }
  }
  ToolMarkupFilter f;
  EXPECT_EQ(f.Next("<|tool_"), "");
  EXPECT_TRUE(f.stopped());
  EXPECT_EQ(f.Next("anything later"), "");
}

// Texts near markup: a token with or without its slash, either bar, format characters put in
// and characters dropped, amid plain words; split at random character boundaries.
TEST(ToolMarkup, NoSplitOfARandomTextLetsMarkupThrough) {
  // Bars are picked independently of tails, so a token may mix both kinds, as in "<|DSML｜". Its
  // beginning "<|DSML" is still held, and the last bar then completes the match.
  const std::vector<std::string> bars = {"|", "｜"};
  const std::vector<std::string> tails = {"DSML|", "DSML｜", "tool_", "tool▁"};
  const std::vector<std::string> noise = {"a", " ", "`", "<", "/", "|", "x<", "\n"};
  const std::vector<std::string> formats = {kZWJ, "\uFEFF", "\u200B"};
  // The fixed seed lets a failing round be repeated with the same build.
  std::mt19937 rng(20240601);
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  for (int round = 0; round < 50000; ++round) {
    std::vector<std::string> runes;
    auto addText = [&](const std::string& s) {
      for (size_t i = 0; i < s.size();) {
        // Extends over UTF-8 continuation bytes, so "▁" stays one entry of three bytes and no
        // piece ends inside a character.
        size_t len = 1;
        while (i + len < s.size() && (static_cast<unsigned char>(s[i + len]) & 0xC0) == 0x80) ++len;
        runes.push_back(s.substr(i, len));
        i += len;
      }
    };
    for (int part = 0; part < 3; ++part) {
      if (rng() % 2) addText(pick(noise));
      std::string token = "<" + std::string(rng() % 2 ? "/" : "") + pick(bars) + pick(tails);
      std::vector<std::string> tokenRunes;
      // addText always appends to runes, so the text so far is set aside while the token is cut
      // up, then swapped back.
      std::swap(runes, tokenRunes);
      addText(token);
      std::swap(runes, tokenRunes);
      for (const auto& r : tokenRunes) {
        if (rng() % 12 == 0) continue;  // a character left out
        runes.push_back(r);
        if (rng() % 6 == 0) runes.push_back(pick(formats));
      }
    }
    // Starting with one piece keeps back() valid; a break before the first character leaves that
    // piece empty, which the filter must also accept.
    std::vector<std::string> pieces(1);
    for (const auto& r : runes) {
      if (rng() % 3 == 0) pieces.emplace_back();
      pieces.back() += r;
    }
    std::string text;
    for (const auto& p : pieces) text += p;
    std::string out = Filtered(pieces);
    // Searching the joined output also catches markup that forms only across two passed pieces.
    ASSERT_EQ(toolMarkupIndex(out), -1) << core::Quote(text) << " gave " << core::Quote(out);
    // What passes is always a beginning of the text.
    ASSERT_TRUE(text.starts_with(out)) << core::Quote(text);
  }
}

TEST(ToolMarkup, FormatCharactersAreDropped) {
  EXPECT_EQ(withoutFormatCharacters("a" + kZWJ + "b\uFEFFc\u00ADd"), "abcd");
  // The byte 0xFF never occurs in valid UTF-8. Its replacement U+FFFD is not in category Cf, so it
  // stays.
  EXPECT_EQ(withoutFormatCharacters("e\xff"), "e\uFFFD");
}

}  // namespace
}  // namespace tessaron::modelcall
