#include "frontend/desktop/synctext/synctext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utf8.h"

namespace tessaron::synctext {
namespace {

bool matches(const std::string& text, const re2::RE2& re) {
  return re2::RE2::PartialMatch(text, re);
}

// Each alternative of the two patterns beside the near miss it must not take.
TEST(SyncText, CredentialPatterns) {
  ASSERT_TRUE(observedSecretPattern().ok()) << observedSecretPattern().error();
  ASSERT_TRUE(syncStrictSecretPattern().ok()) << syncStrictSecretPattern().error();
  struct Case {
    std::string text;
    bool observed, strict;
  } cases[] = {
      // bearer credentials
      {"token bearer ab.cd_ef-gh", true, false},
      {"Authorization: Bearer abcdefgh1234", true, false},
      {"bearer abc", false, false},            // too short a value
      {"bearerabcdefgh123", false, false},     // no blank after the word
      {"xbearer abcdefgh1234", false, false},  // not at a word start
      // JSON Web Tokens
      {"eyJhbGciOiJIUzI1.eyJzdWIiOiIxMjM0", true, false},
      {"eyJhbGciOi.eyJzdWIi", false, false},  // parts under 10 characters
      {"xeyJhbGciOiJIUzI1.eyJzdWIiOiIxMjM0", false, false},
      // Stripe secret keys
      {"key sk_live_abcd1234", true, false},
      {"SK_TEST_ABCD1234", true, false},
      {"sk_live_abc", false, false},
      {"sk_prod_abcdefgh1234", false, false},
      // GitHub tokens, five kinds
      {"ghp_abcdefgh12", true, false},
      {"gho_abcdefgh", true, false},
      {"ghu_abcdefgh", true, false},
      {"ghs_abcdefgh", true, false},
      {"ghr_abcdefgh", true, false},
      {"ghx_abcdefgh", false, false},
      {"gh_abcdefgh", false, false},
      {"ghp_abc", false, false},
      // Slack tokens, five kinds
      {"xoxb-1234-abcd", true, false},
      {"xoxa-12345678", true, false},
      {"xoxp-12345678", true, false},
      {"xoxr-12345678", true, false},
      {"xoxs-12345678", true, false},
      {"xoxz-12345678", false, false},
      {"xoxb_12345678", false, false},
      // credential labels
      {"password: x", true, false},
      {"passwd=x", true, false},
      {"cookie : a", true, false},
      {"Set-Cookie: a", true, false},
      {"authorization=x", true, false},
      {"sessionid: x", true, false},
      {"session_id=x", true, false},
      {"session-id: x", true, false},
      {"API_KEY = x", true, false},
      {"apikey: x", true, false},
      {"api-key: x", true, false},
      {"accesstoken: x", true, false},
      {"access_token=x", true, false},
      {"refresh-token: x", true, false},
      {"refreshtoken=x", true, false},
      {"client_secret: x", true, false},
      {"clientsecret=x", true, false},
      {"password", false, false},  // no ":" or "="
      {"my password is long", false, false},
      {"session id: x", false, false},  // the words joined by a blank
      {"api key = x", false, false},
      {"mypassword: x", false, false},  // not at a word start
      {"cookies: x", false, false},
      // AWS access key ids
      {"aws AKIAABCDEFGHIJKLMNOP here", false, true},
      {"akiaabcdefghijklmnop", false, true},
      {"AKIAABCDEFGHIJKLMNOPQ", false, false},  // 17 after the prefix
      {"AKIAABCDEFGHIJKLMNO", false, false},    // 15
      {"xAKIAABCDEFGHIJKLMNOP", false, false},
      // PEM private-key openings of any key type
      {"-----BEGIN PRIVATE KEY-----", false, true},
      {"-----BEGIN RSA PRIVATE KEY-----", false, true},
      {"key:-----BEGIN OPENSSH PRIVATE KEY-----", false, true},
      {"-----BEGIN ENCRYPTED PRIVATE KEY-----", false, true},
      {"-----BEGIN PUBLIC KEY-----", false, false},
      {"-----END RSA PRIVATE KEY-----", false, false},
      // form tokens and secret keys
      {"csrf_token: x", false, true},
      {"XSRF-TOKEN=abc", false, true},
      {"csrftoken = y", false, true},
      {"csrf token: x", false, false},
      {"csrf_token", false, false},
      {"secret_key=x", false, true},
      {"SECRET-KEY: y", false, true},
      {"secretkey = z", false, true},
      {"secret key: x", false, false},
      {"secret_keys: x", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matches(c.text, observedSecretPattern()), c.observed) << c.text;
    EXPECT_EQ(matches(c.text, syncStrictSecretPattern()), c.strict) << c.text;
    EXPECT_EQ(holdsSyncSecret(c.text), c.observed || c.strict) << c.text;
  }
}

TEST(SyncText, ScrubSyncText) {
  std::string longText;
  for (int i = 0; i < 40; ++i) longText += "The quarterly plan moves ahead. ";
  std::string threeHundred;
  for (int i = 0; i < 300; ++i) threeHundred += (i % 3 == 0) ? "é" : "x";
  std::string akia17 = "AKIA" + std::string(17, 'Q') + " more";
  struct Case {
    std::string in;
    int n;
    std::string want;
  } cases[] = {
      // A credential anywhere refuses the whole text, not only the credential.
      {longText + "Reset your password: hunter2. " + longText, 0, ""},
      {"**secret_key:**\nhello", 140, ""},  // in a line the markdown step drops
      {"Deploy with ghp_abcdefgh1234 today", 140, ""},
      // Code points are counted: 139 of them and "…"; a limit of 1 or 0 does not clip.
      {threeHundred, 140, core::FirstRunes(threeHundred, 139) + "…"},
      {threeHundred, 1, threeHundred},
      {threeHundred, 0, threeHundred},
      {"ab cd", 4, "ab…"},  // the clip is trimmed before "…"
      // Clipping "AKIA" and 17 characters leaves a key id ended by a boundary.
      {akia17, 21, ""},
      {akia17, 0, akia17},
      {"**Ana:**\nWe ship on Friday.", 140, "We ship on Friday."},
      {"# Notes\n- first\n- second.\nthird", 140, "Notes; first; second. third"},
      {"  weekly\tsync \n notes ", 0, "weekly sync; notes"},
      {"a\x01"
       "b\x7f"
       "c",
       0, "a b c"},
      {"   \n\t ", 10, ""},
      {"**Ana:**", 10, ""},
      {"ok\xff", 0, "ok\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    std::string got = scrubSyncText(c.in, c.n);
    EXPECT_EQ(got, c.want) << c.in.substr(0, 60) << " @" << c.n;
    if (c.n > 1) {
      EXPECT_LE(core::RuneCount(got), static_cast<size_t>(c.n));
    }
  }
}

TEST(SyncText, StripSyncMarkdown) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  ", ""},
      {"## Weekly sync", "Weekly sync"},
      {"# Notes\n- first\n- second.\nthird", "Notes; first; second. third"},
      {"**Ana:**\n- Ship the **export** button\n1. Test it.\nDone",
       "Ship the export button; Test it. Done"},
      {"- - nested\r\n\r\n* bullet", "nested; bullet"},
      {"- 1. both markers", "both markers"},
      {"1) one\n2) two!\n3) three", "one; two! three"},
      {"• • bullet\nHeads | up |\nnext", "bullet; Heads | up | next"},
      {"+ plus is no list marker", "+ plus is no list marker"},
      {"####### seven is no heading", "####### seven is no heading"},
      // Speaker headers are dropped wherever they stand.
      {"Ana Lopez **\nHello\n__Bea__:\nHi", "Hello; Hi"},
      {"- **Ana:**", ""},
      // Underscore emphasis keeps its word and what stands around it; single underscores
      // inside words stay.
      {"__Important__ read this", "Important read this"},
      {"see (__this__), ok", "see (this), ok"},
      {"x __a__ __b__ y", "x a b y"},
      {"We _really_ need snake_case fixed", "We _really_ need snake_case fixed"},
      {"a snake__case b", "a snake__case b"},
      // Stray underscores become a blank.
      {"a __ b", "a b"},
      {"___ divider", "divider"},
      {"closing rule ___", "closing rule"},
  };
  for (const Case& c : cases) EXPECT_EQ(stripSyncMarkdown(c.in), c.want) << c.in;
}

TEST(SyncText, FirefliesSpeakerHeaders) {
  struct Case {
    std::string line;
    bool want;
  } cases[] = {
      {"**Ana:**", true},
      {"**Ana**:", true},
      {"  **Ana Lopez**  ", true},
      {"__Ana__:", true},
      {"__Ana:__", true},
      {"**Ana María de la Cruz**", true},  // five words
      {"**" + std::string(47, 'x') + "**", true},
      {"Ana Lopez **", true},
      {"Ana Lopez: **", true},
      {std::string(39, 'y') + " **", true},
      {"", false},
      {"**Ana** said hello", false},  // a bold label and more on the line
      {"**Ana María de la Cruz Ortega**", false},
      {"**" + std::string(48, 'x') + "**", false},
      {"**Ana**Bea**", false},
      {"****", false},
      {"One two three four five **", false},  // trailing bold of five words
      {std::string(40, 'y') + " **", false},
      {"Done. **", false},
      {"Ana (PM) **", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isFirefliesSpeakerHeader(c.line), c.want) << c.line;
}

TEST(SyncText, UIChromeText) {
  for (const char* yes : {"Inbox", "  INBOX  ", "Reply all", "Skip to main content", "other", "abc",
                          "", "é", "1–50 of 200", "1-25 of 1,000"}) {
    EXPECT_TRUE(isUIChromeText(yes)) << yes;
  }
  for (const char* no : {"Quarterly plan", "Inboxes", "Sent items", "2–50 of 200", "éé"}) {
    EXPECT_FALSE(isUIChromeText(no)) << no;
  }
}

// Texts built from the pieces the cleaning and the credential tests treat apart: markdown,
// blanks and control characters, invalid bytes, characters that fold into ASCII letters ("K"
// as the Kelvin sign, "ſ" as "s"), credential words split by markers, and clip edges.
std::vector<std::string> trickyTexts() {
  static const char* const kPieces[] = {"plain words ",
                                        "**",
                                        "__",
                                        "_",
                                        "- ",
                                        "1. ",
                                        "# ",
                                        "\n",
                                        "\r\n",
                                        "  ",
                                        "\t",
                                        "\x01",
                                        "\x7f",
                                        "\xff",
                                        "\xe2\x80",
                                        "\xe2\x80\x93",
                                        "\xc2\xa0",
                                        "\xe2\x80\xa8",
                                        "\xe2\x84\xaa",
                                        "\xc5\xbf",
                                        "\xc4\xb0",
                                        "é",
                                        "pass",
                                        "word",
                                        "password: x",
                                        "pass**word: x",
                                        "api_key=",
                                        "secret",
                                        "_key = v",
                                        "AKIA",
                                        "ABCDEFGHIJKLMNOP",
                                        "Q",
                                        "bearer ",
                                        "abcdefghij",
                                        "eyJabcdefghijk.",
                                        "-----BEGIN ",
                                        "PRIVATE KEY-----",
                                        "csrf-token:",
                                        "Inbox",
                                        "INBOX",
                                        "skip to main content",
                                        "1-",
                                        "1–50 of 9",
                                        "Reply all",
                                        " | ",
                                        " — ",
                                        "**Ana:**",
                                        "Ana Lopez **",
                                        "xoxb-",
                                        "12345678",
                                        "gho_",
                                        "sk_live_"};
  std::vector<std::string> out;
  uint32_t state = 2463534242u;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  constexpr size_t kPieceCount = sizeof(kPieces) / sizeof(kPieces[0]);
  for (const char* p : kPieces) out.emplace_back(p);
  for (int i = 0; i < 6000; ++i) {
    std::string text;
    for (uint32_t k = next() % 12; k > 0; --k) text += kPieces[next() % kPieceCount];
    out.push_back(std::move(text));
  }
  return out;
}

// Each text as the three passes of before read it: the whole text, the cleaned words, the clip.
std::string scrubSyncTextInThreePasses(std::string_view text, int n) {
  if (holdsSyncSecret(text)) return {};
  std::string clean = sanitizeObservedText(stripSyncMarkdown(text), n);
  if (clean.empty() || re2::RE2::PartialMatch(clean, syncStrictSecretPattern())) return {};
  return clean;
}

TEST(SyncText, ScrubSyncTextAsThreePasses) {
  for (const std::string& text : trickyTexts()) {
    for (int n : {0, 2, 5, 12, 20, 48, 140}) {
      ASSERT_EQ(scrubSyncText(text, n), scrubSyncTextInThreePasses(text, n))
          << "n=" << n << " text=" << testing::PrintToString(text);
    }
  }
}

// Every text lowered and compared with the table, as the labels were always found.
bool isUIChromeTextByLowering(std::string_view text) {
  static const char* const kLabels[] = {"compose",
                                        "inbox",
                                        "starred",
                                        "snoozed",
                                        "sent",
                                        "drafts",
                                        "more",
                                        "less",
                                        "spam",
                                        "trash",
                                        "bin",
                                        "archive",
                                        "all mail",
                                        "categories",
                                        "social",
                                        "updates",
                                        "forums",
                                        "promotions",
                                        "primary",
                                        "settings",
                                        "search",
                                        "search mail",
                                        "search in mail",
                                        "new mail",
                                        "mail",
                                        "calendar",
                                        "contacts",
                                        "people",
                                        "to do",
                                        "channels",
                                        "direct messages",
                                        "threads",
                                        "activity",
                                        "chat",
                                        "teams",
                                        "files",
                                        "calls",
                                        "apps",
                                        "help",
                                        "sign out",
                                        "skip to content",
                                        "skip to main content",
                                        "refresh",
                                        "select all",
                                        "mark as read",
                                        "delete",
                                        "reply",
                                        "reply all",
                                        "forward",
                                        "unread",
                                        "focused",
                                        "other"};
  std::string lower = core::ToLower(text);
  std::string_view t = core::TrimSpace(lower);
  if (t.size() < 4 || t.starts_with("1-") || t.starts_with("1–")) return true;
  for (const char* label : kLabels) {
    if (t == label) return true;
  }
  return false;
}

TEST(SyncText, UIChromeTextAsByLowering) {
  std::vector<std::string> texts = trickyTexts();
  // Labels whose letters fold from other characters, at and past the longest label's length.
  for (std::string extra :
       {"\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa", "SKIP TO MAIN CONTENT",
        " skip to main content ", "skip to main contents", "\xc4\xb0nbox",
        "  1-50 of 2,341 conversations here"}) {
    texts.push_back(extra);
  }
  for (const std::string& text : texts) {
    ASSERT_EQ(isUIChromeText(text), isUIChromeTextByLowering(text)) << testing::PrintToString(text);
  }
}

TEST(SyncText, RedactSyncSecrets) {
  std::string google = "AIza" + std::string(35, 'k');
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"  Meet at 10  ", "  Meet at 10  "},  // neither trimmed nor clipped
      {"Authorization: Bearer abcdefgh12345678", "[REDACTED]"},
      {"Hi\nauthorization: bearer abc.def/ghi+jk=\nBye", "Hi\n[REDACTED]\nBye"},
      {"call with Bearer ab~cd+ef/gh== now", "call with [REDACTED] now"},
      {"key:\n-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----\nafter",
       "key:\n[REDACTED]\nafter"},
      // Without its closing marker the block runs to the end of the text.
      {"before\n-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk\nmore", "before\n[REDACTED]"},
      {"-----BEGIN PRIVATE KEY-----\na\n-----END PRIVATE KEY-----\nmid\n"
       "-----BEGIN EC PRIVATE KEY-----\nb\n-----END EC PRIVATE KEY-----",
       "[REDACTED]\nmid\n[REDACTED]"},
      {"t eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3 ok", "t [REDACTED] ok"},
      // The token test is case-sensitive; what survives it still refuses the text.
      {"EYJHBGCIOIJIUZI1.EYJZDWIIOIIXMJM0", ""},
      {"pk_live_abcd1234, whsec_abcdefgh1234 and SK_TEST_ABCDEFGH",
       "[REDACTED], [REDACTED] and [REDACTED]"},
      {"sk-proj-abcdefghijklmnop1234 sk-ant-api03-abcdefghijklmnop", "[REDACTED] [REDACTED]"},
      {"our task-management-dashboard-rollout", "our task-management-dashboard-rollout"},
      {"sk-short123", "sk-short123"},
      {"ghp_abcdefgh1234 github_pat_11ABCDEFG0123456789_abcdef", "[REDACTED] [REDACTED]"},
      {"xoxb-1234-5678-abcd", "[REDACTED]"},
      {"id AKIAIOSFODNN7EXAMPLE.", "id [REDACTED]."},
      {"k " + google, "k [REDACTED]"},
      {"user=ann\npassword = hunter2 # rotate\nnext line", "user=ann\n[REDACTED]\nnext line"},
      {"csrf_token: abc\r\nok", "[REDACTED]\r\nok"},
      {"secret-key=abc\rstill the value\nok", "[REDACTED]\nok"},
      // An invalid byte inside the value does not end it.
      {"password: abc\xff"
       "def\nok",
       "[REDACTED]\nok"},
  };
  for (const Case& c : cases) {
    std::string got = redactSyncSecrets(c.in);
    EXPECT_EQ(got, c.want) << c.in;
    EXPECT_FALSE(holdsSyncSecret(got)) << c.in;
  }
}

TEST(SyncText, SanitizeFileToken) {
  std::string letters(60, 'a');
  struct Case {
    std::string in, want;
  } cases[] = {
      {" Team.Notes ", "Team_Notes"},
      {"__x__", "x"},
      {"a  b//c", "a_b_c"},
      {"a_-b", "a_-b"},
      {"!!!", "site"},
      {"", "site"},
      {"__..__", "site"},
      {"  task/1 ? x ", "task_1_x"},
      {"../../etc/passwd", "etc_passwd"},
      {"Café Notes", "Caf_Notes"},
      {letters, letters.substr(0, 48)},
      // The cut is not trimmed again.
      {std::string(47, 'b') + "/cd", std::string(47, 'b') + "_"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitizeFileToken(c.in), c.want) << c.in;
}

TEST(SyncText, FirstNonEmptySync) {
  EXPECT_EQ(firstNonEmptySync({" ", "  b  ", "c"}), "b");
  EXPECT_EQ(firstNonEmptySync({" ", "\t"}), "");
  EXPECT_EQ(firstNonEmptySync(std::vector<std::string>{"", " x\n"}), "x");
  EXPECT_EQ(firstNonEmptySync(std::vector<std::string>{}), "");
}

}  // namespace
}  // namespace tessaron::synctext
