// The model's inbox approval items held to the run's evidence: a meeting ticket must name a
// repository that discovery found and is aimed at a branch that repository has, never at a
// protected main branch; a reply is a draft the user sends by hand.
#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/format.h"
#include "core/utf8.h"
#include "frontend/desktop/localengine/synthesis/internal.h"

namespace tessaron::localengine {

namespace {

// Counts kept items, so refused ones do not use up a place.
constexpr size_t kMaxInboxItems = 5;
constexpr size_t kMaxCriteria = 4;
// Stands in where no usable branch is known. It is a text for the user, and
// resolveGroundedStagingBranch also recognises it as input, so a model echoing it is not taken to
// ask for a branch.
constexpr std::string_view kStagingPlaceholder = "staging (to confirm)";
// Tried once each, in this order: "client-app-web" loses both prefixes and becomes "web", while
// "app-client-web" loses only "app-".
constexpr std::array<std::string_view, 4> kRepoPrefixes = {"client-", "client_", "repo-", "app-"};

std::string NormalPath(std::string_view path) {
  std::string s(core::TrimSpace(path));
  std::replace(s.begin(), s.end(), '\\', '/');
  return core::ToLower(s);
}

std::string WithoutPrefixes(std::string_view name) {
  std::string s = core::ToLower(core::TrimSpace(name));
  for (auto prefix : kRepoPrefixes) {
    // The view is made afresh on each turn because erase changes s. A name shorter than the prefix
    // is fine, as substr stops at the end.
    if (std::string_view(s).substr(0, prefix.size()) == prefix) s.erase(0, prefix.size());
  }
  return s;
}

// A repository with a blank or denied path can't be matched, not even by its exact name.
bool Usable(const LocalRepoInfo& repo) {
  std::string_view path = core::TrimSpace(repo.Path);
  return !path.empty() && !localfs::IsDeniedPath(path);
}

}  // namespace

// Returns an empty string for an unknown kind, which makes validateAndGroundInboxItems skip the
// item.
std::string normalizeInboxApprovalKind(std::string_view kind) {
  std::string k = core::ToLower(core::TrimSpace(kind));
  if (k == "meeting_ticket" || k == "ticket" || k == "code_ticket" || k == "codebase_ticket") {
    return "meeting_ticket";
  }
  if (k == "inbound_reply" || k == "reply" || k == "email_reply" || k == "reply_draft") {
    return "inbound_reply";
  }
  return "";
}

// Compares the whole name after trimming, lower-casing and dropping a remote or ref prefix:
// "origin/main" is protected, "mainline" is not.
bool isProtectedMainBranch(std::string_view branch) {
  std::string b = core::ToLower(core::TrimSpace(branch));
  std::string_view v = b;
  if (v.substr(0, 7) == "origin/") v.remove_prefix(7);
  if (v.substr(0, 11) == "refs/heads/") v.remove_prefix(11);
  return v == "main" || v == "master";
}

// Returns a pointer into repos, valid only while that vector is unchanged, or null for no match.
// Exact name or path is tried over the whole list first, so a loose match early in the list can't
// beat an exact one further down.
const LocalRepoInfo* matchLLMTargetRepo(std::string_view repo, std::string_view path,
                                        const std::vector<LocalRepoInfo>& repos) {
  if (repos.empty()) return nullptr;
  std::string name = core::ToLower(core::TrimSpace(repo));
  std::string wantPath = NormalPath(path);
  if (name.empty() && wantPath.empty()) return nullptr;
  for (const auto& r : repos) {
    if (!Usable(r)) continue;
    if (!name.empty() && core::EqualFold(core::TrimSpace(r.Name), name)) return &r;
    if (!wantPath.empty() && NormalPath(r.Path) == wantPath) return &r;
  }
  // The loose pass works on names alone; a request with only a path ends here.
  if (name.empty()) return nullptr;
  std::string bare = WithoutPrefixes(name);
  // "client-" is all prefix and leaves nothing, which would otherwise equal any repository name
  // that also strips to nothing.
  if (bare.empty()) return nullptr;
  for (const auto& r : repos) {
    if (Usable(r) && WithoutPrefixes(r.Name) == bare) return &r;
  }
  return nullptr;
}

// Returns a branch in the repository's own spelling or the placeholder, never main or master. For
// an unknown request such as "hotfix" the repository's staging branch is used.
std::string resolveGroundedStagingBranch(std::string_view requested, const LocalRepoInfo& repo) {
  std::string_view want = core::TrimSpace(requested);
  std::string_view staging = core::TrimSpace(repo.StagingBranch);
  if (!want.empty() && !isProtectedMainBranch(want) &&
      !core::EqualFold(want, kStagingPlaceholder)) {
    // Needs no protection check of its own: staging equals want here, and want has just passed it.
    if (!staging.empty() && core::EqualFold(staging, want)) return std::string(staging);
    for (const auto& b : repo.Branches) {
      if (!isProtectedMainBranch(b) && core::EqualFold(core::TrimSpace(b), want)) {
        return std::string(core::TrimSpace(b));
      }
    }
  }
  // Discovery may have recorded master itself as staging; then the placeholder is returned.
  if (!staging.empty() && !isProtectedMainBranch(staging)) return std::string(staging);
  return std::string(kStagingPlaceholder);
}

std::vector<InboxApprovalItem> validateAndGroundInboxItems(
    const std::vector<InboxApprovalItem>& items, const CompanyHarness* company) {
  std::vector<InboxApprovalItem> kept;
  if (items.empty()) return kept;
  static const std::vector<LocalRepoInfo> kNoRepos;
  // Without a company there are no repositories, so tickets are dropped while replies can still
  // pass.
  const auto& repos = company != nullptr ? company->LocalRepos : kNoRepos;
  std::set<std::string> seen;
  for (size_t j = 0; j < items.size() && kept.size() < kMaxInboxItems; ++j) {
    const InboxApprovalItem& in = items[j];
    InboxApprovalItem out;
    out.Kind = normalizeInboxApprovalKind(in.Kind);
    if (out.Kind.empty()) continue;
    out.Title = clipText(scrubLLMDisplayCopy(in.Title), 92);
    // Only trimmed, so a draft keeps its own wording; it is clipped further down, after the
    // filters have seen the full text.
    std::string scope(core::TrimSpace(in.ScopeOrDraft));
    if (out.Title.empty() || scope.empty()) continue;
    out.VerbatimQuote = clipText(scrubLLMDisplayCopy(in.VerbatimQuote), 220);
    out.MeetingOrThread = clipText(scrubLLMDisplayCopy(in.MeetingOrThread), 120);
    std::string recipient = cleanHumanSender(in.Recipient);
    if (IsNonWorkPersonalOrAutomated(out.Title, out.MeetingOrThread + " " + recipient,
                                     scope + " " + out.VerbatimQuote) ||
        isUnsolicitedBriefProposal(out.Kind, out.Title, scope)) {
      continue;
    }
    // The kind is part of the key, so a ticket and a reply may share a title. The key is stored
    // only once an item is kept, so a ticket refused for its repository doesn't block a later one
    // with the same title.
    std::string key = out.Kind + "|" + core::ToLower(out.Title);
    if (seen.count(key) != 0) continue;
    for (const auto& line : in.AcceptanceCriteria) {
      // Counts accepted lines, so blank or filtered criteria don't take one of the four places.
      if (out.AcceptanceCriteria.size() >= kMaxCriteria) break;
      std::string c = clipText(scrubLLMDisplayCopy(line), 160);
      if (!c.empty() && !IsNonWorkPersonalOrAutomated(c, "", "")) {
        out.AcceptanceCriteria.push_back(std::move(c));
      }
    }
    out.ScopeOrDraft = clipText(scope, 1200);
    out.OnApprove = clipText(scrubLLMDisplayCopy(in.OnApprove), 180);
    if (out.Kind == "meeting_ticket") {
      const LocalRepoInfo* repo = matchLLMTargetRepo(in.TargetRepo, in.TargetRepoPath, repos);
      if (repo == nullptr) continue;
      out.TargetRepo = repo->Name;
      out.TargetRepoPath = repo->Path;
      // Must come before the default texts below, which quote the resolved branch.
      out.StagingBranch = resolveGroundedStagingBranch(in.StagingBranch, *repo);
      if (out.OnApprove.empty()) {
        out.OnApprove = core::Format(
            "Create GitHub issue and isolated feature worktree targeting %s (main protected)",
            out.StagingBranch);
      }
      if (out.AcceptanceCriteria.empty()) {
        out.AcceptanceCriteria = {
            core::Format("Implement scoped changes in %s without touching main", out.TargetRepo),
            core::Format("Verify automated tests pass and target %s for PR review",
                         out.StagingBranch)};
      }
    } else {
      // Repository fields stay empty for a reply even if the model filled them.
      out.Recipient = clipText(recipient, 96);
      if (out.OnApprove.empty()) {
        out.OnApprove =
            "Approve draft for 1-click review and manual send (Tessaron never auto-sends)";
      }
    }
    // The position in the model's list is part of the id, so one answer's items never collide.
    out.ID = stableProposalID("inbox_" + out.Kind, core::Format("%d|%s|%s", static_cast<int>(j),
                                                                out.TargetRepo, out.Title));
    seen.insert(std::move(key));
    kept.push_back(std::move(out));
  }
  return kept;
}

}  // namespace tessaron::localengine
