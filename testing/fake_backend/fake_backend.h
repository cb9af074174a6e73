// A real gRPC server on 127.0.0.1, port 0, for tests. Tests register their own implementations
// of the generated services (scripted answers), start it, and dial it; the server records every
// call's full method name and request metadata, so tests can check what the client sent.
//
// Thread-safe after Start. Stop (or the destructor) shuts the server down with a short bound.
#pragma once

#include <grpcpp/grpcpp.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.h"

namespace tessaron::testing {

struct SeenCall {
  std::string method;  // "/tessaron.quends.v1.QuendsService/ListConversations"
  std::multimap<std::string, std::string> metadata;

  // The first value of a metadata key, or empty.
  std::string Meta(const std::string& key) const;
  bool HasMeta(const std::string& key) const { return metadata.count(key) > 0; }
};

class FakeBackend {
 public:
  FakeBackend();
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  // Services must outlive the server. Call before Start.
  void AddService(grpc::Service* service);
  // Applies to every service, e.g. message size limits. Call before Start.
  void SetMaxMessageSize(int bytes);

  core::Error Start(
      std::shared_ptr<grpc::ServerCredentials> creds = grpc::InsecureServerCredentials());
  void Stop();

  int port() const { return port_; }
  std::string address() const;  // "127.0.0.1:<port>"
  // A plain-text channel to the server.
  std::shared_ptr<grpc::Channel> Dial() const;

  std::vector<SeenCall> calls() const;
  std::vector<std::string> methods() const;
  void ClearCalls();

  // Used by the recording interceptor.
  void Record(SeenCall call);

 private:
  grpc::ServerBuilder builder_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<SeenCall> calls_;
};

}  // namespace tessaron::testing
