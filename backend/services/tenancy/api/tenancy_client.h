// The client of the tenancy service.
//
// TenancyServiceClient is the generated stub interface (the generated MockTenancyServiceStub
// stands in for it in tests); NewTenancyServiceClient binds the generated stub to a shared
// channel. The stub adds no deadline, retry or check of its own and returns the call's gRPC
// status unchanged; the calling operations set the time-outs. Safe to use from several threads.
#pragma once

#include <grpcpp/channel.h>

#include <chrono>
#include <memory>

#include "backend/services/tenancy/api/tenancy.grpc.pb.h"

namespace tessaron::tenancy::v1 {

using TenancyServiceClient = TenancyService::StubInterface;

std::unique_ptr<TenancyServiceClient> NewTenancyServiceClient(
    std::shared_ptr<grpc::ChannelInterface> channel);

// The client-company screen's page size and time-out, and company enrolment's time-out.
inline constexpr int kClientsPageSize = 50;
inline constexpr std::chrono::seconds kClientsDeadline{30};
inline constexpr std::chrono::seconds kEnrollDeadline{20};

}  // namespace tessaron::tenancy::v1
