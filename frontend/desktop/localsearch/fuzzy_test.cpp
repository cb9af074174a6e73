#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/desktop/localsearch/query_internal.h"

namespace tessaron::localsearch {
namespace {

using Strings = std::vector<std::string>;

TEST(Fuzzy, BoundedDistances) {
  struct Case {
    std::string a, b;
    int k, want;
  };
  const std::vector<Case> cases = {
      {"saturday", "sunday", 3, 3},
      {"saturday", "sunday", 2, 3},  // above the bound
      {"ab", "ba", 1, 2},            // exact: no row minimum passed the bound
      {"abc", "abcdef", 2, 3},       // lengths alone
      {"", "abc", 3, 3},
      {"abc", "", 5, 3},
      {"café", "cafe", 2, 1},  // code points, not bytes
      {"straße", "strasse", 2, 2},
      {std::string(100, 'a'), std::string(99, 'a') + "b", 2, 1},  // rows beyond fixed storage
      {std::string(100, 'a'), std::string(100, 'b'), 3, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(levenshteinBounded(c.a, c.b, c.k), c.want) << c.a << " / " << c.b << " k=" << c.k;
  }
}

TEST(Fuzzy, WordMatches) {
  EXPECT_TRUE(hasFuzzyWordMatch("budgt", {"plan", "budget"}));
  EXPECT_TRUE(hasFuzzyWordMatch("acme", {"acne"}));
  EXPECT_FALSE(hasFuzzyWordMatch("budgte", {"budget"}));
  EXPECT_TRUE(hasFuzzyWordMatch("reconcilation", {"reconciliation"}));
  EXPECT_FALSE(hasFuzzyWordMatch("hrs", {"hrs"}));
  EXPECT_TRUE(hasFuzzyWordMatch("müller", {"muller"}));
}

TEST(Fuzzy, TrigramLists) {
  std::vector<uint32_t> codes;
  sortedASCIITrigrams("abcab", &codes);
  EXPECT_EQ(codes, (std::vector<uint32_t>{0x616263, 0x626361, 0x636162}));
  sortedASCIITrigrams("aaaaa", &codes);
  EXPECT_EQ(codes, std::vector<uint32_t>{0x616161});
  sortedASCIITrigrams("ab", &codes);
  EXPECT_TRUE(codes.empty());

  const Strings words = {"market", "ab", "müller", "plans"};
  TextTrigrams cache = buildTextTrigrams(words);
  EXPECT_EQ(cache.codes.size(), 4u + 3u);  // one shared array: (6 - 2) + (5 - 2)
  EXPECT_EQ(cache.count, (std::vector<uint32_t>{4, 0, 0, 3}));
  ASSERT_EQ(cache.runes.size(), words.size());
  EXPECT_EQ(cache.runes[2].size(), 4u);
  EXPECT_TRUE(cache.runes[0].empty());
  EXPECT_TRUE(buildTextTrigrams({"plain", "words"}).runes.empty());
}

TEST(Fuzzy, DiceCoefficients) {
  const Strings words = {"marketing"};
  EXPECT_NEAR(bestTrigramDiceCached("market", words, buildTextTrigrams(words)), 8.0 / 11, 1e-12);
  EXPECT_EQ(bestTrigramDiceCached("ma", words, buildTextTrigrams(words)), 0);
  // An ASCII term against a word of another script shares "lle" and "ler": 2·2 / (4 + 4).
  const Strings accented = {"müller"};
  EXPECT_NEAR(bestTrigramDiceCached("muller", accented, buildTextTrigrams(accented)), 0.5, 1e-12);
  // A term of another script against ASCII words builds their sets on the spot.
  const Strings plain = {"mueller", "mullers"};
  EXPECT_NEAR(bestTrigramDiceCached("müllers", plain, buildTextTrigrams(plain)), 6.0 / 10, 1e-12);
}

TEST(Fuzzy, MetaSimilarity) {
  EXPECT_DOUBLE_EQ(computeFuzzyMetaSimilarity({"acme", "invoice"}, "acme corp | acme invoices q3"),
                   1);
  EXPECT_DOUBLE_EQ(computeFuzzyMetaSimilarity({"acmee", "budget"}, "acme corp"), 0.425);
  EXPECT_DOUBLE_EQ(computeFuzzyMetaSimilarity({"hr", "acme"}, "acme"), 1);
  EXPECT_NEAR(computeFuzzyMetaSimilarity({"marketingplan"}, "marketing plan"), 14.0 / 18, 1e-12);
  EXPECT_EQ(computeFuzzyMetaSimilarity({}, "acme"), 0);
  EXPECT_EQ(computeFuzzyMetaSimilarity({"acme"}, ""), 0);
  EXPECT_EQ(computeFuzzyMetaSimilarity({"hr", "-_"}, "hr"), 0);
  // Below 0.45 a trigram match earns nothing.
  EXPECT_EQ(computeFuzzyMetaSimilarity({"zzzzabc"}, "abcyyyy"), 0);
}

TEST(Fuzzy, WordsAndSubstrings) {
  EXPECT_EQ(extractUniqueWords("ab abc ABC abc abcd", 10), (Strings{"abc", "ABC", "abcd"}));
  // Two kept at most; and no more than four words scanned.
  EXPECT_EQ(extractUniqueWords("abc abcd abcde", 2), (Strings{"abc", "abcd"}));
  EXPECT_EQ(extractUniqueWords("a b c d efgh", 2), Strings{});
  EXPECT_EQ(countMatchedInText({"a", "", "zz"}, "abc"), 2);
  EXPECT_TRUE(containsAnySubstring("last day at work", {"farewell", "last day"}));
  EXPECT_TRUE(containsAnySubstring("x", {""}));
  EXPECT_FALSE(containsAnySubstring("x", {}));
}

// The similarity as it was computed before the words became views into the text: each word
// copied, kept once through an ordered set, the terms cleaned on every call.
Strings wordsByCopy(std::string_view text, int maxCount) {
  Strings words;
  std::set<std::string, std::less<>> seen;
  for (std::string& w : scanAlphaNumTokens(text, maxCount > 0 ? 2 * maxCount : 0)) {
    if (w.size() >= 3 && seen.insert(w).second) {
      words.push_back(std::move(w));
      if (maxCount > 0 && static_cast<int>(words.size()) >= maxCount) break;
    }
  }
  return words;
}

double similarityByCopy(const Strings& tokens, std::string_view text) {
  if (tokens.empty() || text.empty()) return 0;
  std::optional<Strings> words;
  std::optional<TextTrigrams> trigrams;
  double sum = 0;
  int counted = 0;
  for (const std::string& token : tokens) {
    std::string term = sanitizeFTSTerm(token);
    if (term.size() < 3) continue;
    ++counted;
    if (text.find(term) != std::string_view::npos) {
      sum += 1;
      continue;
    }
    if (!words) words = wordsByCopy(text, 120);
    if (hasFuzzyWordMatch(term, *words)) {
      sum += 0.85;
      continue;
    }
    if (!trigrams) trigrams = buildTextTrigrams(*words);
    double d = bestTrigramDiceCached(term, *words, *trigrams);
    if (d >= 0.45) sum += d;
  }
  return counted == 0 ? 0 : sum / counted;
}

// Generated texts of every shape the entity channel meets (short and repeated words, other
// scripts, compounds, more words than are scanned) give the same words and the same
// similarities as the copying form, for several question shapes.
TEST(Fuzzy, ViewsScoreAsCopies) {
  const Strings vocabulary = {"ab",      "signal",  "signals",  "handler", "handle",  "sig",
                              "café",    "straße",  "naïve",    "x86_64",  "utf-8",   "rfc2822",
                              "locale",  "locales", "timezone", "zone",    "compres", "kerberos",
                              "Ünïcode", "日本語",  "ab-cd_ef", "--",      "hand1er", "sgnal"};
  const std::vector<Strings> questions = {
      {"signal", "handler"},  {"locale"},        {"sgnal"},
      {"timezne", "kerbros"}, {"naive", "cafe"}, {"x86_64", "utf-8"},
      {"hr", "ab"},           {"日本"},          {"strasse"}};
  std::mt19937 rng(88);
  for (int round = 0; round < 400; ++round) {
    const int n = static_cast<int>(rng() % 320);
    std::string text;
    for (int i = 0; i < n; ++i) {
      text += vocabulary[rng() % vocabulary.size()];
      text += (rng() % 5 == 0) ? " | " : " ";
    }
    for (int maxCount : {0, 2, 90, 120, 300}) {
      std::vector<std::string_view> views;
      extractUniqueWordViews(text, maxCount, &views);
      const Strings want = wordsByCopy(text, maxCount);
      EXPECT_EQ(Strings(views.begin(), views.end()), want) << text << " max " << maxCount;
      EXPECT_EQ(extractUniqueWords(text, maxCount), want);
    }
    for (const Strings& q : questions) {
      const double want = similarityByCopy(q, text);
      EXPECT_EQ(computeFuzzyMetaSimilarity(q, text), want) << text;
      EXPECT_EQ(fuzzyMetaSimilarityOfTerms(fuzzyMetaTerms(q), text), want) << text;
    }
  }
}

}  // namespace
}  // namespace tessaron::localsearch
