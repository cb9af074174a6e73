// Which real work thread the tour's reply sample is prepared for: every thread from every
// source passes the same filters and the same scoring, and the best one wins. When none
// qualifies the tour says why with a fixed code rather than inventing an example.
#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localengine/tour/internal.h"

namespace tessaron::localengine {

namespace {

struct DeadlinePhrase {
  // Searched for in lower-cased text, so an entry must itself be in lower case to match; `shown`
  // is the wording handed back.
  std::string_view look;
  std::string_view shown;
};
// Table order decides, not position in the text: "tomorrow, or by Friday" gives "by Friday".
constexpr std::array<DeadlinePhrase, 10> kDeadlinePhrases = {{
    {"by eod", "by EOD"},
    {"before friday", "before Friday"},
    {"by friday", "by Friday"},
    {"before monday", "before Monday"},
    {"by monday", "by Monday"},
    {"by noon", "by noon"},
    {"before standup", "before standup"},
    {"by end of day", "by end of day"},
    {"today", "today"},
    {"tomorrow", "tomorrow"},
}};

const re2::RE2& moneyOrPercentPattern() {
  // Matches a currency sign followed by digits, such as "$1,200.50", or a number with a percent
  // sign, such as "12.5%". A bare "1,200" does not match. The static is compiled once, on first
  // use.
  static const re2::RE2 re(R"((?:[$€£]\s*\d[\d,]*(?:\.\d+)?|\b\d+(?:\.\d+)?%))");
  return re;
}

const re2::RE2& listLinePattern() {
  // (?m) lets ^ match at each line start. The marker needs a blank and then some text, so "- item"
  // and "2) item" match while "---" does not.
  static const re2::RE2 re(R"((?m)^\s*(?:[-*•]|\d+[.)])\s+\S)");
  return re;
}

const re2::RE2& socialChatterPattern() {
  static const re2::RE2 re(
      R"((?i)\b(?:lunch tomorrow|grab lunch|grab coffee|coffee chat|happy hour|dinner tonight|team lunch|birthday|baby shower|office snacks|bring donuts|how was your weekend|out of office|ooo today|see you at \d{1,2})\b)");
  return re;
}

bool matches(const re2::RE2& re, std::string_view text) {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

std::string lower(std::string_view s) { return core::ToLower(s); }

bool containsFold(std::string_view hay, std::string_view needle) {
  return lower(hay).find(lower(needle)) != std::string::npos;
}

std::string joinSpace(const std::vector<std::string>& parts) { return core::Join(parts, " "); }

std::set<std::string> distinctCodes(std::string_view text) {
  // Raised to upper case before extraction, so one code written in two cases counts once.
  std::vector<std::string> codes = documentCodes(core::ToUpper(text));
  return std::set<std::string>(codes.begin(), codes.end());
}

// A first name the meeting and draft lookups may rely on.
std::string usableFirstName(std::string_view recipient) {
  std::string fn = lower(firstName(recipient));
  // Short names and "team" would turn up in unrelated text. Callers take the empty result to mean
  // that there is no first name to match on.
  if (fn == "team" || fn.size() < 3) return "";
  return fn;
}

struct SheetLink {
  const SheetIntel* sheet = nullptr;
  // Set only when the thread matching supplied a row. A link found by file name leaves it null,
  // which lowers the base score from 65 to 45.
  const ExceptionRow* row = nullptr;
};

// Wraps the text as a single unreplied e-mail so that the ordinary thread matching can be reused,
// and falls back to looking for the workbook's name in the text.
SheetLink sheetLookup(const std::vector<const SheetIntel*>& sheets, std::string_view text) {
  if (sheets.empty()) return {};
  BrowserSignals one;
  EmailSignal e;
  e.Subject = std::string(text);
  e.Snippet = std::string(text);
  e.IsUnreplied = true;
  one.Emails.push_back(std::move(e));
  for (const ThreadMatch& m : correlateThreads(sheets, one)) {
    if (m.MatchedSheet != nullptr) return {m.MatchedSheet, m.MatchedRow};
  }
  std::string t = lower(text);
  for (const SheetIntel* s : sheets) {
    if (s == nullptr) continue;
    std::string base = cleanBaseFileName(firstNonEmpty({s->FileName, s->FilePath}));
    std::string lb = lower(base);
    // Names of four bytes or fewer are ignored, as they would match everyday words: "data" is
    // skipped and "sales" counts. The humanized title needs at least six bytes.
    if (lb.size() > 4 && t.find(lb) != std::string::npos) return {s, nullptr};
    std::string lh = lower(HumanizeWorkbookTitle(base));
    if (lh.size() > 5 && t.find(lh) != std::string::npos) return {s, nullptr};
  }
  return {};
}

struct VerifiedDraft {
  std::string recipient;
  std::string subject;
  std::string quote;
  std::string draft;
};

// Returns the first draft that fits, in list order, not the closest one. A match on the subject or
// on the person is enough by itself.
std::string draftLookup(const std::vector<VerifiedDraft>& drafts, std::string_view counterparty,
                        std::string_view subject) {
  std::string ls = lower(core::TrimSpace(subject));
  std::string lc = lower(core::TrimSpace(counterparty));
  std::string fn = usableFirstName(counterparty);
  for (const auto& d : drafts) {
    std::string dr = lower(d.recipient);
    if (core::EqualFold(d.subject, subject) ||
        (!ls.empty() && lower(d.subject).find(ls) != std::string::npos) ||
        (!lc.empty() && dr.find(lc) != std::string::npos) ||
        (!fn.empty() && dr.find(fn) != std::string::npos)) {
      return d.draft;
    }
  }
  return "";
}

// The state of one call: who the user is, the pain tokens, and what was gathered.
struct Gatherer {
  // Both references and the pointers kept in candidates lead into the caller's inputs, which have
  // to outlive the gatherer.
  const std::vector<const SheetIntel*>& sheets;
  const BrowserSignals& signals;
  std::string userEmail;
  std::string userName;
  std::vector<std::string> pain;
  std::vector<TourInboxCandidate> candidates;
  // Counts threads that reached scoring, accepted or not. It decides whether the reply watches are
  // tried and which code explains an empty result.
  int examined = 0;

  bool self(std::string_view name) const { return isSelfPerson(name, userEmail, userName); }

  void append(TourInboxCandidate c) {
    // Numbered from 1 in order of arrival; this is the last tie-breaker when candidates are
    // sorted.
    c.order = static_cast<int>(candidates.size()) + 1;
    candidates.push_back(std::move(c));
  }
};

bool secretBearing(std::initializer_list<std::string_view> texts) {
  std::string joined;
  for (std::string_view t : texts) {
    // The blank keeps the end of one text from fusing with the start of the next into a token that
    // neither contains.
    if (!joined.empty()) joined.push_back(' ');
    joined += t;
  }
  return hasTourSecretToken(joined);
}

}  // namespace

// Score first, then having a sheet, then being a sent thread, then arrival. Arrival numbers differ
// within one gatherer, so no two of its candidates tie.
bool tourCandidateBefore(const TourInboxCandidate& a, const TourInboxCandidate& b) {
  if (a.score != b.score) return a.score > b.score;
  if ((a.sheet != nullptr) != (b.sheet != nullptr)) return a.sheet != nullptr;
  if (a.isRetrospective != b.isRetrospective) return a.isRetrospective;
  return a.order < b.order;
}

std::string tourDeadlinePhrase(std::string_view text) {
  std::string t = lower(text);
  for (const auto& p : kDeadlinePhrases) {
    if (t.find(p.look) != std::string::npos) return std::string(p.shown);
  }
  return "";
}

// Works in two stages: a thread must first qualify on concrete signs of work, and only then is it
// scored. A default-constructed result means refused.
TourInboxScore evaluateTourInboxCandidate(std::string_view subject, std::string_view text,
                                          std::string_view sentBody, bool sent, bool hasDeadline,
                                          const SheetIntel* sheet, const ExceptionRow* row,
                                          const MeetingSignal* meeting,
                                          const std::vector<std::string>& painTokens) {
  std::string whole(core::TrimSpace(std::string(subject) + " " + std::string(text) + " " +
                                    std::string(sentBody)));
  if (whole.empty() || isUnautomatableWork(whole)) return {};
  std::string_view trimmedSent = core::TrimSpace(sentBody);
  std::string_view trimmedText = core::TrimSpace(text);
  // What the user wrote takes precedence over the received text. Trivial replies and amounts are
  // judged on this body alone, while codes and effort cues are counted over the subject too.
  std::string_view body = !trimmedSent.empty() ? trimmedSent : trimmedText;
  if (isPureTrivialAck(body)) return {};
  if (body.empty() && isPureTrivialAck(stripReplyForwardPrefix(subject))) return {};

  const int ids = static_cast<int>(distinctCodes(whole).size());
  const int effort = countOperationalEffortCues(whole);
  const bool money = matches(moneyOrPercentPattern(), body);
  const int sentLen = static_cast<int>(core::RuneCount(trimmedSent));
  // Two line breaks mean at least three lines; shorter text can still qualify through a bullet or
  // a numbered line.
  const bool structured = std::count(sentBody.begin(), sentBody.end(), '\n') >= 2 ||
                          matches(listLinePattern(), sentBody);
  const int pain = countPainGoalOverlap(painTokens, whole, sheet);
  const bool social = matches(socialChatterPattern(), whole);
  const bool request = hasActionRequest(whole);

  // Social wording is tolerated when a sheet, a document code or an effort cue shows that there is
  // work in the thread as well.
  if (social && sheet == nullptr && ids == 0 && effort == 0) return {};

  bool qualified = false;
  if (!sent) {
    // For an unsent thread a sheet is enough. A meeting needs one further sign, and without either
    // there must be a cue or a code plus some urgency, request, amount or pain overlap.
    qualified = sheet != nullptr ||
                (meeting != nullptr && (hasDeadline || request || effort > 0 || ids > 0)) ||
                ((effort > 0 || ids > 0) && (hasDeadline || request || money || pain > 0));
  } else if (sheet != nullptr && (effort > 0 || ids > 0 || sentLen >= 80 || money || pain > 0)) {
    // A sent message needs more than its sheet, for instance a code or at least 80 characters of
    // body.
    qualified = true;
  } else if (sentLen >= 100 && (effort > 0 || ids > 0 || money || structured)) {
    qualified = true;
  } else if (meeting != nullptr && (effort > 0 || ids > 0 || sentLen >= 80)) {
    qualified = true;
  } else if (effort < 2) {
    // Reached by sent messages that no earlier branch accepted; fewer than two effort cues settles
    // it.
    qualified = false;
  } else {
    // Two cues still need support. A 60-character sent body without codes or amounts passes if the
    // accompanying text has 70 characters or more.
    qualified = ids > 0 || money || core::RuneCount(trimmedText) >= 70;
  }
  if (!qualified) return {};

  // The base favours a matched row. For example, an unsent thread with a row, one code, one effort
  // cue and a deadline scores 65 + 18 + 14 + 15 = 112.
  int score = sheet != nullptr ? (row != nullptr ? 65 : 45) : 10;
  if (meeting != nullptr) score += 22;
  if (ids >= 2) {
    score += 26;
  } else if (ids == 1) {
    score += 18;
  }
  // Capped at three cues: a fourth would make 56, but 42 is added.
  score += std::min(14 * effort, 42);
  if (money) score += 12;
  // Sent threads can gain up to 46 here (22 + 14 + 10), unsent ones up to 27 (15 + 12).
  if (sent) {
    if (sentLen >= 180) {
      score += 22;
    } else if (sentLen >= 90) {
      score += 12;
    }
    if (structured) score += 14;
    score += 10;
  } else {
    if (hasDeadline) score += 15;
    if (request) score += 12;
  }
  // Three overlaps reach the cap of 84, which is more than the best base, so a thread about the
  // user's stated pain can overtake one tied to a sheet row.
  score += std::min(28 * pain, 84);
  return {true, score};
}

// Filters and prepares the meetings once, so that matching many threads does not repeat the work.
// It keeps pointers into the signals, which must outlive this object and stay unmoved.
TourMeetings::TourMeetings(const BrowserSignals& signals) {
  usable_.reserve(signals.Meetings.size());
  for (const MeetingSignal& m : signals.Meetings) {
    const std::string participants = joinSpace(m.Participants);
    const std::string actions = joinSpace(m.ActionItems);
    if (IsNonWorkPersonalOrAutomated(m.Title, participants, m.Transcript) ||
        secretBearing({m.Title, m.Transcript, actions})) {
      continue;
    }
    const std::string text(
        core::TrimSpace(m.Title + " " + participants + " " + actions + " " + m.Transcript));
    Usable& u = usable_.emplace_back();
    u.meeting = &m;
    // Two copies, because codes are looked up in upper case and names in lower case.
    u.upper = core::ToUpper(text);
    u.lower = lower(text);
    // Participants are left out, so that a shared name is not also counted as a shared topic.
    addTopics(&u.topics, m.Title + " " + actions + " " + m.Transcript);
  }
}

// Adds up shared codes, the person's name and common topics, and returns null unless some meeting
// reaches 20. A first name alone gives 14 and fails; with one shared topic it gives 24 and passes.
const MeetingSignal* TourMeetings::Match(std::string_view recipient, std::string_view subject,
                                         std::string_view body) const {
  if (usable_.empty()) return nullptr;
  const std::string person = lower(core::TrimSpace(recipient));
  const std::string first = usableFirstName(recipient);
  const std::string thread(core::TrimSpace(std::string(subject) + " " + std::string(body)));
  const std::set<std::string> ids = distinctCodes(thread);
  std::set<std::string> topics;
  addTopics(&topics, thread);

  const MeetingSignal* best = nullptr;
  int bestScore = 0;
  for (const Usable& u : usable_) {
    int score = 0;
    for (const auto& id : ids) {
      if (u.upper.find(id) != std::string::npos) score += 40;
    }
    if (!person.empty() && u.lower.find(person) != std::string::npos) {
      // A full name replaces the first-name points instead of adding to them.
      score += 20;
    } else if (!first.empty() && containsPhrase(u.lower, first)) {
      score += 14;
    }
    int shared = 0;
    for (const auto& t : topics) {
      if (t.size() >= 4 && u.topics.count(t)) ++shared;
    }
    score += std::min(10 * shared, 30);
    // The strict comparison leaves a tie with the earlier meeting.
    if (score >= 20 && score > bestScore) {
      best = u.meeting;
      bestScore = score;
    }
  }
  return best;
}

// Prepares all the meetings for a single question; a loop over threads should keep one
// TourMeetings, as the sample builder does.
const MeetingSignal* matchMeetingForCandidate(std::string_view recipient, std::string_view subject,
                                              std::string_view body,
                                              const BrowserSignals& signals) {
  return TourMeetings(signals).Match(recipient, subject, body);
}

// Returns the first recipient who is a person other than the user, or an empty string, upon which
// the caller skips the e-mail.
std::string selectSentCounterparty(const std::vector<std::string>& recipients,
                                   std::string_view userEmail, std::string_view userName) {
  for (const auto& entry : recipients) {
    size_t start = 0;
    // One entry may list several people. "Ann;Bo" gives the pieces 0 to 3 and 4 to 6, then start
    // becomes 7 and the loop ends. The equality lets a trailing separator yield an empty piece,
    // which is skipped.
    while (start <= entry.size()) {
      size_t end = entry.find_first_of(",;", start);
      if (end == std::string::npos) end = entry.size();
      std::string_view piece(entry.data() + start, end - start);
      start = end + 1;
      if (core::TrimSpace(piece).empty()) continue;
      std::string name = cleanHumanSender(piece);
      if (name.empty() || isSelfPerson(name, userEmail, userName) ||
          IsNonWorkPersonalOrAutomated(name, "", "") || hasTourSecretToken(name)) {
        continue;
      }
      std::string display = cleanRecipientDisplay(name);
      if (!display.empty()) return display;
    }
  }
  return "";
}

// Gathers candidates from the sources in turn, sorts them and composes the best one. The order of
// the steps matters: verified drafts come first because the e-mail step looks them up, and the
// reply watches come last because they depend on what was examined before.
TourInboxResult buildTourInboxSample(const std::vector<const SheetIntel*>& sheets,
                                     const CompanyHarness* company, const UserHarness* user,
                                     const std::vector<WorkProposal>& proposals,
                                     const localfs::ScanResult& scan, const BrowserSignals& signals,
                                     const std::vector<InboxApprovalItem>& inbox,
                                     const TourGroundingIndex* grounding) {
  // Owns the index when the caller passed none. It sits at function scope because `grounding`
  // points into it for the rest of the call.
  std::unique_ptr<TourGroundingIndex> own;
  if (grounding == nullptr) {
    own = buildTourProvenanceIndex(sheets, company, nullptr, scan, signals);
    grounding = own.get();
  }
  Gatherer g{sheets,
             signals,
             user ? user->UserEmail : "",
             user ? user->UserName : "",
             extractPainGoalTokens(signals.UserPainGoal),
             {},
             0};

  const TourMeetings meetings(signals);

  // 1. Reply drafts the model step wrote and the evidence bears out.
  std::vector<VerifiedDraft> verified;
  for (const InboxApprovalItem& item : inbox) {
    if (item.Kind != "inbound_reply") continue;
    std::string person = cleanHumanSender(item.Recipient);
    if (person.empty() || g.self(person)) continue;
    std::string display = cleanRecipientDisplay(person);
    std::string subject = cleanTourText(firstNonEmpty({item.MeetingOrThread, item.Title}), 84);
    // The approval bracket is removed before cleaning, so that the later checks see the draft as
    // it would be used.
    std::string draft = cleanTourText(stripTrailingApprovalBracket(item.ScopeOrDraft), 280);
    // A draft that claims to send itself is refused along with those left empty by cleaning.
    if (display.empty() || subject.empty() || draft.empty() || claimsAutoSend(draft)) continue;
    if (IsNonWorkPersonalOrAutomated(person, subject, draft + " " + item.VerbatimQuote) ||
        secretBearing({person, subject, draft})) {
      continue;
    }
    if (isUnautomatableWork(subject + " " + item.VerbatimQuote + " " + draft)) continue;
    // Applied to the cleaned draft, the same text that is stored and may later be offered.
    if (!grounding->isGroundedText(draft)) continue;
    verified.push_back({display, subject, item.VerbatimQuote, draft});
  }

  // 2. E-mails the user sent or has not answered.
  for (const EmailSignal& e : signals.Emails) {
    // Received mail that has already been answered is of no use as a sample.
    if (!e.IsSent && !e.IsUnreplied) continue;
    if (IsNonWorkPersonalOrAutomated(e.Sender, e.Subject, e.Snippet) ||
        secretBearing({e.Sender, e.Subject, e.Snippet, e.SentBody})) {
      continue;
    }
    std::string counterparty;
    if (e.IsSent) {
      // On a sent message the other side is among the recipients, since the sender is the user.
      counterparty = selectSentCounterparty(e.Recipients, g.userEmail, g.userName);
    } else {
      std::string person = cleanHumanSender(e.Sender);
      if (person.empty() || g.self(person)) continue;
      counterparty = cleanRecipientDisplay(person);
    }
    if (counterparty.empty()) continue;
    std::string subject = cleanTourText(e.Subject, 84);
    if (subject.empty()) continue;
    std::string snippet(core::TrimSpace(e.Snippet));
    std::string body;
    std::string_view sentBody = core::TrimSpace(e.SentBody);
    if (e.IsSent && !sentBody.empty()) {
      body = std::string(sentBody);
      // Added only when the sent text does not already contain it, so that the same words are not
      // read twice by the lookups.
      if (!snippet.empty() && !containsFold(sentBody, snippet)) body += "\n" + snippet;
    } else {
      body = snippet;
    }
    SheetLink link = sheetLookup(sheets, e.Subject + " " + body);
    // Counted before the verdict, so that refused threads still show that there was something to
    // look at.
    ++g.examined;
    const MeetingSignal* meeting = meetings.Match(counterparty, e.Subject, body);
    TourInboxScore s =
        evaluateTourInboxCandidate(e.Subject, e.Snippet, e.SentBody, e.IsSent, e.HasDeadline,
                                   link.sheet, link.row, meeting, g.pain);
    if (!s.accepted) continue;
    TourInboxCandidate c;
    if (!e.IsSent) {
      // Only unsent mail is given a draft, since a sent thread already has its reply. Having one
      // is worth 8 points.
      c.defaultDraft = draftLookup(verified, counterparty, subject);
      if (!c.defaultDraft.empty()) s.score += 8;
    }
    c.deadline = tourDeadlinePhrase(e.Subject + " " + body);
    // The e-mail is flagged as having a deadline but none of the known phrases occurs, so a
    // general wording stands in.
    if (c.deadline.empty() && !e.IsSent && e.HasDeadline) c.deadline = "ahead of the deadline";
    c.recipient = std::move(counterparty);
    c.subject = std::move(subject);
    // Points at the caller's element, not at a copy.
    c.email = &e;
    c.sheet = link.sheet;
    c.row = link.row;
    c.meeting = meeting;
    c.isRetrospective = e.IsSent;
    c.sourceKind = "email";
    c.score = s.score;
    g.append(std::move(c));
  }

  // 3. Verified drafts that no e-mail above stood for.
  for (const VerifiedDraft& d : verified) {
    bool taken = std::any_of(g.candidates.begin(), g.candidates.end(), [&](const auto& c) {
      // Subject and person must both agree; the same person on another subject remains a separate
      // candidate.
      return core::EqualFold(c.subject, d.subject) && core::EqualFold(c.recipient, d.recipient);
    });
    if (taken) continue;
    SheetLink link = sheetLookup(sheets, d.subject + " " + d.quote + " " + d.draft);
    const MeetingSignal* meeting = meetings.Match(d.recipient, d.subject, d.quote + " " + d.draft);
    // Read from the subject and the quote, not the draft, so a date that appears in the proposed
    // reply alone does not earn deadline points.
    std::string deadline = tourDeadlinePhrase(d.subject + " " + d.quote);
    TourInboxScore s =
        evaluateTourInboxCandidate(d.subject, d.quote + " " + d.draft, "", false, !deadline.empty(),
                                   link.sheet, link.row, meeting, g.pain);
    ++g.examined;
    if (!s.accepted) continue;
    TourInboxCandidate c;
    c.recipient = d.recipient;
    c.subject = d.subject;
    c.defaultDraft = d.draft;
    c.sheet = link.sheet;
    c.row = link.row;
    c.meeting = meeting;
    c.deadline = std::move(deadline);
    c.sourceKind = "email";
    c.score = s.score + 6;
    g.append(std::move(c));
  }

  // 4. Chats that mention the user or ask something of them.
  for (const ChatSignal& chat : signals.Chats) {
    // A chat without a mention still counts if its text asks for something.
    if (!chat.MentionsUser && !hasActionRequest(chat.Text)) continue;
    std::string person = cleanHumanSender(chat.Sender);
    if (person.empty() || g.self(person)) continue;
    if (IsNonWorkPersonalOrAutomated(person, chat.Channel, chat.Text) ||
        secretBearing({person, chat.Channel, chat.Text})) {
      continue;
    }
    std::string display = cleanRecipientDisplay(person);
    // The channel serves as the subject; without one it is the provider's name followed by
    // "message".
    std::string subject =
        cleanTourText(!core::TrimSpace(chat.Channel).empty()
                          ? chat.Channel
                          : formatProviderName(chat.Provider, "chat") + " message",
                      84);
    if (display.empty() || subject.empty()) continue;
    SheetLink link = sheetLookup(sheets, chat.Channel + " " + chat.Text);
    ++g.examined;
    const MeetingSignal* meeting = meetings.Match(display, chat.Channel, chat.Text);
    std::string deadline = tourDeadlinePhrase(chat.Text);
    TourInboxScore s = evaluateTourInboxCandidate(subject, chat.Text, "", false, !deadline.empty(),
                                                  link.sheet, link.row, meeting, g.pain);
    if (!s.accepted) continue;
    TourInboxCandidate c;
    c.recipient = std::move(display);
    c.subject = std::move(subject);
    c.sheet = link.sheet;
    c.row = link.row;
    c.meeting = meeting;
    c.deadline = std::move(deadline);
    c.sourceKind = "chat";
    c.chatChannel = chat.Channel;
    // Five points less, so that with equal evidence an e-mail is preferred to a chat.
    c.score = s.score - 5;
    g.append(std::move(c));
  }

  // 5. The rule-based reply watches, only when no thread of the user's own reached scoring.
  if (g.candidates.empty() && g.examined == 0) {
    for (const WorkProposal& p : proposals) {
      if (p.Kind != "reply_watch" ||
          IsNonWorkPersonalOrAutomated(p.Title, p.Summary, p.DraftPreview)) {
        continue;
      }
      for (const Receipt& r : p.Receipts) {
        if (r.Kind != "email" && r.Kind != "chat") continue;
        std::string_view person = r.Location;
        // Keeps what follows the middle dot, so "#ops · Ann Lee" becomes "Ann Lee". The dot takes
        // two bytes in UTF-8, hence the offset from the literal's size and not 1.
        if (size_t dot = person.find("\u00b7"); dot != std::string_view::npos) {
          person = core::TrimSpace(person.substr(dot + std::string_view("\u00b7").size()));
        }
        // Web addresses and channel names are not people to reply to, so the next receipt is
        // tried.
        if (core::HasPrefix(lower(person.substr(0, std::min<size_t>(4, person.size()))), "http") ||
            core::HasPrefix(person, "#")) {
          continue;
        }
        std::string human = cleanHumanSender(person);
        if (human.empty() || g.self(human)) continue;
        std::string display = cleanRecipientDisplay(human);
        std::string subject =
            cleanTourText(core::TrimSpace(r.Title).empty() ? p.Title : r.Title, 84);
        std::string draft = stripTrailingApprovalBracket(p.DraftPreview);
        // Drops everything up to the first colon at a line end: "Draft reply:\nHi Ann" becomes "Hi
        // Ann".
        if (size_t heading = draft.find(":\n"); heading != std::string::npos) {
          draft = draft.substr(heading + 2);
        }
        draft = cleanTourText(draft, 280);
        if (display.empty() || subject.empty() || draft.empty() || claimsAutoSend(draft)) continue;
        SheetLink link = sheetLookup(sheets, subject + " " + r.Detail);
        const MeetingSignal* meeting = meetings.Match(display, subject, r.Detail);
        // No deadline is passed to the scoring, so a phrase found below is carried along without
        // adding points.
        TourInboxScore s = evaluateTourInboxCandidate(subject, r.Detail, "", false, false,
                                                      link.sheet, link.row, meeting, g.pain);
        ++g.examined;
        if (!s.accepted) continue;
        TourInboxCandidate c;
        c.recipient = std::move(display);
        // Copied, not moved, because the deadline lookup below still reads it.
        c.subject = subject;
        c.defaultDraft = std::move(draft);
        c.sheet = link.sheet;
        c.row = link.row;
        c.meeting = meeting;
        c.deadline = tourDeadlinePhrase(subject + " " + r.Detail);
        c.sourceKind = r.Kind;
        // The largest deduction of the four kinds of source, since this one rests on a rule's
        // proposal and not on a thread read directly.
        c.score = s.score - 10;
        g.append(std::move(c));
        break;  // one candidate per proposal
      }
    }
  }

  std::stable_sort(g.candidates.begin(), g.candidates.end(), tourCandidateBefore);
  if (!g.candidates.empty()) {
    // Only the front candidate is tried. If no sample can be composed from it, the next one is not
    // used and the result carries the code for no high-effort candidate.
    if (auto sample = composeTourInboxSample(g.candidates.front(), signals)) {
      return {std::move(sample), ""};
    }
  }
  return {std::nullopt,
          std::string(g.examined == 0 ? kTourNoConnectedThreads : kTourNoHighEffortCandidate)};
}

}  // namespace tessaron::localengine
