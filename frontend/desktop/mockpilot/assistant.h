// The simulated backend's assistant, work-chat catalogue and Quends directory.
//
//   mockpilot::AssistantDeps deps{.runAgent = ..., .recordTurn = ..., ...};
//   core::Result<std::string> reply = mockpilot::assistant(state, request, deps);
//
// The state's lock is held only for the short reads and writes of the turns, the draft task and
// the last proposal; never while the agent runs, a brief, snapshot or catalogue is read, the chat
// dojo records or an event is pushed. workChatCatalog holds it for its whole call.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "frontend/desktop/assistantbridge/results.h"
#include "frontend/desktop/chatdojo/chatdojo.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/localfs/localfs.h"
#include "frontend/desktop/localwatch/localwatch.h"
#include "frontend/desktop/mockpilot/mockpilot.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

namespace tessaron::mockpilot {

// The demo people of the simulated directory and drafts.
inline constexpr std::string_view kDemoTeamAddress = "team@example.com";
inline constexpr std::string_view kDemoSupportAddress = "support@example.com";
inline constexpr std::string_view kDemoOpsName = "Priya Shah";
inline constexpr std::string_view kDemoOpsAddress = "priya.shah@example.com";
inline constexpr std::string_view kDemoEngName = "Marco Reyes";
inline constexpr std::string_view kDemoEngAddress = "marco.reyes@example.com";

// What the canned reply reads of the user's machine; an empty function or nothing read skips
// that part of the reply.
struct ReplySources {
  // The latest discovery brief.
  std::function<std::optional<localengine::DiscoveryBrief>()> latestBrief;
  // The meaningful KPI cards of a spreadsheet's snapshot.
  std::function<std::optional<std::vector<localwatch::KPICard>>(const std::string& path)> kpis;
  // Up to five entries of the file catalogue.
  std::function<std::optional<std::vector<localfs::FileEntry>>()> files;
};

struct AssistantReply {
  std::string text;
  std::string subject;  // empty: no draft
  std::string content;
};

// True when the lower-cased message asks to switch a workflow on.
bool isWorkflowEnableConfirm(std::string_view lowered);
// The brief's proposal the lower-cased message is about, or none.
std::optional<localengine::WorkProposal> matchDiscoveryProposal(
    std::string_view lowered, const localengine::DiscoveryBrief& brief);
// The canned reply to a message with the screen's visible text. Remembers the proposal it talks
// about as the state's last one.
AssistantReply buildMockPilotAssistantReply(LocalMockPilotState& state, std::string_view message,
                                            std::string_view visibleText,
                                            const ReplySources& sources);

struct AssistantDeps {
  ReplySources sources;
  // The real chat agent over the history and the request (App::runPilotChatAgentWithTrace).
  std::function<pilotchat::PilotChatRunTrace(const std::vector<assistant::v1::Turn>&,
                                             const pilotchat::AssistantRequest&)>
      runAgent;
  // The chat dojo's recorder; empty functions record nothing.
  std::function<void(chatdojo::TurnEpisode)> recordTurn;
  std::function<void(std::string_view requestID, std::string_view rating, int64_t noteLen)>
      markRated;
  std::function<void(const std::vector<std::string>& requestIDs, std::string_view reason)>
      markRewound;
  // Pushes an interface event without data, after the lock is released.
  std::function<void(std::string_view name)> emit;
  // The assistant-stream emitter; empty: nothing is streamed.
  std::function<void(const core::Json& payload)> stream;
  core::Clock* clock = &core::SystemClock();
};

// The assistant operation by action, answered in the assistant's JSON mapping. An unknown action
// is INVALID_ARGUMENT "invalid assistant action".
core::Result<std::string> assistant(LocalMockPilotState& state,
                                    const pilotchat::AssistantRequest& request,
                                    const AssistantDeps& deps);

// The work-chat catalogue: "list" and "save"; failures are answered as results.
assistantbridge::WorkChatCatalogResult workChatCatalog(LocalMockPilotState& state,
                                                       std::string_view action,
                                                       std::string_view payload,
                                                       core::Clock& clock = core::SystemClock());

// The Quends directory by method name: the user and the demo contacts, empty lists, else "{}".
assistantbridge::QuendsResult quends(LocalMockPilotState& state, std::string_view method);

}  // namespace tessaron::mockpilot
