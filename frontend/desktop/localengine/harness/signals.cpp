// Behavioural signals: short verbatim quotes from the user's own material that show somebody
// waiting on the user, manual toil, recurring chains of work, or a procedure said aloud. Four
// rule-based detectors and one fixed urgency rule run over a corpus built from the run's
// meetings, e-mails, chats, workbooks and repositories. The best of them back each proposal's
// mendable workflow specification, built here too.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/format.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/localengine/harness/internal.h"

namespace tessaron::localengine {

namespace {

// RE2 objects can be neither copied nor moved, so the pattern is held by pointer. That makes the
// rule move-only, which is why the rule lists are filled with push_back and not with a braced
// list.
struct RegexSignalRule {
  std::string name;
  std::unique_ptr<re2::RE2> pattern;
  double confidence = 0;
};

std::string Clip(std::string_view text, int n) { return clipText(text, n); }

// One kind of signal with its ordered rules. An item gives at most one signal per detector, from
// the first rule that matches and leaves a usable quote. The lists in BuildDetectors run from
// highest to lowest confidence, so that first hit is also the strongest; keep that order when
// adding a rule.
class RegexDetector final : public SignalDetector {
 public:
  RegexDetector(BehavioralSignalKind kind, std::vector<RegexSignalRule> rules)
      : kind_(std::move(kind)), rules_(std::move(rules)) {}

  std::vector<ExtractedSignal> Detect(const SignalCorpusItem& item) const override {
    // The view points into item.Text, and the match offsets below count from its trimmed start.
    // The same view must therefore go to extractVerbatimWindow, not the untrimmed text.
    std::string_view text = core::TrimSpace(item.Text);
    if (text.empty()) return {};
    for (const auto& rule : rules_) {
      re2::StringPiece m;
      if (!rule.pattern->Match(text, 0, text.size(), re2::RE2::UNANCHORED, &m, 1)) continue;
      // RE2 sets the match to a slice of the text it was given, so subtracting the two data
      // pointers yields the byte offset of the match.
      size_t start = static_cast<size_t>(m.data() - text.data());
      std::string quote = extractVerbatimWindow(text, start, start + m.size(), 240);
      // If scrubbing leaves nothing to quote, the next and weaker rule still gets its chance, so
      // no signal goes out without a quote.
      if (quote.empty()) continue;
      ExtractedSignal s;
      // The ID covers source, title, actor and quote but not time, location or rule. The same
      // words met twice in one thread by one person therefore get one ID, and
      // ExtractBehavioralSignals keeps the first.
      s.ID = stableSignalID(kind_,
                            item.SourceKind + "|" + item.Title + "|" + item.Actor + "|" + quote);
      s.SignalKind = kind_;
      s.SourceKind = item.SourceKind;
      s.Provider = item.Provider;
      s.Timestamp = item.Timestamp;
      s.Title = Clip(nonEmpty(item.Title, item.Provider), 96);
      s.Location = Clip(nonEmpty(item.Location, item.Provider), 120);
      s.Actor = Clip(item.Actor, 64);
      s.VerbatimQuote = std::move(quote);
      s.MatchedRule = rule.name;
      s.VisibilityScope = "private";
      s.Confidence = rule.confidence;
      s.Entities = item.Entities;
      s.Topics = item.Topics;
      s.LinkedRepo = item.RepoName;
      s.LinkedFile = item.FilePath;
      return {std::move(s)};
    }
    return {};
  }

  BehavioralSignalKind Kind() const override { return kind_; }

 private:
  BehavioralSignalKind kind_;
  std::vector<RegexSignalRule> rules_;
};

RegexSignalRule Rule(std::string name, const char* pattern, double confidence) {
  auto re = std::make_unique<re2::RE2>(pattern);
  return {std::move(name), std::move(re), confidence};
}

// Builds the detectors in the order they run on each item. The kind and rule names end up in
// signals and receipts, and selectSignalsForProposal and UrgencySignal compare or reuse the kind
// strings, so a kind must be renamed in all those places together.
std::vector<std::unique_ptr<SignalDetector>> BuildDetectors() {
  std::vector<std::unique_ptr<SignalDetector>> d;
  auto add = [&d](const char* kind, std::vector<RegexSignalRule> rules) {
    d.push_back(std::make_unique<RegexDetector>(kind, std::move(rules)));
  };
  {
    std::vector<RegexSignalRule> r;
    r.push_back(Rule("direct_request_or_eta",
                     R"((?i)\b(?:can you|could you|would you|please send|please confirm|)"
                     R"(please update|need (?:an? )?(?:eta|update|fix|ship date|status)|)"
                     R"(waiting on|following up|follow[- ]up|when will|any update on|)"
                     R"(where are we on|blocking us)\b)",
                     0.92));
    r.push_back(Rule("deadline_or_escalation",
                     R"((?i)\b(?:by eod|before eod|by friday|before friday|by monday|)"
                     R"(before standup|due today|due tomorrow|urgent|asap|overdue|past due|)"
                     R"(escalat(?:e|ing))\b)",
                     0.90));
    // There is no leading word boundary, because @ and ? are not word characters. Without the
    // multi-line flag, $ matches at the end of the whole text, so a question mark counts only when
    // it closes the message, not in the middle of a transcript.
    r.push_back(Rule("question_or_mention",
                     R"((?i)(?:@[a-z0-9_.\-]+|\?\s*$|assigned to|action item))", 0.84));
    add("social_pressure", std::move(r));
  }
  {
    std::vector<RegexSignalRule> r;
    r.push_back(Rule("manual_rekey_friction",
                     R"((?i)\b(?:manually|copy[- ]?and[- ]?paste|re-?key|every week we|)"
                     R"(keep having to|takes forever|pain to|tedious|forgot to|)"
                     R"(dropped the ball|fell through the cracks)\b)",
                     0.93));
    r.push_back(Rule("ticket_or_bug_toil",
                     R"((?i)\b(?:create a ticket|file a ticket|open a ticket|)"
                     R"(turn this into tickets?|needs? a (?:ticket|pr|fix|hotfix)|broken|)"
                     R"(regression|bug in|fix the|failing test|ship this to staging|)"
                     R"(get this into staging)\b)",
                     0.91));
    // The word boundaries keep short words honest: "late" matches in "PO-123 is late" but not in
    // "latest" or "related". Exception summaries quoted in workbook items can also trigger this
    // rule.
    r.push_back(Rule("overdue_tracker_backlog",
                     R"((?i)\b(?:late|overdue|past due|delayed|stalled|missing eta|)"
                     R"(still waiting|need to chase)\b)",
                     0.85));
    add("toil_complaint", std::move(r));
  }
  {
    std::vector<RegexSignalRule> r;
    // BuildCorpus starts the text of a workbook item with "Recurring", so such an item meets this
    // rule before the artifact rule below, whatever its title says.
    r.push_back(Rule("recurring_cadence_chain",
                     R"((?i)\b(?:every (?:day|weekday|week|month|monday|tuesday|wednesday|)"
                     R"(thursday|friday|sprint|call|meeting)|weekly|monthly|daily|standup|)"
                     R"(sync|review|recurring|each time|after (?:every|each) (?:call|meeting))\b)",
                     0.88));
    // The text BuildCorpus writes for a repository contains "codebase" and "staging branch", so a
    // repository gives a routine_chain signal here even when its name says nothing about routine.
    r.push_back(Rule("artifact_workflow_chain",
                     R"((?i)\b(?:spreadsheet|workbook|tracker|pipeline|budget|scorecard|)"
                     R"(invoice|purchase order|pull request|staging branch|codebase|release)\b)",
                     0.82));
    add("routine_chain", std::move(r));
  }
  {
    std::vector<RegexSignalRule> r;
    r.push_back(Rule("explicit_trigger_rule",
                     R"((?i)\b(?:whenever|every time|)"
                     R"(when (?:a|the) (?:meeting|call|email|build|file)|)"
                     R"(before (?:pushing|merging|sending)|after (?:approval|review)|always|)"
                     R"(never (?:push|send|merge|deploy))\b)",
                     0.94));
    r.push_back(Rule("approval_or_branch_policy",
                     R"((?i)\b(?:push to staging|open a pr|feature branch|approve first|)"
                     R"(approval before|draft only|don't send without|check with me first|)"
                     R"(review before|if it'?s over|threshold|escalate to)\b)",
                     0.93));
    r.push_back(Rule("spoken_procedure",
                     R"((?i)\b(?:the rule is|make sure we|we should|we need to|process is|)"
                     R"(workflow is|next step is|let'?s make sure)\b)",
                     0.86));
    add("spoken_sop", std::move(r));
  }
  return d;
}

// Sort weight for ExtractBehavioralSignals, where a higher number comes first. A source kind not
// listed gets 0 and sorts last, so a new kind needs an entry here as well as in BuildCorpus.
int SourceRank(std::string_view kind) {
  if (kind == "meeting") return 5;
  if (kind == "email") return 4;
  if (kind == "chat") return 3;
  if (kind == "file") return 2;
  if (kind == "repo") return 1;
  return 0;
}

// The last element of a local path or file address, either separator.
std::string LastPathElement(std::string_view path) {
  // Takes the last separator of either sort, so "C:\rec\a.m4a" and "/rec/a.m4a" both give "a.m4a".
  // A path without a separator comes back whole, and one that ends in a separator gives an empty
  // string.
  size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Brings five kinds of source into one item shape so that the detectors need not know where text
// came from. Each item owns copies of its strings. The sheet pointers are dereferenced unchecked
// and must not be null. The wording composed here is itself searched by the rules, so changing a
// phrase can add or remove signals.
std::vector<SignalCorpusItem> BuildCorpus(const std::vector<const SheetIntel*>& sheets,
                                          const std::vector<LocalRepoInfo>& repos,
                                          const BrowserSignals& signals) {
  std::vector<SignalCorpusItem> corpus;
  for (const auto& m : signals.Meetings) {
    SignalCorpusItem it;
    it.SourceKind = "meeting";
    it.Provider = formatProviderName(m.Provider, "meeting");
    it.Title = nonEmpty(m.Title, it.Provider + " meeting");
    // The min keeps the end iterator within the list when a meeting has fewer than three
    // participants; with none, the actor is an empty string.
    std::vector<std::string> firstThree(
        m.Participants.begin(),
        m.Participants.begin() + std::min<size_t>(3, m.Participants.size()));
    it.Actor = core::Join(firstThree, ", ");
    it.Timestamp = m.RecordedAt;
    it.Text = std::string(core::TrimSpace(m.Title));
    // The title, action items and transcript become one searchable text, for example "Budget call
    // — Action items: send ETA; book room — transcript words". Empty parts are left out together
    // with their labels.
    if (!m.ActionItems.empty()) it.Text += " — Action items: " + core::Join(m.ActionItems, "; ");
    if (!m.Transcript.empty()) it.Text += " — " + m.Transcript;
    it.Location = it.Provider;
    // A recording that did not come from a web address shows just its file name, so the folders of
    // a local path do not appear as the location.
    if (!m.OriginURL.empty() && !core::ToLower(m.OriginURL).starts_with("http")) {
      it.Location = LastPathElement(m.OriginURL);
    }
    it.Entities = Concat(extractStructuredIDs(it.Text), m.Participants);
    it.Topics = extractTopicTokens(it.Text);
    corpus.push_back(std::move(it));
  }
  for (const auto& e : signals.Emails) {
    SignalCorpusItem it;
    it.SourceKind = "email";
    it.Provider = formatProviderName(e.Provider, "email");
    it.Location = it.Provider;
    it.Title = nonEmpty(e.Subject, it.Provider + " thread");
    it.Actor = e.Sender;
    it.Timestamp = e.ReceivedAt;
    it.Text = std::string(core::TrimSpace(e.Subject));
    if (!e.Snippet.empty()) it.Text += " — " + e.Snippet;
    // Either flag is enough to make ExtractBehavioralSignals apply the urgency rule, even if no
    // pattern matches the words. For chats the flag is a mention of the user.
    it.Urgent = e.HasDeadline || e.IsUnreplied;
    it.Entities = extractStructuredIDs(it.Text);
    it.Topics = extractTopicTokens(it.Text);
    corpus.push_back(std::move(it));
  }
  for (const auto& c : signals.Chats) {
    SignalCorpusItem it;
    it.SourceKind = "chat";
    it.Provider = formatProviderName(c.Provider, "chat");
    it.Location = it.Provider;
    if (!c.Channel.empty()) it.Location += " · " + c.Channel;
    it.Title = nonEmpty(c.Channel, it.Provider);
    it.Actor = c.Sender;
    it.Timestamp = c.SentAt;
    it.Text = c.Text;
    it.Urgent = c.MentionsUser;
    it.Entities = extractStructuredIDs(c.Text);
    it.Topics = extractTopicTokens(c.Channel + " " + c.Text);
    corpus.push_back(std::move(it));
  }
  for (const SheetIntel* s : sheets) {
    SignalCorpusItem it;
    it.SourceKind = "file";
    it.Provider = "Local Workbook";
    it.Title = HumanizeWorkbookTitle(s->FileName);
    it.Location = s->FilePath;
    it.FilePath = s->FilePath;
    // A sheet that was not a suggestion has no candidate, so the pointer is tested first. A
    // missing record and a blank cadence both end up as "active".
    std::string cadence = s->Candidate ? s->Candidate->Cadence : "";
    if (cadence.empty()) cadence = "active";
    it.Text = core::Format("Recurring %s spreadsheet %s (%d rows)", cadence, it.Title,
                           static_cast<int64_t>(s->Snapshot.RowCount));
    // Only the first exception is quoted, to keep the text short. Its status word can set off the
    // toil rules: a summary such as "PO-123 · Acme Corp · late" matches "late".
    if (!s->Exceptions.empty()) {
      it.Text +=
          core::Format(" with %d flagged exception(s): %s",
                       static_cast<int64_t>(s->Exceptions.size()), s->Exceptions.front().Summary);
    }
    it.Entities = Concat(s->IDs, s->Entities);
    it.Topics = extractTopicTokens(it.Title + " " + core::Join(s->HeaderPreview, " "));
    corpus.push_back(std::move(it));
  }
  for (const auto& r : repos) {
    SignalCorpusItem it;
    it.SourceKind = "repo";
    it.Provider = "Local Git";
    it.Title = r.Name;
    it.RepoName = r.Name;
    it.Location = r.Path;
    // The fallbacks chain: a repository with neither branch recorded reads as main for both, and
    // one with only an active branch uses it for staging too. This affects the descriptive text;
    // TargetBranch has its own fallback.
    std::string active = nonEmpty(r.ActiveBranch, "main");
    std::string staging = nonEmpty(r.StagingBranch, active);
    it.Text = core::Format("Local codebase repo %s (active branch %s, staging branch %s)", r.Name,
                           active, staging);
    // The fixed words are added to the name so that topics can be shared with proposals about code
    // work even when the name alone says little.
    it.Topics = extractTopicTokens(r.Name + " codebase staging pull request");
    corpus.push_back(std::move(it));
  }
  return corpus;
}

// The signal for an item flagged urgent, made whether or not a detector matched. With no match to
// centre on, it quotes from the start of the text. Returns nothing when scrubbing leaves no quote.
std::optional<ExtractedSignal> UrgencySignal(const SignalCorpusItem& it) {
  std::string quote = clipText(scrubDossierValue(it.Text, 240), 240);
  if (quote.empty()) return std::nullopt;
  ExtractedSignal s;
  // The "urgent|" prefix keeps this ID apart from that of a detector signal of the same kind. The
  // quote is not part of it, so three flagged chats from one sender in one channel yield a single
  // urgency signal.
  s.ID = stableSignalID("social_pressure",
                        "urgent|" + it.SourceKind + "|" + it.Title + "|" + it.Actor);
  s.SignalKind = "social_pressure";
  s.MatchedRule = "unreplied_inbound_ask";
  // Sits between the social_pressure rules: below the 0.90 of a stated deadline, above the 0.84 of
  // a bare question or mention.
  s.Confidence = 0.86;
  s.VisibilityScope = "private";
  s.SourceKind = it.SourceKind;
  s.Provider = it.Provider;
  s.Title = Clip(it.Title, 96);
  s.Location = Clip(it.Location, 120);
  s.Actor = Clip(it.Actor, 64);
  s.Timestamp = it.Timestamp;
  s.VerbatimQuote = std::move(quote);
  s.Entities = it.Entities;
  s.Topics = it.Topics;
  return s;
}

}  // namespace

// The patterns are compiled once, on the first call, and C++ makes that initialisation
// thread-safe. Detect is const and keeps no state between items, so callers can share the returned
// list.
const std::vector<std::unique_ptr<SignalDetector>>& signalDetectors() {
  static const auto detectors = BuildDetectors();
  return detectors;
}

// Returns the scrubbed text whole if it fits into maximum characters; start and end then play no
// part. Otherwise it cuts a window around the match. The offsets are bytes into the raw text, so
// the window is cut from that text and scrubbed afterwards, never taken from the scrubbed copy,
// whose positions may differ.
std::string extractVerbatimWindow(std::string_view text, size_t start, size_t end, int maximum) {
  std::string whole = scrubDossierValue(text, 600);
  if (whole.empty()) return "";
  // A negative maximum is raised to 0 first, because cast to size_t it would become a huge number
  // and let every text through whole.
  if (core::RuneCount(whole) <= static_cast<size_t>(std::max(maximum, 0))) return whole;
  // Keeps 60 bytes before the match and 140 after it. With a match at 500 to 510 in a 2000-byte
  // text the window is 440 to 650. The comparison stops the unsigned subtraction from wrapping
  // when the match lies near the start.
  size_t lo = start > 60 ? start - 60 : 0;
  size_t hi = std::min(text.size(), end + 140);
  // If start lies beyond the end of the text, lo is pulled back to hi and the window is empty;
  // substr would otherwise throw.
  lo = std::min(lo, hi);
  // Both ends step inward to a character boundary, so the quote stays valid UTF-8.
  auto continuation = [&text](size_t i) {
    // UTF-8 continuation bytes have the top bits 10. The bounds test comes first because hi may
    // equal the text's size, which is already a valid end.
    return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  while (lo < hi && continuation(lo)) ++lo;
  while (hi > lo && continuation(hi)) --hi;
  return scrubDossierValue(core::TrimSpace(text.substr(lo, hi - lo)), maximum);
}

// The same kind and text give the same ID on each call, and differences in case or outer blanks do
// not count. Deduplication and the evidence links in a specification rest on this, so changing
// what is hashed changes the IDs of existing signals.
std::string stableSignalID(std::string_view kind, std::string_view text) {
  const uint64_t h = fnv1aKindAndText(kind, core::ToLower(core::TrimSpace(text)));
  // A 64-bit value takes at most 16 hex digits plus the terminator, so 20 bytes are enough.
  // Leading zeros are not printed, so IDs vary in length.
  char hex[20];
  std::snprintf(hex, sizeof hex, "%" PRIx64, h);
  return "sig_" + std::string(hex);
}

// Keeps codes in the order they occur, upper-cased, so "po-123" and "PO-123" count once. After
// eight distinct codes the rest of the text is ignored.
std::vector<std::string> extractStructuredIDs(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& code : documentCodes(text)) {
    std::string id = core::ToUpper(core::TrimSpace(code));
    if (id.empty() || std::find(out.begin(), out.end(), id) != out.end()) continue;
    out.push_back(std::move(id));
    if (out.size() == 8) break;
  }
  return out;
}

// The set removes duplicates and sorts, so the limit of 12 keeps the alphabetically first topics,
// not the first ones in the text. The result therefore does not depend on word order.
std::vector<std::string> extractTopicTokens(std::string_view text) {
  std::set<std::string> topics;
  addTopics(&topics, text);
  std::vector<std::string> out;
  for (const auto& t : topics) {
    if (out.size() == 12) break;
    out.push_back(t);
  }
  return out;
}

// Fills in the repository and workbook a signal seems to be about. Links that Detect already
// copied from a workbook or repository item are left alone. The sheet pointers must not be null.
void LinkSignalChains(std::vector<ExtractedSignal>* signals,
                      const std::vector<const SheetIntel*>& sheets,
                      const std::vector<LocalRepoInfo>& repos) {
  for (auto& s : *signals) {
    std::string link =
        core::ToLower(s.Title + " " + s.VerbatimQuote + " " + core::Join(s.Topics, " "));
    if (s.LinkedRepo.empty() && !repos.empty()) {
      for (const auto& r : repos) {
        std::string name = core::ToLower(r.Name);
        if (name.empty()) continue;
        // Speech and chat rarely keep the hyphen, so "billing-api" is also looked for as "billing
        // api". Both are plain substring searches, and the first repository in the list that
        // matches wins.
        std::string blanked = name;
        std::replace(blanked.begin(), blanked.end(), '-', ' ');
        if (link.find(name) != std::string::npos || link.find(blanked) != std::string::npos) {
          s.LinkedRepo = r.Name;
          break;
        }
      }
      // A meeting that names no repository but uses an engineering phrase is tied to the first
      // one, the same repository TargetRepo proposes for tickets.
      if (s.LinkedRepo.empty() && s.SourceKind == "meeting") {
        for (std::string_view p : engineeringPhrases()) {
          if (containsPhrase(link, p)) {
            s.LinkedRepo = repos.front().Name;
            break;
          }
        }
      }
    }
    if (s.LinkedFile.empty() && !sheets.empty()) {
      std::string upper = core::ToUpper(s.Title + " " + s.VerbatimQuote);
      // An identifier found in the title or quote adds 10, an entity name 5 and a shared topic 2.
      // A link needs more than 3, so one topic is too little, while two topics, or one entity, are
      // enough.
      int64_t best = 0;
      bool any = false;
      for (const SheetIntel* sheet : sheets) {
        int64_t score = 0;
        for (const auto& id : sheet->IDs) {
          if (!id.empty() && upper.find(core::ToUpper(id)) != std::string::npos) score += 10;
        }
        for (const auto& e : sheet->Entities) {
          // Names of three bytes or fewer are skipped, since as substrings they would turn up
          // inside ordinary words.
          if (e.size() > 3 && link.find(core::ToLower(e)) != std::string::npos) score += 5;
        }
        for (const auto& t : s.Topics) {
          if (sheet->Topics.count(t)) score += 2;
        }
        // This must run before best is updated, since it compares with the previous best. A tie
        // keeps the earlier sheet: scores of 2, 12 and 12 link to the second.
        if (score > 3 && (!any || score > best)) s.LinkedFile = sheet->FilePath;
        if (!any || score > best) best = score;
        any = true;
      }
    }
  }
}

// Runs the whole extraction: build the corpus, detect, drop duplicates, sort, cut, then link. An
// item can give up to five signals, one per detector plus the urgency signal. The result is
// ordered strongest first, which selectSignalsForProposal relies on for its fallback.
std::vector<ExtractedSignal> ExtractBehavioralSignals(const std::vector<const SheetIntel*>& sheets,
                                                      const std::vector<LocalRepoInfo>& repos,
                                                      const BrowserSignals& signals) {
  std::vector<ExtractedSignal> out;
  std::unordered_set<std::string> seen;
  auto keep = [&](ExtractedSignal s) {
    // The first signal with a given ID is kept. Within an item the detectors run before the
    // urgency rule, and across items the corpus order decides.
    if (seen.insert(s.ID).second) out.push_back(std::move(s));
  };
  for (const auto& item : BuildCorpus(sheets, repos, signals)) {
    for (const auto& d : signalDetectors()) {
      for (auto& s : d->Detect(item)) keep(std::move(s));
    }
    if (item.Urgent && (item.SourceKind == "email" || item.SourceKind == "chat")) {
      if (auto s = UrgencySignal(item)) keep(std::move(*s));
    }
  }
  // The source outweighs confidence: a meeting signal at 0.82 comes before a chat signal at 0.94.
  // IDs are unique by now, so the last comparison settles all ties and the order does not depend
  // on the order of the input.
  std::stable_sort(out.begin(), out.end(), [](const ExtractedSignal& a, const ExtractedSignal& b) {
    int ra = SourceRank(a.SourceKind), rb = SourceRank(b.SourceKind);
    if (ra != rb) return ra > rb;
    if (a.Confidence != b.Confidence) return a.Confidence > b.Confidence;
    return a.ID < b.ID;
  });
  // Because the list is sorted by source first, the cut falls on repositories and files before it
  // reaches e-mails or meetings. With 48 meeting signals, nothing else remains.
  if (out.size() > 48) out.resize(48);
  // A signal's links decide nothing of its rank, so only the signals kept are linked: at the
  // merge caps there are thousands before the cut.
  LinkSignalChains(&out, sheets, repos);
  return out;
}

// Turns signals into the form stored with a proposal, in the given order, skipping repeated IDs. A
// repeat does not use up one of the n places. The check for n below 1 also guards the cast to
// size_t, where a negative number would become a huge limit.
std::vector<SignalReceipt> SignalReceiptsFromExtracted(const std::vector<ExtractedSignal>& signals,
                                                       int n) {
  std::vector<SignalReceipt> out;
  if (signals.empty() || n < 1) return out;
  std::unordered_set<std::string> taken;
  for (const auto& s : signals) {
    if (out.size() >= static_cast<size_t>(n)) break;
    if (!taken.insert(s.ID).second) continue;
    SignalReceipt r;
    r.ID = s.ID;
    r.SignalKind = s.SignalKind;
    r.SourceKind = s.SourceKind;
    r.Provider = s.Provider;
    r.Title = s.Title;
    r.Location = s.Location;
    r.Actor = s.Actor;
    // A default time means that the source gave none. The field then stays empty instead of
    // showing the start of the epoch as a real date.
    if (s.Timestamp != core::Time{}) {
      r.Timestamp = core::FormatRFC3339(std::chrono::floor<std::chrono::seconds>(s.Timestamp));
    }
    r.VerbatimQuote = s.VerbatimQuote;
    r.MatchedRule = s.MatchedRule;
    r.VisibilityScope = s.VisibilityScope.empty() ? "private" : s.VisibilityScope;
    r.Confidence = s.Confidence;
    out.push_back(std::move(r));
  }
  return out;
}

// ---- Mendable workflow specifications ------------------------------------------------------

namespace {

// These names are compared in the functions below and also written out as the specification's
// output artifact, so changing one changes the stored data as well as the branches taken.
constexpr std::string_view kReplyDraft = "reply_draft";
constexpr std::string_view kLiveDashboard = "live_dashboard";
constexpr std::string_view kCodebaseLoop = "codebase_ticket_pr_to_staging";
constexpr std::string_view kActionItemDraft = "action_item_draft";

// An explicit artifact wins, even one not listed above. The codebase loop is never inferred from
// the proposal's kind, so a caller has to ask for it by name.
std::string ResolveArtifact(std::string_view artifact, std::string_view kind) {
  if (!artifact.empty()) return std::string(artifact);
  if (kind == "reply_watch") return std::string(kReplyDraft);
  if (kind == "live_dashboard") return std::string(kLiveDashboard);
  return std::string(kActionItemDraft);
}

std::string TargetRepo(const std::vector<LocalRepoInfo>& repos) {
  return repos.empty() ? "target local repo" : repos.front().Name;
}

// A repository without a staging branch gives "staging" and not its active branch, unlike the text
// in BuildCorpus. The active branch could be main, which the step summary promises never to push
// to.
std::string TargetBranch(const std::vector<LocalRepoInfo>& repos) {
  if (repos.empty()) return "staging";
  return nonEmpty(repos.front().StagingBranch, "staging");
}

// Used for comparison only: "C:\Work\A.xlsx" and "c:/work/a.xlsx" become equal. The result should
// not be used to open a file, since the case is lost.
std::string NormalSlashLower(std::string_view path) {
  std::string s(path);
  std::replace(s.begin(), s.end(), '\\', '/');
  return core::ToLower(s);
}

// The views must point at string literals, as they do in StepsFor, because nothing here owns their
// text. The summary is a real string since some summaries are formatted at run time.
struct StepRow {
  std::string_view id, verb;
  std::string summary;
  std::string_view tool;
};

// The steps are listed in the order they are to be carried out. In the codebase loop the approval
// step has to stay ahead of the branch and PR step. The repositories matter for that loop alone,
// and an artifact not named here gets the action-item steps.
std::vector<StepRow> StepsFor(std::string_view artifact, const std::vector<LocalRepoInfo>& repos) {
  if (artifact == kReplyDraft) {
    return {{"verify-facts", "verify",
             "Check local spreadsheets, meetings, and thread context for verified facts",
             "read_spreadsheet"},
            {"queue-reply-draft", "draft",
             "Prepare a grounded reply draft in Inbox \u2014 never sends without your approval",
             "queue_draft_task"}};
  }
  if (artifact == kLiveDashboard) {
    return {
        {"watch-file", "watch", "Watch parent directory for atomic Excel/CSV saves", "localwatch"},
        {"refresh-kpis", "refresh", "Re-parse KPIs, charts, and changed cell diffs locally in RAM",
         "create_or_edit_dashboard"}};
  }
  if (artifact == kCodebaseLoop) {
    return {{"extract-tickets", "extract",
             "Extract engineering/product scope & acceptance criteria from the transcript",
             "get_workspace_signals"},
            {"queue-ticket-approval", "propose",
             core::Format("Queue structured codebase tickets for %s in Inbox for your approval",
                          TargetRepo(repos)),
             "propose_meeting_tickets"},
            {"branch-pr-staging", "ship_after_approval",
             core::Format("Only after you approve: create feature branch, open PR, and push to %s "
                          "(never main)",
                          TargetBranch(repos)),
             "git_pr_staging"}};
  }
  return {{"detect-trigger", "detect", "Inspect synced meeting notes, workbooks, and open asks",
           "get_workspace_signals"},
          {"queue-review-draft", "draft",
           "Queue a concrete follow-up draft in Inbox for your sign-off", "queue_draft_task"}};
}

// The first three arguments are all strings, so swapping two of them still compiles; check the
// order at each call. The evidence list is copied, so each slot has its own.
OpenSlot Slot(std::string id, std::string kind, std::string status, bool blocking,
              std::string question, std::string defaultValue, std::vector<std::string> options,
              const std::vector<std::string>& evidenceIDs) {
  OpenSlot s;
  s.ID = std::move(id);
  s.Kind = std::move(kind);
  s.Status = std::move(status);
  s.Blocking = blocking;
  s.Question = std::move(question);
  s.DefaultValue = std::move(defaultValue);
  s.Options = std::move(options);
  s.EvidenceIDs = evidenceIDs;
  return s;
}

// The title a workbook is shown under, or empty for a record without a file name.
std::string SheetTitle(const SheetIntel* sheet) {
  if (sheet == nullptr || core::TrimSpace(sheet->FileName).empty()) return "";
  return HumanizeWorkbookTitle(sheet->FileName);
}

}  // namespace

// Chooses the questions still open to the user from the artifact, and fills options from what was
// found on the machine. Of all these slots, only the staging branch is blocking.
// AttachMendableSpec turns that into the maturity, so setting another slot to blocking would hold
// back that workflow too.
std::vector<OpenSlot> BuildOpenSlots(std::string_view artifact,
                                     const std::vector<LocalRepoInfo>& repos,
                                     const std::vector<const SheetIntel*>& sheets,
                                     const BrowserSignals& harvested,
                                     const std::vector<std::string>& evidenceIDs) {
  if (artifact == kLiveDashboard) {
    const std::string dashboardOnly = "Dashboard only \u2014 highlight changed cells silently";
    std::string first = sheets.empty() ? "" : SheetTitle(sheets.front());
    std::vector<std::string> titles;
    for (size_t i = 0; i < sheets.size() && i < 3; ++i) {
      std::string t = SheetTitle(sheets[i]);
      if (!t.empty()) titles.push_back(std::move(t));
    }
    // With no sheet or one, the folder option gives the user a further choice. With no sheets it
    // is the only option, and the default below becomes the auto-follow text.
    if (sheets.size() < 2) titles.push_back("Watch latest file in this folder automatically");
    return {
        Slot("slot-rule-threshold", "rule_threshold", "open", false,
             "What metric movement should highlight in Inbox (or stay silent on the dashboard)?",
             dashboardOnly,
             {dashboardOnly, "Flag variance > 5% or overdue rows in Inbox",
              "Flag any status change to Late / Blocked"},
             evidenceIDs),
        Slot("slot-source-binding", "source_binding", "assumed", false,
             "Should this track only this exact file or automatically roll over to newer dated "
             "versions?",
             first.empty() ? "Auto-follow latest dated file" : first, std::move(titles),
             evidenceIDs)};
  }
  if (artifact == kCodebaseLoop) {
    std::vector<std::string> repoOptions;
    if (repos.empty()) {
      repoOptions = {"Primary local repo", "Ask me per ticket"};
    } else if (repos.size() == 1) {
      repoOptions = {repos.front().Name, "Ask me per ticket"};
    } else {
      // With several repositories the choice is among the first four by name, and "Ask me per
      // ticket" is not offered. The default is the first repository, so it is always among the
      // options.
      for (size_t i = 0; i < repos.size() && i < 4; ++i) repoOptions.push_back(repos[i].Name);
    }
    std::string branch = TargetBranch(repos);
    const std::string featureOnly = "Create feature branch only (no staging push)";
    std::vector<std::string> branchOptions =
        core::EqualFold(branch, "develop")
            ? std::vector<std::string>{"develop", "staging", featureOnly}
            : std::vector<std::string>{branch, "develop", featureOnly};
    const std::string twoGates =
        "Approve ticket scope before coding + approve PR before staging merge";
    // The default branch is a suggestion, not consent: the staging slot is open and blocking, so
    // the specification stays a draft until it is resolved, even when the repository names its
    // branch.
    return {Slot("slot-repo-target", "repo_target", "assumed", false,
                 "Which codebase repo should proposed meeting tickets target by default?",
                 repos.empty() ? "Primary local repo" : repos.front().Name, std::move(repoOptions),
                 evidenceIDs),
            Slot("slot-staging-branch", "rule_threshold", "open", true,
                 "After you approve a ticket, which staging branch should the PR target (main is "
                 "always protected)?",
                 branch, std::move(branchOptions), evidenceIDs),
            Slot("slot-approval-boundary", "approval_boundary", "open", false,
                 "Where do you want the human approval gate?", twoGates,
                 {twoGates, "Approve ticket once -> open draft PR to staging automatically",
                  "Draft tickets only (I will assign engineers manually)"},
                 evidenceIDs)};
  }
  if (artifact == kReplyDraft) {
    // Named once and used as both the default and the first option, so the two texts cannot drift
    // apart.
    const std::string inboxDraft = "Draft reply in Inbox \u2014 never send without my approval";
    const std::string placeholder = "Leave a [TBD] placeholder and highlight it in Inbox";
    return {
        Slot("slot-approval-boundary", "approval_boundary", "assumed", false,
             "How should Tessaron handle inbound questions from people on this thread?", inboxDraft,
             {inboxDraft, "Draft reply only when a question cites a tracked file or deadline",
              "Save draft directly in webmail Drafts folder for review"},
             evidenceIDs),
        Slot("slot-edge-case", "edge_case", "open", false,
             "If a figure or date isn't in your files yet, what should the draft do?", placeholder,
             {placeholder, "Ask me in Work Chat before drafting",
              "Draft an acknowledgement saying I'll confirm shortly"},
             evidenceIDs)};
  }
  // Everything else, including an artifact not known here, is treated as an action-item draft. The
  // options are the meeting providers in first-seen order, with names that differ only in case
  // counted once.
  std::vector<std::string> providers;
  for (const auto& m : harvested.Meetings) {
    std::string name = formatProviderName(m.Provider, "meeting");
    bool seen = std::any_of(providers.begin(), providers.end(),
                            [&](const std::string& p) { return core::EqualFold(p, name); });
    if (!seen) providers.push_back(std::move(name));
  }
  // None found gives a single catch-all option, and one provider gains a narrower alternative so
  // that there is something to choose. Two or more are offered as they are.
  if (providers.empty()) {
    providers = {"All connected meeting tools"};
  } else if (providers.size() == 1) {
    providers.push_back("Only meetings with external attendees");
  }
  // Copied beforehand because the call below also moves the list. The order in which arguments are
  // evaluated is not fixed, so reading front() there could come after the move.
  std::string firstProvider = providers.front();
  const std::string queueDraft = "Queue draft in Inbox for my approval (never auto-send)";
  return {Slot("slot-source-binding", "source_binding", "assumed", false,
               "Which meetings or threads should trigger ready-to-approve follow-up drafts?",
               std::move(firstProvider), std::move(providers), evidenceIDs),
          Slot("slot-approval-boundary", "approval_boundary", "open", false,
               "What should happen when an action item is spotted?", queueDraft,
               {queueDraft, "Only queue items assigned directly to me",
                "Propose follow-ups in Work Chat first"},
               evidenceIDs)};
}

// Picks up to n signals that best support a proposal. Points come from sharing its file, fitting
// the artifact and sharing topics. An action-item draft has no artifact bonus, so file and topics
// alone decide there.
std::vector<ExtractedSignal> selectSignalsForProposal(std::string_view artifact,
                                                      const std::vector<ExtractedSignal>& signals,
                                                      int n, const WorkProposal& proposal) {
  if (signals.empty() || n < 1) return {};
  std::set<std::string> topics;
  addTopics(&topics, proposal.Title + " " + proposal.Summary + " " + proposal.WhySpotted + " " +
                         proposal.SourceLabel);
  std::string primary = NormalSlashLower(proposal.PrimaryFile);
  struct Scored {
    int score;
    // Points into the caller's list, so long quotes are not copied while sorting; the chosen
    // signals are copied at the end.
    const ExtractedSignal* signal;
  };
  std::vector<Scored> scored;
  for (const auto& s : signals) {
    int score = 0;
    // Both paths must be present. Otherwise a proposal without a file would match each unlinked
    // signal, as two empty strings are equal.
    if (!proposal.PrimaryFile.empty() && !s.LinkedFile.empty() &&
        primary == NormalSlashLower(s.LinkedFile)) {
      score += 20;
    }
    // The bonuses add up: a meeting signal of kind spoken_sop that is linked to a repository gets
    // 12 + 10 + 6 = 28, which beats a bare file match at 20.
    if (artifact == kCodebaseLoop) {
      if (s.SourceKind == "meeting") score += 12;
      if (!s.LinkedRepo.empty() || s.SourceKind == "repo") score += 10;
      if (s.SignalKind == "toil_complaint" || s.SignalKind == "spoken_sop") score += 6;
    } else if (artifact == kReplyDraft) {
      if (s.SourceKind == "email" || s.SourceKind == "chat") score += 10;
      if (s.SignalKind == "social_pressure") score += 8;
    } else if (artifact == kLiveDashboard) {
      if (s.SourceKind == "file") score += 10;
      if (s.SignalKind == "routine_chain") score += 6;
    }
    for (const auto& t : s.Topics) {
      if (topics.count(t)) score += 3;
    }
    if (score >= 1) scored.push_back({score, &s});
  }
  // When nothing fits, one signal is still returned so that the proposal has some evidence. In a
  // list from ExtractBehavioralSignals the front is the highest ranked.
  if (scored.empty()) return {signals.front()};
  // Equal scores go by confidence, and a full tie keeps the incoming order because the sort is
  // stable.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.signal->Confidence > b.signal->Confidence;
  });
  std::vector<ExtractedSignal> out;
  for (size_t i = 0; i < scored.size() && out.size() < static_cast<size_t>(n); ++i) {
    out.push_back(*scored[i].signal);
  }
  return out;
}

// Builds a proposal's workflow specification: resolve the artifact, choose receipts, then derive
// the evidence IDs, sources, steps and open slots from them. The receipts must come first, since
// all later parts cite their IDs. The proposal is written to only at the end, and a null one is
// ignored.
void AttachMendableSpec(WorkProposal* proposal, std::string_view artifact,
                        const std::vector<ExtractedSignal>& signals,
                        const std::vector<LocalRepoInfo>& repos,
                        const std::vector<const SheetIntel*>& sheets,
                        const BrowserSignals& harvested) {
  if (proposal == nullptr) return;
  std::string resolved = ResolveArtifact(artifact, proposal->Kind);
  MendableWorkflowSpec spec;
  spec.SignalReceipts =
      SignalReceiptsFromExtracted(selectSignalsForProposal(resolved, signals, 3, *proposal), 3);

  std::map<BehavioralSignalKind, int64_t> breakdown;
  for (const auto& r : spec.SignalReceipts) {
    if (r.SignalKind.empty()) continue;
    // The count is 0 the first time a kind appears, so the kind is listed once, in receipt order.
    // Receipts of social, toil, social kinds give two primary signals and counts of 2 and 1.
    if (breakdown[r.SignalKind]++ == 0) spec.PrimarySignals.push_back(r.SignalKind);
  }
  // Without any receipts, both fields still get one routine_chain entry, so neither is left empty.
  // This count has no receipt behind it.
  if (breakdown.empty()) {
    spec.PrimarySignals = {"routine_chain"};
    breakdown = {{"routine_chain", 1}};
  }

  std::vector<std::string> evidenceIDs;
  for (const auto& r : spec.SignalReceipts) evidenceIDs.push_back(r.ID);
  // The best receipt's ID stands as evidence for all sources and steps; with no receipts it is
  // empty. The open slots get the full list instead.
  std::string evidence = evidenceIDs.empty() ? "" : evidenceIDs.front();

  MendableWorkflowKnown& known = spec.Known;
  std::set<std::string> seen;
  for (const auto& r : proposal->Receipts) {
    // Receipts are the same if kind and location agree regardless of case; the title is not
    // compared. Two of one kind that both lack a location therefore merge, and the first stays.
    if (!seen.insert(core::ToLower(r.Kind + "|" + r.Location)).second) continue;
    known.Sources.push_back({r.Kind, firstNonEmpty({r.Title, r.Location}),
                             firstNonEmpty({r.Location, r.Title}), evidence});
  }
  if (resolved == kCodebaseLoop && !repos.empty()) {
    known.Sources.push_back({"repo", repos.front().Name, repos.front().Path, evidence});
  }

  // The table rows: everything outside the first three is handled as an action-item draft,
  // while the output keeps the artefact it was given.
  std::string_view row =
      resolved == kReplyDraft || resolved == kLiveDashboard || resolved == kCodebaseLoop
          ? std::string_view(resolved)
          : kActionItemDraft;
  if (row == kReplyDraft) {
    known.TriggerSummary = "When a real person asks a question or waits on an update";
  } else if (row == kLiveDashboard) {
    known.TriggerSummary = "Live whenever the local workbook is saved on disk (<150ms)";
  } else if (row == kCodebaseLoop) {
    known.TriggerSummary = "When a meeting recording or transcript finishes syncing";
  } else {
    known.TriggerSummary = "When an event or tracker exception occurs";
  }
  // Reply drafts and dashboards only read and prepare. The codebase loop and all others need
  // approval. One flag sets both fields so that the mode and the wall cannot disagree.
  bool readAndDraft = row == kReplyDraft || row == kLiveDashboard;
  known.ApprovalMode = readAndDraft ? "read_and_draft" : "approval_gated";
  spec.AutonomyWall = readAndDraft ? "READ+DRAFT" : "APPROVAL_GATED";
  for (auto& step : StepsFor(row, repos)) {
    known.Steps.push_back({std::string(step.id), std::string(step.verb), std::move(step.summary),
                           std::string(step.tool), evidence});
  }
  // Copied, not moved: row may be a view into resolved and is still needed for the open slots
  // below.
  known.OutputArtifact = resolved;
  known.Rules = {"Never send external messages or push code without human approval.",
                 "Never send unsolicited status briefs or morning digests."};

  spec.OpenSlots = BuildOpenSlots(row, repos, sheets, harvested, evidenceIDs);
  // In practice the codebase loop alone ends up as a draft, through its unresolved staging slot;
  // the other artifacts go straight to "learning".
  bool blocked = std::any_of(spec.OpenSlots.begin(), spec.OpenSlots.end(), [](const OpenSlot& s) {
    return s.Blocking && s.Status != "resolved";
  });
  spec.Maturity = blocked ? "draft" : "learning";
  spec.SchemaVersion = 1;
  spec.MendCount = 0;
  // Replaces an earlier specification as a whole, including its mend count and any slots already
  // answered. The move comes last because known refers to a member of spec.
  proposal->Spec = std::move(spec);
  proposal->SignalBreakdown = std::move(breakdown);
}

}  // namespace tessaron::localengine
