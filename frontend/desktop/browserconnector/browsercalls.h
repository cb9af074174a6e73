// One call of the backend's browser service as the connector's operations make it: bound to
// the caller's context, with the device header only on the methods that carry it. Internal to
// the package.
#pragma once

#include <string_view>
#include <vector>

#include "backend/grpccall/grpccall.h"
#include "backend/services/browser/api/client.h"
#include "backend/services/browser/api/documents.h"
#include "frontend/desktop/browserconnector/callcontext.h"

namespace tessaron::browserconnector {

using BrowserStub = browser::v1::BrowserService::StubInterface;

inline BrowserStub* browserStub(const Services& services) {
  return services.backend ? services.backend->client<browser::v1::BrowserService>() : nullptr;
}

template <typename Request, typename Response>
core::Result<Response> callBrowser(const Services& services, const core::Context& ctx,
                                   grpc::Status (BrowserStub::*method)(grpc::ClientContext*,
                                                                       const Request&, Response*),
                                   std::string_view name, const Request& request,
                                   std::string_view deviceSecret = {}) {
  BrowserStub* stub = browserStub(services);
  if (stub == nullptr) {
    return browserStatus(grpc::StatusCode::UNAVAILABLE, "The backend is unavailable.");
  }
  grpccall::CallContext call(ctx);
  if (core::Error err = browserapi::PrepareBrowserCall(call, name, deviceSecret)) return err;
  return grpccall::UnaryOn(call, *stub, method, request);
}

// ListSources with its two flags; an undecodable list is the plain "Browser sources are
// unavailable.".
inline core::Result<browserapi::SourceList> listBrowserSources(const Services& services,
                                                               const core::Context& ctx) {
  auto listed = callBrowser(services, ctx, &BrowserStub::ListSources, "ListSources",
                            browser::v1::ListSourcesRequest());
  if (!listed.ok()) return listed.error();
  auto list = browserapi::ReadSourceList(*listed);
  if (!list.ok()) return core::Error::New("Browser sources are unavailable.");
  return std::move(*list);
}

}  // namespace tessaron::browserconnector
