// Test support: a views service whose streams and calls are scripted per test, served by a real
// loopback gRPC server, and a client on a channel configured as the desktop's connection is.
#pragma once

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "backend/services/dashboards/api/v2/views_client.h"
#include "testing/fake_backend/fake_backend.h"

namespace tessaron::dashboards::v2::test {

using TransferStream = grpc::ServerReaderWriter<TransferDocumentResponse, TransferDocumentRequest>;
using RelayStream =
    grpc::ServerReaderWriter<ComposeDocumentViaTunnelResponse, ComposeDocumentViaTunnelRequest>;

// A script a test may replace while an earlier call's handler still runs on a server thread:
// each call takes its own copy.
template <typename F>
class Handler {
 public:
  // The lock covers only the swap. A call that already took its copy finishes with the old script.
  Handler& operator=(std::function<F> fn) {
    std::lock_guard<std::mutex> lock(mu_);
    fn_ = std::move(fn);
    return *this;
  }
  // Empties the script, after which the call answers UNIMPLEMENTED.
  Handler& operator=(std::nullptr_t) { return *this = std::function<F>(); }
  // Returns a copy so that the script runs without the lock. A long stream therefore does not hold
  // up a test that wants to replace the script.
  std::function<F> Get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return fn_;
  }

 private:
  // Mutable because Get is const and still has to lock.
  mutable std::mutex mu_;
  std::function<F> fn_;
};

// Each override takes its script once, at the start of the call, and answers UNIMPLEMENTED when
// there is none. Scripts run on the server's threads, so whatever they capture by reference must
// live until the call ends.
class ScriptedViews final : public ViewsService::Service {
 public:
  Handler<grpc::Status(TransferStream*)> transfer;
  Handler<grpc::Status(RelayStream*)> relay;
  // This script also receives the server context, which lets it see whether the client has
  // cancelled.
  Handler<grpc::Status(grpc::ServerContext*, const DownloadFileRequest&,
                       grpc::ServerWriter<DownloadFileResponse>*)>
      download;
  Handler<grpc::Status(const GetDocumentRequest&, GetDocumentResponse*)> get;
  Handler<grpc::Status(const PutDocumentRequest&, PutDocumentResponse*)> put;
  Handler<grpc::Status(const AcceptDashboardInvitationRequest&, AcceptDashboardInvitationResponse*)>
      accept;
  Handler<grpc::Status(GetAccessInboxResponse*)> inbox;
  Handler<grpc::Status(const ListLibraryRequest&, ListLibraryResponse*)> library;

  grpc::Status TransferDocument(grpc::ServerContext*, TransferStream* s) override {
    auto fn = transfer.Get();
    // The script drives the whole stream, and the status it returns is what the client collects at
    // the end.
    return fn ? fn(s) : Unimplemented();
  }
  grpc::Status ComposeDocumentViaTunnel(grpc::ServerContext*, RelayStream* s) override {
    auto fn = relay.Get();
    return fn ? fn(s) : Unimplemented();
  }
  grpc::Status DownloadFile(grpc::ServerContext* c, const DownloadFileRequest* q,
                            grpc::ServerWriter<DownloadFileResponse>* w) override {
    auto fn = download.Get();
    return fn ? fn(c, *q, w) : Unimplemented();
  }
  grpc::Status GetDocument(grpc::ServerContext*, const GetDocumentRequest* q,
                           GetDocumentResponse* r) override {
    auto fn = get.Get();
    return fn ? fn(*q, r) : Unimplemented();
  }
  grpc::Status PutDocument(grpc::ServerContext*, const PutDocumentRequest* q,
                           PutDocumentResponse* r) override {
    auto fn = put.Get();
    return fn ? fn(*q, r) : Unimplemented();
  }
  grpc::Status AcceptDashboardInvitation(grpc::ServerContext*,
                                         const AcceptDashboardInvitationRequest* q,
                                         AcceptDashboardInvitationResponse* r) override {
    auto fn = accept.Get();
    return fn ? fn(*q, r) : Unimplemented();
  }
  grpc::Status GetAccessInbox(grpc::ServerContext*, const GetAccessInboxRequest*,
                              GetAccessInboxResponse* r) override {
    auto fn = inbox.Get();
    return fn ? fn(r) : Unimplemented();
  }
  grpc::Status ListLibrary(grpc::ServerContext*, const ListLibraryRequest* q,
                           ListLibraryResponse* r) override {
    auto fn = library.Get();
    return fn ? fn(*q, r) : Unimplemented();
  }

 private:
  // Looks to the client like a backend that lacks the method, which is the condition for the unary
  // fallback of TransferDocument.
  static grpc::Status Unimplemented() {
    return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "not served");
  }
};

// A backend with one scripted views service, and a client dialled as the desktop dials.
class ViewsFixture : public ::testing::Test {
 protected:
  // The order matters: the service and the message limit are set before the server starts, and the
  // address is read for the channel only after it has started.
  void SetUp() override {
    backend_.AddService(&views_);
    // 64 MiB, where gRPC accepts messages of up to 4 MiB by default.
    backend_.SetMaxMessageSize(64 * 1024 * 1024);
    // Start gives an error value that is false on success, hence the inverted assertion.
    ASSERT_FALSE(backend_.Start());
    grpc::ChannelArguments args;
    ApplyViewsChannelArguments(&args);
    channel_ =
        grpc::CreateCustomChannel(backend_.address(), grpc::InsecureChannelCredentials(), args);
    client_ = NewViewsServiceClient(channel_);
  }
  // Stops the server while the scripts and the members of derived fixtures still exist; their
  // destructors run only after TearDown.
  void TearDown() override { backend_.Stop(); }

  // Declared before backend_, which is given its address. Members are destroyed in reverse order,
  // so the service outlives the backend.
  ScriptedViews views_;
  testing::FakeBackend backend_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<ViewsServiceClient> client_;
};

// Reads every client frame of a transfer stream.
inline std::vector<TransferDocumentRequest> ReadAll(TransferStream* s) {
  // Read returns false once the client has half-closed or the stream has broken, so a script
  // calling this waits for the end of the request.
  std::vector<TransferDocumentRequest> frames;
  TransferDocumentRequest f;
  while (s->Read(&f)) frames.push_back(f);
  return frames;
}

// Sends the text as a single chunk frame. A script can call it repeatedly to deliver a document in
// several pieces.
inline void SendDocument(TransferStream* s, const std::string& doc) {
  TransferDocumentResponse r;
  r.set_document_chunk(doc);
  s->Write(r);
}

}  // namespace tessaron::dashboards::v2::test
