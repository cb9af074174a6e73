// Test support of the backend connection: scripted services for the loopback fake backend, a
// fake sign-in session and the update-required refusal. The identity lookup's fake is the shared
// testing/fake_identity. Header-only; used only by *_test.cpp files.
#pragma once

#include <google/rpc/error_details.pb.h>
#include <google/rpc/status.pb.h>
#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "backend/services/ops/api/ops.grpc.pb.h"
#include "core/buildinfo.h"
#include "frontend/desktop/connection/backend_client.h"
#include "testing/fake_backend/hold.h"
#include "testing/fake_backend/probe.grpc.pb.h"

namespace tessaron::connection::testing {

// The shared test support (the fake backend, its Hold, ...) is reached from here as well.
using namespace ::tessaron::testing;
namespace probe = ::tessaron::testing::v1;

// Answers with statuses a test sets, before the call or while it is parked. Handlers run on gRPC's
// threads, so mu guards the statuses, and it is not held while a call waits on the hold.
class ScriptedProbe final : public probe::ProbeService::Service {
 public:
  grpc::Status Ping(grpc::ServerContext* ctx, const probe::PingRequest* req,
                    probe::PingResponse* resp) override {
    // Waiting before taking mu lets SetUnary run while a call is parked; the status is read
    // afterwards, so the parked call returns the newer one.
    hold.Wait(ctx);
    resp->set_text(req->text());
    std::lock_guard<std::mutex> lock(mu);
    return unary_status;
  }
  grpc::Status Watch(grpc::ServerContext* ctx, const probe::WatchRequest* req,
                     grpc::ServerWriter<probe::WatchResponse>* writer) override {
    // Sequence numbers start at 0: a count of 3 sends 0, 1 and 2, and a count of 0 sends nothing.
    for (int i = 0; i < req->count(); ++i) {
      probe::WatchResponse r;
      r.set_seq(i);
      writer->Write(r);
    }
    // The messages are written before the wait, so a client can read them while the stream stays
    // open.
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
  // A default grpc::Status is OK, so both methods succeed until a test sets something else.
  grpc::Status unary_status;
  grpc::Status stream_status;
};

// Records what clients report and answers both methods with the one scripted status. A call is
// recorded only once it passes the hold, and it is recorded even when the scripted status is an
// error.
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
  // Returns a copy made under the lock, so a test can walk it while further calls arrive.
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
  // Has no setter of its own: a test that changes it while calls may be running must hold mu, as
  // for status.
  ops::v1::RecordProductEventsResponse events_response;
  std::vector<ops::v1::ReportClientErrorRequest> reports;
  std::vector<ops::v1::RecordProductEventsRequest> batches;
};

// The sign-in session, scripted: a token or an error, and whether a usable session remains.
class FakeTokens final : public TokenSource {
 public:
  core::Result<std::string> Token(const core::Context&) override {
    // Counted before the outcome is chosen, so failed requests count too.
    ++token_calls;
    std::lock_guard<std::mutex> lock(mu);
    // A set error wins over the token; clearing it brings the token back.
    if (error) return error;
    return token;
  }
  // Independent of error, so a test can script a failing token while the session still counts as
  // signed in, or the reverse.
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
  // Reason and domain are parameters, so a test can also build a refusal that differs from the
  // real shape in just one of them.
  info.set_reason(reason);
  info.set_domain(domain);
  (*info.mutable_metadata())["minimum_build"] = minimum_build;
  // gRPC carries structured error details as a serialized google.rpc.Status in the binary details
  // string. Its code and message repeat those of the outer status, so the two agree.
  google::rpc::Status s;
  s.set_code(static_cast<int>(grpc::StatusCode::FAILED_PRECONDITION));
  s.set_message("update required");
  // Packing into Any records the message type, by which a reader recognizes the detail as an
  // ErrorInfo.
  s.add_details()->PackFrom(info);
  return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "update required",
                      s.SerializeAsString());
}

}  // namespace tessaron::connection::testing
