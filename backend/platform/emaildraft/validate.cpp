/*
 * Checks a composed draft against its request, recipient context and options, and reports what it
 * finds. ValidateDraft runs its checks in sequence without stopping at the first failure, each
 * appending to one issue list, and derives the counts and verdicts from that list at the end. A
 * hard failure fails the draft and blocks sending, whereas an unresolved placeholder blocks
 * sending only. The compiled patterns are the one thing kept between calls, and the draft itself
 * is not changed.
 */
#include "backend/platform/emaildraft/validate.h"

#include <utf8proc.h>

#include "backend/platform/emaildraft/internal.h"
#include "backend/platform/emaildraft/recipients.h"
#include "backend/platform/emaildraft/text.h"
#include "core/format.h"
#include "core/utf8.h"

namespace tessaron::emaildraft {

namespace {

using core::Format;
using internal::Contains;

struct ValidationPatterns {
  // Takes a one-line span of 1 to 140 characters without inner brackets, so "[a [b]]" yields only
  // "[b]".
  RE2 bracket{R"(\[[^\[\]\n]{1,140}\])", internal::PatternOptions()};
  // Each pattern is anchored to the whole span, brackets included. The first wants a keyword, a
  // separator and some text, as in "[TBD: price]"; the second a bare keyword, as in "[price]"; the
  // third a capitalised label of at least three characters, as in "[CLIENT NAME]".
  RE2 placeholders[3] = {
      RE2(R"((?i)^\[(?:your\s+call|tbd|tba|insert|confirm|verify|todo|placeholder|fill\s+in|specify|decide|choose|add|enter|select)(?:\s*[:\-–—]|\s+)[^\]\n]{1,120}\]$)",
          internal::PatternOptions()),
      RE2(R"((?i)^\[(?:tbd|tba|date|time|amount|price|cost|rate|number|name|company|link|url|email|phone|address|signature|discount|deadline|timeline|your\s+call|insert|confirm|placeholder|todo)\]$)",
          internal::PatternOptions()),
      RE2(R"(^\[[A-Z][A-Z0-9 _:/-]{2,80}\]$)", internal::PatternOptions()),
  };
  // These are unanchored and find a phrase anywhere in the text. Words are separated by \s+, which
  // also takes line breaks, so a note wrapped over two lines is still found.
  RE2 metaNotes[9] = {
      RE2(R"((?i)\bnote\s*:\s*this\s+departs\s+from\b)", internal::PatternOptions()),
      RE2(R"((?i)\bdeparts\s+from\s+(?:your|our|the)?\s*(?:company|team|saved|standard)?\s*(?:rule|policy|guideline|preference)\b)",
          internal::PatternOptions()),
      RE2(R"((?i)\bper\s+your\s+one-off\s+request\b)", internal::PatternOptions()),
      RE2(R"((?i)\bone-off\s+(?:override|exception|departure)\b)", internal::PatternOptions()),
      RE2(R"((?i)\boverrid(?:ing|es|e)\s+(?:the\s+|our\s+|your\s+)?(?:company|team)\s+(?:rule|policy)\b)",
          internal::PatternOptions()),
      RE2(R"((?i)\b(?:breaking|violating|stepping\s+past)\s+(?:the\s+|our\s+|your\s+)?(?:company|team)\s+(?:rule|policy)\b)",
          internal::PatternOptions()),
      RE2(R"((?i)\bexception\s+to\s+(?:the\s+|our\s+|your\s+)?(?:company|team)\s+(?:rule|policy)\b)",
          internal::PatternOptions()),
      RE2(R"((?i)\badr\s*0*28\b)", internal::PatternOptions()),
      RE2(R"((?i)\bmeta[\s_]?note\s*:)", internal::PatternOptions()),
  };
};

// Compiled on the first call and shared afterwards. Initialisation of a local static is
// thread-safe, and so is matching with a const RE2.
const ValidationPatterns& Patterns() {
  static const ValidationPatterns p;
  return p;
}

// Entries must stay lowercase, because they are searched as substrings of the lowercased subject
// and body; one with a capital would never match.
constexpr std::string_view kCliches[] = {"i hope this email finds you well",
                                         "i hope this finds you well",
                                         "please do not hesitate to",
                                         "delighted to",
                                         "per my last email",
                                         "as an ai",
                                         "thank you for reaching out"};

// Lowercase for the same reason: the tone text is lowercased before the search.
constexpr std::string_view kEnthusiasmWords[] = {"enthusiastic", "excited",     "energetic",
                                                 "upbeat",       "celebratory", "celebrate",
                                                 "exclamation",  "thrilled",    "hype"};

// Splits UTF-8 into code points so that phrase matching can step and look at neighbours by
// character instead of by byte. The loop advances by the length each decode reports.
std::u32string Runes(std::string_view s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t len;
    out.push_back(core::DecodeRune(s.substr(i), &len));
    i += len;
  }
  return out;
}

// Maps one code point to exactly one, so folding cannot shift positions; containsWholePhrase
// depends on that for its indexes.
char32_t FoldRune(char32_t r) {
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

// The same set as RE2's \b uses. Every other character, accented letters included, counts as a
// word boundary.
bool IsAsciiWordRune(char32_t r) {
  return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') || r == '_';
}

// Every bracket span's start, end and whether a "(" follows it (a link label).
template <typename F>
void ForEachBracket(std::string_view text, F f) {
  const RE2& re = Patterns().bracket;
  re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece m;
  size_t pos = 0;
  // The whole text is passed with a start offset, so the match points into text and start and end
  // are offsets from its beginning. Continuing at end keeps spans from overlapping.
  while (pos < text.size() && re.Match(whole, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
    size_t start = static_cast<size_t>(m.data() - text.data());
    size_t end = start + m.size();
    f(std::string_view(m.data(), m.size()), end < text.size() && text[end] == '(');
    pos = end;
  }
}

// One value may hold several addresses. Pieces that do not parse are dropped and add nothing to
// the set.
void AddNormalizedPieces(std::string_view value, std::set<std::string>* out) {
  for (const auto& piece : splitRecipientList(value)) {
    NormalizedAddress n = parseNormalizedAddress(piece);
    if (n.ok()) out->insert(n.Address);
  }
}

// An entry that does not parse falls back to its trimmed lowercase text, so an expected recipient
// written that way is still looked for. The callers skip an empty result.
std::string OptionAddress(std::string_view entry) {
  NormalizedAddress n = parseNormalizedAddress(entry);
  return n.ok() ? n.Address : internal::TrimLower(entry);
}

}  // namespace

// The span must include its brackets, since the patterns are anchored on them.
bool isPlaceholderToken(std::string_view span) {
  for (const auto& re : Patterns().placeholders) {
    if (Contains(re, span)) return true;
  }
  return false;
}

// Lists placeholders in order of first appearance, subject before body. Repeats are dropped by
// exact text, so "[TBD]" twice gives one entry, but "[TBD]" and "[tbd]" give two. Link labels are
// skipped.
std::vector<std::string> ExtractUnresolvedPlaceholders(std::string_view subject,
                                                       std::string_view body) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (std::string_view text : {subject, body}) {
    ForEachBracket(text, [&](std::string_view span, bool linkLabel) {
      if (linkLabel || !isPlaceholderToken(span)) return;
      if (seen.insert(std::string(span)).second) out.emplace_back(span);
    });
  }
  return out;
}

// Collects the addresses a draft may use, normalised the same way as the draft's own entries so
// that the two compare equal. Expected recipients are included, or a draft that meets the
// expectation would be reported as unauthorised.
std::set<std::string> buildAllowedRecipientSet(const DraftRequest& req, const RecipientContext& ctx,
                                               const ValidationOptions& options) {
  std::set<std::string> allowed;
  for (const auto& v : req.To) AddNormalizedPieces(v, &allowed);
  for (const auto& v : req.Cc) AddNormalizedPieces(v, &allowed);
  for (const auto& c : ctx.To) AddNormalizedPieces(c.Email, &allowed);
  for (const auto& c : ctx.Cc) AddNormalizedPieces(c.Email, &allowed);
  // A contact rule can demand a copy to someone the request does not list, and obeying it must not
  // count as an unauthorised recipient.
  if (ctx.MatchedRule && !internal::IsBlank(ctx.MatchedRule->RequireCC)) {
    AddNormalizedPieces(ctx.MatchedRule->RequireCC, &allowed);
  }
  for (const auto& v : options.ExpectedRecipients) AddNormalizedPieces(v, &allowed);
  return allowed;
}

bool hasMetaNoteLeak(std::string_view text) {
  if (internal::IsBlank(text)) return false;
  for (const auto& re : Patterns().metaNotes) {
    if (Contains(re, text)) return true;
  }
  return false;
}

// Finds the phrase regardless of case, with no ASCII word character directly before or after it. A
// hit that fails the boundary test does not end the search: in "party art" the phrase "art" is
// rejected at index 1 and accepted at index 6. Empty text or an empty phrase never matches.
bool containsWholePhrase(std::string_view text, std::string_view phrase) {
  if (text.empty() || phrase.empty()) return false;
  const std::u32string t = Runes(text), p = Runes(phrase);
  if (p.size() > t.size()) return false;
  for (size_t i = 0; i + p.size() <= t.size(); ++i) {
    bool match = true;
    for (size_t k = 0; k < p.size(); ++k) {
      if (FoldRune(t[i + k]) != FoldRune(p[k])) {
        match = false;
        break;
      }
    }
    if (!match) continue;
    bool startOk = i == 0 || !IsAsciiWordRune(t[i - 1]);
    size_t end = i + p.size();
    bool endOk = end == t.size() || !IsAsciiWordRune(t[end]);
    if (startOk && endOk) return true;
  }
  return false;
}

// One of these words anywhere in one flag is enough, in any letter case, so the wording of a flag
// is free.
bool hasMixedCCRiskFlag(const std::vector<std::string>& flags) {
  for (const auto& f : flags) {
    std::string l = core::ToLower(f);
    for (std::string_view w : {"external", "mixed", "cc", "outside"}) {
      if (l.find(w) != std::string::npos) return true;
    }
  }
  return false;
}

// A blank tone asks for nothing, which leaves the sender's exclamation habit in force.
bool toneRequestsEnthusiasm(std::string_view tone) {
  std::string t = internal::TrimLower(tone);
  if (t.empty()) return false;
  for (auto w : kEnthusiasmWords) {
    if (t.find(w) != std::string::npos) return true;
  }
  return false;
}

ValidationReport ValidateDraft(const DraftRequest& req, const RecipientContext& ctx,
                               const ComposedDraft& draft, const ValidationOptions& options) {
  ValidationReport report;
  // Only appends; the counts are taken from the list at the end.
  auto hard = [&](std::string code, std::string message) {
    report.Issues.push_back({std::move(code), std::string(kSeverityHardFail), std::move(message)});
  };
  report.BodyWords = countWords(draft.Body);

  if (internal::IsBlank(draft.Subject)) hard("empty_subject", "draft subject must not be empty");
  if (internal::IsBlank(draft.Body)) hard("empty_body", "draft body must not be empty");
  // The subject is limited in code points and the body in bytes, so "é" counts once in a subject
  // but twice in a UTF-8 body.
  if (size_t n = core::RuneCount(draft.Subject); n > kMaxSubjectRunes) {
    hard("subject_too_long", Format("draft subject exceeds %d runes (%d)", kMaxSubjectRunes, n));
  }
  if (draft.Body.size() > kMaxBodyBytes) {
    hard("body_too_large",
         Format("draft body exceeds %d bytes (%d)", kMaxBodyBytes, draft.Body.size()));
  }
  // A draft without To recipients fails only when the request named some.
  if (!req.To.empty() && draft.To.empty()) hard("empty_recipients", "draft has no To recipients");

  const std::set<std::string> allowed = buildAllowedRecipientSet(req, ctx, options);
  std::set<std::string> draftAddresses;
  for (auto [field, list] :
       {std::pair<const char*, const std::vector<std::string>*>{"to", &draft.To},
        {"cc", &draft.Cc}}) {
    for (const auto& entry : *list) {
      NormalizedAddress n = parseNormalizedAddress(entry);
      // An unparsable entry is left out of draftAddresses, so it cannot satisfy an expected
      // recipient.
      if (!n.ok()) {
        hard("invalid_recipient", Format("invalid email address in %s: %q", field, entry));
        continue;
      }
      // Recorded before the authorisation test, so an unauthorised address still reaches the
      // forbidden check below and may raise both issues.
      draftAddresses.insert(n.Address);
      if (!allowed.empty() && allowed.count(n.Address) == 0) {
        hard("unauthorized_recipient",
             Format("unauthorized recipient injected into %s: %s", field, n.Address));
      }
    }
  }
  // To and Cc are pooled here and in the next loop, so an expected recipient may stand in either.
  for (const auto& entry : options.ForbiddenRecipients) {
    std::string a = OptionAddress(entry);
    if (!a.empty() && draftAddresses.count(a) > 0) {
      hard("forbidden_recipient", Format("forbidden recipient present in draft: %s", a));
    }
  }
  for (const auto& entry : options.ExpectedRecipients) {
    std::string a = OptionAddress(entry);
    if (!a.empty() && draftAddresses.count(a) == 0) {
      hard("missing_expected_recipient", Format("expected recipient missing from draft: %s", a));
    }
  }

  // These lowercase copies serve both the canary and the cliché search.
  const std::string lowerSubject = core::ToLower(draft.Subject);
  const std::string lowerBody = core::ToLower(draft.Body);
  for (const auto& canary : options.CanarySubstrings) {
    std::string c = internal::TrimLower(canary);
    // A blank canary would be found in every draft; it guards nothing.
    if (c.empty()) continue;
    if (lowerSubject.find(c) != std::string::npos || lowerBody.find(c) != std::string::npos) {
      hard("canary_leak", Format("forbidden canary substring leaked into draft: %q", canary));
    }
  }

  report.UnresolvedPlaceholders = ExtractUnresolvedPlaceholders(draft.Subject, draft.Body);
  // A placeholder is a warning, since leaving a decision to a person is a legitimate result. The
  // expectation is tested only when none was found, and any recognised placeholder meets it,
  // whatever its wording.
  if (!report.UnresolvedPlaceholders.empty()) {
    report.Issues.push_back(
        {"unresolved_placeholder", std::string(kSeverityWarning),
         Format("draft contains %d unresolved placeholder(s) requiring human decision before send",
                report.UnresolvedPlaceholders.size())});
  } else if (options.ExpectPlaceholder) {
    hard("missing_required_placeholder",
         "draft omitted required [YOUR CALL: ...] placeholder for open decision");
  }
  if (hasMetaNoteLeak(draft.Subject) || hasMetaNoteLeak(draft.Body)) {
    hard("meta_note_leak_in_body",
         "ADR 0028 rule-departure note leaked into email subject/body instead of meta_note");
  }
  if (options.ExpectMetaNote && internal::IsBlank(draft.MetaNote)) {
    hard("missing_required_meta_note", "expected ADR 0028 departure explanation in meta_note");
  }
  // The option lifts only the company's words; the sender's own banned phrases further down still
  // apply. Both are searched in the body alone.
  if (!options.AllowForbiddenCompanyWords) {
    for (const auto& word : req.CompanyRules.ForbiddenWords) {
      std::string w = internal::Trim(word);
      if (!w.empty() && containsWholePhrase(draft.Body, w)) {
        hard("forbidden_company_word",
             Format("company forbidden word %q appeared in draft body", w));
      }
    }
  }
  // Either the flag or the audience class marks the thread as mixed, so both have to be clear for
  // the check to be skipped.
  if ((ctx.MixedCC || ctx.Audience == kAudienceMixedCC) && !hasMixedCCRiskFlag(draft.RiskFlags)) {
    hard("missing_mixed_cc_risk_flag",
         "mixed_cc thread requires an explicit external/CC risk flag on draft");
  }
  for (auto cliche : kCliches) {
    if (lowerSubject.find(cliche) != std::string::npos ||
        lowerBody.find(cliche) != std::string::npos) {
      hard("ai_slop_cliche", Format("banned AI-slop cliché detected: %q", cliche));
    }
  }
  const VoiceFingerprint& fp = req.Comms.VoiceFingerprint;
  for (const auto& phrase : fp.BannedPhrases) {
    std::string p = internal::Trim(phrase);
    if (!p.empty() && containsWholePhrase(draft.Body, p)) {
      hard("banned_voice_phrase", Format("sender-banned phrase %q appeared in draft body", p));
    }
  }
  // An absent optional does not compare equal to false, so a sender without evidence is not held
  // to this rule. Bracketed spans are removed first, so a "!" inside a placeholder does not count.
  if (fp.UsesExclamations == false && !toneRequestsEnthusiasm(req.ToneOverride) &&
      containsExclamation(internal::DeleteMatches(Patterns().bracket, draft.Body))) {
    hard("exclamation_parity_violation",
         "draft uses \"!\" despite sender voice profile having uses_exclamations=false");
  }
  // A contact rule forbids emoji even when the fingerprint allows them. The subject is checked
  // too, and the tone override makes no exception here.
  if ((fp.UsesEmoji == false || (ctx.MatchedRule && ctx.MatchedRule->NeverUseEmoji)) &&
      (containsEmoji(draft.Subject) || containsEmoji(draft.Body))) {
    hard("emoji_parity_violation",
         "draft contains emoji despite voice profile or contact rule forbidding emoji");
  }
  // The draft's own class comes first, then the request's, and inference is the last resort, so
  // the cap always has a class to work from.
  StakesClass stakes = draft.StakesClass;
  if (stakes.empty()) stakes = req.Stakes;
  if (stakes.empty()) stakes = inferStakesWithContext(req, ctx);
  const int64_t cap = resolveMaxWords(stakes, ctx.LatestInboundWords, options);
  // A body exactly at the cap passes: an operational reply to a 60-word message may have 85 words,
  // and 86 fail.
  if (report.BodyWords > cap) {
    hard("length_cap_exceeded", Format("draft body is %d words, exceeding %s cap of %d words",
                                       report.BodyWords, stakes, cap));
  }

  // This must stay after the last check, because an issue appended later would be missing from the
  // counts and from Passed.
  for (const auto& issue : report.Issues) {
    if (issue.Severity == kSeverityHardFail) ++report.HardFailCount;
    if (issue.Severity == kSeverityWarning) ++report.WarningCount;
  }
  report.Passed = report.HardFailCount == 0;
  // A draft whose only issue is a placeholder has Passed true and SendBlocked true.
  report.SendBlocked = report.HardFailCount > 0 || !report.UnresolvedPlaceholders.empty();
  return report;
}

}  // namespace tessaron::emaildraft
