// The capture manager: agrees the recording policy with a remote party, starts the interception
// engine with a loopback collector that receives what it records, watches its start-up and run,
// stops it on request (verifying that no interception is left behind), keeps the capture State
// the interface shows, and queues recorded traffic, sealed, for upload.
//
// The engine runs in a process group of its own under a small launcher that ends the group when
// the pipe this program holds open reaches end of file, so a crash of the program never leaves
// the engine intercepting.
//
// Thread-safety: every public method may be called from any thread. Lock order: ops_, then
// flushMu_, then queueMu_, then the collector's drop lock, then mu_, which is always last and
// never held across a wait or a call out.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "backend/platform/capturepolicy/capturepolicy.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/crypto.h"
#include "core/error.h"
#include "core/json.h"
#include "core/mutex.h"
#include "frontend/desktop/networkcapture/native.h"

namespace httplib {
class Server;
}

namespace tessaron::networkcapture {

class Latch;

using capturepolicy::Exchange;
using capturepolicy::Policy;

extern const core::Error ErrQueueFull;        // "capture queue full"
extern const core::Error ErrUnexpectedEntry;  // "unexpected capture queue entry"
extern const core::Error ErrEngineStart;      // "network capture engine could not start"
extern const core::Error
    ErrIsolation;  // "network capture process isolation could not be established"

// The capture source as last agreed with the remote party.
struct Source {
  std::string ID;  // the dataset
  std::string DeviceID;
  int64_t Version = 0;  // the policy version
  capturepolicy::Policy Policy;
};

// The remote party. The same batch identifier is sent again, with the same exchanges, after
// every failed upload, so it must treat a repeated identifier as the same batch.
class Remote {
 public:
  virtual ~Remote() = default;
  virtual core::Result<Source> Configure(const core::Context& ctx, const Source& source) = 0;
  virtual core::Result<Source> Current(const core::Context& ctx, const Source& source) = 0;
  virtual core::Error Upload(const core::Context& ctx, const Source& source,
                             const std::string& batch, const std::vector<Exchange>& events) = 0;
};

struct Config {
  core::Context Context;     // parent of everything the manager starts
  std::string Directory;     // "policy.json", "addon.py" and the folder "queue"
  std::string Certificates;  // the engine's "confdir"
  std::string Engine;        // the engine executable
  std::string Key;           // key material of the queue cipher; must stay the same
  networkcapture::Source Source;
  std::shared_ptr<networkcapture::Remote> Remote;
  std::vector<std::string> ProtectedHosts;  // never recorded
  std::string Mode;                         // "local" switches native tracking on
  std::string UpstreamCA;                   // extra trusted upstream certificates, optional

  // The launcher that holds the engine's process group (empty: beside the running executable).
  std::string Launcher;
  // Injectable for tests: time (the start-up ticker runs on it) and the secure random source.
  core::Clock* Clock = nullptr;
  core::RandomSource* Random = nullptr;
};

struct State {
  int64_t ProducerOverflow = 0;
  int64_t DeliveryDropped = 0;
  int64_t CollectorMaxMS = 0;
  std::string ProxyAddress;
  int64_t CollectorRejected = 0;
  uint64_t CollectorErrorCode = 0;
  bool Running = false;
  bool Starting = false;
  std::string Setup;  // "", "starting" or "stop_unverified"
  std::string StartupPhase;
  std::string DatasetID;
  capturepolicy::Policy Policy;
  int64_t Version = 0;
  std::string CertificatePath;
  int64_t Pending = 0;
  int64_t Recorded = 0;
  int64_t Dropped = 0;
  int64_t PeakRSSBytes = 0;
  bool StopConfirmed = false;
  bool Stopping = false;
  std::string LastError;
};

// The written fields of a state, in their order (the five internal ones are left out).
core::Json StateJson(const State& state);

// What the interface asks of network capture.
struct NetworkCaptureRequest {
  std::string Action;  // "status" or "stop"
  capturepolicy::Policy Policy;
};
// What it is told: the capture state and whether recording is offered here.
struct NetworkCaptureState {
  networkcapture::State State;
  bool Supported = false;
  bool CertificateTrusted = false;
  bool EngineAvailable = false;
  bool ApprovalSettingsAvailable = false;
};
// The state's fields at the top level, then "supported", "certificate_trusted",
// "engine_available" and "approval_settings_available".
core::Json NetworkCaptureStateJson(const NetworkCaptureState& state);

// Reads the engine's standard error: lines of at most 96 bytes that are exactly
// TESSARON_CAPTURE_PHASE=<known phase> call `phase`; everything else is ignored.
class StartupOutput {
 public:
  explicit StartupOutput(std::function<void(const std::string&)> phase);
  // Never fails and takes every byte.
  size_t Write(std::string_view bytes);

 private:
  std::function<void(const std::string&)> phase_;
  std::string line_;
  bool discarding_ = false;
};

class Manager {
 public:
  using VerifyStop = std::function<core::Error(const core::Context&)>;
  using ProbeNative = std::function<core::Error(const core::Context&, const std::string&)>;

  Manager(Config cfg, VerifyStop verifyStop, std::shared_ptr<NativeLifecycle> native,
          ProbeNative probeNative);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  networkcapture::State State();
  core::Error Configure(const core::Context& ctx, const Policy& policy);
  core::Error Refresh(const core::Context& ctx);
  core::Error Start(const core::Context& ctx);
  void Stop();
  void Cancel();

  // Writes "addon.py", the engine's add-on that reads the policy, prints the phase lines and
  // speaks the collector protocol.
  core::Error writeAddon();

 private:
  friend class ManagerTestPeer;
  friend class Collector;
  struct Run;

  // Queue.
  core::Error enqueue(std::string_view body);
  void uploadLoop(const core::Context& ctx);
  bool flush(const core::Context& ctx);
  core::Error removeQueued(const std::string& path, int64_t size) TESSARON_EXCLUDES(queueMu_);
  core::Error loadQueueSize() TESSARON_REQUIRES(queueMu_);
  void updateQueueStamp() TESSARON_REQUIRES(queueMu_);
  std::string queueDir() const;
  std::string rejectedDir() const;

  // Run control.
  void stop();
  void checkStopped();
  void failure(const std::string& text);
  core::Error prepareNative(const core::Context& ctx);
  core::Error writePolicy(const Source& source);
  core::Error startLocked(const core::Context& ctx, const core::Context& startCtx);
  bool nativeTracking() const;
  core::Clock& clock() const;
  core::RandomSource& random() const;

  core::Mutex mu_ TESSARON_ACQUIRED_AFTER(queueMu_);
  core::Mutex queueMu_ TESSARON_ACQUIRED_AFTER(flushMu_);
  core::Mutex flushMu_;
  int64_t queueFiles_ TESSARON_GUARDED_BY(queueMu_) = 0;
  int64_t queueBatches_ TESSARON_GUARDED_BY(queueMu_) = 0;
  int64_t queueBytes_ TESSARON_GUARDED_BY(queueMu_) = 0;
  std::optional<timespec> queueStamp_ TESSARON_GUARDED_BY(queueMu_);
  VerifyStop verifyStop_;
  std::shared_ptr<NativeLifecycle> native_;
  ProbeNative probeNative_;
  core::CancelFunc pendingCancel_ TESSARON_GUARDED_BY(mu_);
  core::Mutex ops_ TESSARON_ACQUIRED_BEFORE(flushMu_);
  Config cfg_;  // fixed; its Source is the one agreed at creation
  Source source_ TESSARON_GUARDED_BY(mu_);
  std::string aeadKey_;
  networkcapture::State state_ TESSARON_GUARDED_BY(mu_);
  std::shared_ptr<Run> run_ TESSARON_GUARDED_BY(mu_);
  std::vector<std::shared_ptr<Run>> runs_ TESSARON_GUARDED_BY(mu_);  // joined when the manager goes
  bool stopping_ TESSARON_GUARDED_BY(mu_) = false;
};

}  // namespace tessaron::networkcapture
