// The agents operations of the interface reach the backend only through AgentsBackend, so App
// can hold a substitute; BackendAgents is the connection's own: thin wrappers with a fixed 10 s
// time-out each. Safe from any thread.
#pragma once

#include <chrono>
#include <memory>

#include "backend/services/agents/api/agents_client.h"
#include "core/context.h"
#include "core/result.h"
#include "frontend/desktop/connection/backend_client.h"

namespace tessaron::connection {

inline constexpr auto kAgentsTimeout = std::chrono::seconds(10);

// clang-format 14 lays this list out anew on every run, so it keeps the layout written here.
// clang-format off
#define TESSARON_AGENTS_BACKEND_METHODS(X)                                             \
  X(CreateAgent) X(CreateVersion) X(DecideProposal) X(GetAgent) X(GetRun) X(ListAgents) \
  X(ListEvents) X(ListModels) X(ListProposals) X(ListRuns) X(ListSources)               \
  X(RunVersion) X(SetEnabled) X(TestVersion)
// clang-format on

class AgentsBackend {
 public:
  virtual ~AgentsBackend() = default;
#define TESSARON_AGENTS_DECLARE(M)                                          \
  virtual core::Result<agents::v1::M##Response> M(const core::Context& ctx, \
                                                  const agents::v1::M##Request& request) = 0;
  TESSARON_AGENTS_BACKEND_METHODS(TESSARON_AGENTS_DECLARE)
#undef TESSARON_AGENTS_DECLARE
};

// The agents calls over the backend connection; ErrBackendNotConfigured without one.
class BackendAgents final : public AgentsBackend {
 public:
  explicit BackendAgents(std::shared_ptr<BackendClient> backend) : backend_(std::move(backend)) {}
#define TESSARON_AGENTS_OVERRIDE(M)                                 \
  core::Result<agents::v1::M##Response> M(const core::Context& ctx, \
                                          const agents::v1::M##Request& request) override;
  TESSARON_AGENTS_BACKEND_METHODS(TESSARON_AGENTS_OVERRIDE)
#undef TESSARON_AGENTS_OVERRIDE

 private:
  std::shared_ptr<BackendClient> backend_;
};

}  // namespace tessaron::connection
