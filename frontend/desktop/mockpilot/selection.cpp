// Which harvested meetings become codebase tickets, in what order, aimed at which repository and
// branch.
#include <algorithm>

#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/mockpilot/work.h"
#include "frontend/desktop/onboarding/rows.h"

namespace tessaron::mockpilot {
namespace {

// Tokens dropped from a repository's name before scoring, so that a meeting which merely says
// "service" or "project" earns no points for it. A name left with no tokens falls back to its
// unfiltered ones in matchMeetingToBestRepo.
constexpr std::string_view kRepoMatchStopWords[] = {
    "app", "web",  "api", "svc", "service", "client", "project", "repo", "core", "main",
    "src", "code", "the", "and", "for",     "with",   "from",    "inc",  "llc"};

// Tried once each, in this order, on the name as already shortened: "client-app-orbit" loses
// "client-", then "app-", and leaves "orbit". Entries must be lower case, because the name is
// lowered first. "internal" is not a stop word, so this list is what removes it.
constexpr std::string_view kRepoNamePrefixes[] = {
    "client-",  "client_", "project-", "project_",  "app-",      "app_", "svc-", "svc_", "service-",
    "service_", "repo-",   "repo_",    "internal-", "internal_", "web-", "web_", "api-", "api_"};

// Looked up as substrings of lowered text, not as whole words, so "improvements" counts through
// "pr". A short entry added here therefore matches inside many longer words.
constexpr std::string_view kConcreteWorkKeywords[] = {
    "ticket",   "bug",      "fix",         "pr",       "pull request", "branch",   "staging",
    "deploy",   "api",      "integration", "endpoint", "dashboard",    "portal",   "sync",
    "build",    "ship",     "migration",   "schema",   "feature",      "webhook",  "regression",
    "database", "frontend", "backend",     "ui",       "ux",           "workflow", "export",
    "import",   "report",   "link",        "auth"};

bool isStopWord(std::string_view token) {
  return std::find(std::begin(kRepoMatchStopWords), std::end(kRepoMatchStopWords), token) !=
         std::end(kRepoMatchStopWords);
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// A text matches the first-name token when that holds an "@" and the text contains it, or when
// it is one of the text's whole tokens.
bool matchesFirstName(std::string_view text, const std::string& first) {
  if (first.empty()) return false;
  // Tokens hold letters and digits only, so a first word that is itself an address could not equal
  // one and is searched for as a substring instead.
  if (contains(first, "@")) return contains(text, first);
  for (const std::string& t : extractAlphaNumTokens(text)) {
    if (t == first) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> extractAlphaNumTokens(std::string_view text) {
  // Lowering comes first because the loop accepts just a-z and 0-9. Bytes of non-ASCII letters act
  // as separators, so an accented letter splits a word.
  const std::string lower = core::ToLower(text);
  std::vector<std::string> out;
  std::string current;
  for (char c : lower) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      current.push_back(c);
    } else if (!current.empty()) {
      out.push_back(std::move(current));
      // A moved-from string has no specified content, so it is emptied before the next token
      // starts.
      current.clear();
    }
  }
  // A token that runs to the end of the text has no separator after it to store it.
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// Keeps tokens of three or more characters, once each, so a word repeated in a transcript scores
// no more than a single mention.
std::set<std::string> tokenSet(std::string_view text) {
  std::set<std::string> out;
  for (std::string& t : extractAlphaNumTokens(text)) {
    if (t.size() > 2) out.insert(std::move(t));
  }
  return out;
}

// Looks for the full address or full name as a substring, or the first name as a whole token,
// first in the participants and then in the action items and transcript. The title is not
// consulted.
bool meetingInvolvesUser(std::string_view email, std::string_view name,
                         const localengine::MeetingSignal& meeting) {
  const std::string e = core::ToLower(core::TrimSpace(email));
  const std::string n = core::ToLower(core::TrimSpace(name));
  std::string first;
  if (!n.empty()) {
    std::string word = n.substr(0, n.find_first_of(" \t\n\v\f\r"));
    // A first name of one or two bytes is too common as a token. It is passed over, and the
    // address gets its turn below.
    if (word.size() > 2) first = std::move(word);
  }
  if (first.empty()) {
    size_t at = e.find('@');
    if (at != std::string::npos && at >= 3) {
      std::string local = e.substr(0, at);
      local = local.substr(0, local.find('.'));
      if (local.size() >= 3) first = std::move(local);
    }
  }
  // With neither address nor name there is nobody to rule out, so the meeting counts as involving
  // the user.
  if (e.empty() && n.empty() && first.empty()) return true;
  // Expects text already in lower case. The emptiness checks matter because an empty needle is
  // found in every text.
  auto names = [&](std::string_view text) {
    return (!e.empty() && contains(text, e)) || (!n.empty() && contains(text, n)) ||
           matchesFirstName(text, first);
  };
  for (const std::string& p : meeting.Participants) {
    if (names(core::ToLower(p))) return true;
  }
  // The space between the parts keeps the last action item's final word from merging with the
  // transcript's first.
  return names(core::ToLower(core::Join(meeting.ActionItems, " ") + " " + meeting.Transcript));
}

// One action item is enough, whatever it says; the keywords are tried on title and transcript only
// when there are none.
bool meetingHasConcreteWorkScope(const localengine::MeetingSignal& meeting) {
  if (!meeting.ActionItems.empty()) return true;
  const std::string text = core::ToLower(meeting.Title + " " + meeting.Transcript);
  for (std::string_view k : kConcreteWorkKeywords) {
    if (contains(text, k)) return true;
  }
  return false;
}

// A name token earns 6 points in the title, 4 in the action items and 2 in the transcript, and two
// or more matched tokens add 4. "Acme billing" against "acme-billing" gives 6 + 6 + 4 = 16. A
// returned score of 0 means the repository is a fallback, or a default record when the list is
// empty.
std::pair<int, localengine::LocalRepoInfo> matchMeetingToBestRepo(
    const std::vector<localengine::LocalRepoInfo>& repos, std::string_view internalDomain,
    const localengine::MeetingSignal& meeting) {
  if (repos.empty()) return {0, {}};
  const std::set<std::string> title = tokenSet(meeting.Title);
  const std::set<std::string> actions = tokenSet(core::Join(meeting.ActionItems, " "));
  const std::set<std::string> transcript = tokenSet(meeting.Transcript);
  int best = 0;
  const localengine::LocalRepoInfo* chosen = nullptr;
  for (const localengine::LocalRepoInfo& repo : repos) {
    std::string name = core::ToLower(core::TrimSpace(repo.Name));
    for (std::string_view prefix : kRepoNamePrefixes) {
      if (core::HasPrefix(name, prefix)) name = name.substr(prefix.size());
    }
    std::vector<std::string> tokens;
    for (std::string& t : extractAlphaNumTokens(name)) {
      if (t.size() <= 2 || isStopWord(t)) continue;
      // A token repeated within the name must not be scored twice or pass for two hits.
      if (std::find(tokens.begin(), tokens.end(), t) == tokens.end()) tokens.push_back(t);
    }
    // "web-app" loses "web-" and then "app" as a stop word, so its full name supplies "web" and
    // "app".
    if (tokens.empty()) {
      for (std::string& t : extractAlphaNumTokens(repo.Name)) {
        if (t.size() > 2) tokens.push_back(std::move(t));
      }
    }
    int score = 0, hits = 0;
    for (const std::string& t : tokens) {
      const bool inTitle = title.count(t) > 0, inActions = actions.count(t) > 0,
                 inTranscript = transcript.count(t) > 0;
      score += (inTitle ? 6 : 0) + (inActions ? 4 : 0) + (inTranscript ? 2 : 0);
      if (inTitle || inActions || inTranscript) ++hits;
    }
    if (hits >= 2) score += 4;
    // The strict comparison keeps the first listed of equal scores, and starting from 0 leaves
    // repositories without a hit unchosen.
    if (score > best) {
      best = score;
      chosen = &repo;
    }
  }
  if (chosen) return {best, *chosen};
  std::string label = core::ToLower(core::TrimSpace(internalDomain));
  // "acme.io" becomes "acme"; a name without a dot stays whole.
  label = label.substr(0, label.find('.'));
  if (label.size() >= 3) {
    for (const localengine::LocalRepoInfo& repo : repos) {
      if (contains(core::ToLower(repo.Name), label)) return {0, repo};
    }
  }
  return {0, repos.front()};
}

// The result may be a phrase with spaces instead of a branch name, which callers must allow for.
// Main and master are refused in any letter case, after trimming.
std::string resolveSafeStagingBranch(const localengine::LocalRepoInfo& repo) {
  std::string branch(core::TrimSpace(repo.StagingBranch));
  if (branch.empty() || core::EqualFold(branch, "main") || core::EqualFold(branch, "master")) {
    return "staging (to confirm)";
  }
  return branch;
}

std::vector<RankedMeetingCandidate> rankMeetingCandidates(
    const std::vector<localengine::MeetingSignal>& meetings,
    const std::vector<localengine::LocalRepoInfo>& repos, std::string_view internalDomain,
    std::string_view email, std::string_view name) {
  const bool known = !core::TrimSpace(email).empty() || !core::TrimSpace(name).empty();
  std::vector<RankedMeetingCandidate> out;
  for (size_t i = 0; i < meetings.size(); ++i) {
    const localengine::MeetingSignal& m = meetings[i];
    // All three conditions must hold to skip a meeting, so an action item or 30 bytes of
    // transcript is enough to go on.
    if (!onboarding::isSubstantiveMeeting(m) && m.ActionItems.empty() &&
        core::TrimSpace(m.Transcript).size() < 30) {
      continue;
    }
    RankedMeetingCandidate c;
    c.meeting = m;
    // The position in the input list, which still identifies the meeting after skipping and
    // sorting.
    c.origIdx = static_cast<int>(i);
    c.userInvolved = known ? meetingInvolvesUser(email, name, m) : true;
    // With participants listed and the user found nowhere, the meeting is dropped even if it has
    // concrete work. Without a participant list, the next check keeps it when there is such work.
    if (known && !c.userInvolved && !m.Participants.empty()) continue;
    c.hasTechWork = meetingHasConcreteWorkScope(m);
    if (known && !c.userInvolved && !c.hasTechWork) continue;
    std::tie(c.repoMatch, c.repo) = matchMeetingToBestRepo(repos, internalDomain, m);
    // A repository score of 8 with the user involved and concrete work gives 80 + 50 + 30 = 160;
    // action items would add 20.
    c.priorityScore = c.repoMatch * 10 + (c.userInvolved ? 50 : 0) + (c.hasTechWork ? 30 : 0) +
                      (m.ActionItems.empty() ? 0 : 20);
    out.push_back(std::move(c));
  }
  // Higher score first, then the later recording. Stability keeps the input order when both are
  // equal.
  std::stable_sort(out.begin(), out.end(),
                   [](const RankedMeetingCandidate& a, const RankedMeetingCandidate& b) {
                     if (a.priorityScore != b.priorityScore) {
                       return a.priorityScore > b.priorityScore;
                     }
                     return a.meeting.RecordedAt > b.meeting.RecordedAt;
                   });
  return out;
}

}  // namespace tessaron::mockpilot
