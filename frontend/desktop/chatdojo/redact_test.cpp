#include <gtest/gtest.h>

#include <random>

#include "core/utf8.h"
#include "frontend/desktop/chatdojo/chatdojo.h"
#include "frontend/desktop/chatdojo/internal.h"

namespace tessaron::chatdojo {
namespace {

struct Case {
  const char* name;
  std::string in;
  std::string want;
  std::vector<std::string> terms = {};
};

TEST(RedactTest, RulesAndEdgeCases) {
  const std::vector<Case> cases = {
      {"only spaces", "   \t ", "   \t "},
      {"bearer header", "Authorization: Bearer abcdEFGH1234.x y", "[SECRET] y"},
      {"bearer too short", "Bearer abcdefg", "Bearer abcdefg"},
      {"basic", "basic QWxhZGRpbjpvcGVu", "[SECRET]"},
      {"openai key", "key sk-proj-abcdefghijKLMN done", "key [SECRET] done"},
      {"anthropic key", "sk-ant-0123456789abc", "[SECRET]"},
      {"github token", "ghp_0123456789abcdef", "[SECRET]"},
      {"github fine grained", "github_pat_11AAAAAAA0123456789", "[SECRET]"},
      {"slack token", "xoxb-1234-5678-abcd", "[SECRET]"},
      {"google key", "AIzaSyA0123456789abcdefgh", "[SECRET]"},
      {"aws key", "id AKIAIOSFODNN7EXAMPLE.", "id [SECRET]."},
      {"jwt", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N",
       "[SECRET]"},
      {"jwt-like", "eyJhbGciOiJIUzI1NiJ9.abcdefghij", "[SECRET]"},
      {"key value", "api_key=\"abc123XYZ\" rest", "api_key=[SECRET] rest"},
      {"password colon", "Password: hunter22", "Password: [SECRET]"},
      {"url host port kept", "see https://example.com:8443 now",
       "see https://example.com:8443 now"},
      {"url lone slash dropped", "https://example.com/", "https://example.com"},
      {"url path", "go to https://example.com/a/b?x=1.", "go to https://example.com/[REDACTED]."},
      {"url query", "https://example.com?q=1", "https://example.com/[REDACTED]"},
      {"url fragment", "https://example.com#top", "https://example.com/[REDACTED]"},
      {"url user info", "https://bob@example.com", "https://example.com/[REDACTED]"},
      {"url comma", "https://example.com/x, then", "https://example.com/[REDACTED], then"},
      {"url in parens", "(https://example.com/x)", "(https://example.com/[REDACTED])"},
      {"url bad escape", "https://example.com/a%zzb", "https://example.com/a%zzb"},
      {"url already reduced", "https://example.com/[REDACTED]", "https://example.com/[REDACTED]"},
      {"email", "mail ann.lee+x@mail.example.org.", "mail [EMAIL]."},
      {"unix home", "/home/alice", "[PATH]"},
      {"mac home", "/Users/alice/", "[PATH]"},
      {"unix file", "open /home/alice/docs/plan.xlsx.", "open [PATH]/plan.xlsx."},
      {"tilde", "~/notes/todo.md", "[PATH]/todo.md"},
      {"dotdot", "/home/alice/a/../b.txt", "[PATH]/b.txt"},
      {"volumes", "/Volumes/Backup", "[PATH]/Backup"},
      {"windows profile", R"(C:\Users\bob)", "[PATH]"},
      {"windows profile slash", R"(C:\Users\bob\)", "[PATH]"},
      {"windows file", R"(see C:\Users\bob\Desktop\q3.docx.)", "see [PATH]/q3.docx."},
      {"windows data", R"(D:\Data\x\y.csv)", "[PATH]/y.csv"},
      // A user folder with a blank in its name goes whole; a blank further on still ends the path.
      {"windows user with a blank", R"(C:\Users\Jane Doe\Desktop\q3.xlsx)", "[PATH]/q3.xlsx"},
      {"windows user of three words", R"(C:\Users\Mary Ann Van\q3.xlsx)", "[PATH]/q3.xlsx"},
      {"windows old profile", R"(C:\Documents and Settings\jane)", "[PATH]"},
      {"unix user with a blank", "/home/jane doe/x", "[PATH]/x"},
      {"mac user with a blank", "in /Users/Jane Doe/Desktop/Q3 Plan.xlsx",
       "in [PATH]/Q3 Plan.xlsx"},
      {"a word after a user folder stays", "/home/jane said /tmp/x", "[PATH] said /tmp/x"},
      {"root", "/root/notes/q3.txt", "[PATH]/q3.txt"},
      {"tilde in a sentence", "check ~/Reports/q3.xlsx now", "check [PATH]/q3.xlsx now"},
      {"phone na", "call (415) 555-0100 now", "call [PHONE] now"},
      {"phone na dots", "+1 415.555.0100", "[PHONE]"},
      {"phone intl", "+44 20 7946 0958", "[PHONE]"},
      {"org key value", "org_id: \"abcd1234\"", "org_id: [ORG]"},
      {"org prefixed", "tenant_ABCDE12", "[ORG]"},
      {"company", "met Acme Widget Holdings today", "met [ORG] today"},
      {"product name kept", "Tessaron Labs", "Tessaron Labs"},
      {"product name preceded", "Big Tessaron Labs", "[ORG]"},
      {"inc period", "Acme Inc. signed", "[ORG]. signed"},
      {"inc period then letter", "Acme Inc.x", "[ORG]x"},
      {"term", "Globex pays globex", "[ORG] pays [ORG]", {"globex"}},
      {"term whole word", "Globexia", "Globexia", {"globex"}},
      {"short term ignored", "ab cd", "ab cd", {" ab "}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RedactTextWithTerms(c.in, c.terms), c.want) << c.name;
  }
}

TEST(RedactTest, HelpersSplitPunctuationAndCleanPaths) {
  auto [body, suffix] = splitTrailingPunctuation("x.txt?!.");
  EXPECT_EQ(body, "x.txt");
  EXPECT_EQ(suffix, "?!.");
  EXPECT_EQ(cleanPath("//a//b/./c/.."), "/a/b");
  EXPECT_EQ(cleanPath("a/../.."), "..");
  EXPECT_EQ(cleanPath(""), ".");
  EXPECT_EQ(cleanPath("/.."), "/");
  EXPECT_EQ(redactUnixPath("~"), "[PATH]");
  EXPECT_EQ(redactWinPath(R"(C:\Work\)"), "[PATH]/Work");
}

TEST(RedactTest, PromptPatternCollapsesAndShortens) {
  EXPECT_EQ(RedactPromptPattern("  a \n\t b  "), "a b");
  EXPECT_EQ(RedactPromptPattern(" \n "), "");
  std::string exact(240, 'x');
  EXPECT_EQ(RedactPromptPattern(exact), exact);
  std::string longer = std::string(239, 'y') + " " + std::string(60, 'z');
  EXPECT_EQ(RedactPromptPattern(longer), std::string(239, 'y') + "...");
  std::string runes;
  for (int i = 0; i < 300; ++i) runes += "\xC3\xA9";
  std::string got = RedactPromptPattern(runes);
  EXPECT_EQ(core::RuneCount(got), 243u);
  EXPECT_TRUE(core::ValidUTF8(got));
}

TEST(RedactTest, EpisodeAndEventScrubbingTouchOnlyTheirTextFields) {
  TurnEpisode e;
  e.EpisodeID = "ep_1_1";
  e.RequestID = "req ann@example.com";
  e.Page = "/home/ann/x.txt";
  e.Tools = {{"read", 5, true, "failed for ann@example.com", "", false, ""}};
  e.Artifacts = {" dashboard", "dashboard ", "", "report"};
  e.RedactedPromptPattern = "ask   Globex";
  TurnEpisode r = RedactTurnEpisode(e, {"Globex"});
  EXPECT_EQ(r.RequestID, e.RequestID);
  EXPECT_EQ(r.Page, "[PATH]/x.txt");
  EXPECT_EQ(r.Tools[0].ErrorKind, "failed for [EMAIL]");
  EXPECT_EQ(r.Tools[0].DurationMs, 5);
  EXPECT_EQ(r.Artifacts, (std::vector<std::string>{"dashboard", "report"}));
  EXPECT_EQ(r.RedactedPromptPattern, "ask [ORG]");

  StreamEvent ev;
  ev.EventID = "ev_1";
  ev.RequestID = "ann@example.com";
  ev.StepVerbs = {"a", " a", "sk-0123456789abcdef"};
  ev.LocalSummary = "ann@example.com";
  StreamEvent rs = RedactStreamEvent(ev, {});
  EXPECT_EQ(rs.RequestID, "[EMAIL]");
  EXPECT_EQ(rs.StepVerbs, (std::vector<std::string>{"a", "[SECRET]"}));
  EXPECT_EQ(rs.LocalSummary, ev.LocalSummary);
}

// A secret of every shape, set at a random place in random words, never survives.
TEST(RedactTest, GeneratedSecretsNeverSurvive) {
  std::mt19937 rng(20261219);
  auto pick = [&](std::string_view alphabet, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string upperDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::vector<std::function<std::string()>> shapes = {
      [&] { return "sk-" + pick(alnum, 10 + rng() % 30); },
      [&] { return "sk-proj-" + pick(alnum + "_-", 10 + rng() % 30) + "a"; },
      [&] { return "ghp_" + pick(alnum, 10 + rng() % 30); },
      [&] { return "github_pat_" + pick(alnum, 20 + rng() % 30); },
      [&] { return "xoxp-" + pick(alnum, 8 + rng() % 20); },
      [&] { return "AIza" + pick(alnum, 16 + rng() % 20); },
      [&] { return (rng() % 2 ? "AKIA" : "ASIA") + pick(upperDigits, 16); },
      [&] { return "eyJ" + pick(alnum, 12) + ".eyJ" + pick(alnum, 10) + "." + pick(alnum, 8); },
      [&] { return "Bearer " + pick(alnum, 8 + rng() % 30); },
      [&] { return "password=" + pick(alnum, 6 + rng() % 20); },
  };
  const std::vector<std::string> words = {"the", "plan", "for", "Q3", "is",   "ready", "see",
                                          "(",   "and",  "\n",  "—",  "déjà", "vu",    "42"};
  for (int round = 0; round < 2000; ++round) {
    const auto& shape = shapes[round % shapes.size()];
    std::string secret = shape();
    std::string text;
    size_t before = rng() % 8, after = rng() % 8;
    for (size_t i = 0; i < before; ++i) text += words[rng() % words.size()] + " ";
    text += secret;
    for (size_t i = 0; i < after; ++i) text += " " + words[rng() % words.size()];
    std::string out = RedactText(text);
    // The secret's value: for key-and-value shapes, what follows the separator.
    std::string value = secret.substr(
        secret.find_first_of(" =") == std::string::npos ? 0 : secret.find_first_of(" =") + 1);
    ASSERT_EQ(out.find(value), std::string::npos) << text << " -> " << out;
    ASSERT_TRUE(core::ValidUTF8(out));
  }
}

}  // namespace
}  // namespace tessaron::chatdojo
