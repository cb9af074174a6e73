// The client of the backend's views service, and the message-size rules of its unary calls.
//
// A client holds nothing but the shared backend connection it was made on. Its unary operations
// refuse a request larger than kViewsUnaryMessageBytes before anything is sent (status
// RESOURCE_EXHAUSTED); every other operation, and every streaming one, is the generated stub's.
// The connection carries the same limit in each direction for the unary views methods through
// its service configuration (ViewsMethodConfigs / ApplyViewsChannelArguments), so replies over
// the limit fail in the channel as well.
//
// Thread-safe: any task may call any method at any time.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/support/channel_arguments.h>

#include <memory>
#include <string>
#include <vector>

#include "backend/grpccall/grpccall.h"
#include "backend/services/dashboards/api/v2/views.grpc.pb.h"
#include "core/json.h"

namespace tessaron::dashboards::v2 {

using ViewsServiceClient = ViewsService::StubInterface;

// 8 MiB: the largest message a unary views call sends or receives.
inline constexpr int kViewsUnaryMessageBytes = 8'388'608;
// The connection's default receive limit, which every other method keeps.
inline constexpr int kDefaultReceiveMessageBytes = 4 * 1024 * 1024;

std::unique_ptr<ViewsServiceClient> NewViewsServiceClient(
    std::shared_ptr<grpc::ChannelInterface> channel);

// The service's descriptor, from the schema file compiled into the program.
inline constexpr auto& ViewsServiceDescriptor = grpccall::ServiceDescriptor<ViewsService>;
// "/tessaron.dashboards.v2.ViewsService/<method>".
inline constexpr auto& ViewsMethodName = grpccall::MethodPath<ViewsService>;
// The unary methods of the service, in schema order (44).
std::vector<std::string> ViewsUnaryMethods();

// The service-configuration entries of the views calls: one entry naming the 44 unary methods
// with kViewsUnaryMessageBytes each way, and a default entry for every other method that keeps
// the connection's usual receive limit. A connection that has a service configuration of its own
// appends these to its "methodConfig" list.
core::Json ViewsMethodConfigs();
// A whole service configuration holding only ViewsMethodConfigs().
std::string ViewsServiceConfigJson();
// Sets the views service configuration on a connection's arguments and lifts the channel-wide
// receive limit to kViewsUnaryMessageBytes so that the per-method limits can take effect (a
// per-method limit only lowers the channel's).
void ApplyViewsChannelArguments(grpc::ChannelArguments* args);

}  // namespace tessaron::dashboards::v2
