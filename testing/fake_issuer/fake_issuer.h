// Real components for tunnel tests, all on loopback:
//   SshCA       a user-certificate authority made with ssh-keygen; signs public keys with
//               `ssh-keygen -s`.
//   FakeIssuer  a certificate issuer (cpp-httplib on 127.0.0.1): POST / with {"token",
//               "public_key"} answers the signed certificate and a connection plan, or a
//               scripted status. Every request is recorded.
//   Sshd        OpenSSH's sshd as a child process with its own host key, trusting an SshCA for
//               user certificates and allowing TCP forwarding. Killed (with its whole process
//               group) by Stop or the destructor.
//   EchoServer  a TCP server that writes back what it reads and closes its sending side when
//               its peer has.
// Thread-safe after Start; the destructors stop everything they started.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace httplib {
class Server;
}

namespace tessaron::testing {

// Runs argv (argv[0] a path) to completion with output discarded; its exit status.
int RunQuiet(const std::vector<std::string>& argv);

class SshCA {
 public:
  // Creates the CA key in dir.
  static core::Result<SshCA> Create(const std::filesystem::path& dir, const std::string& name);
  const std::filesystem::path& publicKeyPath() const { return pub_; }
  // Signs an authorized-keys line for `principal`, valid for `validity` (ssh-keygen -V form).
  core::Result<std::string> Sign(const std::string& publicKeyLine, const std::string& principal,
                                 const std::string& validity) const;

 private:
  std::filesystem::path dir_, key_, pub_;
};

struct IssuerPlan {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string user = "root";
  core::Json forwards = core::Json::array();
  std::string expiresAt = "2099-01-01T00:00:00Z";  // empty: left out of the answer
  std::string validity = "+1h";
};

class FakeIssuer {
 public:
  FakeIssuer(const SshCA* ca, IssuerPlan plan);
  ~FakeIssuer();
  FakeIssuer(const FakeIssuer&) = delete;
  FakeIssuer& operator=(const FakeIssuer&) = delete;

  core::Error Start();
  void Stop();
  std::string url() const;  // "http://127.0.0.1:<port>/issue"

  void setPlan(IssuerPlan plan);
  // Answer every request with this status and an empty body (0: answer normally).
  void setStatus(int status);
  int requests() const;
  std::vector<std::string> tokens() const;
  std::vector<std::string> publicKeys() const;

 private:
  const SshCA* ca_;
  mutable std::mutex mu_;
  IssuerPlan plan_;
  int status_ = 0;
  std::vector<std::string> tokens_, keys_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

class Sshd {
 public:
  Sshd() = default;
  ~Sshd();
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;

  // Starts sshd in dir trusting the CA. Fails (with the reason) when sshd cannot start here.
  core::Error Start(const std::filesystem::path& dir, const SshCA& ca);
  void Stop();
  int port() const { return port_; }
  // The host key as "ssh-ed25519 <base64>".
  const std::string& hostKey() const { return hostKey_; }

 private:
  int pid_ = -1;
  int port_ = 0;
  std::string hostKey_;
};

class EchoServer {
 public:
  EchoServer() = default;
  ~EchoServer();
  core::Error Start();
  void Stop();
  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::thread> conns_;
};

}  // namespace tessaron::testing
