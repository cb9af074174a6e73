/*
 * Merge ranks each input list on its own, turns positions into reciprocal-rank shares and adds up
 * the shares of candidates with the same dedupKey. It then indexes documents, parents and threads
 * before applying boosts, because cohesion can be judged only once all merged hits are known.
 * Sorting and the limit come last. DetectHistoricalIntent is separate: it tests the time bounds
 * first, then phrases and years in the query text.
 */
#include "backend/services/search/federated/federated.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "core/utf8.h"

namespace tessaron::federated {

namespace {

using core::Time;

// Replaces unusable settings, so later code can divide by RRFK and the half-life. A boost of 0 is
// kept and means off, but 0 for a weight, RRFK, half-life or limit selects the default; weight 0
// therefore does not silence a list.
MergeConfig normalizeConfig(MergeConfig c) {
  if (c.RRFK <= 0) c.RRFK = 60;
  if (c.LocalWeight <= 0) c.LocalWeight = 1;
  if (c.CloudWeight <= 0) c.CloudWeight = 1;
  if (c.ParentAttachmentBoost < 0) c.ParentAttachmentBoost = 0;
  if (c.ThreadGroupBoost < 0) c.ThreadGroupBoost = 0;
  if (c.RecencyBoost < 0) c.RecencyBoost = 0;
  if (c.DisableRecency) c.RecencyBoost = 0;
  if (c.RecencyHalfLifeDays <= 0) c.RecencyHalfLifeDays = 90;
  if (!c.Now) c.Now = std::chrono::system_clock::now();
  if (c.Limit <= 0) c.Limit = 20;
  return c;
}

// Score first, then the newer item, then document and chunk ids; unknown times sort as oldest.
template <typename T>
bool RankedBefore(const T& a, double sa, const T& b, double sb) {
  if (sa != sb) return sa > sb;
  Time ta = a.OccurredAt.value_or(Time::min());
  Time tb = b.OccurredAt.value_or(Time::min());
  if (ta != tb) return ta > tb;
  if (a.DocID != b.DocID) return a.DocID < b.DocID;
  return a.ChunkID < b.ChunkID;
}

// Rank is the position in this order, so BaseScore counts only within its own list and the two
// lists may score on different scales.
std::vector<Candidate> sortCandidates(const std::vector<Candidate>& in) {
  std::vector<Candidate> out = in;
  std::stable_sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) {
    return RankedBefore(a, a.BaseScore, b, b.BaseScore);
  });
  return out;
}

bool Blank(std::string_view s) { return core::TrimSpace(s).empty(); }

bool NoLocator(std::string_view s) { return s.empty() || s == "{}"; }

// Higher means stricter. A blank scope ranks lowest, so a stated one replaces it.
int VisibilityRank(const std::string& scope) {
  std::string s = core::ToLower(core::TrimSpace(scope));
  if (s.empty()) return 0;
  if (s == "company_shared") return 1;
  if (s == "participants") return 2;
  if (s == "private") return 3;
  // A scope we do not know could be anything, including private: treat it as the strictest so
  // a possibly private hit is never relabelled as shared.
  return 4;
}

void FillIfEmpty(std::string& first, const std::string& incoming) {
  if (first.empty()) first = incoming;
}

// Folds a duplicate into the hit seen first. The stricter scope and the longer snippet win, and
// the attachment flag stays set once either side has it; the other fields here are only filled
// where first has none. Origin, ExternalUID, DocKind and BaseScore remain those of the first hit.
Candidate mergeMetadata(Candidate first, const Candidate& in) {
  first.VisibilityScope = stricterVisibility(first.VisibilityScope, in.VisibilityScope);
  if (in.Snippet.size() > first.Snippet.size()) first.Snippet = in.Snippet;
  if (!first.OccurredAt) first.OccurredAt = in.OccurredAt;
  if (first.Participants.empty()) first.Participants = in.Participants;
  if (NoLocator(first.LocatorJSON) && !NoLocator(in.LocatorJSON))
    first.LocatorJSON = in.LocatorJSON;
  first.IsAttachment = first.IsAttachment || in.IsAttachment;
  FillIfEmpty(first.Provider, in.Provider);
  FillIfEmpty(first.DocID, in.DocID);
  FillIfEmpty(first.ChunkID, in.ChunkID);
  FillIfEmpty(first.SourceID, in.SourceID);
  FillIfEmpty(first.Title, in.Title);
  FillIfEmpty(first.ParentDocID, in.ParentDocID);
  FillIfEmpty(first.ThreadKey, in.ThreadKey);
  FillIfEmpty(first.ParentSummary, in.ParentSummary);
  FillIfEmpty(first.URIOrPath, in.URIOrPath);
  return first;
}

struct Accumulator {
  Candidate hit;
  double rrfScore = 0;
  bool hasLocal = false;
  bool hasCloud = false;
};

// Rounding down rather than towards zero puts times before 1970 on the right day. The year is in
// UTC.
int YearOf(Time t) {
  int64_t days = std::chrono::floor<std::chrono::days>(t.time_since_epoch()).count();
  std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
  return static_cast<int>(ymd.year());
}

const char* const kHistoricalPhrases[] = {
    "years ago",  "last year",        "historically", "history of",    "timeline",
    "first time", "ever mentioned",   "when did",     "what date did", "back in ",
    "originally", "left the company", "departed"};

// Catches the singular and uneven spacing, such as "1 year ago", which the fixed phrase "years
// ago" misses.
const RE2& YearsAgoPattern() {
  static const RE2 re(R"(\b\d+\s+years?\s+ago\b)");
  return re;
}

// Matches only whole numbers from 1900 to 2029, so "2031" is not read as a year.
const RE2& YearPattern() {
  static const RE2 re(R"(\b(19\d{2}|20[0-2]\d)\b)");
  return re;
}

}  // namespace

MergeConfig DefaultConfig() {
  MergeConfig c;
  c.RRFK = 60;
  c.LocalWeight = 1;
  c.CloudWeight = 1;
  c.ParentAttachmentBoost = 0.2;
  c.ThreadGroupBoost = 0.15;
  c.DisableRecency = false;
  c.RecencyBoost = 0.12;
  c.RecencyHalfLifeDays = 90;
  c.Limit = 20;
  return c;
}

// Drops whitespace, even inside quoted values, and lowercases the rest, so {"Page": 2} and
// {"page":2} compare equal. Blank and {} both become empty, so a missing locator matches an empty
// object.
std::string normalizeLocator(std::string_view locator) {
  std::string_view t = core::TrimSpace(locator);
  if (t.empty() || t == "{}") return "";
  std::string joined;
  size_t i = 0;
  while (i < t.size()) {
    size_t len;
    char32_t r = core::DecodeRune(t.substr(i), &len);
    // A byte that does not decode is copied unchanged, so malformed text still counts towards the
    // key.
    if (!(core::IsSpaceRune(r) && !(r == core::kRuneError && len == 1)))
      joined.append(t.substr(i, len));
    i += len;
  }
  return core::ToLower(joined);
}

// An external id identifies an item across both lists; without one, document and chunk id do. The
// prefixes keep the two kinds of key apart. Provider " Gmail ", uid " MSG-1 " and locator {"Page":
// 2} give ext:gmail|msg-1|{"page":2}.
std::string dedupKey(const Candidate& c) {
  std::string uid(core::TrimSpace(core::ToLower(c.ExternalUID)));
  if (!uid.empty()) {
    std::string provider(core::TrimSpace(core::ToLower(c.Provider)));
    return "ext:" + provider + "|" + uid + "|" + normalizeLocator(c.LocatorJSON);
  }
  return "id:" + c.DocID + "|" + c.ChunkID;
}

// On a tie the first scope stays, spelling included. An empty first scope gives way to the
// incoming one.
std::string stricterVisibility(const std::string& first, const std::string& incoming) {
  if (!first.empty() && VisibilityRank(first) >= VisibilityRank(incoming)) return first;
  return incoming;
}

std::vector<MergedHit> Merge(const std::vector<Candidate>& local,
                             const std::vector<Candidate>& cloud, MergeConfig config) {
  MergeConfig cfg = normalizeConfig(config);
  if (local.empty() && cloud.empty()) return {};

  std::unordered_map<std::string, Accumulator> acc;
  acc.reserve(local.size() + cloud.size());
  // Remembers first appearance, since the map's iteration order is unspecified; hits that tie on
  // every sort key then keep a repeatable order.
  std::vector<std::string> order;
  order.reserve(local.size() + cloud.size());

  auto read = [&](const std::vector<Candidate>& list, const Origin& origin, double weight) {
    std::vector<Candidate> ranked = sortCandidates(list);
    for (size_t i = 0; i < ranked.size(); ++i) {
      const Candidate& c = ranked[i];
      std::string key = dedupKey(c);
      // Ranks count from 1: with weight 1 and RRFK 60 the first hit adds 1/61, the second 1/62.
      double contribution = weight / (cfg.RRFK + static_cast<double>(i + 1));
      auto it = acc.find(key);
      if (it == acc.end()) {
        Accumulator a;
        a.hit = c;
        a.hit.Origin = origin;
        a.rrfScore = contribution;
        (origin == kLocal ? a.hasLocal : a.hasCloud) = true;
        acc.emplace(key, std::move(a));
        order.push_back(std::move(key));
      } else {
        it->second.rrfScore += contribution;
        (origin == kLocal ? it->second.hasLocal : it->second.hasCloud) = true;
        it->second.hit = mergeMetadata(std::move(it->second.hit), c);
      }
    }
  };
  // Local is read first, so its fields take precedence when the cloud returns the same item.
  read(local, kLocal, cfg.LocalWeight);
  read(cloud, kCloud, cfg.CloudWeight);

  std::unordered_map<std::string, const Candidate*> byDoc;
  std::unordered_map<std::string, bool> parents;
  std::unordered_map<std::string, std::unordered_set<std::string>> threads;
  for (const auto& key : order) {
    const Candidate& h = acc[key].hit;
    // These pointers into acc stay valid because nothing is inserted into it after the two reads.
    // If several chunks share a document id, the last one is kept.
    if (!h.DocID.empty()) byDoc[h.DocID] = &h;
    if (!h.ParentDocID.empty()) parents[h.ParentDocID] = true;
    if (!h.ThreadKey.empty()) {
      std::string member = h.DocID.empty() ? key : h.DocID;
      threads[h.ThreadKey].insert(std::move(member));
    }
  }

  std::vector<MergedHit> out;
  out.reserve(order.size());
  for (const auto& key : order) {
    const Accumulator& a = acc[key];
    MergedHit m;
    static_cast<Candidate&>(m) = a.hit;
    double score = a.rrfScore;
    bool cohesive = false;
    // A hit is cohesive if its parent is among the hits or if it is itself the parent of one.
    // Either way the boost is applied once.
    auto parent = a.hit.ParentDocID.empty() ? byDoc.end() : byDoc.find(a.hit.ParentDocID);
    if (parent != byDoc.end()) {
      cohesive = true;
      if (Blank(m.ParentSummary) && !Blank(parent->second->Title))
        m.ParentSummary = parent->second->Title;
    } else if (!a.hit.DocID.empty() && parents.count(a.hit.DocID)) {
      cohesive = true;
    }
    if (cohesive && cfg.ParentAttachmentBoost > 0) {
      score *= 1 + cfg.ParentAttachmentBoost;
      m.BoostReasons.push_back("parent_attachment_cohesion");
    }
    if (!a.hit.ThreadKey.empty() && threads[a.hit.ThreadKey].size() >= 2 &&
        cfg.ThreadGroupBoost > 0) {
      score *= 1 + cfg.ThreadGroupBoost;
      m.BoostReasons.push_back("thread_cohesion");
    }
    if (!cfg.DisableRecency && cfg.RecencyBoost > 0 && a.hit.OccurredAt) {
      double hours =
          std::chrono::duration<double, std::ratio<3600>>(*cfg.Now - *a.hit.OccurredAt).count();
      // Items dated in the future count as age 0. With a boost of 0.12 and a half-life of 90 days,
      // an item 90 days old gets the factor 1 + 0.12 * 0.5 = 1.06.
      double age = std::max(0.0, hours / 24);
      double decay = std::exp(-std::log(2.0) * age / cfg.RecencyHalfLifeDays);
      score *= 1 + cfg.RecencyBoost * decay;
      m.BoostReasons.push_back("recency");
    }
    m.FusedScore = score;
    if (a.hasLocal) m.Origins.push_back(kLocal);
    if (a.hasCloud) m.Origins.push_back(kCloud);
    out.push_back(std::move(m));
  }
  std::stable_sort(out.begin(), out.end(), [](const MergedHit& x, const MergedHit& y) {
    return RankedBefore(x, x.FusedScore, y, y.FusedScore);
  });
  if (static_cast<int64_t>(out.size()) > cfg.Limit) out.resize(static_cast<size_t>(cfg.Limit));
  return out;
}

bool DetectHistoricalIntent(std::string_view query, std::optional<Time> lower,
                            std::optional<Time> upper, std::optional<Time> reference) {
  Time ref = reference.value_or(std::chrono::system_clock::now());
  // Bounds are checked before the text, so an empty query with an old bound still counts. Both
  // limits are strict: exactly 180 days is not enough.
  if (upper && ref - *upper > std::chrono::hours(24 * 180)) return true;
  if (lower && ref - *lower > std::chrono::hours(24 * 365)) return true;
  std::string q = core::ToLower(core::TrimSpace(query));
  if (q.empty()) return false;
  for (const char* phrase : kHistoricalPhrases) {
    if (q.find(phrase) != std::string::npos) return true;
  }
  if (RE2::PartialMatch(q, YearsAgoPattern())) return true;
  int ref_year = YearOf(ref);
  re2::StringPiece input(q);
  std::string year;
  // Tries each year in turn, because a past year may follow the current one, as in "2026 versus
  // 2019".
  while (RE2::FindAndConsume(&input, YearPattern(), &year)) {
    if (std::stoi(year) < ref_year) return true;
  }
  return false;
}

}  // namespace tessaron::federated
