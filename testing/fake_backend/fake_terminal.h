// The backend's terminal service for tests on the loopback fake backend, scripted: sources are
// registered by Connect and Reconnect and listed as they stand; NextCommand hands out the
// dispatches a test queued, one per call; GetReceipt, Complete and PutArtifact answer what was
// dispatched unless a test scripted another answer; Revoke marks a source "revoked". Every
// request is kept in the order it came, and the fake backend records each call's metadata.
// Thread-safe.
//
//   testing::FakeTerminal terminal;
//   backend.AddService(&terminal);
//   terminal.Dispatch(command);  // the next NextCommand answers it
#pragma once

#include <grpcpp/grpcpp.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backend/services/terminal/api/terminal.grpc.pb.h"
#include "core/mutex.h"

namespace tessaron::testing {

class FakeTerminal : public terminal::v1::TerminalService::Service {
 public:
  using Source = terminal::v1::Source;
  using Receipt = terminal::v1::Receipt;

  grpc::Status Connect(grpc::ServerContext*, const terminal::v1::ConnectRequest* req,
                       terminal::v1::ConnectResponse* resp) override;
  grpc::Status Reconnect(grpc::ServerContext*, const terminal::v1::ReconnectRequest* req,
                         terminal::v1::ReconnectResponse* resp) override;
  grpc::Status ListSources(grpc::ServerContext*, const terminal::v1::ListSourcesRequest*,
                           terminal::v1::ListSourcesResponse* resp) override;
  grpc::Status Revoke(grpc::ServerContext*, const terminal::v1::RevokeRequest* req,
                      terminal::v1::RevokeResponse* resp) override;
  grpc::Status GetReceipt(grpc::ServerContext*, const terminal::v1::GetReceiptRequest* req,
                          terminal::v1::GetReceiptResponse* resp) override;
  grpc::Status NextCommand(grpc::ServerContext*, const terminal::v1::NextCommandRequest* req,
                           terminal::v1::NextCommandResponse* resp) override;
  grpc::Status Complete(grpc::ServerContext*, const terminal::v1::CompleteRequest* req,
                        terminal::v1::CompleteResponse* resp) override;
  grpc::Status PutArtifact(grpc::ServerContext*, const terminal::v1::PutArtifactRequest* req,
                           terminal::v1::PutArtifactResponse* resp) override;

  // Queues a dispatch of command to the first connected source; returns its operation id (a new
  // one unless given). The receipt's session id is the command's.
  std::string Dispatch(const terminal::v1::Command& command, std::string operationID = "");
  // Queues a whole NextCommand answer as it is.
  void DispatchRaw(terminal::v1::NextCommandResponse answer);

  // Scripted answers, each in force until it is set again (an empty function clears it).
  using GetReceiptScript = std::function<grpc::Status(const terminal::v1::GetReceiptRequest&,
                                                      terminal::v1::GetReceiptResponse*)>;
  using CompleteScript = std::function<grpc::Status(const terminal::v1::CompleteRequest&,
                                                    terminal::v1::CompleteResponse*)>;
  using PutArtifactScript = std::function<grpc::Status(const terminal::v1::PutArtifactRequest&,
                                                       terminal::v1::PutArtifactResponse*)>;
  using RevokeScript = std::function<grpc::Status(const terminal::v1::RevokeRequest&,
                                                  terminal::v1::RevokeResponse*)>;
  using ListScript = std::function<grpc::Status(terminal::v1::ListSourcesResponse*)>;
  using ReconnectScript = std::function<grpc::Status(const terminal::v1::ReconnectRequest&)>;
  void OnGetReceipt(GetReceiptScript s);
  void OnComplete(CompleteScript s);
  void OnPutArtifact(PutArtifactScript s);
  void OnRevoke(RevokeScript s);
  void OnListSources(ListScript s);
  void OnReconnect(ReconnectScript s);

  // What came, in order.
  std::vector<terminal::v1::ConnectRequest> connects() const;
  std::vector<terminal::v1::ReconnectRequest> reconnects() const;
  std::vector<terminal::v1::CompleteRequest> completes() const;
  std::vector<terminal::v1::RevokeRequest> revokes() const;
  std::vector<terminal::v1::PutArtifactRequest> artifacts() const;
  int nextCommands() const;
  // The sources as they stand.
  std::vector<Source> sources() const;
  // Changes a registered source (e.g. another instance took it).
  void EditSource(const std::string& id, const std::function<void(Source&)>& edit);

 private:
  mutable core::Mutex mu_;
  std::vector<Source> sources_ TESSARON_GUARDED_BY(mu_);
  std::deque<terminal::v1::NextCommandResponse> queue_ TESSARON_GUARDED_BY(mu_);
  std::map<std::string, Receipt> receipts_ TESSARON_GUARDED_BY(mu_);  // by operation id
  std::vector<terminal::v1::ConnectRequest> connects_ TESSARON_GUARDED_BY(mu_);
  std::vector<terminal::v1::ReconnectRequest> reconnects_ TESSARON_GUARDED_BY(mu_);
  std::vector<terminal::v1::CompleteRequest> completes_ TESSARON_GUARDED_BY(mu_);
  std::vector<terminal::v1::RevokeRequest> revokes_ TESSARON_GUARDED_BY(mu_);
  std::vector<terminal::v1::PutArtifactRequest> artifacts_ TESSARON_GUARDED_BY(mu_);
  int nextCommands_ TESSARON_GUARDED_BY(mu_) = 0;
  int64_t revision_ TESSARON_GUARDED_BY(mu_) = 0;

  mutable core::Mutex scriptMu_;
  GetReceiptScript onGetReceipt_ TESSARON_GUARDED_BY(scriptMu_);
  CompleteScript onComplete_ TESSARON_GUARDED_BY(scriptMu_);
  PutArtifactScript onPutArtifact_ TESSARON_GUARDED_BY(scriptMu_);
  RevokeScript onRevoke_ TESSARON_GUARDED_BY(scriptMu_);
  ListScript onListSources_ TESSARON_GUARDED_BY(scriptMu_);
  ReconnectScript onReconnect_ TESSARON_GUARDED_BY(scriptMu_);
  template <typename F>
  F script(const F& f) const {
    core::MutexLock lock(scriptMu_);
    return f;
  }
};

}  // namespace tessaron::testing
