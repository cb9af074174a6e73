// The backend identity lookup that the whole program uses: AuthService.WhoAmI with its fixed
// 10 s time-out. Safe from any thread; `backend` may be null and must outlive the call.
#pragma once

#include <chrono>

#include "backend/services/user/api/auth_client.h"
#include "core/context.h"
#include "core/result.h"
#include "frontend/desktop/connection/backend_client.h"

namespace tessaron::connection {

inline constexpr auto kWhoAmITimeout = std::chrono::seconds(10);

// The answer, the call's status as the error (grpccall::StatusError), or
// ErrBackendNotConfigured without a backend.
core::Result<auth::v1::WhoAmIResponse> WhoAmI(BackendClient* backend, const core::Context& ctx);

}  // namespace tessaron::connection
