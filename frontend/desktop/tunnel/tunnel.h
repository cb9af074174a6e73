// The bastion tunnel: for a deployment without a built-in inference gateway address, the desktop
// obtains a short-lived SSH user certificate and a connection plan from a certificate issuer,
// connects to an SSH bastion with it, listens on 127.0.0.1 for the plan's forwards and carries
// each local connection through the bastion. The certificate is renewed before it expires and
// the connection is re-made after failures.
//
// Ownership: App owns the one TunnelManager of the process. The manager owns its supervisor
// task, the current SSH connection and the local listeners; Stop (and the destructor) tear all
// of them down with a bounded wait.
//
// Thread-safety: Start, Stop and State may be called from any thread. The state callback is
// called without any lock of the manager held, so it may call State; it must not call Stop.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/result.h"

namespace tessaron::tunnel {

// Wraps the refusal of the user's session: the token source reported signed out, or the issuer
// answered 401. The supervisor ends with status "signin_required".
extern const core::Error ErrSessionNotAccepted;  // "tunnel: session not accepted"
// The bastion's host key differs from the one pinned for its address.
extern const core::Error ErrHostKeyMismatch;
// The bastion accepted none of the offered authentication methods.
extern const core::Error ErrAuthRefused;

// The issuer of the product's deployment, used when TESSARON_TUNNEL_ISSUER_URL is unset.
extern const char kBuiltinIssuerURL[];

struct TunnelForwardState {
  std::string Name;
  int LocalPort = 0;
  std::string Protocol;
  std::vector<std::string> Hosts;
};

struct TunnelState {
  bool Enabled = false;
  std::string Status = "off";
  std::string Detail;
  std::string ExpiresAt;  // RFC 3339, whole seconds, UTC; empty when unknown
  std::vector<TunnelForwardState> Forwards;
};

// The interface's encoding: "expires_at" left out when empty, "forwards" null when empty.
core::Json ToJson(const TunnelState& state);
core::Json ToJson(const TunnelForwardState& forward);

struct TunnelIssuerSetting {
  std::string url;
  bool wanted = false;
};

// TESSARON_TUNNEL_ISSUER_URL: unset gives the built-in issuer; set gives its trimmed value,
// wanted only when that is not blank.
TunnelIssuerSetting loadTunnelIssuerURL();

// The tunnel is wanted only when no inference origin is set at all: neither a valid one nor one
// that failed to parse. A shipped build always has the built-in origin, so there it is off.
bool tunnelWantedForInferenceOrigin(std::string_view inferenceOrigin,
                                    const core::Error& inferenceOriginErr);

// "host:port", the host in brackets when it contains ":".
std::string bastionAddress(std::string_view host, int port);

// Where the host-key pins live: "bastion-host-keys" in the per-user configuration folder. Fails
// when there is no such folder; the manager then refuses to pin (and so to connect), since a
// shared folder would let another user plant pins.
core::Result<std::filesystem::path> defaultHostKeyPinPath();

// True when the bastion refused authentication.
bool isSSHAuthError(const core::Error& err);

using TokenFunc = std::function<core::Result<std::string>(const core::Context&)>;
using StateFunc = std::function<void(const TunnelState&)>;

struct TunnelOptions {
  core::Clock* clock = nullptr;  // SystemClock() when null
  // The sign-in manager's "signed out" error; a token failure that carries it means the session
  // is gone (status "signin_required") rather than a passing failure.
  core::Error signedOut;
  // Overrides the pin file location (tests); defaultHostKeyPinPath() otherwise.
  std::optional<std::filesystem::path> pinPath;
  std::chrono::seconds httpTimeout{30};
  std::chrono::minutes renewMargin{10};
  std::chrono::seconds backoffMax{60};
  std::chrono::seconds dialTimeout{15};
  // How long Stop waits for the supervisor and its teardown.
  std::chrono::milliseconds stopBound{10000};
};

class TunnelManager {
 public:
  TunnelManager(std::string issuerURL, bool enabled, TokenFunc token, StateFunc notify,
                TunnelOptions options = {});
  ~TunnelManager();
  TunnelManager(const TunnelManager&) = delete;
  TunnelManager& operator=(const TunnelManager&) = delete;

  // Starts the supervisor when enabled and none runs; a disabled manager ignores it.
  void Start();
  // Cancels the supervisor and waits (bounded) until it has torn down. Returns at once when
  // none runs. Must not be called from the state callback.
  void Stop();
  // A copy of the current state.
  TunnelState State() const;

  const std::string& issuerURL() const;
  bool enabled() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

std::unique_ptr<TunnelManager> newTunnelManager(std::string issuerURL, bool enabled,
                                                TokenFunc token, StateFunc notify,
                                                TunnelOptions options = {});

}  // namespace tessaron::tunnel
