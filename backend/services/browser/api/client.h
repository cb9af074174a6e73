// The desktop's client of BrowserService and the rules for the request metadata of its calls.
//
// The client is the generated stub; it holds nothing but the channel (the shared backend
// connection, whose interceptors add the bearer token and the client metadata) and may be used
// from several tasks at once. PrepareBrowserCall fills one grpc::ClientContext for one method:
// the deadline of the call context and, only on the methods a device makes for its own sources,
// the device's authorization secret.
#pragma once

#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>
#include <string_view>

#include "backend/services/browser/api/browser.grpc.pb.h"
#include "core/context.h"
#include "core/error.h"

namespace tessaron::browser::v1 {

// The generated stub interface, so the generated MockBrowserServiceStub can stand in.
using BrowserServiceClient = BrowserService::StubInterface;

// A client on the shared backend channel; the stub keeps a share of the channel and adds no
// deadline, retry or check of its own.
std::unique_ptr<BrowserServiceClient> NewBrowserServiceClient(
    const std::shared_ptr<grpc::ChannelInterface>& channel);

}  // namespace tessaron::browser::v1

namespace tessaron::browserapi {

namespace v1 = ::tessaron::browser::v1;

using v1::BrowserServiceClient;
using v1::NewBrowserServiceClient;

inline constexpr std::string_view kServiceName = "tessaron.browser.v1.BrowserService";
inline constexpr std::string_view kDeviceAuthorizationHeader = "x-tessaron-browser-authorization";

extern const core::Error ErrUnknownMethod;        // "browser: unknown method"
extern const core::Error ErrDeviceAuthorization;  // "browser: invalid device authorization"

// "/tessaron.browser.v1.BrowserService/<method>".
std::string MethodPath(std::string_view method);

// Whether a method (its short name or its full path) sends the device header: ConnectSource,
// NextCommand, CompleteCommand and ReplaceSource.
bool CarriesDeviceAuthorization(std::string_view method);

// The device's authorization secret: 64 lower-case hexadecimal characters.
bool ValidDeviceSecret(std::string_view secret);

// Prepares cc for one call of `method` (short name or full path): the call context's deadline,
// and the device header with `device_secret` when the method carries it. A method that carries
// the header fails with ErrDeviceAuthorization when the secret is not well formed; the secret is
// never sent on any other method and never appears in an error. A context that is already done
// returns its error. Cancellation is the caller's: keep a core::ScopedOnDone that calls
// cc.TryCancel() around the call.
core::Error PrepareBrowserCall(grpc::ClientContext& cc, std::string_view method,
                               const core::Context& ctx, std::string_view device_secret = {});

}  // namespace tessaron::browserapi
