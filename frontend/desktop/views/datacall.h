// The data, memory and meetings gateways of the interface, and the data-uploads registry
// (uploads.h). The data and memory gateways are generic: the interface names an operation of a
// fixed table and passes its request as JSON text; the gateway decodes it strictly into the
// operation's request message, makes one unary call on a client made on the shared backend
// connection, and answers the response as JSON text (apijson's kDataCall and kMemoryCall
// settings). A backend failure comes back as the status error unchanged.
//
// State: none here; each call makes its service client and drops it. Safe from any thread.
#pragma once

#include <grpcpp/channel.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/apijson/apijson.h"
#include "backend/grpccall/grpccall.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/window/window.h"

namespace tessaron::views {

inline constexpr char kConnectToManageData[] = "connect to Tessaron to manage data";
inline constexpr char kConnectToManageMemory[] = "connect to Tessaron to manage memory";
inline constexpr char kRequestTooLarge[] = "request too large";
inline constexpr char kUnknownDataOperation[] = "unknown data operation";
inline constexpr char kUnknownMemoryOperation[] = "unknown memory operation";

inline constexpr int64_t kDataRequestBytes = 1'048'576;
inline constexpr int64_t kImportFileRequestBytes = 6'291'456;
inline constexpr auto kDataCallTimeout = std::chrono::seconds(30);

// What the data, upload and memory operations read of the program.
struct DataDeps {
  // Whose uploads these are in the registry.
  const void* owner = nullptr;
  // The backend's open connection; null without a backend client or connection.
  std::shared_ptr<grpc::ChannelInterface> conn;
  // The local mock pilot's answer for an operation; set only while its switch is on.
  std::function<std::string(std::string_view operation)> mock;
  // The window: its context (none before the window exists or after it closed), its open-file
  // dialog (the chosen path, "" when cancelled), the browser and the events.
  std::function<std::optional<core::Context>()> windowContext;
  std::function<core::Result<std::string>(const core::Context&, const window::DialogOptions&)>
      openDialog;
  std::function<core::Error(std::string_view url)> openURL;
  std::function<void(std::string_view event, const core::Json& payload)> emit;
  // The idle expiry of uploads; the system clock when null.
  core::Clock* clock = nullptr;
};

// One operation of the data gateway (the 25 of its table): the response as JSON text with every
// field written under its lowerCamel name, or an error.
core::Result<std::string> DataCall(const DataDeps& deps, std::string_view operation,
                                   std::string_view request);
// One operation of the memory gateway (nine): the response with the proto field names, defaults
// left out.
core::Result<std::string> MemoryCall(const DataDeps& deps, std::string_view operation,
                                     std::string_view request);

namespace gatewaycall {

template <typename Method>
struct MethodTypes;
template <typename Stub, typename Req, typename Resp>
struct MethodTypes<grpc::Status (Stub::*)(grpc::ClientContext*, const Req&, Resp*)> {
  using Request = Req;
  using Response = Resp;
};

// Decode, call once, encode: the step shared by the generic gateways.
template <typename Service, auto Method>
core::Result<std::string> Unary(const core::Context& ctx,
                                const std::shared_ptr<grpc::ChannelInterface>& conn,
                                std::string_view text, const apijson::Settings& settings) {
  typename MethodTypes<decltype(Method)>::Request request;
  if (core::Error err = apijson::Unmarshal(text, &request, settings)) return err;
  auto client = grpccall::NewClient<Service>(conn);
  auto response = grpccall::Unary(*client, Method, ctx, request);
  if (!response.ok()) return response.error();
  return apijson::Marshal(*response, settings);
}

using Call = core::Result<std::string> (*)(const core::Context&,
                                           const std::shared_ptr<grpc::ChannelInterface>&,
                                           std::string_view, const apijson::Settings&);
struct Operation {
  std::string_view name;
  Call call;
};

}  // namespace gatewaycall

}  // namespace tessaron::views
