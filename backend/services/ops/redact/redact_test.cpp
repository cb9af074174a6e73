#include "backend/services/ops/redact/redact.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaron::redact {
namespace {

TEST(Redact, RulesInOrder) {
  const std::string forty(40, 'a');
  const std::string jwt =
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_"
      "XgL0n3I9PlFUP0THsR8U";
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"empty", "", ""},
      {"nothing to redact", "plain text, short \"quote\"", "plain text, short \"quote\""},
      // 1: header lines, before the bearer rule
      {"authorization header", "Authorization: Bearer abc.def", "Authorization: [redacted]"},
      {"value on the next line", "authorization:\nBearer xyz\nnext",
       "authorization: [redacted]\nnext"},
      {"cookie pairs keep the name's case", "GET /\nCookie: a=1; b=2\n",
       "GET /\nCookie: [redacted]\n"},
      {"carriage return goes with the value", "X-Api-Key: abc\r\nrest",
       "X-Api-Key: [redacted]\nrest"},
      // 2
      {"bearer in any case", "sent BEARER abc.123/x= to", "sent Bearer [redacted] to"},
      // 3 before 8: a token is never partly a blob
      {"json web token", "jwt " + jwt + " end", "jwt [jwt] end"},
      // 4
      {"vendor key", "key sk_live_abcdefgh", "key [key]"},
      {"vendor key too short", "ghp_1234567", "ghp_1234567"},
      {"vendor prefix must start a word", "xsk_abcdefghij", "xsk_abcdefghij"},
      // 5
      {"json secret member", R"({"Password":"hunter2"})", R"({"Password": "[redacted]"})"},
      {"escaped quote ends the value", R"({"password": "ab\"cd"})",
       R"({"password": "[redacted]"cd"})"},
      {"long json value is not redacted twice", R"({"token": "abcdefghijklmnopqrstuvwxyz"})",
       R"({"token": "[redacted]"})"},
      // 6
      {"query parameter", "https://x.test/cb?code=abc123&state=xyz",
       "https://x.test/cb?code=[redacted]&state=xyz"},
      {"name must stand alone", "monkey=banana&key=secret1", "monkey=banana&key=[redacted]"},
      {"at the start of the text", "password=abc def", "password=[redacted] def"},
      // 7
      {"e-mail address", "mail jane.doe@example.com now", "mail [email] now"},
      // 8
      {"forty characters", "x " + forty, "x [blob]"},
      {"thirty-nine characters", "x " + forty.substr(1), "x " + forty.substr(1)},
      {"padding stays outside the blob", forty + "== tail", "[blob]== tail"},
      // closing rule
      {"double-quoted 21", R"(say "abcdefghijklmnopqrstu")", R"(say "[redacted]")"},
      {"double-quoted 20", R"(say "abcdefghijklmnopqrst")", R"(say "abcdefghijklmnopqrst")"},
      {"single-quoted", "'abcdefghijklmnopqrstu'", R"("[redacted]")"},
      {"grave-quoted", "`abcdefghijklmnopqrstu`", R"("[redacted]")"},
      {"apostrophes on one line", "it's a long sentence that won't end", R"(it"[redacted]"t end)"},
      {"between two short strings", R"("a" and then some more words "b")", R"("a"[redacted]"b")"},
      {"quotes across lines", "\"abcdefghij\nklmnopqrstuvwxyz\"",
       "\"abcdefghij\nklmnopqrstuvwxyz\""},
      // bytes that are not UTF-8 neither hide a secret nor get lost
      {"invalid byte inside a header value",
       "Authorization: abc\xff"
       "def\nok",
       "Authorization: [redacted]\nok"},
      {"invalid byte kept", "bad \xff byte \xc3", "bad \xff byte \xc3"},
      {"invalid byte before an address", "\xfejane@example.com", "\xfe[email]"},
      {"invalid bytes around a quoted run", "\xff\"abcdefghijklmnopqrstu\"\xfe\xfd",
       "\xff\"[redacted]\"\xfe\xfd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(c.in), c.out) << c.name;
  }
}

}  // namespace
}  // namespace tessaron::redact
