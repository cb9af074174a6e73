// Test support for the backend connection's tests: scripted services for the loopback fake
// backend and a fake sign-in session. Header-only; used only by *_test.cpp files.
#pragma once

#include <google/rpc/error_details.pb.h>
#include <google/rpc/status.pb.h>
#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "backend/services/ops/api/ops.grpc.pb.h"
#include "backend/services/user/api/auth.grpc.pb.h"
#include "core/buildinfo.h"
#include "frontend/desktop/connection/backend_client.h"
#include "testing/fake_backend/probe.grpc.pb.h"

namespace tessaron::connection::testsupport {

// Lets a scripted handler hold a call open until the client cancels it or the test releases it,
// and lets the test wait until a call has arrived.
class Hold {
 public:
  void Enable() {
    std::lock_guard<std::mutex> lock(mu_);
    enabled_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    enabled_ = false;
    cv_.notify_all();
  }
  // In a handler: blocks while enabled, until the call is cancelled.
  void Wait(grpc::ServerContext* ctx) {
    std::unique_lock<std::mutex> lock(mu_);
    ++arrived_;
    cv_.notify_all();
    while (enabled_ && !ctx->IsCancelled()) cv_.wait_for(lock, std::chrono::milliseconds(5));
  }
  int Arrived() {
    std::lock_guard<std::mutex> lock(mu_);
    return arrived_;
  }
  bool WaitArrived(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return arrived_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool enabled_ = false;
  int arrived_ = 0;
};

class ScriptedProbe final : public testing::v1::ProbeService::Service {
 public:
  grpc::Status Ping(grpc::ServerContext* ctx, const testing::v1::PingRequest* req,
                    testing::v1::PingResponse* resp) override {
    hold.Wait(ctx);
    resp->set_text(req->text());
    std::lock_guard<std::mutex> lock(mu);
    return unary_status;
  }
  grpc::Status Watch(grpc::ServerContext* ctx, const testing::v1::WatchRequest* req,
                     grpc::ServerWriter<testing::v1::WatchResponse>* writer) override {
    for (int i = 0; i < req->count(); ++i) {
      testing::v1::WatchResponse r;
      r.set_seq(i);
      writer->Write(r);
    }
    hold.Wait(ctx);
    std::lock_guard<std::mutex> lock(mu);
    return stream_status;
  }
  void SetUnary(grpc::Status s) {
    std::lock_guard<std::mutex> lock(mu);
    unary_status = std::move(s);
  }
  void SetStream(grpc::Status s) {
    std::lock_guard<std::mutex> lock(mu);
    stream_status = std::move(s);
  }

  Hold hold;
  std::mutex mu;
  grpc::Status unary_status;
  grpc::Status stream_status;
};

class ScriptedOps final : public ops::v1::OpsService::Service {
 public:
  grpc::Status ReportClientError(grpc::ServerContext* ctx,
                                 const ops::v1::ReportClientErrorRequest* req,
                                 ops::v1::ReportClientErrorResponse*) override {
    hold.Wait(ctx);
    std::lock_guard<std::mutex> lock(mu);
    reports.push_back(*req);
    return status;
  }
  grpc::Status RecordProductEvents(grpc::ServerContext* ctx,
                                   const ops::v1::RecordProductEventsRequest* req,
                                   ops::v1::RecordProductEventsResponse* resp) override {
    hold.Wait(ctx);
    std::lock_guard<std::mutex> lock(mu);
    batches.push_back(*req);
    *resp = events_response;
    return status;
  }
  std::vector<ops::v1::ReportClientErrorRequest> Reports() {
    std::lock_guard<std::mutex> lock(mu);
    return reports;
  }
  std::vector<ops::v1::RecordProductEventsRequest> Batches() {
    std::lock_guard<std::mutex> lock(mu);
    return batches;
  }

  Hold hold;
  std::mutex mu;
  grpc::Status status;
  ops::v1::RecordProductEventsResponse events_response;
  std::vector<ops::v1::ReportClientErrorRequest> reports;
  std::vector<ops::v1::RecordProductEventsRequest> batches;
};

class ScriptedAuth final : public auth::v1::AuthService::Service {
 public:
  grpc::Status WhoAmI(grpc::ServerContext*, const auth::v1::WhoAmIRequest*,
                      auth::v1::WhoAmIResponse* resp) override {
    std::lock_guard<std::mutex> lock(mu);
    *resp = response;
    return status;
  }
  std::mutex mu;
  grpc::Status status;
  auth::v1::WhoAmIResponse response;
};

// The sign-in session, scripted: a token or an error, and whether a usable session remains.
class FakeTokens final : public TokenSource {
 public:
  core::Result<std::string> Token(const core::Context&) override {
    ++token_calls;
    std::lock_guard<std::mutex> lock(mu);
    if (error) return error;
    return token;
  }
  bool SignedIn() override { return signed_in.load(); }

  std::mutex mu;
  std::string token = "tok-manager";
  core::Error error;
  std::atomic<bool> signed_in{true};
  std::atomic<int> token_calls{0};
};

// FAILED_PRECONDITION carrying one ErrorInfo detail of the update-required shape.
inline grpc::Status UpdateRequired(const std::string& minimum_build,
                                   std::string domain = std::string(core::build::ProductDomain()),
                                   std::string reason = "DESKTOP_UPDATE_REQUIRED") {
  google::rpc::ErrorInfo info;
  info.set_reason(reason);
  info.set_domain(domain);
  (*info.mutable_metadata())["minimum_build"] = minimum_build;
  google::rpc::Status s;
  s.set_code(static_cast<int>(grpc::StatusCode::FAILED_PRECONDITION));
  s.set_message("update required");
  s.add_details()->PackFrom(info);
  return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "update required",
                      s.SerializeAsString());
}

}  // namespace tessaron::connection::testsupport
