// Certificates for TLS tests: a throw-away certificate authority and a server certificate it
// signs for the given names and addresses (ECDSA P-256, valid for a day), all in PEM. Use the
// authority as the client's trust root and the server pair with grpc::SslServerCredentials.
// Thread-safe.
#pragma once

#include <grpcpp/security/server_credentials.h>

#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace tessaron::testing {

struct TestTls {
  std::string ca_pem;
  std::string server_cert_pem;
  std::string server_key_pem;

  std::shared_ptr<grpc::ServerCredentials> ServerCredentials() const;
};

core::Result<TestTls> MakeTestTls(const std::vector<std::string>& dns_names = {"localhost"},
                                  const std::vector<std::string>& ip_addresses = {"127.0.0.1"});

}  // namespace tessaron::testing
