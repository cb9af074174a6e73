// Who the tour's people are (the user, the person a reply is for, a teammate) and how strongly a
// thread touches the work the user said they want help with.
#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"
#include "frontend/desktop/localengine/tour/internal.h"

namespace tessaron::localengine {

namespace {

constexpr std::array<std::string_view, 47> kPainGoalStopWords = {
    "want",   "help",   "need",    "stop",    "spend",    "spending", "hours", "hour",
    "every",  "week",   "weekly",  "daily",   "manually", "manual",   "time",  "doing",
    "just",   "make",   "making",  "have",    "been",     "would",    "could", "really",
    "hate",   "tired",  "keep",    "keeping", "getting",  "into",     "about", "their",
    "them",   "they",   "your",    "mine",    "work",     "task",     "tasks", "email",
    "emails", "thread", "threads", "always",  "still",    "back",     "forth"};
static_assert(NoEmptyEntry(kPainGoalStopWords));

constexpr std::array<std::string_view, 5> kPainGoalSuffixes = {"ing", "ies", "es", "ed", "s"};

bool isPainGoalStopWord(std::string_view w) {
  return std::find(kPainGoalStopWords.begin(), kPainGoalStopWords.end(), w) !=
         kPainGoalStopWords.end();
}

// The first cleaning step both display helpers share: empty for a person the tour must not name.
std::string usablePerson(std::string_view person) {
  std::string cleaned = cleanHumanSender(person);
  if (cleaned.empty() || hasTourSecretToken(cleaned) ||
      IsNonWorkPersonalOrAutomated(cleaned, "", "")) {
    return "";
  }
  return cleaned;
}

std::vector<std::string> splitSpace(std::string_view text) {
  std::vector<std::string> out;
  std::string collapsed = collapseSpace(text);
  std::string_view rest = collapsed;
  while (!rest.empty()) {
    size_t sp = rest.find(' ');
    std::string_view w = rest.substr(0, sp);
    if (!w.empty()) out.emplace_back(w);
    rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
  }
  return out;
}

// Upper-cases the first character and lower-cases the rest, by Unicode case mapping.
std::string titleWord(std::string_view w) {
  size_t len = 0;
  core::DecodeRune(w, &len);
  return core::ToUpper(w.substr(0, len)) + core::ToLower(w.substr(len));
}

}  // namespace

bool isSelfPerson(std::string_view person, std::string_view userEmail, std::string_view userName) {
  auto id = parsePersonIdentity(person);
  if (!id) return false;
  return isSelfIdentity(userName, userEmail, *id);
}

std::string cleanRecipientDisplay(std::string_view person) {
  std::string cleaned = usablePerson(person);
  if (cleaned.empty()) return "";
  if (auto id = parsePersonIdentity(cleaned)) {
    if (!id->display.empty()) return cleanTourText(id->display, 48);
    if (!id->email.empty()) return cleanTourText(id->email, 48);
  }
  return cleanTourText(cleaned, 48);
}

std::string cleanTeammateDisplayName(std::string_view person) {
  std::string cleaned = usablePerson(person);
  if (cleaned.empty()) return "";
  auto id = parsePersonIdentity(cleaned);
  if (!id) return cleanTourText(cleaned, 40);
  if (!id->display.empty()) return cleanTourText(id->display, 40);
  if (id->local.empty()) return "";
  std::string local = id->local;
  for (char& c : local) {
    if (c == '.' || c == '_' || c == '-' || c == '+') c = ' ';
  }
  std::vector<std::string> words = splitSpace(local);
  if (words.empty()) return "";
  std::string joined;
  for (const auto& w : words) {
    if (!joined.empty()) joined.push_back(' ');
    joined += titleWord(w);
  }
  return cleanTourText(joined, 40);
}

std::vector<std::string> extractPainGoalTokens(std::string_view goal) {
  std::string clean = sanitizeUserPainGoal(goal);
  if (clean.empty()) return {};
  std::set<std::string> topics;
  addTopics(&topics, clean);
  std::vector<std::string> out;
  for (const auto& w : topics) {  // a std::set: ascending byte order, each once
    if (w.size() > 2 && !isPainGoalStopWord(w)) out.push_back(w);
  }
  return out;
}

bool tokenMatchesHaystack(std::string_view h, std::string_view tok) {
  if (tok.empty()) return false;
  if (containsPhrase(h, tok)) return true;
  std::string_view stem = tok;
  for (std::string_view suffix : kPainGoalSuffixes) {
    if (tok.size() >= suffix.size() && tok.substr(tok.size() - suffix.size()) == suffix &&
        tok.size() - suffix.size() > 3) {
      stem = tok.substr(0, tok.size() - suffix.size());
      break;
    }
  }
  if (stem.size() >= 5) return h.find(stem) != std::string_view::npos;
  if (stem.size() == 4) {
    std::string s(stem);
    return containsPhrase(h, stem) || h.find(s + "s") != std::string_view::npos ||
           h.find(s + "ed") != std::string_view::npos;
  }
  return false;
}

int countPainGoalOverlap(const std::vector<std::string>& tokens, std::string_view text,
                         const SheetIntel* sheet) {
  if (tokens.empty()) return 0;
  std::string hay = core::ToLower(text);
  if (sheet != nullptr) {
    hay += " " + core::ToLower(sheet->FileName);
    hay += " " + core::ToLower(HumanizeWorkbookTitle(sheet->FileName));
    for (const auto& h : sheet->HeaderPreview) hay += " " + core::ToLower(h);
  }
  int n = 0;
  for (const auto& t : tokens) {
    if (tokenMatchesHaystack(hay, t)) ++n;
  }
  return n;
}

}  // namespace tessaron::localengine
