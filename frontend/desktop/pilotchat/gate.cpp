// The production local chat gate: whether an assistant message is answered on the desktop. It
// only reads, and every read goes through the owning component's own function.
#include <array>
#include <string>
#include <string_view>

#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

namespace tessaron::pilotchat {
namespace {

// The number passed to catalogueNames for the wording check; the check for active state passes 1,
// since there it matters only whether a name exists.
constexpr int kCatalogueNames = 25;

// Entries in these lists must be lower case, because they are searched for in text that has
// already been lowered.
constexpr std::array<std::string_view, 6> kFeedbackPhrases = {"product feedback", "submit feedback",
                                                              "send feedback",    "bug in tessaron",
                                                              "feature request",  "tessaron bug"};
// The last entry is the one the product picks: another cloud warehouse a user names by brand.
constexpr std::array<std::string_view, 9> kWarehouseTerms = {
    "bigquery",   "snowflake", "redshift", "databricks", "postgres",
    "postgresql", "select ",   " sql ",    "clickhouse"};
// Any of these in the message lifts the warehouse veto: "load the snowflake export.csv" goes on to
// the later checks, while "query snowflake for churn" is turned down.
constexpr std::array<std::string_view, 6> kLocalHints = {".csv",  ".xlsx", ".xlsm",
                                                         "local", "repo",  "meeting"};
// These phrases count only when workspace signals are present; without them there would be nothing
// local to catch up on.
constexpr std::array<std::string_view, 6> kCatchUpPhrases = {
    "what did we decide", "what did i miss", "catch me up", "brief me", "standup", "yesterday"};
// Keep the size equal to the number of entries. A larger size would leave empty views at the end,
// and an empty view is found in every text, so every message would match. Entries ending in a
// space, such as "git ", still match at the end of a message because the message is padded with
// spaces.
constexpr std::array<std::string_view, 70> kWorkspaceKeywords = {"spreadsheet",
                                                                 "excel",
                                                                 ".xlsx",
                                                                 ".xlsm",
                                                                 ".csv",
                                                                 ".tsv",
                                                                 "workbook",
                                                                 "worksheet",
                                                                 "local file",
                                                                 "my files",
                                                                 "folder",
                                                                 "downloads",
                                                                 "documents",
                                                                 "desktop",
                                                                 "onedrive",
                                                                 "dropbox",
                                                                 "dashboard",
                                                                 "kpi",
                                                                 "chart",
                                                                 "tracker",
                                                                 "forecast",
                                                                 "budget",
                                                                 "revenue",
                                                                 "margin",
                                                                 "meeting",
                                                                 "transcript",
                                                                 "fireflies",
                                                                 "action item",
                                                                 "follow-up",
                                                                 "follow up",
                                                                 "email",
                                                                 "gmail",
                                                                 "outlook",
                                                                 "slack",
                                                                 "teams",
                                                                 "inbox",
                                                                 "draft",
                                                                 "reply",
                                                                 "ticket",
                                                                 "github",
                                                                 "gh ",
                                                                 "git ",
                                                                 "repo",
                                                                 "repository",
                                                                 "codebase",
                                                                 "branch",
                                                                 "staging",
                                                                 "pull request",
                                                                 "terminal",
                                                                 "command",
                                                                 "workflow",
                                                                 "mend",
                                                                 "standing rule",
                                                                 "proposal",
                                                                 "signal",
                                                                 "browser",
                                                                 "what needs my attention",
                                                                 "needs attention",
                                                                 "approve",
                                                                 "go ahead",
                                                                 "run it",
                                                                 "years ago",
                                                                 "purchase order",
                                                                 "po #",
                                                                 "attachment",
                                                                 "timeline",
                                                                 "receipt",
                                                                 "archive",
                                                                 "pdf",
                                                                 "when did"};

// Plain substring search with no word boundaries; an entry that needs a boundary has to carry its
// own space.
template <size_t N>
bool containsAny(std::string_view text, const std::array<std::string_view, N>& list) {
  for (std::string_view entry : list) {
    if (text.find(entry) != std::string_view::npos) return true;
  }
  return false;
}

// Expects c to be lowered already and lowers only the name. The minimum is counted in bytes after
// trimming; it keeps very short names from matching by chance and, being above zero in each call,
// rejects empty names, which find would report in any text.
bool containsName(std::string_view c, std::string_view name, size_t minBytes) {
  std::string n = core::ToLower(core::TrimSpace(name));
  return n.size() >= minBytes && c.find(n) != std::string_view::npos;
}

// Expects a trimmed, lowered page. The slash test accepts "tasks" and "tasks/42" but not "tasks2",
// and an empty page counts as a work page.
bool isWorkPage(std::string_view p) {
  auto under = [&](std::string_view root) {
    return p == root ||
           (core::HasPrefix(p, root) && p.size() > root.size() && p[root.size()] == '/');
  };
  return p.empty() || p == "work" || core::HasPrefix(p, "work/") || p == "quends-side-chat" ||
         under("start") || under("tasks") || under("inbox") || under("views");
}

}  // namespace

bool hasCloudWarehouseOverrideLocalHint(std::string_view text) {
  return containsAny(text, kLocalHints);
}

// Decides from wording alone, with both pointers allowed to be null. The two vetoes come first, so
// they win even when the message names a known file. Names are looked for in the message and the
// visible text together, whereas vetoes and keywords look at the message only, so text that merely
// happens to be on screen cannot trigger those.
bool matchesLocalWorkspaceWording(std::string_view message, std::string_view visibleText,
                                  const std::vector<std::string>& catalogueNames,
                                  const WorkspaceBrief* brief, const WorkspaceSignals* signals) {
  // The added spaces let an entry like " sql " match when the word opens or closes the message.
  std::string m = core::ToLower(" " + std::string(core::TrimSpace(message)) + " ");
  // The padding means m itself is never empty, so it is trimmed again for this test. A blank
  // message fails here whatever the visible text holds.
  if (core::TrimSpace(m).empty()) return false;
  std::string c = m + core::ToLower(" " + std::string(core::TrimSpace(visibleText)) + " ");
  if (containsAny(m, kFeedbackPhrases)) return false;
  // "Compare snowflake with budget" ends here as false although "budget" is a workspace keyword,
  // since none of the local hints occurs in it.
  if (containsAny(m, kWarehouseTerms) && !hasCloudWarehouseOverrideLocalHint(m)) return false;
  for (const std::string& entry : catalogueNames) {
    std::string name = core::ToLower(core::TrimSpace(entry));
    // The four-byte minimum also discards blank catalogue entries.
    if (name.size() >= 4 && c.find(name) != std::string::npos) return true;
    size_t sep = name.find_last_of("/\\");
    size_t dot = name.rfind('.');
    // The dot must follow the last separator, or it belongs to a folder: "reports.v2/summary" has
    // no extension to strip.
    if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) {
      std::string stem = name.substr(0, dot);
      // People often leave the extension out, so "budget.xlsx" also matches as "budget". The stem
      // "q3" of "q3.xlsx" is too short, so that file needs its full name.
      if (stem.size() >= 4 && c.find(stem) != std::string::npos) return true;
    }
  }
  if (brief) {
    // Repository names count only when the brief has a company harness; proposal titles below
    // count either way.
    if (brief->hasCompanyHarness) {
      for (const WorkspaceRepo& r : brief->repos) {
        if (containsName(c, r.name, 3)) return true;
      }
    }
    for (const std::string& title : brief->proposalTitles) {
      if (containsName(c, title, 6)) return true;
    }
  }
  // Titles and senders are compared even if present() is false; the flag matters only for the
  // catch-up phrases at the end.
  bool present = signals && signals->present();
  if (signals) {
    for (const std::string& title : signals->meetingTitles) {
      if (containsName(c, title, 5)) return true;
    }
    for (const std::string& sender : signals->emailSenders) {
      if (containsName(c, sender, 4)) return true;
    }
  }
  if (containsAny(m, kWorkspaceKeywords)) return true;
  return present && containsAny(m, kCatchUpPhrases);
}

// Gathers the inputs for the wording check. Each source is optional, and a failed catalogue
// listing is treated as an empty one, so the keywords can still decide.
bool PilotChat::matchesLocalWorkspacePrompt(std::string_view message,
                                            std::string_view visibleText) const {
  std::vector<std::string> names;
  if (deps_.catalogueNames) {
    if (auto listed = deps_.catalogueNames(kCatalogueNames); listed.ok())
      names = std::move(*listed);
  }
  // The shared pointers keep both snapshots alive while the raw pointers taken from them are in
  // use below.
  std::shared_ptr<const WorkspaceBrief> brief = deps_.latestBrief ? deps_.latestBrief() : nullptr;
  std::shared_ptr<const WorkspaceSignals> signals =
      deps_.signalsSnapshot ? deps_.signalsSnapshot() : nullptr;
  return matchesLocalWorkspaceWording(message, visibleText, names, brief.get(), signals.get());
}

// The ID is trimmed before lookup, and a blank one is never a member. The lock covers the lookup
// alone, so the set may change once this has returned.
bool PilotChat::isProdLocalDojoConv(std::string_view conversationID) const {
  std::string c(core::TrimSpace(conversationID));
  if (c.empty()) return false;
  core::MutexLock lock(prodDojoMu_);
  return prod_.localConvs.count(c) > 0;
}

// Returns true at the first source that shows local work: pending actions, the conversation
// itself, authorized roots, the catalogue, the brief, signals, then indexed documents. Unset
// callbacks are skipped and failed reads count as nothing found, so an error can never open the
// gate by itself.
bool PilotChat::hasActiveLocalWorkspaceState(std::string_view conversationID) const {
  if (!listPendingChatActions(conversationID).empty()) return true;
  if (!conversationID.empty() && isProdLocalDojoConv(conversationID)) return true;
  if (deps_.authorizedRoots && !deps_.authorizedRoots().empty()) return true;
  if (deps_.catalogueNames) {
    auto one = deps_.catalogueNames(1);
    if (one.ok() && !one->empty()) return true;
  }
  if (deps_.latestBrief) {
    if (auto b = deps_.latestBrief()) {
      // Having a brief is not enough; it must contain a proposal, an inbox item, a role label, or
      // repositories together with a company harness.
      if (!b->proposalTitles.empty() || b->inboxItems > 0 || !b->roleLabel.empty() ||
          (b->hasCompanyHarness && !b->repos.empty())) {
        return true;
      }
    }
  }
  if (deps_.signalsSnapshot) {
    if (auto s = deps_.signalsSnapshot(); s && s->present()) return true;
  }
  if (deps_.indexedDocuments) {
    auto docs = deps_.indexedDocuments();
    if (docs.ok() && *docs > 0) return true;
  }
  return false;
}

// Each step can only narrow the choice until a conversation or page settles it; the wording is
// consulted last. For example, a new conversation on "tasks/42" depends on its wording, while one
// on "settings" is refused however it is phrased.
bool PilotChat::shouldRunProductionLocalDojoChat(const AssistantRequest& req) const {
  if (mockMode()) return false;
  if (req.action != "message" || core::TrimSpace(req.message).empty()) return false;
  // A request tied to a document, browser source, workflow or step, or one asking for a refresh or
  // browser research, is refused before any workspace state is read.
  if (!req.documentID.empty() || !req.browserSourceID.empty() || !req.workflowID.empty() ||
      req.workflowRevision != 0 || !req.stepID.empty() || req.refreshData || req.browserResearch) {
    return false;
  }
  if (!hasActiveLocalWorkspaceState(req.conversationID)) return false;
  // Without a usable provider the desktop could not produce an answer, so even a conversation
  // already marked local is refused.
  if (!resolvePilotChatLLM().ok) return false;
  // Asked again because the state check above may have passed for another reason, such as a
  // catalogued file. A conversation with pending actions or a local mark stays local on any page,
  // so a short reply like "yes" needs no keyword.
  if (!listPendingChatActions(req.conversationID).empty() ||
      isProdLocalDojoConv(req.conversationID)) {
    return true;
  }
  std::string page = core::ToLower(core::TrimSpace(req.page));
  // Pages with this prefix are accepted without looking at the wording.
  if (core::HasPrefix(page, "localfs")) return true;
  if (!isWorkPage(page)) return false;
  return matchesLocalWorkspacePrompt(req.message, req.visibleText);
}

}  // namespace tessaron::pilotchat
