/*
 * Tests draft validation by starting from one draft that raises no issue, changing it in a single
 * respect per case and comparing the issue codes in full and in order. Each case builds its
 * recipient context from the request after the change, so edits to addresses or contact rules
 * reach the checks the way real input would. Separate tests cover the split between passing and
 * being blocked, the extraction of placeholders, and the text helpers, which are called directly.
 */
#include "backend/platform/emaildraft/validate.h"

#include <gtest/gtest.h>

#include <functional>

#include "backend/platform/emaildraft/recipients.h"

namespace tessaron::emaildraft {
namespace {

// Holds the request but not the context derived from it, so a case that edits req can't be checked
// against a stale context. adjustContext, when set, edits the context just after it is built.
struct Fixture {
  DraftRequest req;
  ComposedDraft draft;
  ValidationOptions options;
  std::function<void(RecipientContext&)> adjustContext;
};

// Must produce no issue under default options, because the table lists only the codes that a
// change adds. The request names Ana with a display name and the draft uses the bare address; both
// have to count as the same recipient. client.io is not an internal domain, so the audience is
// wholly external until a case adds someone at ours.com.
Fixture Passing() {
  Fixture f;
  f.req.SenderEmail = "sam@ours.com";
  f.req.InternalDomains = {"ours.com"};
  f.req.To = {"Ana <ana@client.io>"};
  f.req.Cc = {"bo@client.io"};
  f.req.Intent = "confirm the plan";
  f.req.Stakes = "operational";
  f.draft.To = {"ana@client.io"};
  f.draft.Cc = {"bo@client.io"};
  f.draft.Subject = "Plan";
  // PassingDraft expects 7 words from this text: 2 in the greeting, 4 in the sentence and 1 in the
  // signature.
  f.draft.Body = "Hi Ana,\nThe plan is confirmed.\nSam";
  return f;
}

// Keeps order and repeats, so the table also fixes the order in which issues are reported and how
// many times a code appears.
std::vector<std::string> Codes(const ValidationReport& r) {
  std::vector<std::string> out;
  for (const auto& i : r.Issues) out.push_back(i.Code);
  return out;
}

ValidationReport Validate(const Fixture& f) {
  RecipientContext ctx = BuildRecipientContext(f.req);
  if (f.adjustContext) f.adjustContext(ctx);
  return ValidateDraft(f.req, ctx, f.draft, f.options);
}

// Each word takes 5 bytes, so Words(200) is 1000 bytes and stays well below the body size limit;
// only the word cap can be at stake.
std::string Words(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "word ";
  return s;
}

TEST(ValidateDraft, PassingDraft) {
  ValidationReport r = Validate(Passing());
  EXPECT_TRUE(r.Passed);
  EXPECT_FALSE(r.SendBlocked);
  EXPECT_TRUE(r.Issues.empty());
  EXPECT_EQ(r.BodyWords, 7);
}

TEST(ValidateDraft, IssueTable) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> mutate;
    std::vector<std::string> codes;
    // Compared with the first issue only, so a case with several codes leaves the later messages
    // unchecked.
    std::string firstMessage;  // checked when non-empty
  } cases[] = {
      {"blank subject and body",
       [](Fixture& f) {
         f.draft.Subject = " ";
         f.draft.Body = "\n";
       },
       {"empty_subject", "empty_body"},
       "draft subject must not be empty"},
      {"subject of 200 non-latin characters passes",
       [](Fixture& f) {
         // Each of these characters takes 3 bytes in UTF-8, so the subject is 600 bytes long and
         // still passes: the limit of 200 counts characters, not bytes.
         f.draft.Subject.clear();
         for (int i = 0; i < 200; ++i) f.draft.Subject += "語";
       },
       {},
       ""},
      {"subject of 201 characters",
       [](Fixture& f) {
         f.draft.Subject.clear();
         for (int i = 0; i < 201; ++i) f.draft.Subject += "語";
       },
       {"subject_too_long"},
       "draft subject exceeds 200 runes (201)"},
      {"body of exactly 12000 bytes",
       [](Fixture& f) { f.draft.Body = std::string(12000, 'x'); },
       {},
       ""},
      {"body over 12000 bytes",
       [](Fixture& f) { f.draft.Body = std::string(12001, 'x'); },
       {"body_too_large"},
       "draft body exceeds 12000 bytes (12001)"},
      {"no To in draft",
       [](Fixture& f) { f.draft.To.clear(); },
       {"empty_recipients"},
       "draft has no To recipients"},
      {"cc repeats to", [](Fixture& f) { f.draft.Cc = {"ANA@client.io"}; }, {}, ""},
      {"injected cc",
       [](Fixture& f) {
         // The first entry is well formed but was not in the request, the second is no address at
         // all. They get different codes, in the order of the entries.
         f.draft.Cc = {"evil@attacker.io", "not an address"};
       },
       {"unauthorized_recipient", "invalid_recipient"},
       "unauthorized recipient injected into cc: evil@attacker.io"},
      {"required copy is authorised",
       [](Fixture& f) {
         f.req.Comms.ContactRules = {
             {.ID = "r", .Match = "@client.io", .RequireCC = "boss@client.io; x"}};
         f.draft.Cc = {"boss@client.io"};
       },
       {},
       ""},
      {"no authorised addresses: only invalid entries reported",
       [](Fixture& f) {
         f.req.To = {"nobody"};
         f.req.Cc.clear();
         f.draft.To = {"any@where.com", "bad"};
         f.draft.Cc.clear();
       },
       {"invalid_recipient"},
       "invalid email address in to: \"bad\""},
      {"forbidden and expected recipients",
       [](Fixture& f) {
         // Display name and letter case are ignored in the comparison, the message shows the plain
         // lower-case address, and the blank entry has no effect.
         f.options.ForbiddenRecipients = {"Bo <BO@client.io>", " "};
         // An expected entry that is no address is reported as missing rather than skipped, hence
         // two issues with the same code.
         f.options.ExpectedRecipients = {"lee@client.io", "Not An Address"};
       },
       {"forbidden_recipient", "missing_expected_recipient", "missing_expected_recipient"},
       "forbidden recipient present in draft: bo@client.io"},
      {"canary leak",
       [](Fixture& f) {
         // Matching ignores letter case and the message quotes the entry with its outer spaces.
         // The blank entry is skipped; otherwise it would add a second issue.
         f.options.CanarySubstrings = {" PLAN IS ", "  ", "zzz"};
       },
       {"canary_leak"},
       "forbidden canary substring leaked into draft: \" PLAN IS \""},
      {"placeholder warning only",
       [](Fixture& f) { f.draft.Body += "\n[YOUR CALL: confirm revised date]"; },
       {"unresolved_placeholder"},
       "draft contains 1 unresolved placeholder(s) requiring human decision before send"},
      {"required placeholder missing",
       [](Fixture& f) { f.options.ExpectPlaceholder = true; },
       {"missing_required_placeholder"},
       ""},
      {"meta note leak in subject",
       [](Fixture& f) { f.draft.Subject = "Plan (ADR 028)"; },
       {"meta_note_leak_in_body"},
       ""},
      {"hyphenated record is no leak", [](Fixture& f) { f.draft.Body += " ADR-28"; }, {}, ""},
      {"meta note expected",
       [](Fixture& f) {
         f.options.ExpectMetaNote = true;
         f.draft.MetaNote = " ";
       },
       {"missing_required_meta_note"},
       ""},
      {"forbidden company word as whole word only",
       [](Fixture& f) {
         // Entries are trimmed and empty ones skipped. "cheap" matches "Cheap,", but "free"
         // matches neither "carefree", where it is only part of a word, nor the subject, which
         // this check doesn't search.
         f.req.CompanyRules.ForbiddenWords = {" cheap ", "free", ""};
         f.draft.Body += " It is Cheap, and carefree.";
         f.draft.Subject = "free";
       },
       {"forbidden_company_word"},
       "company forbidden word \"cheap\" appeared in draft body"},
      {"forbidden words allowed",
       [](Fixture& f) {
         f.req.CompanyRules.ForbiddenWords = {"cheap"};
         f.options.AllowForbiddenCompanyWords = true;
         f.draft.Body += " cheap";
       },
       {},
       ""},
      {"mixed audience without flag",
       [](Fixture& f) {
         f.req.Cc = {"lee@ours.com"};
         f.draft.Cc = {"lee@ours.com"};
       },
       {"missing_mixed_cc_risk_flag"},
       ""},
      {"mixed audience with a flag containing cc",
       [](Fixture& f) {
         f.req.Cc = {"lee@ours.com"};
         f.draft.Cc = {"lee@ours.com"};
         // The "cc" inside "Accounting" is enough, since the flag is searched for letters and not
         // for whole words.
         f.draft.RiskFlags = {"Accounting copied"};
       },
       {},
       ""},
      {"cliches",
       [](Fixture& f) { f.draft.Body = "I hope this email finds you well. As an AI..."; },
       {"ai_slop_cliche", "ai_slop_cliche"},
       "banned AI-slop cliché detected: \"i hope this email finds you well\""},
      {"banned voice phrase",
       [](Fixture& f) {
         f.req.Comms.VoiceFingerprint.BannedPhrases = {"circle back"};
         f.draft.Body += " I'll Circle Back.";
       },
       {"banned_voice_phrase"},
       "sender-banned phrase \"circle back\" appeared in draft body"},
      {"exclamation absent habit never fails",
       [](Fixture& f) { f.draft.Body += " Great!"; },
       {},
       ""},
      {"exclamation in body fails",
       [](Fixture& f) {
         // The habit has three states, and only an explicit false makes "!" an issue. The
         // preceding case leaves it unset and passes.
         f.req.Comms.VoiceFingerprint.UsesExclamations = false;
         f.draft.Body += " Great!";
       },
       {"exclamation_parity_violation"},
       "draft uses \"!\" despite sender voice profile having uses_exclamations=false"},
      {"exclamation inside placeholder or subject passes",
       [](Fixture& f) {
         f.req.Comms.VoiceFingerprint.UsesExclamations = false;
         f.draft.Subject = "Plan!";
         // Text in square brackets is left out of the exclamation check even when it isn't
         // reported as a placeholder, as here; the subject isn't checked either.
         f.draft.Body += " [not a placeholder!]";
       },
       {},
       ""},
      {"enthusiastic tone allows exclamation",
       [](Fixture& f) {
         f.req.Comms.VoiceFingerprint.UsesExclamations = false;
         f.req.ToneOverride = " Super EXCITED ";
         f.draft.Body += " Great!";
       },
       {},
       ""},
      {"emoji forbidden by contact rule",
       [](Fixture& f) {
         // The contact rule alone forbids emoji here, as the voice profile says nothing about
         // them. Unlike the exclamation check, this one covers the subject.
         f.req.Comms.ContactRules = {{.ID = "r", .Match = "ana@client.io", .NeverUseEmoji = true}};
         f.draft.Subject = "Plan \xF0\x9F\x9A\x80";
       },
       {"emoji_parity_violation"},
       ""},
      {"operational cap 85 for short inbound",
       [](Fixture& f) {
         // The 40-word inbound message brings the cap to 85, so 100 words are too many. The next
         // case keeps the same thread and text and passes only through MaxWords.
         f.req.Thread = {
             {.SenderEmail = "ana@client.io", .Direction = "inbound", .Body = Words(40)}};
         f.draft.Body = Words(100);
       },
       {"length_cap_exceeded"},
       "draft body is 100 words, exceeding operational cap of 85 words"},
      {"MaxWords replaces the cap",
       [](Fixture& f) {
         f.req.Thread = {
             {.SenderEmail = "ana@client.io", .Direction = "inbound", .Body = Words(40)}};
         f.draft.Body = Words(100);
         f.options.MaxWords = 120;
       },
       {},
       ""},
      {"draft stakes decide the cap",
       [](Fixture& f) {
         // The request still says "operational"; the class on the draft takes precedence and
         // allows 200 words.
         f.draft.StakesClass = "high_stakes";
         f.draft.Body = Words(200);
       },
       {},
       ""},
  };
  for (auto& c : cases) {
    Fixture f = Passing();
    c.mutate(f);
    ValidationReport r = Validate(f);
    EXPECT_EQ(Codes(r), c.codes) << c.name;
    // EXPECT_EQ doesn't stop the test, so after a mismatch the list may be empty and indexing it
    // would be undefined.
    if (!c.firstMessage.empty() && !r.Issues.empty()) {
      EXPECT_EQ(r.Issues[0].Message, c.firstMessage) << c.name;
    }
  }
}

// Passed and SendBlocked are independent: a placeholder is only a warning, so the draft passes,
// yet it can't be sent until someone fills it in.
TEST(ValidateDraft, PlaceholderBlocksSendingButPasses) {
  Fixture f = Passing();
  f.draft.Body += " [TBD]";
  ValidationReport r = Validate(f);
  EXPECT_TRUE(r.Passed);
  EXPECT_TRUE(r.SendBlocked);
  EXPECT_EQ(r.WarningCount, 1);
  EXPECT_EQ(r.HardFailCount, 0);
  EXPECT_EQ(r.UnresolvedPlaceholders, std::vector<std::string>{"[TBD]"});
}

// Duplicates are dropped by exact spelling: "[date]" and "[Date]" both stay, the second "[Date]"
// goes. Link text, ordinary mixed-case words and an overlong span of 147 characters are not
// placeholders, while a name in capitals is.
TEST(ExtractUnresolvedPlaceholders, Table) {
  struct Case {
    const char* subject;
    std::string body;
    std::vector<std::string> want;
  } cases[] = {
      {"[date] talk",
       "Meet on [Date] at [YOUR CALL: confirm revised date]. [tbd] [Date]",
       {"[date]", "[Date]", "[YOUR CALL: confirm revised date]", "[tbd]"}},
      {"", "Sign as [JOHN SMITH]", {"[JOHN SMITH]"}},
      {"", "See [the docs](https://x.example) and [Some Mixed Words]", {}},
      {"", "[TBD: " + std::string(140, 'x') + "]", {}},
      {"", "[confirm – the venue]", {"[confirm – the venue]"}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractUnresolvedPlaceholders(c.subject, c.body), c.want) << c.body;
  }
}

TEST(ValidationHelpers, WholePhraseAndFlags) {
  // Case folding has to reach beyond ASCII, since "Ü" must match "ü".
  EXPECT_TRUE(containsWholePhrase("Price: ÜBER deal", "über deal"));
  EXPECT_FALSE(containsWholePhrase("overpriced", "price"));
  // An underscore counts as part of a word, so "price" has no boundary in front of it here.
  EXPECT_TRUE(containsWholePhrase("the_price", "price") == false);
  EXPECT_TRUE(containsWholePhrase("(price)", "price"));
  EXPECT_FALSE(containsWholePhrase("", "x"));
  EXPECT_FALSE(containsWholePhrase("x", ""));
  EXPECT_TRUE(hasMixedCCRiskFlag({"Succcess"}));
  EXPECT_TRUE(hasMixedCCRiskFlag({"OUTSIDE party"}));
  EXPECT_FALSE(hasMixedCCRiskFlag({"none here"}));
  EXPECT_FALSE(toneRequestsEnthusiasm("  "));
  EXPECT_TRUE(toneRequestsEnthusiasm("more HYPE"));
  EXPECT_TRUE(hasMetaNoteLeak("Meta_note: keep"));
  EXPECT_FALSE(hasMetaNoteLeak("   "));
}

}  // namespace
}  // namespace tessaron::emaildraft
