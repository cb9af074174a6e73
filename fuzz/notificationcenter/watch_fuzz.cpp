// Random watch frames, then a closing status, through one connection of the realtime stream over
// a loopback service. Whatever comes, the states follow the stream's rules: "connecting" first;
// "live" once per connection and before its first "invalidate"; every "invalidate" has version 1
// and a UUID id; and the connection ends with "reconnecting", "access_lost" or "disabled".
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto.h"
#include "core/mutex.h"
#include "core/utf8.h"
#include "frontend/desktop/notificationcenter/realtime.h"
#include "fuzz/quiet_protobuf.h"
#include "testing/fake_backend/fake_backend.h"

namespace nc = tessaron::notificationcenter;
namespace rv2 = tessaron::realtime::v2;
namespace core = tessaron::core;

namespace {

// Plays the frames of the current input and ends the call with its status.
class Replay final : public rv2::RealtimeService::Service {
 public:
  // Must run before the manager starts, because a Watch call plays whatever is loaded when it
  // arrives. The lock is needed since gRPC runs Watch on a server thread.
  void Load(std::vector<rv2::WatchResponse> frames, grpc::Status end) {
    core::MutexLock lock(mu_);
    frames_ = std::move(frames);
    end_ = std::move(end);
  }
  grpc::Status Watch(grpc::ServerContext* ctx, const rv2::WatchRequest*,
                     grpc::ServerWriter<rv2::WatchResponse>* writer) override {
    std::vector<rv2::WatchResponse> frames;
    grpc::Status end;
    {
      // The frames are taken out under the lock and written after its release, so a slow write
      // never blocks Load. The status is only copied: a second call before the next Load would
      // send no frames and end the same way.
      core::MutexLock lock(mu_);
      frames = std::move(frames_);
      frames_.clear();
      end = end_;
    }
    for (const auto& f : frames) {
      if (ctx->IsCancelled() || !writer->Write(f)) return grpc::Status::CANCELLED;
    }
    return end;
  }

 private:
  core::Mutex mu_;
  std::vector<rv2::WatchResponse> frames_ TESSARON_GUARDED_BY(mu_);
  grpc::Status end_ TESSARON_GUARDED_BY(mu_);
};

struct Fixture {
  Replay service;
  tessaron::testing::FakeBackend backend;
  std::unique_ptr<rv2::RealtimeServiceClient> client;
  Fixture() {
    backend.AddService(&service);
    if (backend.Start()) std::abort();
    client = rv2::NewRealtimeServiceClient(backend.Dial());
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture();  // lives for the process, as the fuzzer does
  return *f;
}

// Cuts the input into values. Once the bytes run out it yields zeros and empty strings, so input
// of any length makes a complete set of frames.
class Reader {
 public:
  Reader(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  bool empty() const { return n_ == 0; }
  uint8_t byte() {
    if (n_ == 0) return 0;
    n_--;
    return *d_++;
  }
  std::string text(size_t max) {
    // With max 16, a length byte of 20 asks for 20 % 17 = 3 bytes. std::min takes n_ by reference,
    // so the clamp sees the count left after the length byte.
    size_t len = std::min<size_t>(byte() % (max + 1), n_);
    std::string s(reinterpret_cast<const char*>(d_), len);
    d_ += len;
    n_ -= len;
    // The schema's strings are UTF-8; the backend cannot send anything else in them.
    return core::ToValidUTF8(s);
  }

 private:
  const uint8_t* d_;
  size_t n_;
};

// Indexed by pick % 9 below, so a change in the number of entries must change the nines there.
const char* const kNames[] = {"quends", "work",  "views", "memory", "config",
                              "alerts", "Views", "",      "other"};

// The length test holds ids to the plain 36-character form; the braced one sent below has 38.
bool isUuid36(const std::string& s) { return s.size() == 36 && core::Uuid::Parse(s).ok(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessaron::fuzzing::QuietProtobuf();
  Fixture& fx = fixture();
  Reader in(data, size);
  const uint8_t head = in.byte();
  const bool signedIn = head & 1;
  // gRPC's codes run from 0 to 16. A head of 0x0F gives signedIn and 7 % 17 = 7,
  // PERMISSION_DENIED.
  const grpc::StatusCode code = static_cast<grpc::StatusCode>((head >> 1) % 17);
  std::vector<rv2::WatchResponse> frames;
  while (!in.empty() && frames.size() < 48) {
    // One byte shapes a frame: 0x2D sets heartbeat, leaves sync_all off, asks for three domains
    // and takes the id from the input.
    const uint8_t b = in.byte();
    rv2::WatchResponse r;
    r.set_heartbeat(b & 1);
    r.set_sync_all(b & 2);
    for (int i = 0, n = (b >> 2) & 3; i < n; i++) {
      uint8_t pick = in.byte();
      // Picks below 144 fall evenly on the nine names, 16 each; the other 112 read free text.
      r.add_domains(pick < 9 * 16 ? std::string(kNames[pick % 9]) : in.text(16));
    }
    switch ((b >> 4) & 3) {
      case 0:
        break;
      case 1:
        r.set_id("6f1d2c3b-4a59-4e8f-9d7c-0b1a2c3d4e5f");
        break;
      case 2:
        r.set_id(in.text(40));
        break;
      case 3:
        r.set_id("{6F1D2C3B-4A59-4E8F-9D7C-0B1A2C3D4E5F}");
        break;
    }
    frames.push_back(std::move(r));
  }
  fx.service.Load(frames, grpc::Status(code, "fuzzed"));

  // emit captures these by reference, so they are declared outside the manager's block and outlive
  // it.
  core::Mutex mu;
  core::CondVar cv;
  std::vector<nc::RealtimeState> states;
  bool ended = false;
  nc::RealtimeManager::Options o;
  o.client = fx.client.get();
  o.signedIn = [signedIn] { return signedIn; };
  o.observeRetry = [](const core::Error&) {};
  o.backoffInitial = std::chrono::hours(1);  // one connection per input
  o.backoffMax = std::chrono::hours(1);
  o.emit = [&](const nc::RealtimeState& s) {
    core::MutexLock lock(mu);
    states.push_back(s);
    if (s.Status == "reconnecting" || s.Status == "access_lost" || s.Status == "disabled") {
      ended = true;
    }
    cv.NotifyAll();
  };
  {
    nc::RealtimeManager m(o);
    m.start(core::Context::Background(), "0f6c1c0e-7c1b-4b7e-9f51-3d2a1b0c9e8d");
    {
      core::MutexLock lock(mu);
      // A fixed deadline, so the wakeup from each emitted state does not extend the wait. A
      // connection that has not ended in 30 seconds counts as a failure.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!ended) {
        if (!cv.WaitUntil(mu, until) && std::chrono::steady_clock::now() >= until) std::abort();
      }
    }
    m.stop();
  }

  core::MutexLock lock(mu);
  if (states.empty() || states.front().Status != "connecting") std::abort();
  bool live = false;
  // The last state needs no test here: the wait above saw a closing status, and one found at any
  // earlier place aborts, either here or in the check on the first state.
  for (size_t i = 1; i + 1 < states.size(); i++) {
    const nc::RealtimeState& s = states[i];
    if (s.Status == "live") {
      if (live || s.Version != 0 || !s.ID.empty()) std::abort();
      live = true;
    } else if (s.Status == "invalidate") {
      if (!live || s.Version != 1 || !isUuid36(s.ID)) std::abort();
      // An invalidate has to name something to refresh, either everything or at least one domain.
      if (!s.SyncAll && s.Domains.empty()) std::abort();
    } else {
      std::abort();
    }
  }
  return 0;
}
