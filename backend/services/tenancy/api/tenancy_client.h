// The client of the tenancy service (grpccall's client template over the generated stub) and
// the time-outs of the operations that call it.
#pragma once

#include <chrono>

#include "backend/grpccall/grpccall.h"
#include "backend/services/tenancy/api/tenancy.grpc.pb.h"

namespace tessaron::tenancy::v1 {

using TenancyServiceClient = grpccall::Client<TenancyService>;
inline constexpr auto& NewTenancyServiceClient = grpccall::NewClient<TenancyService>;

// The client-company screen's page size and time-out, and company enrolment's time-out.
inline constexpr int kClientsPageSize = 50;
inline constexpr std::chrono::seconds kClientsDeadline{30};
inline constexpr std::chrono::seconds kEnrollDeadline{20};

}  // namespace tessaron::tenancy::v1
