// Internals of the tunnel package shared between its files: the issuer's records, the
// credential, the SSH connection and the host-key check. Not for other packages.
#pragma once

#include <cstdint>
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
#include "core/mutex.h"
#include "core/result.h"
#include "core/task.h"

struct ssh_key_struct;
struct ssh_session_struct;

namespace tessaron::tunnel {

struct TunnelBastion {
  std::string host;
  int64_t port = 0;
  std::string user;
};

struct TunnelForward {
  std::string name;
  int64_t local_port = 0;
  std::string remote;
  std::string protocol;
  std::vector<std::string> hosts;
};

// The issuer's answer as decoded, before the certificate is checked.
struct TunnelIssueResponse {
  std::string certificate;
  std::optional<core::Time> expires_at;
  TunnelBastion bastion;
  std::vector<TunnelForward> forwards;
};

using SshKey = std::shared_ptr<ssh_key_struct>;

// The credential held between attempts. The private key lives only here, in memory.
struct TunnelCreds {
  SshKey signer;  // private key with the certificate attached
  core::Time expiresAt;
  TunnelBastion bastion;
  std::vector<TunnelForward> forwards;
};

// The issuer request body: {"token":…,"public_key":…}.
std::string issueRequestBody(std::string_view token, std::string_view publicKeyLine);
// Decodes the issuer's 200 answer; keys the record lacks are ignored.
core::Result<TunnelIssueResponse> parseIssueResponse(std::string_view body);

struct ParsedCertificate {
  SshKey cert;
  int64_t validBefore = 0;  // seconds since 1970
};
// Parses an authorized-keys line that must hold an OpenSSH certificate.
core::Result<ParsedCertificate> parseCertificateLine(std::string_view line);
// The valid-before field of an OpenSSH certificate blob (the decoded Base64).
core::Result<uint64_t> certificateValidBefore(std::string_view blob);

// A fresh Ed25519 key pair and its public half as "ssh-ed25519 <base64>\n".
core::Result<SshKey> generateKeyPair();
core::Result<std::string> publicKeyLine(const SshKey& key);

// Go's time.Duration text for the waits of the log lines: "1s", "32s", "1m0s".
std::string durationText(std::chrono::nanoseconds d);

// Whether the access token may be sent to this issuer address: https, or http to a loopback
// host.
core::Error checkIssuerURL(std::string_view url);

// One host-key check: trust on first use, pinned in the file at pinPath (empty: no folder to
// pin in, refused). `mu` serialises all checks against the same file.
core::Error verifyHostKey(core::Mutex& mu, const std::filesystem::path& pinPath,
                          std::string_view address, std::string_view offeredKeyLine)
    TESSARON_EXCLUDES(mu);

// Splits "host:port" (host in brackets for IPv6).
bool splitHostPort(std::string_view hostport, std::string* host, int* port);

// One SSH connection to the bastion. After dialSSH the connection runs its own task that
// processes the session and carries every local connection handed to Carry; all libssh calls
// on the session happen on that task. The end callback runs once, on that task, with the
// reason the connection ended (empty when closed by Close).
class SshConnection {
 public:
  ~SshConnection();
  SshConnection(const SshConnection&) = delete;
  SshConnection& operator=(const SshConnection&) = delete;

  // Hands an accepted local socket to the connection, which opens a direct TCP channel to
  // `remote` (host:port). The socket is owned by the connection from here on (closed at once
  // when the connection has ended).
  void Carry(int localFd, const std::string& remote);
  // Ends the connection and waits (bounded) until its task has reported.
  void Close();

  struct Pump;

 private:
  friend core::Result<std::shared_ptr<SshConnection>> dialSSH(
      const core::Context& ctx, const TunnelCreds& creds, std::chrono::seconds dialTimeout,
      const std::function<core::Error(std::string_view address, std::string_view key)>& verify,
      std::function<void(core::Error)> onEnd);
  SshConnection() = default;
  std::shared_ptr<Pump> pump_;
  core::Task task_;
};

core::Result<std::shared_ptr<SshConnection>> dialSSH(
    const core::Context& ctx, const TunnelCreds& creds, std::chrono::seconds dialTimeout,
    const std::function<core::Error(std::string_view address, std::string_view key)>& verify,
    std::function<void(core::Error)> onEnd);

}  // namespace tessaron::tunnel
