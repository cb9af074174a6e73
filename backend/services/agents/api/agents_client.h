// The desktop's side of the agents service: the client on the shared backend connection and the
// rules for what crosses it. The JSON documents the service keeps in bytes fields travel to the
// interface as text, byte for byte — never parsed, reformatted or base64-encoded — and only valid
// UTF-8 may cross. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "backend/grpccall/grpccall.h"
#include "backend/services/agents/api/agents.grpc.pb.h"
#include "core/result.h"

namespace tessaron::agents {

using AgentsServiceClient = grpccall::Client<v1::AgentsService>;
inline constexpr auto& NewAgentsServiceClient = grpccall::NewClient<v1::AgentsService>;

extern const core::Error ErrNotText;  // "agents: document is not UTF-8 text"

// A bytes field's document as interface text; refused when it is not valid UTF-8.
core::Result<std::string> DocumentText(std::string_view bytes);
// Interface text for a bytes field, unchanged; refused when it is not valid UTF-8.
core::Result<std::string> DocumentBytes(std::string_view text);

// A save answered without its version is a failed save.
core::Error CheckSavedVersion(const v1::CreateVersionResponse& response);

// RunVersion found nothing to run: the message says "no captured event", in any case.
bool IsNoCapturedEvent(std::string_view error_text);

}  // namespace tessaron::agents
