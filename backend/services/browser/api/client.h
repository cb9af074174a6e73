// The desktop's client of BrowserService and the rules for the request metadata of its calls.
//
// The client is grpccall's client template over the generated stub; it holds nothing but the
// channel (the shared backend connection, whose interceptors add the bearer token and the client
// metadata) and may be used from several tasks at once. PrepareBrowserCall readies one bound call
// for one method: only on the methods a device makes for its own sources, the device's
// authorization secret.
#pragma once

#include <string>
#include <string_view>

#include "backend/grpccall/grpccall.h"
#include "backend/services/browser/api/browser.grpc.pb.h"
#include "core/error.h"

namespace tessaron::browser::v1 {

using BrowserServiceClient = grpccall::Client<BrowserService>;
inline constexpr auto& NewBrowserServiceClient = grpccall::NewClient<BrowserService>;

}  // namespace tessaron::browser::v1

namespace tessaron::browserapi {

namespace v1 = ::tessaron::browser::v1;

using v1::BrowserServiceClient;
using v1::NewBrowserServiceClient;

inline constexpr std::string_view kServiceName = grpccall::ServiceName<v1::BrowserService>();
inline constexpr std::string_view kDeviceAuthorizationHeader = "x-tessaron-browser-authorization";

extern const core::Error ErrUnknownMethod;        // "browser: unknown method"
extern const core::Error ErrDeviceAuthorization;  // "browser: invalid device authorization"

// "/tessaron.browser.v1.BrowserService/<method>".
inline std::string MethodPath(std::string_view method) {
  return grpccall::MethodPath<v1::BrowserService>(method);
}

// Whether a method (its short name or its full path) sends the device header: ConnectSource,
// NextCommand, CompleteCommand and ReplaceSource.
bool CarriesDeviceAuthorization(std::string_view method);

// The device's authorization secret: 64 lower-case hexadecimal characters.
bool ValidDeviceSecret(std::string_view secret);

// Prepares a bound call (its deadline and cancellation come from its context) for `method`
// (short name or full path): the device header with `device_secret` when the method carries it.
// An unknown method fails with ErrUnknownMethod; a method that carries the header fails with
// ErrDeviceAuthorization when the secret is not well formed; the secret is never sent on any
// other method and never appears in an error. A call whose context is already done returns the
// context's error.
core::Error PrepareBrowserCall(grpccall::CallContext& call, std::string_view method,
                               std::string_view device_secret = {});

}  // namespace tessaron::browserapi
