// The pilot's two-gate tools over the staged-action store of the chat engine: the approval tool
// that runs a staged action once after the user confirmed it in the chat, and what the tools
// that stage actions share (the store's calls, the working-folder sources, the chat dojo).
//
//   PilotToolsDeps deps{.folders = ..., .stage = ..., .approve = ..., .recordStreamEvent = ...};
//   core::Json answer = toolApproveAndRunChatAction(turnCtx, deps, R"({"action_id":"act-3"})");
//
// Every tool answers one result object and never fails as a call. The functions hold no lock of
// their own; the store's calls take the store's lock, and the action runs after it is released,
// on the calling turn's task, bounded by the executor's time-out and the turn's context.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/chatdojo/chatdojo.h"
#include "frontend/desktop/pilotchat/pilotchat.h"
#include "frontend/desktop/pilottools/browser_targets.h"
#include "frontend/desktop/pilottools/executor.h"

namespace tessaron::pilottools {

struct PilotToolsDeps {
  CommandFolders folders;
  // The chat engine's store (pilotchat::PilotChat): staging completes the record and answers its
  // id; approval checks and marks the record under the store's lock. Both required.
  std::function<std::string(const core::Context&, pilotchat::PendingChatAction&)> stage;
  std::function<pilotchat::ChatActionApprovalDecision(const pilotchat::ChatActionApprovalRequest&)>
      approve;
  // The chat dojo's recorder; empty: nothing is recorded.
  std::function<void(chatdojo::StreamEvent)> recordStreamEvent;
  // The browser connector the browser tools and a browser action's run reach.
  BrowserAccess browser;
};

struct ApproveChatActionArgs {
  std::string actionID;  // trimmed, one leading "#" dropped
  std::string payloadHash;
};
// Blank text is both empty; otherwise a JSON object whose "action_id" and "payload_hash", when
// present, are texts. Error: "invalid approve_and_run_chat_action arguments".
core::Result<ApproveChatActionArgs> decodeApproveChatActionArgs(std::string_view raw);

// "approve_and_run_chat_action": the store's checks in one hold of its lock, then the approved
// record runs by its kind (a terminal command through the classifier, the working-folder rules
// and the executor; typing into a page through the live tab of its site, after one look at the
// page) and the run is recorded for the chat dojo.
core::Json toolApproveAndRunChatAction(const core::Context& ctx, const PilotToolsDeps& deps,
                                       std::string_view args);

// What a staged git command would change, read with one read-only git command in the action's
// folder (resolved again with the folder rules): the staged files of a commit
// ("git diff --cached --stat"), the commits a push sends ("git log --oneline -n 20
// @{upstream}..HEAD"), else "git status --short". The executor's result with "preview_command"
// added. Errors: "only a staged git command has a preview", or the folder's error.
core::Result<core::Json> previewStagedGitAction(const core::Context& ctx,
                                                const CommandFolders& folders,
                                                const pilotchat::PendingChatAction& action);

}  // namespace tessaron::pilottools
