/*
 * Pins down the text functions of the package by tables and single calls: work ids, sensitive
 * names, addresses, word tokens, and the templates of URLs, files, paths, branches and recurrence
 * rules. The tests call pure functions directly, so they share no state and can run in any order.
 * Facts are first flattened to plain strings by a helper, which makes a mismatch readable. Many
 * rows come in pairs that differ in one detail, and the two results together mark where a rule
 * begins to hold, so changing one row of a pair can lose that boundary.
 */
#include "backend/platform/discovery/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tessaron::discovery {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Keeps order and repeats, so a match on the result also checks the sequence of the facts and how
// often each occurs.
std::vector<std::string> Values(const std::vector<Fact>& facts) {
  std::vector<std::string> out;
  for (const Fact& f : facts) out.push_back(f.Type + "=" + f.Value);
  return out;
}

// "Acme Corp" passes on its four leading letters although no number follows. FY, SHA and https are
// of a fitting length and fail only as known prefixes.
TEST(WorkIDTest, CanonicalForms) {
  struct Case {
    const char* in;
    std::optional<std::string> want;
  } cases[] = {
      {"FY2024", std::nullopt},       // a fiscal year, not a ticket
      {"SHA-256", std::nullopt},      // a known non-id prefix
      {"X-1234", std::nullopt},       // one letter is too short
      {"ABCDEFG-123", std::nullopt},  // seven letters are too long
      {"1234", std::nullopt},        {"abc_123", "ABC-123"},
      {"  xy-9999 ", "XY-9999"},     {"Acme Corp", "ACME CORP"},  // only the leading letters decide
      {"https-1", std::nullopt},
  };
  // An EXPECT failure does not stop the loop, so the streamed input is what tells which row went
  // wrong.
  for (const Case& c : cases) EXPECT_EQ(canonicalWorkID(c.in), c.want) << c.in;
}

TEST(WorkIDTest, ExtractsEachIDOnceInOrder) {
  // ABC_123 has the canonical form ABC-123, already taken from abc-123, so it adds nothing.
  // ABCX1234 has no separator and none is put in.
  EXPECT_THAT(Values(extractIDsFromText("See abc-123, then XY-9999 and ABC_123 and ABCX1234")),
              ElementsAre("id=ABC-123", "id=XY-9999", "id=ABCX1234"));
  // The digit groups of a UUID never read as ids; rejected prefixes give nothing.
  EXPECT_THAT(extractIDsFromText("ref 550e8400-e29b-41d4-a716-446655440000 FY2024 SHA-256"),
              IsEmpty());
  EXPECT_THAT(extractIDsFromText(""), IsEmpty());
}

// Blanks around a name and its letter case do not matter. A short word such as "key" or "pass"
// counts when a separator sets it off (api-key, x-pass), but not as the start of a longer word
// (keyboard, passport).
TEST(WorkIDTest, SecretKeys) {
  struct Case {
    const char* key;
    bool want;
  } cases[] = {
      {"", false},
      {"  ", false},
      {"sid", true},
      {" PIN ", true},
      {"state", true},
      {"session_id", true},
      {"X-CSRF-Token", true},
      {"api-key", true},
      {"customer_key", true},
      {"x-pass", true},
      {"amount", false},
      {"keyboard", false},
      {"passport", false},
      {"customer", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isSecretKey(c.key), c.want) << c.key;
}

// Facts of the path come before those of the query, and a value found in both is given once, as
// the row with AB-111 twice shows. The hexadecimal rows mark a boundary: deadbeef holds no digit
// and stays a word, while deadbeef01 becomes {id}.
TEST(URLTemplateTest, Templates) {
  struct Case {
    const char* url;
    const char* tmpl;
    // In "Type=Value" form and in the expected order; an empty list demands that no fact comes
    // out.
    std::vector<std::string> facts;
  } cases[] = {
      {"https://www.example.com:443/Projects/ABC-123/Edit?ref=XY-9999",
       "example.com/projects/{id}/edit",
       {"id=ABC-123", "id=XY-9999"}},
      // A leading www, the default ports and a trailing slash all give the bare host and path.
      {"https://example.com/projects/view", "example.com/projects/view", {}},
      {"http://www.example.com:80/projects/view/", "example.com/projects/view", {}},
      {"example.com:443/projects/view", "example.com/projects/view", {}},
      {"example.com:8080/a", "example.com:8080/a", {}},
      {"https://example.com/a/550E8400-E29B-41D4-A716-446655440000", "example.com/a/{uuid}", {}},
      {"https://example.com/x/deadbeef", "example.com/x/deadbeef", {}},
      {"https://example.com/x/deadbeef01", "example.com/x/{id}", {}},
      // ABCD1234 is hexadecimal before it is a compact work id.
      {"https://example.com/x/ABCD1234", "example.com/x/{id}", {}},
      {"https://example.com/x/ABCX1234", "example.com/x/{id}", {"id=ABCX1234"}},
      {"https://example.com/x/FY-2024", "example.com/x/fy-2024", {}},
      {"https://example.com/x/12345", "example.com/x/{num}", {}},
      {"https://example.com/x/a1b2c3d4e5f6g7h8z", "example.com/x/{id}", {}},
      {"https://example.com/x/%41BC-123", "example.com/x/{id}", {"id=ABC-123"}},
      // Query values give facts in name order; a sensitive name is never read.
      {"https://example.com/t?b=XY-222&a=AB-111&a=AB-111",
       "example.com/t",
       {"id=AB-111", "id=XY-222"}},
      {"https://example.com/t?session_id=ABC-123&Token=XY-999", "example.com/t", {}},
      {"https://example.com/AB-111?x=AB-111", "example.com/{id}", {"id=AB-111"}},
      {"https://example.com", "example.com", {}},
      {"intranet/page", "/intranet/page", {}},
      {"/Reports//Q3/", "/reports/q3", {}},
      {"", "url:empty", {}},
      {"   ", "url:empty", {}},
      {"/", "url:empty", {}},
      {"https://exa mple.com/x", "url:empty", {}},  // no blank in a host
      {"https://example.com:abc/x", "url:empty", {}},
      {"http://[::1/x", "url:empty", {}},
      {"/a/%zz", "url:empty", {}},
      {"1a:b/c", "url:empty", {}},  // a colon in the first segment of a relative reference
      // A point before the first slash makes any text a host, userinfo and all.
      {"mailto:ann@corp.example", "corp.example", {}},
      {"https://example.com/a\n", "example.com/a", {}},  // the trim takes the newline
      {"https://example.com/a\tb", "url:empty", {}},
  };
  for (const Case& c : cases) {
    auto [tmpl, facts] = NormalizeURLTemplate(c.url);
    EXPECT_EQ(tmpl, c.tmpl) << c.url;
    EXPECT_EQ(Values(facts), c.facts) << c.url;
  }
}

TEST(URLTemplateTest, HostAndWriteVerb) {
  EXPECT_EQ(urlHost("https://WWW.Example.com:443/x"), "example.com");
  // No point stands before the first slash, so "intranet" is read as a path segment and there is
  // no host to return.
  EXPECT_EQ(urlHost("intranet/page"), "");
  EXPECT_EQ(urlHost("/a/%zz"), "");
  EXPECT_TRUE(urlEndsWithWriteVerb("example.com/tickets/{id}/submit"));
  // Letter case and trailing slashes are ignored when the last segment is compared.
  EXPECT_TRUE(urlEndsWithWriteVerb("example.com/tickets/{id}/Approve//"));
  EXPECT_TRUE(urlEndsWithWriteVerb("/submit"));
  // The verb has to follow a slash, so the bare word does not count although "/submit" does.
  EXPECT_FALSE(urlEndsWithWriteVerb("submit"));
  EXPECT_FALSE(urlEndsWithWriteVerb("example.com/tickets/{id}/view"));
}

TEST(AddressTest, ParseAndDomain) {
  EXPECT_EQ(parseEmailAddr("Ann Lee <Ann.Lee@Example.COM>"), "ann.lee@example.com");
  EXPECT_EQ(parseEmailAddr("  Bob@X.com> "), "bob@x.com>");  // no "<": taken whole
  // A "<" that is never closed delimits no address, so the text is kept whole.
  EXPECT_EQ(parseEmailAddr("a<b"), "a<b");
  EXPECT_EQ(parseEmailAddr(""), "");
  EXPECT_EQ(emailDomain("Ann <ann@corp.example>"), "corp.example");
  EXPECT_EQ(emailDomain("a@b@c.org"), "c.org");
  EXPECT_EQ(emailDomain("ann@"), "");
  EXPECT_EQ(emailDomain("ann"), "");
}

TEST(AddressTest, AutomatedAndExternal) {
  EXPECT_TRUE(isAutomatedSender("Service <No-Reply@corp.example>"));
  EXPECT_TRUE(isAutomatedSender("alerts@monitor.example"));
  EXPECT_FALSE(isAutomatedSender("ann@corp.example"));
  EXPECT_FALSE(isAutomatedSender(""));
  EXPECT_TRUE(isExternalAudience({"ann@corp.example", "bob@other.example"}, "corp.example"));
  // "nobody" and the empty entry have no domain, and an address without one does not count as
  // outside.
  EXPECT_FALSE(isExternalAudience({"ann@corp.example", "nobody", ""}, "corp.example"));
  EXPECT_FALSE(isExternalAudience({"bob@other.example"}, ""));
}

TEST(AddressTest, ParticipantFacts) {
  // The user's own address is recognised after parsing, despite the display name and the capitals,
  // and gives nothing. Ann shares the user's domain and gives only a person; Bob gives a person
  // and an organisation, both times he is listed.
  auto facts = extractParticipantFacts(
      {"Me <ME@corp.example>", "ann@corp.example", "", "bob@other.example", "bob@other.example"},
      "me@corp.example", "corp.example");
  EXPECT_THAT(Values(facts),
              ElementsAre("person=ann@corp.example", "person=bob@other.example",
                          "org=other.example", "person=bob@other.example", "org=other.example"));
}

TEST(FileNameTest, AttachmentHelpers) {
  EXPECT_THAT(attachmentExts({"a.PDF", "b.pdf", "c"}), ElementsAre("bin", "pdf"));
  // Only the part after the last point counts, so x.tar.GZ gives "gz", and a name that ends in a
  // point has no extension.
  EXPECT_THAT(attachmentExts({"dir\\x.tar.GZ", "y."}), ElementsAre("bin", "gz"));
  EXPECT_THAT(attachmentExts({}), IsEmpty());
  // The directory goes first, then the extension. The leading point of ".env" does not start an
  // extension, so that name survives whole.
  EXPECT_EQ(attachmentsAsText({"C:\\docs\\Q3_budget-final.xlsx", ".env", "notes"}),
            "Q3 budget final .env notes");
  EXPECT_EQ(baseFilename(" C:\\a\\b/c.txt "), "c.txt");
}

// Short digit runs stay, as in 12.csv, while the 256 of SHA-256 becomes {num}. The wildcard
// replaces just the one word directly before an id, so a_b_c_1234 keeps a and b; a date is no id,
// and the word before it stays. A name without an extension ends in ".none".
TEST(FileNameTest, FilenameTemplates) {
  struct Case {
    const char* name;
    bool wildcard;
    const char* want;
  } cases[] = {
      {"Weekly Report 2024-03-15.XLSX", false, "weekly_report_{date}.xlsx"},
      {"Weekly Report 2024-03-15.XLSX", true, "weekly_report_{date}.xlsx"},
      {"invoice_acme_123456.pdf", true, "invoice_{w}_{id}.pdf"},
      {"invoice_acme_123456.pdf", false, "invoice_acme_{num}.pdf"},
      // The underscore is a word character, so the id is not replaced as a whole.
      {"report_ABC-123.docx", false, "report_abc_{num}.docx"},
      {"ABC-123 notes.txt", false, "{id}_notes.txt"},
      {"SHA-256 sums.txt", false, "sha_{num}_sums.txt"},
      {"Report.", false, "report..none"},
      {".env", false, ".env.none"},
      {"", false, "file.none"},
      {"  ", true, "file.none"},
      {"--.txt", false, "file.txt"},
      {"12.csv", true, "12.csv"},
      {"scan_deadbeef01.png", false, "scan_{id}.png"},
      {"2024_W07 status.md", false, "{date}_status.md"},
      {"export 550e8400-e29b-41d4-a716-446655440000.csv", false, "export_{uuid}.csv"},
      {"a_b_c_1234", true, "a_b_{w}_{id}.none"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(normalizeFilenameTemplate(c.name, c.wildcard), c.want)
        << c.name << " wildcard=" << c.wildcard;
}

TEST(FileNameTest, PathBranchAndRuleTemplates) {
  // Only the innermost directory is kept, so the drive and the user's folder do not split
  // otherwise equal paths.
  EXPECT_EQ(normalizePathTemplate("C:\\Users\\me\\Reports\\Weekly_Report_2024-03-15.xlsx"),
            "reports/weekly_report_{date}.xlsx");
  // The blank keeps "notes" apart from the number. With an underscore, as in the next call, the
  // two together have the shape of a work id and are replaced as one.
  EXPECT_EQ(normalizePathTemplate("notes 123456.txt"), "root/notes_{num}.txt");
  EXPECT_EQ(normalizePathTemplate("notes_123456.txt"), "root/{id}.txt");  // a word-led id
  EXPECT_EQ(normalizePathTemplate(" // "), "root/file.none");

  EXPECT_EQ(normalizeBranchTemplate("feature/ABC-123-login"), "feature/{id}-login");
  EXPECT_EQ(normalizeBranchTemplate("  "), "default");
  // SHA is a rejected prefix, and a branch keeps its plain numbers, unlike a file name, where the
  // same text gives sha_{num}.
  EXPECT_EQ(normalizeBranchTemplate("Release/SHA-256"), "release/sha-256");
  EXPECT_EQ(normalizeBranchTemplate("fix/550e8400-e29b-41d4-a716-446655440000"), "fix/{uuid}");

  // "BIWEEKLY" contains "WEEKLY", and a rule with an interval also names its plain frequency, so
  // the more specific answer must win. A rule of no known kind comes back trimmed and in upper
  // case.
  struct Case {
    const char* rule;
    const char* want;
  } rules[] = {
      {"", ""},
      {"FREQ=WEEKLY;INTERVAL=2", "BIWEEKLY"},
      {"x-biweekly", "BIWEEKLY"},
      {"freq=monthly;interval=3", "QUARTERLY"},
      {"FREQ=WEEKLY;BYDAY=MO", "WEEKLY"},
      {"FREQ=MONTHLY;BYDAY=1MO", "MONTHLY"},
      {"FREQ=DAILY", "DAILY"},
      {"FREQ=YEARLY", "YEARLY"},
      {" rrule:freq=hourly ", "RRULE:FREQ=HOURLY"},
  };
  for (const Case& c : rules) EXPECT_EQ(normalizeRRule(c.rule), c.want) << c.rule;
}

TEST(TokenTest, TokensAndStems) {
  // The "q" left of Q3 is shorter than three letters and is dropped.
  EXPECT_THAT(tokenizeText("Re: Fwd: Q3 budget review"), ElementsAre("budget", "review"));
  // "rating" stays because cutting "ing" would leave three letters, under the minimum of four.
  // "invoices" loses "es", which is tried before "s".
  EXPECT_THAT(tokenizeText("Reporting things, rating INVOICES; reporting again"),
              ElementsAre("report", "thing", "rating", "invoic", "report", "again"));
  EXPECT_THAT(tokenizeText("ABC-123 and 550e8400-e29b-41d4-a716-446655440000 vendor"),
              ElementsAre("vendor"));
  EXPECT_THAT(tokenizeText("The team will see you"), IsEmpty());
  EXPECT_THAT(tokenizeText(""), IsEmpty());

  // At most one suffix is cut, the first in the list that leaves four letters. For "copies", "ies"
  // would leave three, so "es" is cut and gives "copi"; "spies" gets as far as "s". Words of four
  // letters or fewer, such as "news", are returned as they are.
  struct Case {
    const char* in;
    const char* want;
  } stems[] = {
      {"reporting", "report"}, {"things", "thing"},       {"rating", "rating"},
      {"invoices", "invoic"},  {"exceedingly", "exceed"}, {"payment", "payment"},
      {"payments", "payment"}, {"bills", "bill"},         {"copies", "copi"},
      {"spies", "spie"},       {"news", "news"},          {"tied", "tied"},
  };
  for (const Case& c : stems) EXPECT_EQ(lightStem(c.in), c.want) << c.in;
}

TEST(TokenTest, OutputIsValidUTF8ForInvalidInput) {
  // Three lone bytes that are not valid UTF-8: one after a word, one at the end of a word and one
  // inside the address.
  std::string bad = "Caf\xC3 NOTES\xFF <A\xC0@X.COM>";
  EXPECT_EQ(parseEmailAddr(bad), "a\xEF\xBF\xBD@x.com");
  // The replacement character is no letter and ends a run like a blank does. "notes" loses only
  // its "s", since cutting "es" would leave three letters, and the single letters "a" and "x" are
  // too short.
  EXPECT_THAT(tokenizeText(bad), ElementsAre("caf", "note", "com"));
}

}  // namespace
}  // namespace tessaron::discovery
