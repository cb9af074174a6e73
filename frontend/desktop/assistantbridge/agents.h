// The agents screen's operations over the backend's AgentsService: flat records for the
// interface (every time as RFC 3339 UTC text to whole seconds, "" when absent; byte fields as
// the text they hold) and the fourteen calls with their clamps and checks.
//
// No state and no lock; each call runs under a fresh background context, and the backend side
// (connection::AgentsBackend) gives it its own 10 s time-out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/services/agents/api/agents_client.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/connection/agents.h"

namespace tessaron::assistantbridge {

namespace agentspb = ::tessaron::agents::v1;

inline constexpr char kAgentsNotConfigured[] = "the Tessaron API is not configured";
inline constexpr int32_t kMaxTestRuns = 50;
inline constexpr int32_t kMaxListLimit = 200;

struct AgentSummaryDTO {
  std::string ID, Name;
  bool Enabled = false;
  std::string SourceKind, Model, LastRunAt, LastRunStatus;
  double MTDCostUSD = 0;
};
struct AgentVersionDTO {
  std::string ID, AgentID;
  int32_t Version = 0;
  std::string SourceKind, Subscription, Prompt, Model, OutputSchema, Actions, Concurrency;
  double BudgetUSD = 0;
  std::string CreatedAt;
};
struct AgentDetailDTO {
  std::string ID, Name;
  bool Enabled = false;
  std::string CreatedAt;
  std::optional<AgentVersionDTO> Version;  // null when none
};
struct AgentVersionInput {
  std::string AgentID, SourceKind, Subscription, Prompt, Model, OutputSchema, Actions, Concurrency;
  double BudgetUSD = 0;
};
struct AgentRunDTO {
  std::string ID, AgentID, VersionID, EventID, Status, Output, RecordKey;
  int64_t InputTokens = 0, OutputTokens = 0;
  double CostUSD = 0;
  std::string FailureClass;
  bool DryRun = false;
  std::string StartedAt, FinishedAt, CreatedAt;
};
struct AgentEventDTO {
  std::string ID, Source, DedupeKey, Payload, ReceivedAt;
};
struct AgentProposalDTO {
  std::string ID, RunID, Action, Payload, Status, ExpiresAt, DecidedBy, DecidedAt, CreatedAt;
};
struct AgentModelDTO {
  std::string Name, PinnedProvider, PinnedModel;
};
struct AgentSourceDTO {
  std::string Kind, ChannelID, Provider, ConnectionID, DisplayName;
};

AgentSummaryDTO ToDTO(const agentspb::AgentSummary& m);
AgentVersionDTO ToDTO(const agentspb::AgentVersion& m);
// withVersion: the agent's current version, null when it has none; otherwise always null.
AgentDetailDTO ToDTO(const agentspb::Agent& m, bool withVersion);
AgentRunDTO ToDTO(const agentspb::Run& m);
AgentEventDTO ToDTO(const agentspb::Event& m);
AgentProposalDTO ToDTO(const agentspb::Proposal& m);
AgentModelDTO ToDTO(const agentspb::ModelInfo& m);
AgentSourceDTO ToDTO(const agentspb::Source& m);

core::Json ToJson(const AgentSummaryDTO& d);
core::Json ToJson(const AgentVersionDTO& d);
core::Json ToJson(const AgentDetailDTO& d);
core::Json ToJson(const AgentRunDTO& d);
core::Json ToJson(const AgentEventDTO& d);
core::Json ToJson(const AgentProposalDTO& d);
core::Json ToJson(const AgentModelDTO& d);
core::Json ToJson(const AgentSourceDTO& d);
// The interface's record of a version to save; missing keys are empty.
core::Error FromJson(const core::Json& j, AgentVersionInput* out);

// A limit below 0 becomes 0, one above max becomes max.
int32_t ClampLimit(int64_t limit, int32_t max);

// The fourteen operations; `backend` null fails each with kAgentsNotConfigured first.
class AgentsBridge {
 public:
  explicit AgentsBridge(std::shared_ptr<connection::AgentsBackend> backend)
      : b_(std::move(backend)) {}

  core::Result<std::vector<AgentSummaryDTO>> AgentsList();
  core::Result<AgentDetailDTO> AgentGet(const std::string& agentID);
  core::Result<AgentDetailDTO> AgentCreate(const std::string& name);
  core::Result<AgentVersionDTO> AgentSaveVersion(const AgentVersionInput& in);
  core::Result<AgentDetailDTO> AgentSetEnabled(const std::string& agentID, bool enabled);
  // Null (nothing) when the answer has no run identifiers.
  core::Result<std::optional<std::vector<std::string>>> AgentTestVersion(
      const std::string& agentID, const std::string& versionID, int64_t limit);
  core::Result<std::string> AgentRunVersion(const std::string& agentID,
                                            const std::string& versionID);
  core::Result<std::vector<AgentRunDTO>> AgentRuns(const std::string& agentID,
                                                   const std::string& eventID, int64_t limit);
  core::Result<AgentRunDTO> AgentRun(const std::string& runID);
  core::Result<std::vector<AgentEventDTO>> AgentEvents(int64_t limit);
  core::Result<std::vector<AgentProposalDTO>> AgentProposals(const std::string& status,
                                                             int64_t limit);
  core::Result<AgentProposalDTO> AgentDecide(const std::string& proposalID, bool approve);
  core::Result<std::vector<AgentModelDTO>> AgentModels();
  core::Result<std::vector<AgentSourceDTO>> AgentSources();

 private:
  std::shared_ptr<connection::AgentsBackend> b_;
};

}  // namespace tessaron::assistantbridge
