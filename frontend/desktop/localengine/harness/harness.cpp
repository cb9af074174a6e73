// Who the user works with: people read from senders, recipients and participants, teammates
// with their likely roles, and the company and user harness built from the run's evidence.
// Everything is word counting over texts the run already holds.
#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localengine/harness/internal.h"

namespace tessaron::localengine {

namespace {

const std::vector<std::string_view> kEngineering = {
    "repo",       "github",     "pull request",  "pr",        "branch", "staging",  "deploy",
    "deployment", "bug",        "regression",    "ticket",    "sprint", "endpoint", "api",
    "backend",    "frontend",   "database",      "migration", "schema", "compile",  "build",
    "release",    "refactor",   "hotfix",        "codebase",  "commit", "merge",    "ci",
    "test suite", "production", "staging branch"};
const std::vector<std::string_view> kSales = {
    "pipeline", "quota", "deal",    "prospect",   "renewal",   "account", "client",     "customer",
    "proposal", "quote", "pricing", "commission", "territory", "demo",    "close date", "crm"};
const std::vector<std::string_view> kFinance = {
    "budget",  "invoice", "revenue",  "margin", "ledger", "variance", "cash flow", "cashflow",
    "payroll", "expense", "reconcil", "ap",     "ar",     "p&l",      "forecast",  "billing"};
const std::vector<std::string_view> kOperations = {
    "purchase order", "vendor",    "supplier", "shipment", "ship date", "inventory", "warehouse",
    "fulfillment",    "logistics", "eta",      "tracking", "sku",       "dispatch"};

constexpr std::array<std::string_view, 21> kInternalMeetingPhrases = {"standup",
                                                                      "stand-up",
                                                                      "sprint",
                                                                      "retro",
                                                                      "retrospective",
                                                                      "planning",
                                                                      "all hands",
                                                                      "all-hands",
                                                                      "team sync",
                                                                      "team meeting",
                                                                      "internal sync",
                                                                      "weekly sync",
                                                                      "daily sync",
                                                                      "engineering sync",
                                                                      "product sync",
                                                                      "ops sync",
                                                                      "finance sync",
                                                                      "staff meeting",
                                                                      "leadership sync",
                                                                      "1:1",
                                                                      "1-1"};
constexpr std::array<std::string_view, 11> kExternalMeetingPhrases = {
    "client",   "customer",  "vendor",    "supplier",   "prospect",      "partner",
    "external", "interview", "candidate", "sales call", "discovery call"};
static_assert(NoEmptyEntry(kInternalMeetingPhrases) && NoEmptyEntry(kExternalMeetingPhrases));

constexpr std::array<std::string_view, 4> kRoleLabels = {
    "Engineering / Technical", "Sales / Client Comms", "Finance / Budgeting",
    "Operations / Logistics"};

// Consumer mail and the reserved example domains: never a company's own.
const std::unordered_set<std::string_view> kFreeMail = {
    "gmail.com",      "googlemail.com", "yahoo.com",  "outlook.com", "hotmail.com",
    "live.com",       "icloud.com",     "me.com",     "aol.com",     "proton.me",
    "protonmail.com", "example.com",    "example.org"};

struct Patterns {
  re2::RE2 emailIdentity{R"((?i)([a-z0-9._%+\-]+)@([a-z0-9.\-]+\.[a-z]{2,}))"};
  re2::RE2 emailDomain{R"((?i)[a-z0-9._%+\-]+@([a-z0-9.\-]+\.[a-z]{2,}))"};
};

const Patterns& P() {
  static const Patterns patterns;
  return patterns;
}

bool AnyPhrase(std::string_view lower, auto const& phrases) {
  for (std::string_view p : phrases) {
    if (containsPhrase(lower, p)) return true;
  }
  return false;
}

std::string LowerTrim(std::string_view s) { return core::ToLower(core::TrimSpace(s)); }

std::string JoinBlank(const std::vector<std::string>& parts) { return core::Join(parts, " "); }

// Every domain in the text that may name a company, lower case.
std::vector<std::string> CompanyDomains(std::string_view text) {
  std::vector<std::string> out;
  re2::StringPiece in(text.data(), text.size());
  std::string domain;
  while (re2::RE2::FindAndConsume(&in, P().emailDomain, &domain)) {
    std::string d = LowerTrim(domain);
    if (!d.empty() && !kFreeMail.count(d)) out.push_back(d);
  }
  return out;
}

struct PersonAcc {
  std::string display;
  std::string email;
  int64_t count = 0;
  RoleCounts hits{};
  std::vector<std::string> evidence;
  std::set<std::string> domains;
  bool inChat = false;
  bool inMeeting = false;
  std::set<size_t> meetingSet;
  bool matchedExternalAmbiguous = false;
  bool explicitExternal = false;
  bool explicitInternal = false;
  bool isInternal = false;
};

class TeamRoles {
 public:
  TeamRoles(std::string_view userName, std::string_view userEmail, std::string_view internal)
      : userName_(userName), userEmail_(userEmail), internal_(LowerTrim(internal)) {}

  std::vector<TeamRoleHint> Run(const BrowserSignals& s) {
    Register(s);
    for (const auto& e : s.Emails) {
      for (const auto& r : e.Recipients) {
        auto p = Person(r);
        if (p && !p->email.empty() && !p->domain.empty()) recipientDomain_[p->email] = p->domain;
      }
    }
    Touch(s);
    Membership();
    Promote(s);
    return Hints();
  }

 private:
  std::optional<PersonIdentity> Person(std::string_view text) const {
    auto p = parsePersonIdentity(text);
    if (!p || isSelfIdentity(userName_, userEmail_, *p)) return std::nullopt;
    return p;
  }

  size_t ByEmail(const PersonIdentity& p) {
    auto [it, made] = byEmail_.try_emplace(p.email, accs_.size());
    if (made) {
      accs_.push_back({});
      accs_.back().display = p.display;
      accs_.back().email = p.email;
    }
    PersonAcc& a = accs_[it->second];
    if (a.display.empty() && !p.display.empty()) a.display = p.display;
    if (!p.domain.empty()) a.domains.insert(p.domain);
    return it->second;
  }

  // The accumulator of an address learnt from a name, with the domain its recipients showed.
  size_t ByKnownAddress(const std::string& address, const PersonIdentity& p) {
    auto [it, made] = byEmail_.try_emplace(address, accs_.size());
    if (made) {
      accs_.push_back({});
      accs_.back().display = p.display;
      accs_.back().email = address;
      auto rd = recipientDomain_.find(address);
      if (rd != recipientDomain_.end()) accs_.back().domains.insert(rd->second);
    }
    PersonAcc& a = accs_[it->second];
    if (a.display.empty() && !p.display.empty()) a.display = p.display;
    return it->second;
  }

  void RegisterOne(std::string_view text, bool create) {
    auto p = Person(text);
    if (!p || p->email.empty()) return;
    if (create) {
      ByEmail(*p);
    } else if (auto it = byEmail_.find(p->email); it != byEmail_.end() && !p->domain.empty()) {
      accs_[it->second].domains.insert(p->domain);
    }
    if (!p->name.empty()) emailsByName_[p->name].insert(p->email);
    if (!p->first.empty()) emailsByFirst_[p->first].insert(p->email);
    if (!internal_.empty() && !p->domain.empty() && !p->first.empty()) {
      (p->domain == internal_ ? internalFirst_ : externalFirst_).insert(p->first);
    }
  }

  void Register(const BrowserSignals& s) {
    for (const auto& e : s.Emails) {
      RegisterOne(e.Sender, true);
      for (const auto& r : e.Recipients) RegisterOne(r, false);
    }
    for (const auto& m : s.Meetings) {
      for (const auto& p : m.Participants) RegisterOne(p, true);
    }
    for (const auto& c : s.Chats) RegisterOne(c.Sender, true);
  }

  size_t Resolve(const PersonIdentity& p, bool fromChat, bool fromMeeting) {
    if (!p.email.empty()) return ByEmail(p);
    if (auto it = emailsByName_.find(p.name); it != emailsByName_.end() && it->second.size() == 1) {
      return ByKnownAddress(*it->second.begin(), p);
    }
    if (p.name.find(' ') == std::string::npos) {
      auto it = emailsByFirst_.find(p.name);
      if (it != emailsByFirst_.end() && it->second.size() == 1) {
        const std::string& address = *it->second.begin();
        std::string domain;
        if (auto rd = recipientDomain_.find(address); rd != recipientDomain_.end()) {
          domain = rd->second;
        }
        if (auto acc = byEmail_.find(address);
            acc != byEmail_.end() && !accs_[acc->second].domains.empty()) {
          domain = *accs_[acc->second].domains.begin();
        }
        bool external = !internal_.empty() && !domain.empty() && domain != internal_;
        if (!(fromChat && external)) return ByKnownAddress(address, p);
      }
    }
    auto [it, made] = byName_.try_emplace(p.name, accs_.size());
    if (made) {
      accs_.push_back({});
      accs_.back().display = p.display;
    }
    PersonAcc& a = accs_[it->second];
    if (fromMeeting && !a.inChat && !p.first.empty() && externalFirst_.count(p.first) &&
        !internalFirst_.count(p.first)) {
      a.matchedExternalAmbiguous = true;
    }
    return it->second;
  }

  void TouchAcc(size_t i, std::string_view text, std::string_view label) {
    PersonAcc& a = accs_[i];
    a.count++;
    if (!label.empty() && a.evidence.size() < 2) {
      std::string clipped = clipText(label, 64);
      bool held = std::any_of(a.evidence.begin(), a.evidence.end(),
                              [&](const std::string& e) { return core::EqualFold(e, clipped); });
      if (!held) a.evidence.push_back(clipped);
    }
    RoleCounts c = countRolePhrases(core::ToLower(text));
    for (size_t d = 0; d < c.size(); ++d) a.hits[d] += c[d];
  }

  void Touch(const BrowserSignals& s) {
    meetingAccs_.assign(s.Meetings.size(), {});
    for (size_t j = 0; j < s.Meetings.size(); ++j) {
      const auto& m = s.Meetings[j];
      std::string text = m.Title + " " + m.Transcript + " " + JoinBlank(m.ActionItems);
      for (const auto& part : m.Participants) {
        auto p = Person(part);
        if (!p) continue;
        size_t i = Resolve(*p, false, true);
        accs_[i].inMeeting = true;
        accs_[i].meetingSet.insert(j);
        auto& list = meetingAccs_[j];
        if (std::find(list.begin(), list.end(), i) == list.end()) list.push_back(i);
        TouchAcc(i, text, m.Title);
      }
    }
    for (const auto& e : s.Emails) {
      auto p = Person(e.Sender);
      if (!p) continue;
      TouchAcc(Resolve(*p, false, false), e.Subject + " " + e.Snippet, e.Subject);
    }
    for (const auto& c : s.Chats) {
      auto p = Person(c.Sender);
      if (!p) continue;
      size_t i = Resolve(*p, true, false);
      accs_[i].inChat = true;
      TouchAcc(i, c.Channel + " " + c.Text, c.Channel);
    }
  }

  void Membership() {
    for (auto& a : accs_) {
      if (!internal_.empty()) {
        for (const auto& d : a.domains) {
          (d == internal_ ? a.explicitInternal : a.explicitExternal) = true;
        }
      }
      if (a.explicitExternal || a.matchedExternalAmbiguous) {
        a.isInternal = false;
      } else if (a.inChat || a.explicitInternal) {
        a.isInternal = true;
      }
    }
  }

  void Promote(const BrowserSignals& s) {
    std::vector<bool> external(s.Meetings.size()), insider(s.Meetings.size());
    for (size_t j = 0; j < s.Meetings.size(); ++j) {
      const auto& m = s.Meetings[j];
      bool ext = isExternalMeetingTitle(m.Title);
      if (!ext && !internal_.empty()) {
        for (const auto& part : m.Participants) {
          auto p = parsePersonIdentity(part);  // the user's own address counts here too
          if (p && !p->domain.empty() && p->domain != internal_) ext = true;
        }
      }
      for (size_t i : meetingAccs_[j]) {
        if (accs_[i].explicitExternal || accs_[i].matchedExternalAmbiguous) ext = true;
        if (accs_[i].isInternal) insider[j] = true;
      }
      external[j] = ext;
    }
    for (auto& a : accs_) {
      if (a.explicitExternal || a.matchedExternalAmbiguous || a.isInternal || !a.inMeeting) {
        continue;
      }
      int counted = 0;
      for (size_t j : a.meetingSet) {
        if (external[j]) continue;
        counted++;
        if (insider[j] || isInternalMeetingTitle(s.Meetings[j].Title)) {
          a.isInternal = true;
          break;
        }
      }
      if (!a.isInternal && counted >= 2) a.isInternal = true;
    }
  }

  std::vector<TeamRoleHint> Hints() const {
    std::vector<TeamRoleHint> hints;
    for (const auto& a : accs_) {
      if (a.count <= 0) continue;
      TeamRoleHint h;
      if (!a.display.empty() && !a.email.empty()) {
        h.Person = a.display + " <" + a.email + ">";
      } else {
        h.Person = a.display.empty() ? a.email : a.display;
      }
      size_t best = 0;
      for (size_t d = 1; d < a.hits.size(); ++d) {
        if (a.hits[d] > a.hits[best]) best = d;
      }
      h.RoleGuess = a.hits[best] > 0 ? std::string(kRoleLabels[best]) : "Collaborator";
      h.TouchCount = a.count;
      h.Evidence = a.evidence;
      h.IsInternal = a.isInternal;
      hints.push_back(std::move(h));
    }
    auto order = [](const TeamRoleHint& x, const TeamRoleHint& y) {
      if (x.TouchCount != y.TouchCount) return x.TouchCount > y.TouchCount;
      if (x.IsInternal != y.IsInternal) return x.IsInternal;
      return x.Person < y.Person;
    };
    std::stable_sort(hints.begin(), hints.end(), order);
    if (hints.size() <= 8) return hints;
    std::vector<TeamRoleHint> kept;
    for (bool internal : {true, false}) {
      for (const auto& h : hints) {
        if (kept.size() < 8 && h.IsInternal == internal) kept.push_back(h);
      }
    }
    std::stable_sort(kept.begin(), kept.end(), order);
    return kept;
  }

  std::string userName_, userEmail_, internal_;
  std::vector<PersonAcc> accs_;
  std::unordered_map<std::string, size_t> byEmail_, byName_;
  std::unordered_map<std::string, std::set<std::string>> emailsByName_, emailsByFirst_;
  std::unordered_map<std::string, std::string> recipientDomain_;
  std::unordered_set<std::string> internalFirst_, externalFirst_;
  std::vector<std::vector<size_t>> meetingAccs_;
};

void AddTool(std::vector<std::string>* tools, std::string_view name) {
  std::string_view t = core::TrimSpace(name);
  if (t.empty()) return;
  std::string key = core::ToLower(t);
  for (const auto& have : *tools) {
    if (core::ToLower(have) == key) return;
  }
  tools->emplace_back(t);
}

std::string SpreadsheetTool(std::string_view ext) {
  std::string e = core::ToLower(ext);
  if (e == ".xlsx" || e == ".xlsm" || e == ".xls") return "Excel";
  if (e == ".csv" || e == ".tsv") return "CSV Trackers";
  return "";
}

std::vector<std::string> WorkLoops(std::string_view archetype, bool sheets, bool messages,
                                   bool meetings, bool repos,
                                   const std::vector<std::string>& tools) {
  std::vector<std::string> loops;
  auto add = [&loops](bool when, std::string_view loop) {
    if (when) loops.emplace_back(loop);
  };
  constexpr std::string_view kInbound =
      "Inbound question from a person -> Grounded draft reply for approval";
  if (archetype == "finance_ops") {
    add(sheets, "Budget/ledger workbook saved -> Live variance & margin refresh");
    add(messages, "Inbound finance/billing question -> Grounded draft response");
    add(meetings, "Review meeting ends -> Action items & approval-gated follow-up drafts");
  } else if (archetype == "sales_client_ops") {
    add(messages, "Inbound client/team ask -> Grounded draft reply using latest local tracker");
    add(sheets, "Pricing/pipeline workbook saved -> Live KPI & variance refresh");
    add(meetings, "Call ends -> Extract customer commitments -> Ready-to-approve follow-up drafts");
  } else if (archetype == "engineering_builder") {
    add(repos,
        "Meeting ends -> Extract codebase tickets -> Human approves -> Feature branch & PR -> "
        "Push to staging");
    add(messages || hasToolNamed(tools, {"gmail", "outlook", "slack", "microsoft teams"}),
        kInbound);
    add(sheets, "Workbook saved locally -> Live dashboard refresh in <150ms");
  } else {
    add(sheets, "Operational tracker saved -> Flag late/exception rows & refresh live dashboard");
    add(messages, kInbound);
    add(meetings, "Meeting ends -> Extract commitments -> Ready-to-approve follow-up drafts");
  }
  if (loops.empty()) loops.emplace_back(kInbound);
  return loops;
}

}  // namespace

std::optional<PersonIdentity> parsePersonIdentity(std::string_view text) {
  PersonIdentity p;
  p.raw = cleanHumanSender(text);
  if (p.raw.size() < 2 || p.raw.size() > 96) return std::nullopt;
  re2::StringPiece groups[3];
  if (P().emailIdentity.Match(p.raw, 0, p.raw.size(), re2::RE2::UNANCHORED, groups, 3)) {
    p.local = LowerTrim(std::string_view(groups[1].data(), groups[1].size()));
    p.domain = LowerTrim(std::string_view(groups[2].data(), groups[2].size()));
    p.email = p.local + "@" + p.domain;
    size_t start = static_cast<size_t>(groups[0].data() - p.raw.data());
    size_t end = start + groups[0].size();
    std::string_view before =
        core::TrimRight(core::TrimSpace(std::string_view(p.raw).substr(0, start)), "<(\"' ");
    std::string_view after =
        core::TrimLeft(core::TrimSpace(std::string_view(p.raw).substr(end)), ">)\"' ");
    std::string joined = std::string(before) + " " + std::string(after);
    p.display = collapseSpace(core::Trim(core::TrimSpace(joined), "\"'<>() "));
  } else {
    p.display = p.raw;
  }
  bool accepted = (p.display.empty() && !p.email.empty() && p.email.size() <= 64) ||
                  (p.display.size() >= 2 && p.display.size() <= 56);
  if (!accepted) return std::nullopt;
  p.name = core::ToLower(collapseSpace(p.display));
  if (!p.name.empty()) {
    std::string_view word = std::string_view(p.name).substr(0, p.name.find(' '));
    if (word.size() > 1) p.first = std::string(word);
  } else {
    std::string pieces = p.local;
    for (char& c : pieces) {
      if (c == '-' || c == '.' || c == '_' || c == '+') c = ' ';
    }
    for (std::string_view piece : core::Split(pieces, ' ')) {
      if (piece.empty()) continue;
      if (piece.size() > 1) p.first = std::string(piece);
      break;
    }
  }
  return p;
}

bool isSelfIdentity(std::string_view userName, std::string_view userEmail,
                    const PersonIdentity& person) {
  std::string u = LowerTrim(userEmail);
  std::string n = core::ToLower(collapseSpace(userName));
  if (!u.empty() && !person.email.empty() && u == person.email) return true;
  if (n.empty()) return false;
  if (!person.name.empty() && person.name == n && (person.email.empty() || u.empty())) {
    return true;
  }
  if (person.email.empty() && n.find(' ') == std::string::npos &&
      person.name.starts_with(n + " ")) {
    return true;
  }
  return person.name.empty() && u.empty() && person.local == n;
}

bool isExternalMeetingTitle(std::string_view title) {
  std::string t = LowerTrim(title);
  return !t.empty() && AnyPhrase(t, kExternalMeetingPhrases);
}

bool isInternalMeetingTitle(std::string_view title) {
  std::string t = LowerTrim(title);
  if (t.empty() || AnyPhrase(t, kExternalMeetingPhrases)) return false;
  return AnyPhrase(t, kInternalMeetingPhrases);
}

RoleCounts countRolePhrases(std::string_view lower) {
  RoleCounts c{};
  const std::vector<std::string_view>* lists[] = {&kEngineering, &kSales, &kFinance, &kOperations};
  for (size_t d = 0; d < 4; ++d) {
    for (std::string_view p : *lists[d]) {
      if (containsPhrase(lower, p)) c[d]++;
    }
  }
  return c;
}

const std::vector<std::string_view>& engineeringPhrases() { return kEngineering; }

std::vector<TeamRoleHint> inferTeamRoles(std::string_view userName, std::string_view userEmail,
                                         std::string_view internalDomain,
                                         const BrowserSignals& signals) {
  return TeamRoles(userName, userEmail, internalDomain).Run(signals);
}

std::vector<std::string> collectDiscoveredTools(const std::vector<LocalRepoInfo>& repos,
                                                const localfs::ScanResult& scan,
                                                const BrowserSignals& signals) {
  std::vector<std::string> tools;
  for (const auto& m : signals.Meetings) AddTool(&tools, formatProviderName(m.Provider, "meeting"));
  if (!repos.empty()) AddTool(&tools, "Git");
  for (const auto& f : scan.Spreadsheets) AddTool(&tools, SpreadsheetTool(f.Ext));
  for (const auto& e : signals.Emails) AddTool(&tools, formatProviderName(e.Provider, "email"));
  for (const auto& c : signals.Chats) AddTool(&tools, formatProviderName(c.Provider, "chat"));
  for (const auto& t : signals.ConnectedTools) AddTool(&tools, formatProviderName(t, ""));
  return tools;
}

std::vector<std::string> collectTopicVocabulary(const std::vector<const SheetIntel*>& sheets,
                                                const std::vector<LocalRepoInfo>& repos,
                                                const localfs::ScanResult& scan,
                                                const BrowserSignals& signals) {
  (void)scan;  // the scan's own names are scored as role evidence, not as topics
  std::map<std::string, int64_t> score;
  auto add = [&score](std::string_view text, int64_t weight) {
    for (auto& t : extractTopicTokens(text)) score[t] += weight;
  };
  for (const auto& r : repos) add(r.Name, 3);
  for (const auto& m : signals.Meetings) {
    add(m.Title, 3);
    for (const auto& a : m.ActionItems) add(a, 2);
  }
  for (const SheetIntel* s : sheets) add(HumanizeWorkbookTitle(s->FileName), 2);
  for (const auto& e : signals.Emails) add(e.Subject, 2);
  for (const auto& c : signals.Chats) add(c.Channel, 1);
  std::vector<std::pair<std::string, int64_t>> ranked;
  for (auto& [t, n] : score) {
    if (t.size() > 2) ranked.emplace_back(t, n);
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> out;
  for (size_t i = 0; i < ranked.size() && i < 12; ++i) out.push_back(ranked[i].first);
  return out;
}

namespace {

void addRolePhrases(RoleCounts* total, std::string_view text, int64_t weight) {
  RoleCounts c = countRolePhrases(core::ToLower(text));
  for (size_t d = 0; d < 4; ++d) (*total)[d] += c[d] * weight;
}

}  // namespace

RoleCounts scoreScanRoleDimensions(const localfs::ScanResult& scan) {
  RoleCounts total{};
  for (const auto& s : scan.Suggestions) addRolePhrases(&total, s.Title + " " + s.Subtitle, 2);
  for (const auto& f : scan.Spreadsheets) addRolePhrases(&total, f.Name + " " + f.DirCluster, 1);
  return total;
}

RoleCounts scoreRoleDimensions(const std::vector<const SheetIntel*>& sheets,
                               const std::vector<LocalRepoInfo>& repos,
                               const localfs::ScanResult& scan, const BrowserSignals& signals,
                               const RoleCounts* scanRoles) {
  // Sums alone, so the scan's part made beforehand adds up to the same counts.
  RoleCounts total = scanRoles != nullptr ? *scanRoles : scoreScanRoleDimensions(scan);
  auto score = [&total](std::string_view text, int64_t weight) {
    addRolePhrases(&total, text, weight);
  };
  total[kRoleEngineering] += std::min<int64_t>(9, 3 * static_cast<int64_t>(repos.size()));
  for (const auto& m : signals.Meetings) {
    score(m.Title + " " + m.Transcript + " " + JoinBlank(m.ActionItems), 3);
  }
  for (const auto& e : signals.Emails) score(e.Subject + " " + e.Snippet, 2);
  for (const auto& c : signals.Chats) score(c.Channel + " " + c.Text, 2);
  for (const SheetIntel* s : sheets) {
    score(JoinBlank(s->HeaderPreview), 2);
    if (s->Snapshot.KPIs) {
      for (const auto& k : *s->Snapshot.KPIs) score(k.Label, 1);
    }
  }
  return total;
}

bool hasToolNamed(const std::vector<std::string>& tools, const std::vector<std::string>& names) {
  for (const auto& t : tools) {
    std::string lt = core::ToLower(t);
    for (const auto& n : names) {
      if (lt.find(core::ToLower(n)) != std::string::npos) return true;
    }
  }
  return false;
}

WorkplaceHarness BuildCompanyAndUserHarness(
    const std::vector<const SheetIntel*>& sheets, const std::vector<LocalRepoInfo>& repos,
    std::string_view userEmail, const localfs::ScanResult& scan, const BrowserSignals& signals,
    std::string_view userName, core::Time instant, const RoleCounts* scanRoles) {
  if (instant == core::Time{}) instant = std::chrono::system_clock::now();

  std::string internal;
  std::map<std::string, int64_t> counts;
  std::string ownDomain;
  if (re2::RE2::PartialMatch(userEmail, P().emailDomain, &ownDomain)) {
    std::string d = LowerTrim(ownDomain);
    if (!d.empty() && !kFreeMail.count(d)) {
      counts[d] += 3;
      internal = d;
    }
  }
  auto countIn = [&counts](std::string_view text) {
    for (auto& d : CompanyDomains(text)) counts[d]++;
  };
  for (const auto& e : signals.Emails) {
    countIn(e.Sender);
    for (const auto& r : e.Recipients) countIn(r);
  }
  for (const auto& m : signals.Meetings) {
    for (const auto& p : m.Participants) countIn(p);
  }
  for (const auto& c : signals.Chats) countIn(c.Sender);
  if (internal.empty()) {
    int64_t best = 0;
    for (const auto& [d, n] : counts) {  // byte order, so the first of equal counts stays
      if (n > best) {
        best = n;
        internal = d;
      }
    }
  }
  std::vector<std::string> external;
  for (const auto& [d, n] : counts) {
    if (d != internal && external.size() < 8) external.push_back(d);
  }

  std::vector<std::string> tools = collectDiscoveredTools(repos, scan, signals);

  WorkplaceHarness h;
  CompanyHarness& c = h.company;
  c.InternalDomain = internal;
  c.ExternalDomains = external;
  c.LocalRepos = repos;
  c.ActiveTools = tools;
  c.TeamRoles = inferTeamRoles(userName, userEmail, internal, signals);
  c.TopicVocabulary = collectTopicVocabulary(sheets, repos, scan, signals);
  c.GeneratedAt = instant;

  RoleCounts s = scoreRoleDimensions(sheets, repos, scan, signals, scanRoles);
  int64_t E = s[kRoleEngineering], S = s[kRoleSales], F = s[kRoleFinance], O = s[kRoleOperations];
  size_t R = repos.size(), M = signals.Meetings.size(), W = scan.Spreadsheets.size();
  bool business = R == 0 || (E < 4 && (M == 0 || E < 2) && W > 0);
  UserHarness& u = h.user;
  if (business && (E < 8 || S > E || F > E || O > E)) {
    u.RoleArchetype = "operations_general";
    u.RoleLabel = "Business Operations";
    int64_t best = 0;
    struct Candidate {
      int64_t score;
      std::string_view archetype, label;
    };
    for (const Candidate& cand :
         {Candidate{O, "operations_general", "Operations & Supply Chain"},
          Candidate{F, "finance_ops", "Finance & FP&A"},
          Candidate{S, "sales_client_ops", "Sales & Pipeline Operations"}}) {
      if (cand.score > best) {
        best = cand.score;
        u.RoleArchetype = cand.archetype;
        u.RoleLabel = cand.label;
      }
    }
  } else {
    u.RoleArchetype = "engineering_builder";
    u.RoleLabel = (S >= 4 || O >= 4) ? "Technical Founder & Engineering" : "Engineering & Product";
  }
  u.UserEmail = std::string(core::TrimSpace(userEmail));
  u.UserName = std::string(core::TrimSpace(userName));
  u.OwnedRepos = repos;
  for (size_t i = 0; i < sheets.size() && i < 5; ++i) {
    u.OwnedWorkbooks.push_back(HumanizeWorkbookTitle(sheets[i]->FileName));
  }
  bool sheetsPresent = !sheets.empty() || W > 0;
  bool messages = !signals.Emails.empty() || !signals.Chats.empty();
  u.PrimaryWorkLoops = WorkLoops(u.RoleArchetype, sheetsPresent, messages, M > 0, R > 0, tools);
  u.ActiveTools = tools;
  u.GeneratedAt = instant;
  return h;
}

}  // namespace tessaron::localengine
