// The live workspace block of the system prompt: what the user's workspace holds right now, every
// line bounded so the block stays small whatever the workspace holds.
#include <chrono>
#include <string>
#include <vector>

#include "core/filepath.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

namespace tessaron::pilotchat {
namespace {

using core::Json;

std::string jsonString(const Json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

std::string lastPathElement(std::string_view dir) {
  std::string_view d = core::TrimRight(dir, "/");
  if (d.empty()) return dir.empty() ? "." : "/";
  size_t slash = d.rfind('/');
  return std::string(slash == std::string_view::npos ? d : d.substr(slash + 1));
}

std::string baseName(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string describeRepo(const WorkspaceRepo& r) {
  std::string staging = !r.stagingBranch.empty()  ? r.stagingBranch
                        : !r.activeBranch.empty() ? r.activeBranch
                                                  : "main";
  std::string d = r.name + " (staging: " + staging;
  if (!r.recentCommits.empty()) d += ", latest commit: " + core::FirstRunes(r.recentCommits[0], 64);
  if (!r.topLevelEntries.empty()) {
    std::vector<std::string> entries(
        r.topLevelEntries.begin(),
        r.topLevelEntries.begin() + std::min<size_t>(4, r.topLevelEntries.size()));
    d += ", files: " + core::Join(entries, ", ");
  }
  return d + ")";
}

// The first open slot of a mend specification that is not resolved (and, when asked, has an id).
const Json* firstOpenSlot(const Json& mend, bool exactResolved) {
  if (!mend.is_object()) return nullptr;
  auto slots = mend.find("open_slots");
  if (slots == mend.end() || !slots->is_array()) return nullptr;
  for (const Json& slot : *slots) {
    if (!slot.is_object()) continue;
    std::string status = jsonString(slot, "status");
    if (exactResolved) {
      if (status == "resolved" || jsonString(slot, "id").empty()) continue;
    } else if (status == "resolved") {
      continue;
    }
    return &slot;
  }
  return nullptr;
}

// The mend specification of a workflow record: its definition's, else a top-level one.
const Json* mendOf(const Json& workflow) {
  if (!workflow.is_object()) return nullptr;
  auto def = workflow.find("definition");
  if (def != workflow.end() && def->is_object()) {
    auto m = def->find("mend");
    if (m != def->end() && m->is_object()) return &*m;
  }
  auto m = workflow.find("mend");
  if (m != workflow.end() && m->is_object()) return &*m;
  return nullptr;
}

}  // namespace

std::vector<std::string> PilotChat::mockWorkflowHints() const {
  std::vector<std::string> lines;
  std::vector<std::string> questions;
  if (deps_.mockWorkflows) {
    for (const Json& wf : deps_.mockWorkflows()) {
      if (questions.size() >= 4) break;
      const Json* mend = mendOf(wf);
      const Json* slot = mend ? firstOpenSlot(*mend, /*exactResolved=*/false) : nullptr;
      if (!slot) continue;
      questions.push_back(core::Format("%s (%s) open slot %s: %s", jsonString(wf, "title"),
                                       jsonString(wf, "id"), jsonString(*slot, "id"),
                                       jsonString(*slot, "question")));
    }
  }
  if (!questions.empty()) {
    lines.push_back(
        "- Workflows with pending questions (internal IDs are for tool calls only — NEVER repeat "
        "wf-* IDs or say \"open slot\" or \"harness\" to the user): " +
        core::Join(questions, "; "));
  }
  int64_t open = deps_.mockOpenTasks ? deps_.mockOpenTasks() : 0;
  if (open > 0) {
    lines.push_back(core::Format("- Pending outbound human reviews waiting in Inbox: %d", open));
  }
  return lines;
}

std::vector<std::string> PilotChat::productionWorkspaceWorkflowAndInboxHints() const {
  std::vector<std::string> lines;
  const WorkServiceCalls& work = deps_.work;
  if (!work.findWorkflows || !deps_.signedIn || !deps_.signedIn()) return lines;
  // One budget for every call, apart from the turn's own deadline.
  auto [ctx, cancel] =
      core::Context::WithTimeout(core::Context::Background(), std::chrono::seconds(2));
  std::vector<std::string> listed;
  std::vector<std::string> questions;
  auto found = work.findWorkflows(ctx, 8);
  if (found.ok()) {
    auto parsed = core::ParseJson(*found);
    if (parsed.ok() && parsed->is_array()) {
      size_t index = 0;
      for (const Json& entry : *parsed) {
        size_t position = index++;
        std::string id = jsonString(entry, "id");
        if (id.empty()) continue;
        std::string title = jsonString(entry, "title");
        std::string shown = core::TrimSpace(title).empty() ? id : title;
        if (listed.size() < 4) listed.push_back(core::Format("%s (id: %s)", shown, id));
        if (position >= 4 || ctx.Done() || !work.getWorkflow) continue;
        auto got = work.getWorkflow(ctx, id);
        if (!got.ok()) continue;
        auto wf = core::ParseJson(*got);
        if (!wf.ok() || !wf->is_object()) continue;
        auto def = wf->find("definition");
        if (def == wf->end() || !def->is_object()) continue;
        auto mend = def->find("mend");
        if (mend == def->end()) continue;
        const Json* slot = firstOpenSlot(*mend, /*exactResolved=*/true);
        if (!slot) continue;
        questions.push_back(core::Format("%s (%s) slot %s: %s", shown, id, jsonString(*slot, "id"),
                                         core::FirstRunes(jsonString(*slot, "question"), 120)));
      }
    }
  }
  if (!questions.empty()) {
    lines.push_back(
        "- Workflows with pending questions (internal IDs are for mend_workflow tool calls only — "
        "NEVER repeat IDs or say \"open slot\" or \"harness\" to the user): " +
        core::Join(questions, "; "));
  } else if (!listed.empty()) {
    lines.push_back("- Active saved workflows (internal IDs for mend_workflow tool calls only): " +
                    core::Join(listed, "; "));
  }
  if (work.findOpenReviewTasks) {
    auto open = work.findOpenReviewTasks(ctx, 20);
    if (open.ok() && *open > 0) {
      lines.push_back(core::Format("- Pending outbound human reviews waiting in Inbox: %d",
                                   std::min<int64_t>(*open, 20)));
    }
  }
  cancel();
  return lines;
}

std::string PilotChat::buildPilotWorkspaceContextHintForConversation(
    std::string_view conversationID) const {
  std::vector<std::string> lines;
  if (deps_.authorizedRoots) {
    std::vector<std::string> roots = deps_.authorizedRoots();
    if (!roots.empty()) {
      lines.push_back(core::Format("- Authorized local folders (%d): %s",
                                   static_cast<int64_t>(roots.size()), core::Join(roots, ", ")));
    }
  }
  if (deps_.catalogueNames) {
    auto names = deps_.catalogueNames(6);
    if (names.ok() && !names->empty()) {
      lines.push_back("- Sample indexed local files: " + core::Join(*names, ", "));
    }
  }
  if (deps_.signalsSnapshot) {
    if (auto s = deps_.signalsSnapshot(); s && s->present()) {
      lines.push_back(core::Format(
          "- Synced RAM workspace signals: %d meeting transcripts, %d work emails, %d team chats",
          static_cast<int64_t>(s->meetingTitles.size()),
          static_cast<int64_t>(s->emailSenders.size()), s->chats));
    }
  }
  if (deps_.latestBrief) {
    if (auto b = deps_.latestBrief()) {
      if (!b->roleLabel.empty()) {
        lines.push_back(core::Format("- Inferred role: %s (%d proposals ready)", b->roleLabel,
                                     static_cast<int64_t>(b->proposalTitles.size())));
      }
      if (b->hasCompanyHarness && !b->repos.empty()) {
        std::vector<std::string> described;
        for (size_t i = 0; i < b->repos.size() && i < 8; ++i) {
          described.push_back(describeRepo(b->repos[i]));
        }
        lines.push_back(core::Format("- Discovered local git repos (%d): %s",
                                     static_cast<int64_t>(b->repos.size()),
                                     core::Join(described, "; ")));
      }
      if (b->hasUserHarness && !b->workLoops.empty()) {
        lines.push_back(core::Format("- User Harness (%s) work loops: %s", b->roleArchetype,
                                     core::Join(b->workLoops, " | ")));
      }
    }
  }
  std::vector<std::string> work =
      mockMode() ? mockWorkflowHints() : productionWorkspaceWorkflowAndInboxHints();
  lines.insert(lines.end(), work.begin(), work.end());

  std::vector<PendingChatAction> pending = listPendingChatActions(conversationID);
  if (!pending.empty()) {
    std::vector<std::string> described;
    for (size_t i = 0; i < pending.size() && i < 5; ++i) {
      const PendingChatAction& a = pending[i];
      if (a.kind == "terminal") {
        described.push_back(core::Format("%s (terminal in %s): %s", a.actionID,
                                         lastPathElement(a.cwd), core::FirstRunes(a.command, 90)));
      } else {
        described.push_back(
            core::Format("%s (%s): %s", a.actionID, a.kind, core::FirstRunes(a.summary, 90)));
      }
    }
    lines.push_back(
        "- Pending IN-CHAT approvals waiting for user confirmation in THIS conversation (call "
        "approve_and_run_chat_action once user confirms): " +
        core::Join(described, " | "));
  }
  if (deps_.dashboards) {
    std::vector<PilotDashboardSummary> boards = deps_.dashboards();
    if (!boards.empty()) {
      std::vector<std::string> described;
      for (size_t i = 0; i < boards.size() && i < 5; ++i) {
        const PilotDashboardSummary& d = boards[i];
        std::string s = core::Format(
            "%s (dashboard_id=%s, source=%s, %d KPIs, %d charts, %d callouts, %d table rows",
            d.title, d.id, d.sourceLabel.empty() ? d.sourceKind : d.sourceLabel, d.kpis, d.series,
            d.callouts, d.tableRows);
        if (!d.filePath.empty()) s += ", file=" + baseName(d.filePath);
        described.push_back(s + ")");
      }
      lines.push_back(
          "- Active/open local dashboards (pass dashboard_id to create_or_edit_dashboard to edit "
          "iteratively while preserving untouched sections): " +
          core::Join(described, " | "));
    }
  }
  if (deps_.recentOperationalEvents) {
    std::vector<std::string> events = deps_.recentOperationalEvents(4);
    if (!events.empty()) {
      lines.push_back("- Recent live operational stream events: " + core::Join(events, " | "));
    }
  }
  if (deps_.browser) {
    std::string owner = deps_.browser->activeOwner();
    if (!owner.empty()) {
      std::vector<std::string> origins = deps_.browser->activeOrigins(owner);
      if (!origins.empty()) {
        lines.push_back("- Connected browser sites: " + core::Join(origins, ", "));
      }
      if (deps_.browser->hasLiveControlSession(owner)) {
        lines.push_back(
            "- Browser extension connected and able to open & observe HTTPS work sites (e.g. "
            "https://github.com) on demand.");
      }
    }
  }
  if (lines.empty()) return "";
  return "\n\nCURRENT LIVE WORKSPACE CONTEXT:\n" + core::Join(lines, "\n");
}

}  // namespace tessaron::pilotchat
