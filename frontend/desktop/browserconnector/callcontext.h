// What every backend call of the browser connector runs under: a bounded call context that
// exists only while someone is signed in and no company switch is under way, the owner scope
// that names the signed-in identity within one backend and company, and the device credential
// that binds sources and commands to this machine.
//
// Thread-safe. The device credential is read or created under the Connector's credential lock;
// nothing else here holds a lock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/context.h"
#include "core/result.h"
#include "frontend/desktop/browserconnector/connector.h"
#include "frontend/desktop/connection/backend_client.h"
#include "platform/credstore/credstore.h"

namespace tessaron::browserconnector {

// What the connector needs of the application for one operation. Every member may be absent;
// the operations say how they answer then.
struct Services {
  std::shared_ptr<connection::BackendClient> backend;
  std::shared_ptr<connection::TokenSource> signIn;
  // Where the device credential is kept; the user's Secret Service when null.
  std::shared_ptr<credstore::Store> store;
  // True while the local mock pilot answers every browser operation.
  std::function<bool()> localPilot;
  // The connector's state: device credential, notifier, in-flight sources. Required.
  Connector* connector = nullptr;
  // The clock of reopen intervals and harvest times; the system clock when null.
  core::Clock* clock = nullptr;

  bool pilotActive() const { return localPilot && localPilot(); }
  core::Time now() const { return (clock != nullptr ? *clock : core::SystemClock()).Now(); }
};

// The credential store's service name of the device credential.
inline constexpr std::string_view kDeviceService = "com.tessaron.desktop.browser";
// The owner scope of every session while the local mock pilot is active.
inline constexpr std::string_view kLocalPilotOwner = "local-pilot-owner";

// A browser call context: ctx() ends at its time-out, when its parent ends, or as soon as the
// company context it was made under ends, and it carries the session's access token for every
// backend call made with it. Destroying it releases all of that.
class CallScope {
 public:
  CallScope(core::Context ctx, core::CancelFunc cancel, core::Context company, uint64_t hook);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  const core::Context& ctx() const { return ctx_; }

 private:
  core::Context ctx_;
  core::CancelFunc cancel_;
  core::Context company_;
  uint64_t hook_;
};

core::Result<std::unique_ptr<CallScope>> browserContext(const Services& services,
                                                        const core::Context& parent,
                                                        core::Context::Clock::duration timeout);

// The address of the backend connection as it was made; without one, the configured address.
std::string backendTarget(const Services& services);

// The SHA-256 (lower-case hex) of the compact JSON array [target, tenant, organisation, subject].
std::string ownerScopeOf(std::string_view target, std::string_view tenant,
                         std::string_view organization, std::string_view subject);

// The owner scope of the signed-in identity, asked of the backend afresh on every call.
core::Result<std::string> browserOwner(const Services& services, const core::Context& ctx);

// The owner scope of a new control session: the fixed local one while the local mock pilot is
// active, otherwise browserOwner under a 10 s browser call context.
core::Result<std::string> browserControlOwner(const Services& services, const core::Context& ctx);

// A stored device credential, accepted only as JSON of version 1 with a UUID device id and an
// authorisation of 64 lower-case hex digits; anything else (or more than the store can hold)
// is "Browser device authorization needs to be reset.".
core::Result<DeviceCredential> parseDeviceCredential(std::string_view stored);

// The device credential of this user and backend target, created on first use and cached. A
// stored entry that is not well formed is refused and left as it is.
core::Result<DeviceCredential> browserDevice(const Services& services);

// Errors as the connector's callers see them: a gRPC status with its code and message.
core::Error browserStatus(grpc::StatusCode code, std::string_view message);

}  // namespace tessaron::browserconnector
