// Native tracking of the interception engine and the helper it starts to redirect the machine's
// traffic, and the stop verification built on it: no engine and no helper may be left running
// when recording is said to be off, also after the program crashed.
//
// The identities of the engine and its helper are kept in the credential store, so a later run
// (or the interface's "Verify stop") can still find them. A lock file in the network-capture
// folder lets one tracker of this user work at a time, in this process or another.
//
// Every failure is ErrNativeCheck; Stop wraps it with a prefix naming the step that failed
// ("capture lease: ", "helper exit: ", ...). Nothing here logs. Thread-safe: every operation of
// one NativeTracking holds its lock for its whole run.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/result.h"
#include "platform/credstore/credstore.h"

namespace tessaron::networkcapture {

// "Tessaron network capture could not verify its native component or OS configuration"
extern const core::Error ErrNativeCheck;

// The helper's executable name: the engine starts it and the inventory looks for it.
#ifndef TESSARON_CAPTURE_HELPER_NAME
#define TESSARON_CAPTURE_HELPER_NAME "tessaron-capture-redirector"
#endif
inline constexpr std::string_view kHelperName = TESSARON_CAPTURE_HELPER_NAME;

inline constexpr std::string_view kNativeService = "com.tessaron.desktop.networkcapture";
inline constexpr std::string_view kNativeAccount = "linux-native-v1";

// The engine's announcement before it starts the helper.
struct NativePreparation {
  std::string Executable;  // the helper's full path
  uint32_t EnginePID = 0;
};
// The engine's report of the helper it started.
struct NativeProcessProof {
  uint32_t PID = 0;
  uint64_t Created = 0;
  std::string Executable;
};

// What the capture manager needs of the native side.
class NativeLifecycle {
 public:
  virtual ~NativeLifecycle() = default;
  virtual core::Error Connected(const core::Context& ctx) = 0;
  virtual core::Error Prepare(const core::Context& ctx) = 0;
  virtual core::Error Stop(const core::Context& ctx) = 0;
};
// The engine's announcements, when the native side tracks them.
class NativeTracker {
 public:
  virtual ~NativeTracker() = default;
  virtual core::Error Bind(const core::Context& ctx, const NativeProcessProof& proof) = 0;
  virtual core::Error Register(const core::Context& ctx, const NativePreparation& prep) = 0;
};

// One process: its PID, its start time (clock ticks since boot, from /proc/PID/stat, plus the
// boot time in the same unit, so a recycled PID never matches) and its image hash.
struct NativeIdentity {
  uint32_t PID = 0;
  uint64_t Created = 0;
  std::string Image;
  bool operator==(const NativeIdentity&) const = default;
};

// The capture session kept in the credential store.
struct NativeSessionRecord {
  int64_t Version = 1;
  NativeIdentity Engine;
  std::string HelperImage;
  std::optional<NativeIdentity> Helper;
};

class NativeSessionStore {
 public:
  virtual ~NativeSessionStore() = default;
  virtual core::Error Clear() = 0;
  virtual core::Result<std::optional<NativeSessionRecord>> Load() = 0;
  virtual core::Error Save(const NativeSessionRecord& record) = 0;
};

// The session in the credential store, under kNativeService and kNativeAccount.
std::shared_ptr<NativeSessionStore> CredentialNativeState(std::shared_ptr<credstore::Store> store);

// Decodes one JSON value strictly (at most 4,096 bytes, unknown keys refused, nothing after it)
// into a record; ErrNativeCheck otherwise.
core::Result<NativeSessionRecord> decodeControl(std::string_view bytes);
core::Json NativeSessionRecordJson(const NativeSessionRecord& record);

// SHA-256 of the absolute path with links resolved and the text cleaned, in its exact letter
// case; ErrNativeCheck for a relative or missing path.
core::Result<std::string> imageHash(std::string_view path);

// The identity of a running process: ErrNativeCheck when it is gone or unreadable.
core::Result<NativeIdentity> identifyProcess(uint32_t pid);

// An inspected process: an open pidfd (closed by the holder), its identity, whether it exited.
struct NativeProcess {
  int pidfd = -1;
  NativeIdentity identity;
  bool exited = false;
  NativeProcess() = default;
  NativeProcess(NativeProcess&& o) noexcept;
  NativeProcess& operator=(NativeProcess&& o) noexcept;
  ~NativeProcess();
};

class NativeTracking : public NativeLifecycle, public NativeTracker {
 public:
  // root: the network-capture folder; engine: the engine's path; helper: the helper's file name.
  NativeTracking(std::string root, std::string engine, std::shared_ptr<NativeSessionStore> store,
                 std::string helper = std::string(kHelperName));
  ~NativeTracking() override;

  core::Error Connected(const core::Context& ctx) override;
  core::Error Prepare(const core::Context& ctx) override;
  // The stop verification, within 5 s: the recorded engine ended, every helper gone, the session
  // cleared.
  core::Error Stop(const core::Context& ctx) override;
  core::Error Bind(const core::Context& ctx, const NativeProcessProof& proof) override;
  core::Error Register(const core::Context& ctx, const NativePreparation& prep) override;

 private:
  core::Error acquire() TESSARON_REQUIRES(mu_);
  void release() TESSARON_REQUIRES(mu_);
  core::Error stopLocked(const core::Context& ctx) TESSARON_REQUIRES(mu_);
  core::Result<std::vector<NativeProcess>> helpers(const core::Context& ctx,
                                                   std::string_view expected);

  core::Mutex mu_;
  std::string root_;
  std::string engine_;
  std::string helper_;
  std::shared_ptr<NativeSessionStore> store_;
  int lease_ TESSARON_GUARDED_BY(mu_) = -1;
  std::optional<NativeSessionRecord> record_ TESSARON_GUARDED_BY(mu_);
  std::optional<NativeProcess> engineProcess_ TESSARON_GUARDED_BY(mu_);
};

// The network-capture folder: $XDG_CONFIG_HOME/Tessaron/network-capture (relative, so unusable,
// when no configuration folder is known).
std::string NativeRoot();
// The engine beside the running executable: "network-capture/linux-amd64/mitmdump".
std::string DefaultEnginePath();
// A tracker for the engine path (the default one when empty), with the Secret Service session.
std::unique_ptr<NativeTracking> platformNative(std::string engine);
// platformNative(engine).Stop(ctx).
core::Error VerifyStoppedWithEngine(const core::Context& ctx, const std::string& engine);

// Whether the certificate file's first PEM certificate is among the system's trusted ones
// (OpenSSL's default folders and file), compared by SHA-1.
bool CertificateTrusted(const core::Context& ctx, const std::string& path);

}  // namespace tessaron::networkcapture
