/*
 * Derives a profile of how someone writes from their sent mail and renders it as text for a
 * writing prompt. ExtractVoiceFingerprint filters the samples, strips quoted text, measures each
 * remaining message and then condenses the measurements into modes, medians and habits. A habit
 * stays unset when the evidence is thin, and the renderer then says nothing about it. The greeting
 * and sign-off detectors return both a label to count and what has to be cut so that the body can
 * be measured alone. RenderFingerprintPromptBlock merges the profile with configured defaults and
 * an optional contact rule. The only shared state is the pattern set and a word list, both
 * constant once built.
 */
#include "backend/platform/emaildraft/voice.h"

#include <algorithm>
#include <map>
#include <set>

#include "backend/platform/emaildraft/internal.h"
#include "backend/platform/emaildraft/quoted.h"
#include "backend/platform/emaildraft/text.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace tessaron::emaildraft {

namespace {

using internal::Contains;

// The greeting patterns take a generic word or up to two name words and insist on closing
// punctuation, so "Hi Ana," counts but "Hi Ana we need" doesn't. "Dear" needs a name and also
// accepts a colon.
struct VoicePatterns {
  RE2 hey{
      R"((?i)^hey(?:\s+(?:there|all|team|everyone|[a-z][a-z'’.-]{0,24}(?:\s+[a-z][a-z'’.-]{0,24})?))?\s*[,!])",
      internal::PatternOptions()};
  RE2 hi{
      R"((?i)^hi(?:\s+(?:there|all|team|everyone|[a-z][a-z'’.-]{0,24}(?:\s+[a-z][a-z'’.-]{0,24})?))?\s*[,!])",
      internal::PatternOptions()};
  RE2 hello{
      R"((?i)^hello(?:\s+(?:there|all|team|everyone|[a-z][a-z'’.-]{0,24}(?:\s+[a-z][a-z'’.-]{0,24})?))?\s*[,!])",
      internal::PatternOptions()};
  RE2 dear{R"((?i)^dear\s+[a-z][a-z'’.-]{0,24}(?:\s+[a-z][a-z'’.-]{0,24})?\s*[,:])",
           internal::PatternOptions()};
  RE2 goodMorning{R"((?i)^good\s+(?:morning|afternoon|evening)(?:\s+[a-z][a-z'’.-]{0,24})?\s*[,!])",
                  internal::PatternOptions()};
  // Case matters here, as the capital is the main sign of a name. A long dash or "--" may follow
  // the name directly, but a single hyphen needs a space before it, and each form needs a space or
  // the line's end after it. So "Ana - see below" matches and "Follow-up" doesn't.
  RE2 nameDash{R"(^([A-Z][a-zA-Z'’-]{1,20})(?:\s*(?:—|–|--)(?:\s+|$)|\s+-(?:\s+|$)))",
               internal::PatternOptions()};
  // The comma must end the line; otherwise any sentence starting with a capitalised word and a
  // comma would look like a greeting.
  RE2 nameComma{R"(^([A-Z][a-zA-Z'’-]{1,20})\s*,$)", internal::PatternOptions()};

  // Has to fill the whole line, so "Thanks for the update" is not taken for a sign-off.
  RE2 phrase{
      R"((?i)^(best(?:\s+regards)?|kind\s+regards|warm\s+regards|regards|thanks(?:\s+(?:so\s+much|again|a\s+lot))?|thank\s+you|many\s+thanks|cheers|sincerely|all\s+the\s+best|warmly|talk\s+soon|take\s+care|appreciate\s+it)\s*[,!.]?\s*$)",
      internal::PatternOptions()};
  RE2 phraseAndName{
      R"((?i)^(best(?:\s+regards)?|kind\s+regards|warm\s+regards|regards|thanks|thank\s+you|cheers|sincerely|all\s+the\s+best|warmly)\s*,\s*([A-Z][a-zA-Z.'’-]{0,20}(?:\s+[A-Z][a-zA-Z.'’-]{0,20})?)\s*$)",
      internal::PatternOptions()};
  RE2 dashAndName{R"(^(?:—|–|--|-)\s*([A-Za-z][a-zA-Z.'’-]{0,20})\s*$)",
                  internal::PatternOptions()};
  // One to three capitalised words. Many short lines look like this, so detectSignoff accepts it
  // only below a closing phrase.
  RE2 nameLine{R"(^[A-Z][a-zA-Z.'’-]{0,20}(?:\s+[A-Z][a-zA-Z.'’-]{0,20}){0,2}$)",
               internal::PatternOptions()};

  // Lists whole forms with straight or curly apostrophes instead of accepting any "'s", which
  // keeps possessives such as "Ana's" from counting as contractions.
  RE2 contraction{
      R"((?i)\b(?:i['’](?:m|ve|ll|d)|we['’](?:re|ve|ll|d)|you['’](?:re|ve|ll|d)|they['’](?:re|ve|ll|d)|he['’](?:s|ll|d)|she['’](?:s|ll|d)|it['’](?:s|ll|d)|that['’](?:s|ll|d)|there['’](?:s|ll|d)|here['’]s|what['’]s|who['’]s|let['’]s|can['’]t|won['’]t|don['’]t|doesn['’]t|didn['’]t|isn['’]t|aren['’]t|wasn['’]t|weren['’]t|haven['’]t|hasn['’]t|hadn['’]t|wouldn['’]t|couldn['’]t|shouldn['’]t)\b)",
      internal::PatternOptions()};
};

// The patterns are compiled on the first call and then reused. Initialisation of a local static is
// thread-safe, and so is matching with a const RE2.
const VoicePatterns& Patterns() {
  static const VoicePatterns p;
  return p;
}

// Words that often open a line and fit the name patterns, such as "Update —" or "Thanks,". The
// lookup lower-cases its input, so an entry with a capital would never match.
const std::set<std::string, std::less<>>& NotANameWords() {
  static const std::set<std::string, std::less<>> words = {
      "re",        "fwd",       "fw",         "note",   "update",    "fyi",           "ps",
      "yes",       "no",        "sure",       "also",   "just",      "quick",         "one",
      "two",       "per",       "please",     "thanks", "thank",     "sorry",         "actually",
      "following", "attached",  "here",       "we",     "the",       "this",          "that",
      "it",        "best",      "hi",         "hey",    "hello",     "unfortunately", "however",
      "meanwhile", "regarding", "confirming", "action", "important", "urgent",        "reminder"};
  return words;
}

bool IsNotAName(std::string_view name) { return NotANameWords().count(core::ToLower(name)) > 0; }

// Length of the anchored match of re at the start of line, or npos.
size_t MatchPrefix(const RE2& re, std::string_view line, re2::StringPiece* groups = nullptr,
                   int ngroups = 0) {
  // Room for the whole match and two groups, so ngroups must not exceed 2.
  re2::StringPiece sub[3];
  re2::StringPiece text(line.data(), line.size());
  if (!re.Match(text, 0, line.size(), RE2::ANCHOR_START, sub, 1 + ngroups)) {
    return std::string_view::npos;
  }
  // The groups are views into line, which must outlive them. On a failed match they are left
  // untouched.
  for (int i = 0; i < ngroups; ++i) groups[i] = sub[i + 1];
  return sub[0].size();
}

std::string_view View(re2::StringPiece p) { return std::string_view(p.data(), p.size()); }

// "none" is the detectors' label for nothing found, so a list made up of it, like an empty list,
// holds no real greeting.
bool HasNonNone(const std::vector<std::string>& values) {
  for (const auto& v : values) {
    if (!v.empty() && v != "none") return true;
  }
  return false;
}

// What one message adds to the profile. sentWords and paraWords are measured without greeting and
// sign-off, which would pull the medians down; the other measurements use the whole cleaned
// message.
struct ParsedSample {
  std::string greeting;
  std::string signoff;
  bool isReply = false;
  bool isInternal = false;
  int64_t replyWords = 0;
  std::vector<int64_t> sentWords;
  std::vector<int64_t> paraWords;
  bool hasExcl = false;
  int64_t exclSents = 0;
  int64_t totalSents = 0;
  bool hasEmoji = false;
  bool hasContract = false;
};

}  // namespace

bool hasContraction(std::string_view text) { return Contains(Patterns().contraction, text); }

// Returns a label with the name replaced by {first}, so greetings to different people count as one
// habit, and a flag telling whether the greeting line may be removed. "Hi Ana, the plan is
// confirmed" gives the label but a false flag, because removing the line would lose the sentence.
GreetingResult detectGreeting(std::string_view text) {
  std::string line = firstNonEmptyLine(text);
  if (line.empty()) return {"none", false};
  const VoicePatterns& p = Patterns();
  const std::pair<const RE2*, const char*> greetings[] = {
      {&p.hey, "Hey {first},"},
      {&p.hi, "Hi {first},"},
      {&p.hello, "Hello {first},"},
      {&p.dear, "Dear {first},"},
      {&p.goodMorning, "Good morning {first},"}};
  for (const auto& [re, label] : greetings) {
    size_t n = MatchPrefix(*re, line);
    if (n != std::string_view::npos) {
      return {label, internal::IsBlank(std::string_view(line).substr(n))};
    }
  }
  re2::StringPiece name;
  size_t n = MatchPrefix(p.nameDash, line, &name, 1);
  if (n != std::string_view::npos && !IsNotAName(View(name))) {
    return {"{first} —", internal::IsBlank(std::string_view(line).substr(n))};
  }
  n = MatchPrefix(p.nameComma, line, &name, 1);
  // No check for trailing text is needed, as the pattern itself ends at the end of the line.
  if (n != std::string_view::npos && !IsNotAName(View(name))) return {"{first},", true};
  return {"none", false};
}

// Returns the sign-off and the number of non-blank lines it takes up at the end of the text. The
// two-line form is tried first, because a bare name on the last line means nothing without the
// phrase above it.
SignoffResult detectSignoff(std::string_view text) {
  std::vector<std::string> lines = nonEmptyLines(text);
  if (lines.empty()) return {"none", 0};
  const VoicePatterns& p = Patterns();
  const std::string& last = lines.back();
  if (lines.size() >= 2) {
    const std::string& before = lines[lines.size() - 2];
    // The limit of 30 is in bytes and narrows the name pattern, which alone would allow three
    // words of 21 characters each.
    if (Contains(p.phrase, before) && Contains(p.nameLine, last) && last.size() <= 30) {
      std::string phrase = internal::Trim(before);
      char end = phrase.empty() ? '\0' : phrase.back();
      // Adds the comma so that "Best" and "Best," above the same name are counted as one sign-off
      // and don't split the vote in modalString.
      if (end != ',' && end != '!' && end != '.') phrase.push_back(',');
      return {phrase + "\n" + last, 2};
    }
  }
  re2::StringPiece parts[2];
  if (MatchPrefix(p.phraseAndName, last, parts, 2) != std::string_view::npos) {
    return {internal::Trim(View(parts[0])) + ", " + internal::Trim(View(parts[1])), 1};
  }
  if (MatchPrefix(p.dashAndName, last, parts, 1) != std::string_view::npos) {
    // Whatever dash was typed, the result has the long one, so "- Sam" and "--Sam" both count as
    // "—Sam".
    return {"—" + internal::Trim(View(parts[0])), 1};
  }
  if (Contains(p.phrase, last)) return {internal::Trim(last), 1};
  return {"none", 0};
}

// Expects the flag and line count that the detectors returned for this same text. Lines are
// emptied, not erased, so the paragraph breaks around them survive. With strip set and lineCount
// 2, "Hi Ana,\nThe plan is confirmed.\nBest,\nSam" leaves "The plan is confirmed."
std::string stripGreetingAndSignoff(std::string_view text, bool strip, int lineCount) {
  std::vector<std::string> lines;
  for (auto l : core::Split(text, '\n')) lines.emplace_back(l);
  if (strip) {
    for (auto& l : lines) {
      if (!internal::IsBlank(l)) {
        l.clear();
        break;
      }
    }
  }
  for (int k = 0; k < lineCount; ++k) {
    // Each pass finds the last line that still has text; the line emptied by the pass before is
    // now blank and gets skipped.
    for (size_t i = lines.size(); i-- > 0;) {
      if (!internal::IsBlank(lines[i])) {
        lines[i].clear();
        break;
      }
    }
  }
  return internal::Trim(core::Join(lines, "\n"));
}

// Returns the most frequent non-empty value, or an empty string if there is none.
std::string modalString(const std::vector<std::string>& values) {
  std::map<std::string, int> counts;
  for (const auto& v : values) {
    if (!v.empty()) ++counts[v];
  }
  std::string best;
  int bestCount = 0;
  // The map walks values in byte order, so the first of equal counts is the one that sorts first.
  for (const auto& [value, count] : counts) {
    // On equal counts a real value beats "none". With "none" and "{first}," twice each, "none"
    // comes first in byte order and is then replaced; in the reverse order a later "none" can't
    // win, as its count isn't higher.
    bool better = count > bestCount || (count == bestCount && best == "none" && value != "none");
    if (better) {
      best = value;
      bestCount = count;
    }
  }
  return best;
}

// Takes a copy because it sorts. An even number of values gives the truncated mean of the middle
// two, so {4, 7} yields 5. An empty list gives 0, which the renderer treats as unknown.
int64_t medianInt(std::vector<int64_t> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  if (n % 2 == 1) return values[n / 2];
  return (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Escaping the line break keeps a two-line sign-off on a single line of the prompt block.
std::string quoteInline(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

std::string truncateUTF8(std::string_view text, size_t maxBytes) {
  return std::string(text.substr(0, core::PrefixBytes(text, maxBytes)));
}

// Samples may come in any order. If none survives the filters, the result is a default profile;
// otherwise SampleCount is the number that survived, not the number passed in.
VoiceFingerprint ExtractVoiceFingerprint(const std::vector<SentMessageSample>& samples) {
  // Thread order: which samples come later in a thread they share with an earlier one.
  std::vector<size_t> order(samples.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // A sample without a time ties with every other one, even where those two differ in time. Such
  // ties are not transitive, which std::sort and std::stable_sort require of a comparator, so this
  // call can't simply be replaced by either.
  internal::StableMergeSort(order, [&](size_t a, size_t b) {
    const core::Time ta = samples[a].SentAt, tb = samples[b].SentAt;
    if (ta == core::Time{} || tb == core::Time{}) return false;
    return ta < tb;
  });
  std::vector<bool> laterInThread(samples.size(), false);
  std::set<std::string, std::less<>> seenThreads;
  for (size_t idx : order) {
    std::string thread = internal::Trim(samples[idx].ThreadID);
    // Samples without a thread ID must not be treated as sharing one thread, or all but the first
    // would become replies.
    if (thread.empty()) continue;
    // insert reports false once the thread has been seen. This runs before filtering, so a forward
    // or automatic message that is dropped later can still make its successors replies.
    if (!seenThreads.insert(thread).second) laterInThread[idx] = true;
  }

  std::vector<ParsedSample> parsed;
  for (size_t i = 0; i < samples.size(); ++i) {
    const SentMessageSample& s = samples[i];
    if (s.IsForward || hasForwardSubject(s.Subject)) continue;
    if (s.IsAuto || isAutoReply(s.Subject, s.Body)) continue;
    // Must come before any measurement, or words quoted from other people would count as the
    // sender's style.
    std::string cleaned = StripQuotedEmailBody(s.Body);
    if (cleaned.empty()) continue;
    int words = countWords(cleaned);
    // One or two words, such as "Thanks, Sam", say too little about style and would drag the
    // medians down.
    if (words <= 2) continue;

    ParsedSample ps;
    GreetingResult g = detectGreeting(cleaned);
    SignoffResult so = detectSignoff(cleaned);
    ps.greeting = g.label;
    ps.signoff = so.signoff;
    std::string core = stripGreetingAndSignoff(cleaned, g.strip, so.lines);
    // A message made up of only greeting and sign-off, such as "Hi Ana,\nThanks,\nSam", leaves
    // nothing here, so the whole text is measured instead.
    if (internal::IsBlank(core)) core = cleaned;
    for (const auto& sentence : splitSentences(core)) {
      int n = countWords(sentence);
      if (n > 0) ps.sentWords.push_back(n);
    }
    // Goes over the full text again, since the "!" in "Hi Ana!" or "Thanks!" is part of the habit
    // and would be missing from core.
    for (const auto& sentence : splitSentences(cleaned)) {
      if (countWords(sentence) < 1) continue;
      ++ps.totalSents;
      if (containsExclamation(sentence)) ++ps.exclSents;
    }
    for (const auto& para : splitParagraphs(core)) {
      int n = countWords(para);
      if (n > 0) ps.paraWords.push_back(n);
    }
    // Either sign is enough: a reply subject, or a place after another sample in the same thread.
    ps.isReply = hasReplySubject(s.Subject) || laterInThread[i];
    ps.isInternal = s.IsInternal;
    ps.replyWords = words;
    ps.hasExcl = containsExclamation(cleaned);
    ps.hasEmoji = containsEmoji(cleaned);
    ps.hasContract = hasContraction(cleaned);
    parsed.push_back(std::move(ps));
  }

  VoiceFingerprint fp;
  if (parsed.empty()) return fp;
  const double n = static_cast<double>(parsed.size());

  // Greetings and sign-offs are kept apart by audience, while all other measurements are pooled.
  // Greetings from openers are also listed separately for use when replies tend to have none.
  struct Audience {
    std::vector<std::string> greetings, openerGreetings, signoffs;
  } internalAud, externalAud;
  int64_t replies = 0, noneReplies = 0, greetedOpeners = 0;
  std::vector<int64_t> replyWords, sentWords, paraWords;
  int64_t exclSamples = 0, emojiSamples = 0, contractSamples = 0, exclSents = 0, totalSents = 0;
  for (const auto& ps : parsed) {
    Audience& aud = ps.isInternal ? internalAud : externalAud;
    aud.greetings.push_back(ps.greeting);
    if (!ps.isReply) aud.openerGreetings.push_back(ps.greeting);
    aud.signoffs.push_back(ps.signoff);
    if (ps.isReply) {
      ++replies;
      if (ps.greeting == "none") ++noneReplies;
    } else if (ps.greeting != "none") {
      ++greetedOpeners;
    }
    // Every sample counts here, openers included, so MedianReplyWords is the median length of all
    // messages kept.
    replyWords.push_back(ps.replyWords);
    sentWords.insert(sentWords.end(), ps.sentWords.begin(), ps.sentWords.end());
    paraWords.insert(paraWords.end(), ps.paraWords.begin(), ps.paraWords.end());
    exclSamples += ps.hasExcl;
    emojiSamples += ps.hasEmoji;
    contractSamples += ps.hasContract;
    exclSents += ps.exclSents;
    totalSents += ps.totalSents;
  }

  // Either at least two replies of which 60% lack a greeting, such as 3 of 5, or no greeted reply
  // at all while some opener has one. The second rule works with a single reply because the opener
  // shows that the sender does greet. Testing replies first also prevents a division by zero.
  fp.DeepThreadDropsGreet =
      (replies >= 2 && static_cast<double>(noneReplies) / static_cast<double>(replies) >= 0.6) ||
      (replies >= 1 && greetedOpeners >= 1 && noneReplies == replies);
  // If replies drop the greeting, their "none" would outvote the greeting used in openers: one "Hi
  // {first}," against four "none" would give "none". An audience without a greeted opener falls
  // back to all its messages.
  auto greetingFor = [&](const Audience& aud) {
    if (fp.DeepThreadDropsGreet && HasNonNone(aud.openerGreetings)) {
      return modalString(aud.openerGreetings);
    }
    return modalString(aud.greetings);
  };
  fp.InternalGreeting = greetingFor(internalAud);
  fp.ExternalGreeting = greetingFor(externalAud);
  fp.InternalSignoff = modalString(internalAud.signoffs);
  fp.ExternalSignoff = modalString(externalAud.signoffs);
  fp.MedianSentenceWords = medianInt(sentWords);
  fp.MedianReplyWords = medianInt(replyWords);

  // A habit by share of messages or of sentences: 1 message in 6 is enough (0.167), 1 in 10 needs
  // the sentence share to reach 0.15. False takes at least three samples without a single "!";
  // anything in between stays unset.
  if (static_cast<double>(exclSamples) / n >= 0.15 ||
      (totalSents >= 1 &&
       static_cast<double>(exclSents) / static_cast<double>(totalSents) >= 0.15)) {
    fp.UsesExclamations = true;
  } else if (exclSamples == 0 && parsed.size() >= 3) {
    fp.UsesExclamations = false;
  }
  // The threshold is lower than for exclamations: one message in 10 is enough, one in 11 leaves
  // the habit unset.
  if (emojiSamples > 0 && static_cast<double>(emojiSamples) / n >= 0.1) {
    fp.UsesEmoji = true;
  } else if (emojiSamples == 0 && parsed.size() >= 3) {
    fp.UsesEmoji = false;
  }
  // Two messages settle it whatever the total. A single one counts only among at most four
  // samples, since 1/4 is exactly 0.25.
  if (contractSamples >= 2 || (contractSamples == 1 && 1.0 / n >= 0.25)) {
    fp.UsesContractions = true;
  } else if (contractSamples == 0 && parsed.size() >= 3) {
    fp.UsesContractions = false;
  }
  if (!paraWords.empty() && parsed.size() >= 2) {
    int64_t m = medianInt(paraWords);
    // Medians from 46 to 64 words show no clear preference and leave the field unset.
    if (m <= 45) {
      fp.PrefersShortParagraphs = true;
    } else if (m >= 65) {
      fp.PrefersShortParagraphs = false;
    }
  }
  fp.SampleCount = static_cast<int64_t>(parsed.size());
  return fp;
}

// Extracted values take precedence over the defaults, and sections with nothing to say are left
// out. The contact rule gets its own line at the end, and its emoji ban also affects the style
// line.
std::string RenderFingerprintPromptBlock(const std::optional<ContactStyleRule>& rule,
                                         std::string_view defaultGreeting,
                                         std::string_view defaultSignoff,
                                         const VoiceFingerprint& fp) {
  const std::string defGreeting = internal::Trim(defaultGreeting);
  const std::string defSignoff = internal::Trim(defaultSignoff);
  // For the optional habits this tests presence, not value: a stored false is information and
  // makes the block worth rendering.
  bool nothing = fp.SampleCount < 1 && fp.InternalGreeting.empty() && fp.ExternalGreeting.empty() &&
                 fp.InternalSignoff.empty() && fp.ExternalSignoff.empty() &&
                 fp.MedianSentenceWords < 1 && fp.MedianReplyWords < 1 && !fp.UsesExclamations &&
                 !fp.UsesEmoji && !fp.UsesContractions && !fp.PrefersShortParagraphs &&
                 fp.BannedPhrases.empty() && fp.Locale.empty();
  if (nothing && !rule && defGreeting.empty() && defSignoff.empty()) {
    return "Voice profile: none extracted yet. Write plain, concise, natural human business prose "
           "matching the thread's register.";
  }
  std::vector<std::string> lines;
  lines.push_back(
      fp.SampleCount < 1
          ? std::string("Voice profile (configured sender preferences):")
          : core::Format("Voice profile (from %d sender emails; structural habits only):",
                         fp.SampleCount));

  // The default fills in only for an empty value. An extracted "none" is not empty, so it is kept
  // and rendered as the greeting.
  const std::string inGreet = fp.InternalGreeting.empty() ? defGreeting : fp.InternalGreeting;
  const std::string exGreet = fp.ExternalGreeting.empty() ? defGreeting : fp.ExternalGreeting;
  if (!inGreet.empty() || !exGreet.empty()) {
    std::vector<std::string> parts;
    if (!exGreet.empty()) parts.push_back("external=" + quoteInline(exGreet));
    if (!inGreet.empty()) parts.push_back("internal=" + quoteInline(inGreet));
    if (fp.DeepThreadDropsGreet) parts.push_back("drop greeting on deep replies");
    lines.push_back("- Greetings: " + core::Join(parts, "; "));
  } else if (fp.DeepThreadDropsGreet) {
    lines.push_back("- Greetings: drop greeting on deep reply threads");
  }

  // Each audience falls back on its own, so one line can pair an extracted sign-off with the
  // default one.
  const std::string inSign = fp.InternalSignoff.empty() ? defSignoff : fp.InternalSignoff;
  const std::string exSign = fp.ExternalSignoff.empty() ? defSignoff : fp.ExternalSignoff;
  if (!inSign.empty() || !exSign.empty()) {
    std::vector<std::string> parts;
    if (!exSign.empty()) parts.push_back("external=" + quoteInline(exSign));
    if (!inSign.empty()) parts.push_back("internal=" + quoteInline(inSign));
    lines.push_back("- Sign-offs: " + core::Join(parts, "; "));
  }

  std::vector<std::string> cadence;
  if (fp.MedianSentenceWords > 0)
    cadence.push_back(core::Format("~%dw/sentence", fp.MedianSentenceWords));
  if (fp.MedianReplyWords >= 1) cadence.push_back(core::Format("~%dw/reply", fp.MedianReplyWords));
  if (fp.PrefersShortParagraphs) {
    cadence.push_back(*fp.PrefersShortParagraphs ? "short paragraphs"
                                                 : "longer unified paragraphs");
  }
  if (!cadence.empty()) lines.push_back("- Cadence: " + core::Join(cadence, ", "));

  std::vector<std::string> style;
  // The condition asks whether the habit is known, the dereference what it is; an unknown habit
  // adds no instruction.
  if (fp.UsesExclamations) {
    style.push_back(*fp.UsesExclamations ? "exclamations ok sparingly" : "NEVER use \"!\"");
  }
  // The rule's ban wins even if the sender's own mail has emoji. An unset optional equals neither
  // false nor true, so with no ban and no evidence both branches are skipped; writing
  // !fp.UsesEmoji would turn missing evidence into a ban.
  if ((rule && rule->NeverUseEmoji) || fp.UsesEmoji == false) {
    style.push_back("NEVER use emoji");
  } else if (fp.UsesEmoji == true) {
    style.push_back("emoji ok sparingly");
  }
  if (fp.UsesContractions) {
    style.push_back(*fp.UsesContractions ? "use contractions" : "avoid contractions");
  }
  if (std::string locale = internal::Trim(fp.Locale); !locale.empty()) {
    style.push_back("locale=" + locale);
  }
  if (!style.empty()) lines.push_back("- Style: " + core::Join(style, "; "));

  std::vector<std::string> banned;
  for (const auto& phrase : fp.BannedPhrases) {
    std::string t = internal::Trim(phrase);
    if (t.empty()) continue;
    banned.push_back(quoteInline(t));
    // Blank entries were skipped before this point, so the limit of 8 counts only phrases that are
    // printed.
    if (banned.size() == 8) break;
  }
  if (!banned.empty()) lines.push_back("- Avoid phrases: " + core::Join(banned, ", "));

  if (rule) {
    std::vector<std::string> parts;
    if (auto v = internal::Trim(rule->Formality); !v.empty()) parts.push_back("formality=" + v);
    if (auto v = internal::Trim(rule->Greeting); !v.empty())
      parts.push_back("greeting=" + quoteInline(v));
    if (auto v = internal::Trim(rule->Signoff); !v.empty())
      parts.push_back("signoff=" + quoteInline(v));
    if (auto v = internal::Trim(rule->RequireCC); !v.empty()) parts.push_back("require_cc=" + v);
    if (rule->NeverUseEmoji) parts.push_back("no emoji");
    if (auto v = internal::Trim(rule->Notes); !v.empty()) {
      // Notes are free text, so they are cut to at most 140 bytes, before quoting, to keep the
      // block short.
      parts.push_back("notes=" + quoteInline(truncateUTF8(v, 140)));
    }
    // A rule that sets none of these fields adds no line. One with label "Client", match
    // "@client.io" and only the emoji ban gives "- Contact rule [Client (@client.io)]: no emoji".
    if (!parts.empty()) {
      std::string match = internal::Trim(rule->Match);
      std::string name = rule->Label.empty() ? match : rule->Label + " (" + match + ")";
      lines.push_back(core::Format("- Contact rule [%s]: %s", name, core::Join(parts, "; ")));
    }
  }
  return core::Join(lines, "\n");
}

}  // namespace tessaron::emaildraft
