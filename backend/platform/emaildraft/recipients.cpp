/*
 * Turns a draft request into a recipient context, a stakes class and a few tone references.
 * BuildRecipientContext resolves To and Cc against the known contacts, derives the audience from
 * the split into internal and external people, then reads the latest inbound message, the style
 * rules and the sent mail. Stakes inference and FilterSameRecipientSent read the audience, so it
 * must be settled before they run. Message bodies go through StripQuotedEmailBody before words are
 * counted or topics matched, which keeps old quoted text from swaying the result.
 */
#include "backend/platform/emaildraft/recipients.h"

#include <algorithm>
#include <map>
#include <set>

#include "backend/platform/emaildraft/internal.h"
#include "backend/platform/emaildraft/quoted.h"
#include "backend/platform/emaildraft/text.h"
#include "backend/platform/emaildraft/voice.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace tessaron::emaildraft {

namespace {

using internal::Contains;

// highStakes and outreach serve the stakes, formal and casual the formality score, and banter,
// businessTopics and casual the banter test. businessTopics also holds everyday words such as
// "schedule", which rule out banter without raising the stakes.
struct ContextPatterns {
  RE2 highStakes{
      R"((?i)\b(?:pricing|price|quote|discount|concession|refund|credit|invoice\s+dispute|billing\s+dispute|contract|renewal|churn|cancel|cancellation|terminate|termination|legal|lawsuit|attorney|breach|outage|incident|downtime|sla|delay|delayed|missed\s+deadline|slip|slipped|escalation|escalate|complaint|apology|apologize|dispute|negotiate|negotiation|board|investor|security|vulnerability|data\s+loss|privacy|gdpr|hipaa|soc2|compensation|layoff|offer\s+letter|renegotiate|penalty)\b)",
      internal::PatternOptions()};
  RE2 outreach{
      R"((?i)\b(?:cold|outreach|intro|introduce|pitch|prospect|reach\s+out|first\s+touch|partnership\s+inquiry|demo\s+request)\b)",
      internal::PatternOptions()};
  // A title such as "Mr." ends in a point, after which "\b" would need a word character; the
  // titles therefore count when a space or the end of the text follows instead.
  RE2 formal{
      R"((?i)\b(?:(?:dear\s+[a-z]|to\s+whom\s+it\s+may\s+concern|sincerely|best\s+regards|kind\s+regards|respectfully|yours\s+truly|please\s+find\s+attached|pursuant\s+to|at\s+your\s+earliest\s+convenience|kindly\s+advise|we\s+would\s+be\s+pleased|in\s+accordance\s+with|hereby)\b|(?:mr|ms|mrs|dr)\.(?:\s|$)))",
      internal::PatternOptions()};
  RE2 casual{
      R"((?i)\b(?:hey|yo|hiya|thx|ty|fyi|lmk|asap|awesome|cool|super|gonna|wanna|kinda|lol|haha|hahaha|lmao|btw|tbh|yep|yup|nope|cheers|chat\s+soon|grab\s+coffee|sounds\s+good)\b)",
      internal::PatternOptions()};
  RE2 banter{
      R"((?i)\b(?:haha|hahaha|lol|lmao|omg|coffee|lunch|drinks|dinner|happy\s+hour|beer|wine|tacos|weekend|vacation|congrats|congratulations|happy\s+birthday|good\s+luck|great\s+seeing\s+you|fun\s+catching\s+up|catching\s+up|catch\s+up\s+soon|enjoy\s+your|have\s+a\s+great|safe\s+travels|go\s+team|woohoo|sweet|love\s+it|see\s+ya|see\s+you\s+there|golf|skiing)\b)",
      internal::PatternOptions()};
  RE2 businessTopics{
      R"((?i)\b(?:pricing|price|quote|invoice|contract|renewal|schedule|delivery|delay|delayed|milestone|proposal|terms|scope|budget|sla|legal|security|audit|compliance|payment|refund|credit|agreement|estimate|timeline|deadline|launch|migration|outage|incident|discount|concession|dispute|escalation)\b)",
      internal::PatternOptions()};
};

const ContextPatterns& Patterns() {
  static const ContextPatterns p;
  return p;
}

// Brings configured domains to the form that emailDomain results are looked up in: "@Ours.com"
// becomes "ours.com". Blank entries and a bare "@" are dropped.
std::set<std::string> InternalDomainSet(const DraftRequest& req) {
  std::set<std::string> out;
  for (const auto& d : req.InternalDomains) {
    std::string v = internal::TrimLower(d);
    if (!v.empty() && v.front() == '@') v.erase(0, 1);
    if (!v.empty()) out.insert(v);
  }
  return out;
}

// Either signal is enough. A count of 1 does not qualify, a count of 2 does.
bool IsTwoWay(const ContactRecord& c) {
  return internal::TrimLower(c.RelationshipState) == "two_way" || c.ExchangeCount > 1;
}

// An empty result stands for no usable address, so callers guard against two empty strings
// comparing equal.
std::string NormalizedOrEmpty(std::string_view s) { return parseNormalizedAddress(s).Address; }

}  // namespace

// An empty list gives false, so a draft without resolved To contacts does not pass as internal.
bool allContactsInternal(const std::vector<ContactRecord>& contacts) {
  if (contacts.empty()) return false;
  for (const auto& c : contacts) {
    if (!c.IsInternal) return false;
  }
  return true;
}

// Walks the thread from its end and takes the first match, so the caller must supply messages
// oldest first; SentAt is not consulted.
std::optional<ThreadMessage> findLatestInboundMessage(const DraftRequest& req) {
  std::string sender = NormalizedOrEmpty(req.SenderEmail);
  for (size_t i = req.Thread.size(); i-- > 0;) {
    const ThreadMessage& m = req.Thread[i];
    std::string dir = internal::TrimLower(m.Direction);
    if (dir == "inbound") return m;
    // A message without a direction counts as inbound when its sender differs from the drafting
    // sender. If that sender is unknown the two sides cannot be told apart, and the message is
    // passed over.
    if (dir.empty() && !sender.empty()) {
      std::string from = NormalizedOrEmpty(m.SenderEmail);
      if (from != sender) return m;
    }
  }
  return std::nullopt;
}

// Adds up formal signals as positive and casual ones as negative points; a total of 2 or more is
// formal, -2 or less casual, and blank text neutral.
std::string classifyInboundFormality(std::string_view text) {
  if (internal::IsBlank(text)) return std::string(kFormalityNeutral);
  const ContextPatterns& p = Patterns();
  int64_t score = internal::CountMatches(p.formal, text) - internal::CountMatches(p.casual, text);
  // Doubling makes one marker worth 2, enough to reach a threshold alone, and lets weaker hints
  // count half as much. One formal phrase beside a contraction gives 2 - 1 = 1 and stays neutral;
  // one casual word without a contraction gives -2 and is casual.
  if (hasContraction(text)) {
    score = 2 * score - 1;
  } else {
    score = 2 * score + (countWords(text) >= 25 ? 1 : 0);
  }
  if (containsEmoji(text)) score -= 2;
  // With no other marker, an emoji and two exclamation marks make -2 - 1 = -3, which is casual.
  if (std::count(text.begin(), text.end(), '!') >= 2) score -= 1;
  const std::string label = detectGreeting(text).label;
  // These strings must equal the labels of detectGreeting exactly; a label changed there would
  // silently stop counting here.
  if (label == "Hey {first}," || label == "{first} —") {
    score -= 2;
  } else if (label == "Dear {first}," || label == "Good morning {first},") {
    score += 2;
  } else if (label == "Hello {first},") {
    score += 1;
  }
  if (score >= 2) return std::string(kFormalityFormal);
  if (score <= -2) return std::string(kFormalityCasual);
  return std::string(kFormalityNeutral);
}

// A rule for a full address beats a domain rule, even when the address is on Cc and the domain
// belongs to a To contact. Within each pass To comes before Cc, then the order of the rules
// decides. Contact emails must already be normalized, as BuildRecipientContext leaves them.
std::optional<ContactStyleRule> matchContactStyleRule(const std::vector<ContactStyleRule>& rules,
                                                      const std::vector<ContactRecord>& to,
                                                      const std::vector<ContactRecord>& cc) {
  if (rules.empty()) return std::nullopt;
  std::vector<std::string> addresses;
  for (const auto& c : to) addresses.push_back(c.Email);
  for (const auto& c : cc) addresses.push_back(c.Email);
  for (const auto& addr : addresses) {
    for (const auto& rule : rules) {
      std::string match = internal::Trim(rule.Match);
      if (match.empty() || match.front() == '@') continue;
      // Without the check on addr, a rule that yields no address would match a contact without an
      // email.
      if (NormalizedOrEmpty(match) == addr && !addr.empty()) return rule;
    }
  }
  for (const auto& addr : addresses) {
    std::string domain = emailDomain(addr);
    if (domain.empty()) continue;
    for (const auto& rule : rules) {
      // A domain rule needs its leading "@"; a plain "client.io" does not match here.
      if (internal::TrimLower(rule.Match) == "@" + domain) return rule;
    }
  }
  return std::nullopt;
}

RecipientContext BuildRecipientContext(const DraftRequest& req) {
  RecipientContext ctx;
  const std::set<std::string> domains = InternalDomainSet(req);
  auto isInternalAddr = [&](const std::string& addr) {
    std::string d = emailDomain(addr);
    return !d.empty() && domains.count(d) > 0;
  };

  std::map<std::string, ContactRecord> known;
  // When two records normalize to the same address, the later one replaces the earlier.
  for (const auto& c : req.KnownContacts) {
    std::string addr = NormalizedOrEmpty(c.Email);
    if (addr.empty()) continue;
    ContactRecord copy = c;
    copy.Email = addr;
    // A domain match can set the flag but never clears it, so a contact marked internal stays so
    // under an outside domain.
    if (isInternalAddr(addr)) copy.IsInternal = true;
    known[addr] = std::move(copy);
  }

  // Shared by both resolve calls, so an address is listed once across To and Cc. As To is resolved
  // first, a person named in both stays in To.
  std::set<std::string> seen;
  auto resolve = [&](const std::vector<std::string>& entries, std::vector<ContactRecord>* out) {
    for (const auto& entry : entries) {
      NormalizedAddress n = parseNormalizedAddress(entry);
      // The parse check comes first, so an entry that fails to parse never enters the set.
      if (!n.ok() || !seen.insert(n.Address).second) continue;
      auto it = known.find(n.Address);
      ContactRecord c;
      if (it != known.end()) {
        c = it->second;
        c.Email = n.Address;
        // A stored name wins over the one written in the request, which just fills a gap.
        if (c.DisplayName.empty()) c.DisplayName = n.Name;
        if (isInternalAddr(n.Address)) c.IsInternal = true;
      } else {
        c.Email = n.Address;
        c.DisplayName = n.Name;
        c.IsInternal = isInternalAddr(n.Address);
      }
      out->push_back(std::move(c));
    }
  };
  resolve(req.To, &ctx.To);
  resolve(req.Cc, &ctx.Cc);

  // One external contact with two-way history is enough; history with internal contacts is
  // ignored.
  bool twoWay = false;
  for (const auto* list : {&ctx.To, &ctx.Cc}) {
    for (const auto& c : *list) {
      if (c.IsInternal) {
        ctx.InternalEmails.push_back(c.Email);
      } else {
        ctx.ExternalEmails.push_back(c.Email);
        if (IsTwoWay(c)) twoWay = true;
      }
    }
  }
  const bool anyExternal = !ctx.ExternalEmails.empty();
  const bool anyInternal = !ctx.InternalEmails.empty();
  // The mix is judged over both lists together, so an internal and an external person both on To
  // give the same audience as one of them on Cc.
  if (anyExternal && anyInternal) {
    ctx.Audience = std::string(kAudienceMixedCC);
    ctx.MixedCC = true;
    ctx.TwoWayHistory = twoWay;
    ctx.ActiveRiskFlags.emplace_back(kMixedAudienceRiskFlag);
  } else if (anyExternal) {
    ctx.TwoWayHistory = twoWay;
    ctx.Audience = std::string(twoWay ? kAudienceExternalTwoWay : kAudienceExternalNew);
  } else if (anyInternal) {
    ctx.Audience = std::string(kAudienceInternal);
  } else {
    // Nobody resolved: the draft is treated like one to a new outside contact rather than an
    // internal one.
    ctx.Audience = std::string(kAudienceExternalNew);
  }

  ctx.ThreadDepth = static_cast<int64_t>(req.Thread.size());
  if (auto latest = findLatestInboundMessage(req)) {
    std::string body = StripQuotedEmailBody(latest->Body);
    ctx.LatestInboundWords = countWords(body);
    ctx.InboundFormality = classifyInboundFormality(body);
  } else {
    ctx.LatestInboundWords = 0;
    ctx.InboundFormality = std::string(kFormalityNeutral);
  }
  ctx.MatchedRule = matchContactStyleRule(req.Comms.ContactRules, ctx.To, ctx.Cc);
  // Must stay last: the filter reads To, InternalEmails and Audience, and may infer stakes from
  // TwoWayHistory as well. It must not call InferStakes, which would build the context again and
  // recurse without end.
  ctx.SameRecipientHit = !FilterSameRecipientSent(req, ctx).empty();
  return ctx;
}

// Valid stakes in the request are returned as given. Otherwise a high-stakes word in the intent,
// subject, open decisions or latest inbound text decides before the audience is looked at, so a
// renewal discussed among colleagues is still high.
StakesClass inferStakesWithContext(const DraftRequest& req, const RecipientContext& ctx) {
  if (isValidStakes(req.Stakes)) return req.Stakes;
  std::vector<std::string> parts = {req.Intent, req.ThreadSubject};
  parts.insert(parts.end(), req.OpenDecisions.begin(), req.OpenDecisions.end());
  if (auto latest = findLatestInboundMessage(req)) {
    parts.push_back(StripQuotedEmailBody(latest->Body));
  }
  // The newline keeps the last word of one part from fusing with the first of the next, which
  // would hide both from the word-boundary patterns.
  const std::string text = core::Join(parts, "\n");
  const ContextPatterns& p = Patterns();
  if (Contains(p.highStakes, text)) return std::string(kStakesHigh);
  // Any message in the thread rules out cold outreach.
  if (req.Thread.empty() && ctx.Audience == kAudienceExternalNew &&
      (Contains(p.outreach, req.Intent) || !ctx.TwoWayHistory)) {
    return std::string(kStakesColdOutreach);
  }
  return std::string(kStakesOperational);
}

StakesClass InferStakes(const DraftRequest& req) {
  // Returning early spares building a context that would not be used.
  if (isValidStakes(req.Stakes)) return req.Stakes;
  return inferStakesWithContext(req, BuildRecipientContext(req));
}

// A business topic in the subject or body vetoes banter, whatever else is present: "lunch to
// discuss the contract" is not banter.
bool isShortPureBanter(std::string_view body, std::string_view subject) {
  int w = countWords(body);
  if (w > 40) return false;
  std::string joined = std::string(subject) + "\n" + std::string(body);
  const ContextPatterns& p = Patterns();
  if (Contains(p.businessTopics, joined)) return false;
  // An emoji or a banter word is enough up to 40 words. Weaker signs, an exclamation or a casual
  // word, count up to 12 words.
  if (containsEmoji(body) || Contains(p.banter, joined)) return true;
  if (w > 12) return false;
  return containsExclamation(body) || Contains(p.casual, body);
}

// Narrows the sent mail step by step by direction, sender, kind, recipients and content, then
// keeps the newest two. Returned messages are copies with stripped bodies, so the request stays
// unchanged.
std::vector<ThreadMessage> FilterSameRecipientSent(const DraftRequest& req,
                                                   const RecipientContext& ctx) {
  std::vector<ThreadMessage> kept;
  if (req.RecentSent.empty()) return kept;
  std::set<std::string> targets;
  // Targets come from To alone. Earlier mail that also went to someone on this draft's Cc is
  // therefore rejected unless that person is on To as well.
  for (const auto& to : req.To) {
    std::string a = NormalizedOrEmpty(to);
    if (!a.empty()) targets.insert(a);
  }
  if (targets.empty()) {
    for (const auto& c : ctx.To) {
      if (!c.Email.empty()) targets.insert(c.Email);
    }
  }
  if (targets.empty()) return kept;
  const bool external = IsExternal(ctx.Audience);
  // Here the outside people are on Cc alone, and mail to the internal To contacts is not used as a
  // model for a draft they will read.
  if (external && allContactsInternal(ctx.To)) return kept;

  const StakesClass stakes = req.Stakes.empty() ? inferStakesWithContext(req, ctx) : req.Stakes;
  const std::string sender = NormalizedOrEmpty(req.SenderEmail);
  const std::set<std::string> domains = InternalDomainSet(req);
  const std::set<std::string> internalEmails(ctx.InternalEmails.begin(), ctx.InternalEmails.end());

  for (const auto& m : req.RecentSent) {
    if (internal::TrimLower(m.Direction) != "outbound") continue;
    // A missing or unreadable sender is tolerated; a message is rejected here just when it names a
    // different one.
    if (!sender.empty() && !internal::IsBlank(m.SenderEmail)) {
      std::string from = NormalizedOrEmpty(m.SenderEmail);
      if (!from.empty() && from != sender) continue;
    }
    if (hasForwardSubject(m.Subject) || isAutoReply(m.Subject, m.Body)) continue;
    bool recipientsOk = true;
    for (const auto& r : m.Recipients) {
      std::string a = NormalizedOrEmpty(r);
      // One recipient outside the targets rejects the mail, while mail to a subset of them still
      // qualifies.
      if (a.empty() || targets.count(a) == 0) {
        recipientsOk = false;
        break;
      }
      // Both tests are needed: the set covers contacts marked internal under an outside domain,
      // the domain lookup covers the configured domains.
      if (external && (internalEmails.count(a) > 0 || domains.count(emailDomain(a)) > 0)) {
        recipientsOk = false;
        break;
      }
    }
    if (!recipientsOk) continue;
    std::string body = StripQuotedEmailBody(m.Body);
    // A mail made up of quotes alone has no words left and says nothing about tone.
    if (countWords(body) < 1) continue;
    if (stakes == kStakesHigh && isShortPureBanter(body, m.Subject)) continue;
    ThreadMessage copy = m;
    copy.Body = std::move(body);
    kept.push_back(std::move(copy));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const ThreadMessage& a, const ThreadMessage& b) {
    // A default time means undated and sorts last. Two undated mails compare as equal, which keeps
    // the ordering consistent and, with the stable sort, their input order.
    const bool za = a.SentAt == core::Time{}, zb = b.SentAt == core::Time{};
    if (za || zb) return !za && zb;
    return a.SentAt > b.SentAt;
  });
  // Cutting after the sort is what makes these the most recent two.
  if (kept.size() > 2) kept.resize(2);
  return kept;
}

}  // namespace tessaron::emaildraft
