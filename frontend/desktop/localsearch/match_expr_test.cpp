/*
 * Checks the builders that turn search tokens into FTS5 MATCH expressions, first as text and then
 * against a database. Fixed examples compare the exact strings, and therefore also the order of
 * terms, the limits and the choice between AND, OR and prefix. Other tests run an expression or an
 * escaped LIKE pattern on a small schema to see which documents it finds. The last one feeds
 * random questions through the token extractor into the builders and requires that FTS5 accept
 * each expression that is not empty.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/query_internal.h"
#include "frontend/desktop/localsearch/query_test_util.h"

namespace tessaron::localsearch {
namespace {

using Strings = std::vector<std::string>;

// Examples go through the same extractor that the person branch of the builders uses, so their
// expected strings depend on its rules as well, such as which filler words it drops.
Strings tok(const std::string& query, const std::string& person = "") {
  return extractSearchTokens(query, person);
}

TEST(MatchExpr, EmptyTokensGiveEmptyExpressions) {
  const Strings none;
  EXPECT_EQ(buildSelectiveChunksFTSExpr(none), MatchExpr{});
  // The null database does no harm here: without terms the builder returns before it would probe.
  EXPECT_EQ(buildTargetedPrefixANDExpr(core::Context::Background(), nullptr, none), "");
  EXPECT_EQ(buildChunksFTSExactORExpr(none), "");
  EXPECT_EQ(buildChunksFTSMatchExpr(none), "");
  EXPECT_EQ(buildSelectiveTrigramExpr(none, ""), MatchExpr{});
  EXPECT_EQ(buildPersonTrigramExpr(""), "");
  EXPECT_EQ(buildWholeTokenTrigramExpr(none), "");
  EXPECT_EQ(buildSelectiveTypoTrigramExpr(none, 8), "");
}

TEST(MatchExpr, ExpressionsOfTheExamples) {
  struct Case {
    std::string what, got, want;
  };
  // The extractor drops "for", which is why it is missing from every expected string. The
  // remaining lengths are 9, 6, 6 and 9, so the two long words come first and ties keep the order
  // of the question.
  const Strings qbr = tok("quarterly budget review for marketing");
  // The extractor yields the whole identifier and its number. Once these are there, "invoice" and
  // "acme" play no part. The word index gets "inv4471" without the hyphen, the trigram index
  // "inv-4471" with it.
  const Strings inv = tok("invoice INV-4471 from acme");
  // The typo case stops at its limit of eight: "marketing" loses its ending "ing" as too common,
  // which leaves mar and ket, and "budget" then fills the last three places, so "review" adds
  // nothing. In "Straßenbahn" the middle fragment starts at character 4 of 11, the two-byte ß, and
  // takes it whole.
  const std::vector<Case> cases = {
      {"short terms only", buildSelectiveChunksFTSExpr(tok("hr ux")).expr, R"("hr" AND "ux")"},
      {"selective", buildSelectiveChunksFTSExpr(qbr).expr,
       R"("quarterly" AND "marketing" AND "budget")"},
      {"exact or", buildChunksFTSExactORExpr(qbr),
       R"("quarterly" OR "marketing" OR "budget" OR "review")"},
      {"prefix or", buildChunksFTSMatchExpr(qbr),
       R"("quarterly"* OR "marketing"* OR "budget"* OR "review"*)"},
      {"prefix or keeps short terms exact", buildChunksFTSMatchExpr(tok("abc abcd")),
       R"("abcd"* OR "abc")"},
      {"identifiers", buildSelectiveChunksFTSExpr(inv).expr, R"("inv4471" OR "4471")"},
      {"trigram identifiers", buildSelectiveTrigramExpr(inv, "").expr, R"("inv-4471" OR "4471")"},
      {"trigram with person",
       buildSelectiveTrigramExpr(tok("contract with Sale Ops", "Sale Ops"), "Sale Ops").expr,
       R"("sale" AND "ops" AND "contract")"},
      {"trigram without person", buildSelectiveTrigramExpr(tok("contract with Sale Ops"), "").expr,
       R"("contract" AND "sale")"},
      {"person", buildPersonTrigramExpr("Ana de la Cruz"), R"("ana" AND "cruz")"},
      {"whole token skips years", buildWholeTokenTrigramExpr(tok("budget 2023")), R"("budget")"},
      {"typo fragments", buildSelectiveTypoTrigramExpr(tok("quarterly budget marketing review"), 8),
       R"("qua" OR "rly" OR "rte" OR "mar" OR "ket" OR "bud" OR "get" OR "dge")"},
      {"typo fragments at character boundaries",
       buildSelectiveTypoTrigramExpr(tok("Straßenbahn"), 8), R"("str" OR "ahn" OR "ßen")"},
      {"separators only", buildChunksFTSExactORExpr({"-_", "ab"}), R"("ab")"},
      {"other scripts", buildChunksFTSExactORExpr(tok("Ωμέγα")), R"("ωμέγα")"},
      {"operators are terms", buildChunksFTSExactORExpr(tok("\"NEAR(x* AND y:z)\" OR NOT")),
       R"("near" OR "not")"},
  };
  // EXPECT lets the loop go on after a mismatch, and the label tells which case failed.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // The flag is checked apart from the text, because callers can tell an identifier search from a
  // word search by it and not by the OR.
  EXPECT_TRUE(buildSelectiveChunksFTSExpr(inv).identifier);
  EXPECT_TRUE(buildSelectiveTrigramExpr(inv, "").identifier);
  EXPECT_FALSE(buildSelectiveChunksFTSExpr(qbr).identifier);
}

TEST(MatchExpr, TermsAndSelection) {
  EXPECT_EQ(sanitizeFTSTerm("follow-up"), "followup");
  // The broken byte and the FTS5 signs disappear, and lower-casing works outside ASCII too.
  EXPECT_EQ(sanitizeFTSTerm("Ωμέγα\xff\"*:"), "ωμέγα");
  EXPECT_EQ(sanitizeTrigramTerm("-_INV-4471_-"), "inv-4471");
  // The plain tokens win, so the compound "q3-report" is left out and the second "q3" is a
  // duplicate. On the next line there are no plain tokens, so the compounds are glued together.
  EXPECT_EQ(ftsLeafTokens({"q3-report", "q3", "report", "q3"}), (Strings{"q3", "report"}));
  EXPECT_EQ(ftsLeafTokens({"follow-up", "a-b"}), (Strings{"followup", "ab"}));
  // "po1234" comes first as an identifier although "budgets" is longer. "ab" gives way to the
  // longer terms and "x" is too short in any case.
  EXPECT_EQ(selectDistinctiveTokens({"ab", "report", "po1234", "x", "budgets", "report"}, 3),
            (Strings{"po1234", "budgets", "report"}));
  // With nothing longer at hand, the two-byte terms are used; one byte is still too little.
  EXPECT_EQ(selectDistinctiveTokens({"ab", "cd", "e"}, 6), (Strings{"ab", "cd"}));
}

TEST(MatchExpr, TargetedPrefixProbesTheIndex) {
  testing::SchemaDB db;
  // The body holds "quarterly", "budget" and "team" as whole words but not "quarterl", and the
  // probes below turn on that difference.
  db.addDocument("d1", "Plan", {"the quarterly budget of the marketing team"});
  const auto ctx = core::Context::Background();
  // Every term has an exact match: nothing needs a prefix.
  EXPECT_EQ(buildTargetedPrefixANDExpr(ctx, db.db(), tok("quarterly budget")), "");
  // 'quarterl' has none and becomes a prefix; 'team' has one and stays exact.
  const std::string t = buildTargetedPrefixANDExpr(ctx, db.db(), tok("quarterl team"));
  EXPECT_EQ(t, R"("quarterl"* AND "team")");
  // Running the expression shows that the prefix does find the document which the exact word
  // missed.
  EXPECT_EQ(db.match("chunks_fts", t), Strings{"d1"});
  // Identifiers switch it off; failed probes keep terms exact.
  EXPECT_EQ(buildTargetedPrefixANDExpr(ctx, db.db(), tok("invoice INV-4471 from acme")), "");
  // Without a database the probe reports each term as found, so no prefix is made and the result
  // is empty. The cancelled context below ends the same way, even with a working database.
  EXPECT_EQ(buildTargetedPrefixANDExpr(ctx, nullptr, tok("quarterl team")), "");
  auto [cancelled, cancel] = core::Context::WithCancel(ctx);
  cancel();
  EXPECT_EQ(buildTargetedPrefixANDExpr(cancelled, db.db(), tok("quarterl team")), "");
}

TEST(MatchExpr, EscapeSQLLike) {
  EXPECT_EQ(escapeSQLLike("50%_off\\x"), "50\\%\\_off\\\\x");
  EXPECT_EQ(escapeSQLLike("plain text"), "plain text");
  testing::SchemaDB db;
  db.addDocument("d1", "50%_off\\x", {"a"});
  // Differs from d1 in having "xx" where d1 has "%_". It would be found as well if those two signs
  // still acted as wildcards.
  db.addDocument("d2", "50xxoff\\x", {"b"});
  auto st = SqlStmt::prepare(
      db.db(), "SELECT id FROM search_documents WHERE title LIKE ? ESCAPE '\\' ORDER BY id");
  ASSERT_TRUE(st.ok());
  // The outer percent signs are added after escaping and so remain wildcards. The search text ends
  // in a backslash, which has to be doubled, or it would turn the closing percent sign into a
  // literal one.
  st->bind(1, "%" + escapeSQLLike("0%_off\\") + "%");
  Strings ids;
  while (st->step() == SQLITE_ROW) ids.push_back(st->text(0));
  EXPECT_EQ(ids, Strings{"d1"});
}

// Random questions made of FTS5 syntax, other scripts, NUL and invalid bytes: every expression
// of every builder runs on both tokenizers without a syntax error.
TEST(MatchExpr, EveryExpressionRunsOnBothTokenizers) {
  // The documents hold text in several scripts and FTS5 keywords as plain words, so the
  // expressions run over rows and not over empty tables.
  testing::SchemaDB db;
  db.addDocument("d1", "Quarterly plan", {"Straße Köln invoice INV-4471 marketing budget"},
                 "INV-4471 | acme", R"(["Sale Ops"])");
  db.addDocument("d2", "Ωμέγα 中文", {"NEAR AND OR NOT \"quoted\" col:value (x) y*"}, "Ωμέγα");
  // Mixes operators and brackets with bytes that are broken UTF-8 on their own, a combining
  // accent, digits of another script and letters such as "ẞ" whose lower case has a different
  // length in bytes. The NUL needs std::string(1, '\0'), since a literal "\0" would become an
  // empty string. The space is listed twice to be drawn more often.
  const std::vector<std::string> pieces = {"\"",
                                           "*",
                                           ":",
                                           "(",
                                           ")",
                                           "AND",
                                           "OR",
                                           "NOT",
                                           "NEAR",
                                           "NEAR/2",
                                           std::string(1, '\0'),
                                           "\xff",
                                           "\xc3",
                                           "\xe2\x82",
                                           "^",
                                           "+",
                                           "-",
                                           "_",
                                           "{",
                                           "}",
                                           "'",
                                           " ",
                                           " ",
                                           "\t",
                                           "col:",
                                           "é",
                                           "ß",
                                           "İ",
                                           "ẞ",
                                           "Ω",
                                           "中文",
                                           "😀",
                                           "\u0301",
                                           "2023",
                                           "inv-4471",
                                           "ab",
                                           "x",
                                           "report",
                                           "quarterly",
                                           "the",
                                           "Straße",
                                           "köln",
                                           "NEAR(a b)",
                                           "a*b",
                                           "\"\"",
                                           "0x",
                                           "٣٤٥٦"};
  std::string harness;
  db.match("chunks_fts", "\"unclosed AND", &harness);
  // An unclosed quote must be reported as an error. If the helper swallowed it, the loop below
  // would pass whatever the builders wrote.
  ASSERT_NE(harness, "") << "the harness must see FTS5 syntax errors";
  // The seed is fixed, and the standard defines the generator's output, so a failing round comes
  // back on the next run.
  std::mt19937 rng(20250615);
  const auto ctx = core::Context::Background();
  for (int iter = 0; iter < 1500; ++iter) {
    auto randomText = [&] {
      std::string q;
      // Zero to eleven pieces, so empty questions occur too. A space follows a piece about one
      // time in three; otherwise the pieces run together into odd words.
      int n = static_cast<int>(rng() % 12);
      for (int i = 0; i < n; ++i) {
        q += pieces[rng() % pieces.size()];
        if (rng() % 3 == 0) q += ' ';
      }
      return q;
    };
    const std::string query = randomText();
    // About half of the rounds have no person, so buildSelectiveTrigramExpr is taken down both of
    // its word branches.
    const std::string person = rng() % 2 ? randomText() : "";
    const Strings tokens = extractSearchTokens(query, person);
    const std::vector<std::string> exprs = {buildSelectiveChunksFTSExpr(tokens).expr,
                                            buildTargetedPrefixANDExpr(ctx, db.db(), tokens),
                                            buildChunksFTSExactORExpr(tokens),
                                            buildChunksFTSMatchExpr(tokens),
                                            buildSelectiveTrigramExpr(tokens, person).expr,
                                            buildPersonTrigramExpr(person),
                                            buildWholeTokenTrigramExpr(tokens),
                                            buildSelectiveTypoTrigramExpr(tokens, 8)};
    for (const std::string& e : exprs) {
      // Broken input bytes must not get through, and neither may a fragment cut in the middle of a
      // character.
      ASSERT_TRUE(core::ValidUTF8(e)) << e;
      // An empty string is how the builders say that there is nothing to search for, so it is not
      // run as a query.
      if (e.empty()) continue;
      // The same expression goes to both tables, whichever one its builder is meant for, since its
      // syntax has to hold in either.
      for (const char* table : {"chunks_fts", "entities_fts"}) {
        std::string error;
        db.match(table, e, &error);
        ASSERT_EQ(error, "") << table << " MATCH " << e << " (query " << query << ")";
      }
    }
  }
}

}  // namespace
}  // namespace tessaron::localsearch
