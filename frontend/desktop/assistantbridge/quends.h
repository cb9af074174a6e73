// The generic bridges of the interface's team communication and Work-chat catalogue: one
// unary call per operation, the request parsed strictly from the interface's JSON and the
// response written back as JSON, every failure a gRPC code name and a sentence for the user.
//
// No state and no lock of their own; App's lock only to read the window context (through the
// deps), the fence's only to read its context and flag.
#pragma once

#include <google/protobuf/message.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/services/assistant/api/client.h"
#include "backend/services/quends/api/quends_client.h"
#include "core/context.h"
#include "frontend/desktop/assistantbridge/results.h"
#include "frontend/desktop/connection/rpc_scope.h"

namespace tessaron::assistantbridge {

inline constexpr auto kQuendsLimit = std::chrono::seconds(30);
inline constexpr size_t kQuendsMaxPayloadBytes = 8 * 1024 * 1024;
inline constexpr size_t kQuendsMaxSendBytes = 6 * 1024 * 1024;
inline constexpr auto kWorkChatLimit = std::chrono::seconds(20);
inline constexpr size_t kWorkChatMaxPayloadBytes = 32 * 1024;

// The 37 methods the interface may call, in the service's order.
const std::vector<std::string>& QuendsMethods();
// The request message of a method matched exactly (case included); null for any other name.
std::unique_ptr<google::protobuf::Message> NewQuendsRequest(std::string_view method);
// The failure record of a status code, with its sentence.
QuendsResult QuendsFailure(grpc::StatusCode code);
WorkChatCatalogResult WorkChatCatalogFailure(grpc::StatusCode code);

struct BridgeDeps {
  bool mockSwitch = false;
  MockPilotAnswers* mock = nullptr;
  // The window's context, or none.
  std::function<std::optional<core::Context>()> windowContext;
  // Whether the signed-in company takes part in the work pilot.
  std::function<bool(const core::Context&)> workQuendsPilot;
  std::function<void()> sessionLost;
  connection::RpcScope* fence = nullptr;
  // Null without a backend connection.
  quends::v1::QuendsService::StubInterface* quends = nullptr;
  assistantv1::pb::AssistantService::StubInterface* assistant = nullptr;
};

QuendsResult Quends(const BridgeDeps& deps, std::string_view method, std::string_view payload);
// "list" and "save".
WorkChatCatalogResult WorkChatCatalog(const BridgeDeps& deps, std::string_view action,
                                      std::string_view payload);

// The request of a Work-chat action parsed from its payload, for the fuzz target; null for an
// action other than "list" and "save".
std::unique_ptr<google::protobuf::Message> NewWorkChatRequest(std::string_view action);

}  // namespace tessaron::assistantbridge
