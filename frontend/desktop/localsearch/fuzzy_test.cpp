#include <gtest/gtest.h>

#include <string>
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

}  // namespace
}  // namespace tessaron::localsearch
