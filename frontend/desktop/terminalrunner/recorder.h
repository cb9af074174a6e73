// Transcripts of the runner's local sessions: the recorder the session manager tells of every
// session of an observable source, the program-wide queue of finished parts, and the one upload
// attempt its worker makes per turn.
//
//   auto queue = std::make_shared<terminalrunner::TranscriptQueue>(
//       [&](const core::Context& ctx, terminalrunner::TranscriptPart* part) {
//         return terminalrunner::uploadTranscript(ctx, currentRunnerForUpload(), part);
//       });
//   auto recorder = std::make_shared<terminalrunner::TranscriptRecorder>(
//       sourceID, [queue](terminalrunner::TranscriptPart p) { return queue->Enqueue(std::move(p));
//       });
//   // hand recorder to terminalconnector::Config::Record
//
// The recorder never touches the network and never waits: its hooks copy text under its own
// lock (taken after the manager's) and hand finished parts to the queue, which refuses a part
// rather than block. The queue's single worker uploads parts in order and retries transient
// failures without limit, so one part that keeps failing holds back the ones behind it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/services/terminal/api/client.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "core/mutex.h"
#include "core/task.h"
#include "frontend/desktop/terminalconnector/manager.h"
#include "frontend/desktop/terminalconnector/terminalconnector.h"

namespace tessaron::terminalrunner {

inline constexpr size_t kTranscriptPartBytes = 1048576;
inline constexpr uint32_t kTranscriptRunningParts = 8;
inline constexpr size_t kTranscriptTailBytes = 983040;
inline constexpr size_t kTranscriptQueueSize = 24;
inline constexpr size_t kTranscriptScreenBytes = 32768;
inline constexpr std::chrono::seconds kTranscriptFirstRetry{5};
inline constexpr std::chrono::seconds kTranscriptLastRetry{120};
inline constexpr std::chrono::seconds kTranscriptUploadTimeout{30};

// The unit of the upload queue.
struct TranscriptPart {
  std::string source;   // the source the recorder was made for
  std::string session;  // the session's identifier
  uint32_t part = 0;    // 1 for the first, then consecutive
  std::string content;
  bool final = false;   // the last part of the transcript
  bool screen = false;  // the uploader appends the session's final screen before sending
};

// Hands a part to the queue without waiting; false when the queue is full.
using TranscriptEnqueue = std::function<bool(TranscriptPart part)>;

// A word of a command line as a POSIX shell reads it back: unchanged when it needs no quoting,
// else in single quotes with each single quote written '\''.
std::string shellQuote(std::string_view word);
// The executable and its arguments, each through shellQuote, joined by spaces.
std::string transcriptCommandLine(std::string_view executable,
                                  const std::vector<std::string>& args);

// The session manager's recording hook for one runner connection. Thread-safe; every hook
// returns promptly and never calls back into the manager.
class TranscriptRecorder final : public terminalconnector::Recorder {
 public:
  TranscriptRecorder(std::string source, TranscriptEnqueue enqueue,
                     core::Clock& clock = core::SystemClock());
  TranscriptRecorder(const TranscriptRecorder&) = delete;
  TranscriptRecorder& operator=(const TranscriptRecorder&) = delete;

  void Started(const terminalconnector::Session& session, std::string_view executable,
               const std::vector<std::string>& args, std::string_view cwd) override
      TESSARON_EXCLUDES(mu_);
  void Input(std::string_view sessionID, std::string_view text, std::string_view key) override
      TESSARON_EXCLUDES(mu_);
  void Output(std::string_view sessionID, std::string_view text) override TESSARON_EXCLUDES(mu_);
  void Private(std::string_view sessionID) override TESSARON_EXCLUDES(mu_);
  void Exited(const terminalconnector::Session& session) override TESSARON_EXCLUDES(mu_);

  const std::string& source() const { return source_; }
  // For tests: the sessions still being recorded.
  size_t openSessions() TESSARON_EXCLUDES(mu_);

 private:
  struct SessionText {
    std::string buf;
    uint32_t part = 0;
    // After the last running part: the newest text from tailStart on. The front is dropped by
    // moving tailStart and compacted now and then, so small outputs do not shift a whole tail.
    std::string tail;
    size_t tailStart = 0;
    int64_t omitted = 0;
    int64_t dropped = 0;
    bool ended = false;
  };

  std::string stamp();
  void append(const std::string& id, SessionText& s, std::string_view text) TESSARON_REQUIRES(mu_);
  void addTail(SessionText& s, std::string_view text) TESSARON_REQUIRES(mu_);
  void finish(const std::string& id, SessionText& s, std::string_view closing, bool screen)
      TESSARON_REQUIRES(mu_);
  void hand(SessionText& s, TranscriptPart part) TESSARON_REQUIRES(mu_);

  const std::string source_;
  const TranscriptEnqueue enqueue_;
  core::Clock& clock_;
  core::Mutex mu_;
  std::map<std::string, SessionText, std::less<>> sessions_ TESSARON_GUARDED_BY(mu_);
};

// The runner as one upload attempt needs it; absent while no runner is connected.
struct TranscriptRunner {
  std::string sourceID;
  core::Context context;  // the runner's own; an ended one counts as disconnected
  terminalconnector::Manager* manager = nullptr;
  terminalconnector::Scope scope;
  terminalapi::TerminalServiceClient* client = nullptr;
  std::string capability;  // the device capability for the runner header
  // Keeps manager and client alive for the length of the attempt.
  std::shared_ptr<const void> hold;
};

// Errors worth another attempt: an ended wait or a status of DEADLINE_EXCEEDED,
// RESOURCE_EXHAUSTED, ABORTED or UNAVAILABLE.
bool transientTranscriptError(const core::Error& err);

// One attempt to upload a part with the runner given: UNAVAILABLE "Terminal runner is not
// connected." without a live one, FAILED_PRECONDITION "The source that recorded this transcript
// was replaced." for another source. The final screen is added to a part that asks for it (and
// the flag cleared, so a retry never adds it twice) and the content cut to 1 MiB on a character
// boundary. ctx (the worker's) and the runner's context both end the attempt.
core::Error uploadTranscript(const core::Context& ctx,
                             const std::optional<TranscriptRunner>& runner, TranscriptPart* part);

// The longest prefix of text, at most limit bytes, that is valid UTF-8 as a whole; one pass.
std::string_view validUTF8Prefix(std::string_view text, size_t limit);

// The program's queue of transcript parts and its single upload worker, started by the first
// Enqueue and stopped by Stop or the destructor (which waits for the attempt in progress).
// Thread-safe.
class TranscriptQueue {
 public:
  using Upload = std::function<core::Error(const core::Context& ctx, TranscriptPart* part)>;

  explicit TranscriptQueue(Upload upload, core::Clock& clock = core::SystemClock(),
                           size_t capacity = kTranscriptQueueSize);
  ~TranscriptQueue();
  TranscriptQueue(const TranscriptQueue&) = delete;
  TranscriptQueue& operator=(const TranscriptQueue&) = delete;

  // Without waiting; false when capacity parts are waiting (the part is lost).
  bool Enqueue(TranscriptPart part) TESSARON_EXCLUDES(mu_);
  void Stop() TESSARON_EXCLUDES(mu_);
  // For tests: parts waiting, not counting the one being uploaded.
  size_t waiting() TESSARON_EXCLUDES(mu_);

 private:
  void work(const core::Context& ctx) TESSARON_EXCLUDES(mu_);
  void deliver(const core::Context& ctx, TranscriptPart part);

  const Upload upload_;
  core::Clock& clock_;
  const size_t capacity_;
  core::Mutex mu_;
  core::CondVar cv_;
  std::deque<TranscriptPart> parts_ TESSARON_GUARDED_BY(mu_);
  bool started_ TESSARON_GUARDED_BY(mu_) = false;
  bool stopped_ TESSARON_GUARDED_BY(mu_) = false;
  // Serialises the worker's start and stop, which a Task does not allow at the same time.
  core::Mutex workerMu_ TESSARON_ACQUIRED_AFTER(mu_);
  core::Task worker_ TESSARON_GUARDED_BY(workerMu_);
};

// ---- The program's queue ---------------------------------------------------------------------

// Where the program's worker finds the current runner at each attempt. Owners (the application's
// terminal state) register while they live; the provider registered last by an owner still
// registered is asked, under the registry's lock, so an owner that unregisters is never called
// afterwards. A provider only reads the current runner: it must not wait or call back here.
using TranscriptRunnerProvider = std::function<std::optional<TranscriptRunner>()>;
void registerTranscriptRunnerProvider(const void* owner, TranscriptRunnerProvider provider);
void unregisterTranscriptRunnerProvider(const void* owner);
std::optional<TranscriptRunner> currentTranscriptRunner();

// The program's queue, made together with its worker on first use, exactly once per program
// run; it lives until the program ends and nothing empties it on sign-out.
TranscriptQueue& transcripts();
// Puts a part into the program's queue without waiting; false when 24 parts are waiting.
bool enqueueTranscript(TranscriptPart part);

}  // namespace tessaron::terminalrunner
