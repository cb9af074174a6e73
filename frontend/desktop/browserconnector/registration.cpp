/*
 * Turns the broker's grants, stops and closes into calls to the backend's browser service. Outside
 * the local pilot, each operation opens a time-limited context, reads the current owner and
 * compares it with the one it was given before it changes anything. Revoking lists the sources
 * first, to learn the revision to send. Nothing is kept here between calls; the Registration
 * returned for a grant carries the source id and owner that a later stop or close needs.
 */
#include "frontend/desktop/browserconnector/registration.h"

#include <map>

#include "backend/grpccall/grpccall.h"
#include "backend/services/browser/api/client.h"
#include "backend/services/browser/api/documents.h"
#include "core/crypto.h"
#include "frontend/desktop/browserconnector/frames.h"

namespace tessaron::browserconnector {

namespace {

using Stub = browser::v1::BrowserService::StubInterface;

constexpr auto kRegisterTimeout = std::chrono::seconds(10);
constexpr auto kRevokeTimeout = std::chrono::seconds(8);

Stub* browserClient(const Services& services) {
  return services.backend->client<browser::v1::BrowserService>();
}

// Sends one unary call; the stub method passed in fixes the request and response types. A failed
// preparation returns before anything is sent. Of the callers here, only ConnectSource passes a
// device secret.
template <typename Request, typename Response>
core::Result<Response> browserCall(const Services& services, const core::Context& ctx,
                                   grpc::Status (Stub::*method)(grpc::ClientContext*,
                                                                const Request&, Response*),
                                   std::string_view name, const Request& request,
                                   std::string_view deviceSecret = {}) {
  grpccall::CallContext call(ctx);
  if (core::Error err = browserapi::PrepareBrowserCall(call, name, deviceSecret)) return err;
  return grpccall::UnaryOn(call, *browserClient(services), method, request);
}

void emitChanged(const Services& services) { services.connector->emitChanged(); }

core::Result<std::vector<browserapi::SourceDocument>> listSources(const Services& services,
                                                                  const core::Context& ctx) {
  auto listed = browserCall(services, ctx, &Stub::ListSources, "ListSources",
                            browser::v1::ListSourcesRequest());
  if (!listed.ok()) return listed.error();
  auto sources = browserapi::ParseSourcesJson(listed->sources_json());
  // An error of the call itself passes through unchanged, but a list that cannot be parsed gets
  // this fixed text without the parser's detail.
  if (!sources.ok()) return core::Error::New("Browser sources are unavailable.");
  return std::move(*sources);
}

core::Error revoke(const Services& services, const core::Context& ctx, const std::string& id,
                   int64_t revision, bool closed) {
  browser::v1::RevokeSourceRequest request;
  request.set_id(id);
  // The id depends on the source and on closed, not on the revision, so a repeat after the
  // revision has moved still carries the same id.
  request.set_request_id(revokeRequestID(id, closed));
  request.set_expected_revision(revision);
  request.set_connection_closed(closed);
  auto revoked = browserCall(services, ctx, &Stub::RevokeSource, "RevokeSource", request);
  return revoked.ok() ? core::Error() : revoked.error();
}

}  // namespace

// The four strings are joined by colons, as in "dev:own:inst:origin", and hashed under the grant
// id. Changing their order or the separator would give a repeated connect a new id, and the
// backend could no longer recognise it as the same request.
std::string connectRequestID(const core::Uuid& grant, const std::string& deviceID,
                             const std::string& ownerScope, const std::string& instance,
                             const std::string& origin) {
  return core::NewUuidV5(grant, deviceID + ":" + ownerScope + ":" + instance + ":" + origin)
      .String();
}

std::string revokeRequestID(const std::string& sourceID, bool closed) {
  auto ns = core::Uuid::Parse(sourceID);
  // The broker hands over canonical source ids only; the nil namespace keeps any other one
  // deterministic all the same.
  return core::NewUuidV5(ns.ok() ? *ns : core::Uuid{}, closed ? "native-close" : "native-stop")
      .String();
}

core::Result<Registration> registerBrowser(const Services& services, const core::Context& ctx,
                                           const Grant& grant) {
  // The pilot answers without a backend call but still refuses a foreign owner and a malformed
  // grant id.
  if (services.pilotActive()) {
    if (!grant.OwnerScope.empty() && grant.OwnerScope != kLocalPilotOwner) {
      return ErrCompanyChanged;
    }
    if (!core::Uuid::Parse(grant.ID).ok()) {
      return browserStatus(grpc::StatusCode::INVALID_ARGUMENT, "Invalid browser grant.");
    }
    emitChanged(services);
    // A grant that already has a source keeps it. Without one, each call makes a new random id, so
    // here a repeat is not the same registration.
    std::string id = grant.SourceID.empty() ? core::NewUuidV4().String() : grant.SourceID;
    return Registration{id, std::string(kLocalPilotOwner)};
  }
  // One 10 s scope covers both owner reads and the connect. It must outlive call, which is a
  // reference into it.
  auto scope = browserContext(services, ctx, kRegisterTimeout);
  if (!scope.ok()) return scope.error();
  const core::Context& call = (*scope)->ctx();
  auto owner = browserOwner(services, call);
  if (!owner.ok()) return owner.error();
  // An empty scope means the grant is not bound yet and takes the current owner.
  if (!grant.OwnerScope.empty() && grant.OwnerScope != *owner) return ErrCompanyChanged;
  auto device = browserDevice(services);
  if (!device.ok()) return device.error();
  // The parsed id is the namespace of the request id, so a grant that is not a UUID cannot be sent
  // at all.
  auto grantID = core::Uuid::Parse(grant.ID);
  if (!grantID.ok()) {
    return browserStatus(grpc::StatusCode::INVALID_ARGUMENT, "Invalid browser grant.");
  }
  browser::v1::ConnectSourceRequest request;
  request.set_request_id(
      connectRequestID(*grantID, device->DeviceID, *owner, grant.Instance, grant.Origin));
  request.set_device_id(device->DeviceID);
  request.set_browser_instance_id(grant.Instance);
  request.set_grant_id(grant.ID);
  request.set_origin(grant.Origin);
  request.set_browser_name(browserapi::BrowserNameOrDefault(grant.BrowserName));
  auto answer = browserCall(services, call, &Stub::ConnectSource, "ConnectSource", request,
                            device->Authorization);
  if (!answer.ok()) return answer.error();
  auto source = browserapi::ParseSourceJson(answer->source_json());
  // The answer counts only if it is connected and repeats the origin, browser instance and grant
  // that were sent; a connected source with another grant id is refused. source.ok() has to come
  // first because the other tests read the parsed value. A call whose time ran out is refused even
  // with a matching answer.
  if (!source.ok() || source->id.empty() || source->state != browserapi::kStateConnected ||
      source->origin != grant.Origin || source->browser_instance_id != grant.Instance ||
      source->grant_id != grant.ID || call.Done()) {
    return browserStatus(grpc::StatusCode::UNAVAILABLE,
                         "Browser connection could not be confirmed.");
  }
  // The company may have been switched while the connect was under way. Reading the owner again
  // keeps a registration from being returned under an owner that is no longer current.
  auto again = browserOwner(services, call);
  if (!again.ok() || *again != *owner) {
    return browserStatus(grpc::StatusCode::CANCELLED, "The company changed.");
  }
  emitChanged(services);
  return Registration{source->id, *owner};
}

// Revokes a single source, and only while the backend lists it as connected.
core::Error endBrowserSource(const Services& services, const core::Context& ctx,
                             const Registration& registration, bool closed) {
  if (services.pilotActive()) {
    emitChanged(services);
    return {};
  }
  auto scope = browserContext(services, ctx, kRevokeTimeout);
  if (!scope.ok()) return scope.error();
  const core::Context& call = (*scope)->ctx();
  auto owner = browserOwner(services, call);
  if (!owner.ok()) return owner.error();
  // The registration keeps the owner it was made under, so a stop that arrives after a company
  // switch is refused before the sources are listed.
  if (*owner != registration.OwnerScope) {
    return browserStatus(grpc::StatusCode::PERMISSION_DENIED,
                         "Browser belongs to another company.");
  }
  auto sources = listSources(services, call);
  if (!sources.ok()) return sources.error();
  // Points into sources, which must stay alive and unmodified until the revoke below has read the
  // id and revision.
  const browserapi::SourceDocument* listed = nullptr;
  for (const auto& s : *sources) {
    if (s.id == registration.SourceID && s.state == browserapi::kStateConnected) {
      listed = &s;
      break;
    }
  }
  // A source that is gone or already revoked counts as success, with no revoke and no event, so a
  // repeated stop ends quietly.
  if (listed == nullptr) return {};
  core::Error err = revoke(services, call, listed->id, listed->revision, closed);
  // Sent after a failed revoke too, since a call whose answer was lost may still have taken
  // effect.
  emitChanged(services);
  return err;
}

core::Error revokeBrowser(const Services& services, const core::Context& ctx,
                          const Registration& registration) {
  return endBrowserSource(services, ctx, registration, false);
}

core::Error closeBrowserSource(const Services& services, const core::Context& ctx,
                               const Registration& registration) {
  return endBrowserSource(services, ctx, registration, true);
}

// Unlike endBrowserSource, this sends a revoke for each id whatever its listed state, and goes on
// after a failure.
core::Error revokeStoppedBrowser(const Services& services, const core::Context& ctx,
                                 const std::string& ownerScope,
                                 const std::vector<std::string>& sourceIDs) {
  if (services.pilotActive()) {
    emitChanged(services);
    return {};
  }
  auto scope = browserContext(services, ctx, kRevokeTimeout);
  if (!scope.ok()) return scope.error();
  const core::Context& call = (*scope)->ctx();
  auto owner = browserOwner(services, call);
  if (!owner.ok()) return owner.error();
  if (*owner != ownerScope) {
    // The code differs from the PERMISSION_DENIED of a single stop, so a caller can tell the two
    // refusals apart.
    return browserStatus(grpc::StatusCode::FAILED_PRECONDITION,
                         "Browser access was stopped for another company.");
  }
  auto sources = listSources(services, call);
  if (!sources.ok()) return sources.error();
  std::map<std::string, int64_t> revisions;
  // emplace keeps the first revision if an id is listed twice.
  for (const auto& s : *sources) revisions.emplace(s.id, s.revision);
  core::Error last;
  for (const std::string& id : sourceIDs) {
    auto it = revisions.find(id);
    // A listed id is sent with its own revision and an unlisted one with 1: with a listed at 4 and
    // c not listed, the requests carry 4 and 1. When several revokes fail, the last error is the
    // one returned; a later success does not clear it.
    if (core::Error err =
            revoke(services, call, id, it == revisions.end() ? 1 : it->second, false)) {
      last = err;
    }
  }
  // One event covers the whole batch, however many ids it had.
  emitChanged(services);
  return last;
}

}  // namespace tessaron::browserconnector
