// Internals of the terminal connector's output path, shared between its files, its tests, its
// fuzz targets and its drivers: the two output rings of a session and the text filter that feeds
// the text ring, the bounded capture between a process's output and its collector, the screen
// observers that run the emulator over a session's output, and the per-session screen state.
// Not for other packages; the session manager holds these for its sessions.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/mutex.h"
#include "core/result.h"
#include "core/task.h"
#include "frontend/desktop/terminalconnector/terminalconnector.h"
#include "frontend/desktop/terminalemulator/terminalemulator.h"

namespace tessaron::terminalconnector {

// ---- Output rings and the text filter ------------------------------------------------------

// The most bytes a ring holds in a shipped build.
inline constexpr size_t kBufferBytes = 1048576;

struct RingRead {
  std::string Bytes;
  uint64_t Next = 0;       // the cursor after Bytes
  bool Truncated = false;  // the cursor asked for lay before the oldest byte held
  bool More = false;       // bytes remain after Bytes
};

// The recent bytes of one stream of a session, with cursors that count from the stream's first
// byte, so a cursor stays meaningful after the bytes before it are dropped. The raw ring holds
// bytes as they came; the text ring holds the filter's output, cut only between characters.
// Not thread-safe: the session manager's mutex guards it.
class Ring {
 public:
  explicit Ring(size_t limit) : limit_(limit) {}

  // Adds raw bytes; the oldest go when more than the limit are held.
  void AppendRaw(std::string_view chunk);
  // Adds filtered text; the cut moves forward to the next character, so the ring may hold
  // slightly fewer than the limit.
  void AppendText(std::string_view text);
  // Empties the ring; its cursors go on from where the stream ended.
  void Purge();
  // Drops the oldest n bytes (all when fewer are held) into a buffer of exactly the rest; a text
  // ring also drops the rest of a character cut, so it still begins on a character.
  void DropFront(size_t n, bool text);
  // Up to limit bytes from cursor. A text read never starts or ends inside a character: a cursor
  // into one, or one beyond the end, is ErrInvalidRequest.
  core::Result<RingRead> Read(uint64_t cursor, size_t limit, bool text) const;

  uint64_t Start() const { return start_; }
  uint64_t End() const { return start_ + data_.size() - head_; }
  std::string_view Data() const { return std::string_view(data_).substr(head_); }

 private:
  void Append(std::string_view chunk, bool text);
  void Keep(size_t from);
  size_t limit_;
  uint64_t start_ = 0;
  // The bytes held are data_ from head_ on. A full ring that appends moves head_ forward and
  // copies what it keeps into a new buffer only once the bytes dropped reach half the limit, so
  // a busy session's output costs a copy of the ring every few hundred kilobytes, not on every
  // chunk (the session's lock is held meanwhile, and its readers wait on it).
  std::string data_;
  size_t head_ = 0;
};

// Turns raw terminal output into the text view: escape sequences, control sequences and control
// strings are consumed, control characters other than TAB, LF and CR dropped, and invalid UTF-8
// becomes U+FFFD. A character split across chunks is held until it completes. Not thread-safe:
// the session manager's mutex guards it.
class Filter {
 public:
  enum State : uint8_t {
    kText = 0,
    kEscape = 1,
    kControlSequence = 2,
    kString = 3,
    kStringEscape = 4
  };

  // The text for the chunk; a character still incomplete at its end is held for the next one.
  std::string Append(std::string_view chunk);
  // At the end of output: each held byte of an unfinished character becomes U+FFFD.
  std::string Flush();
  void Reset();
  uint8_t state() const { return state_; }

 private:
  void FlushPending(bool complete, std::string* out);
  uint8_t state_ = kText;
  std::string pending_;
};

// ---- Output capture ------------------------------------------------------------------------

inline constexpr size_t kCaptureReadBytes = 16384;
inline constexpr size_t kCaptureBufferBytes = 65536;

// A bounded buffer between a process's output and the session's collector. Its task reads the
// process and waits while 64 KiB are buffered, so a slow collector holds the program back
// rather than growing memory. One producer (the task) and one consumer (the collector).
class PtyCapture {
 public:
  ~PtyCapture();
  PtyCapture(const PtyCapture&) = delete;
  PtyCapture& operator=(const PtyCapture&) = delete;

  // Adds bytes, waiting for room; false once the capture is stopped (bytes may be left out).
  bool append(std::string_view bytes);
  // At most 16,384 buffered bytes, waiting for some; false once the task has ended and nothing
  // is left.
  bool next(std::string* chunk);
  // The collector gives up on further output; what is buffered stays readable.
  void stop();
  // Waits up to bound for the capture task to end (the process's output ended or the capture
  // was stopped and the process closed); true when it has.
  bool waitDone(std::chrono::milliseconds bound);
  bool ended();

 private:
  friend std::unique_ptr<PtyCapture> startPTYCapture(Process* process);
  PtyCapture() = default;
  core::Mutex mu_;
  core::CondVar changed_;
  std::string data_ TESSARON_GUARDED_BY(mu_);
  bool ended_ TESSARON_GUARDED_BY(mu_) = false;
  bool stopped_ TESSARON_GUARDED_BY(mu_) = false;
  core::Task task_;
};

// Starts the capture task over the process's output; the process must outlive the capture.
std::unique_ptr<PtyCapture> startPTYCapture(Process* process);

// ---- Screen observers ----------------------------------------------------------------------

inline constexpr size_t kObserverQueueEvents = 64;
inline constexpr size_t kObserverQueueBytes = 65536;
inline constexpr size_t kObserverEventBytes = 16384;
inline constexpr uint64_t kObserverBatch = 16;
inline constexpr size_t kObserverFrameBytes = 32768;
inline constexpr size_t kObserverReplyBytes = 256;
inline constexpr size_t kReplyQueueSize = 32;
inline constexpr int kDefaultMaxSessions = 8;

inline constexpr std::string_view kReasonCapacity = "screen_capacity";
inline constexpr std::string_view kReasonBackpressure = "screen_backpressure";
inline constexpr std::string_view kReasonClosed = "screen_closed";
inline constexpr std::string_view kReasonLimit = "screen_limit";
inline constexpr std::string_view kReasonTimeout = "screen_timeout";
inline constexpr std::string_view kReasonUnavailable = "screen_unavailable";
inline constexpr std::string_view kReasonSingleColumn = "unsupported_single_column";
inline constexpr std::string_view kReasonOutputIncomplete = "output_incomplete";
inline constexpr std::string_view kReasonPending = "observation_pending";

// A one-shot broadcast: a reader takes the current signal under its owner's lock and may wait
// for it; every change fires it and the owner installs a fresh one.
class ChangeSignal {
 public:
  void Fire();
  bool Fired();
  // True when fired within d; false at the end of d or of ctx.
  bool WaitFor(const core::Context& ctx, std::chrono::milliseconds d);

 private:
  core::Mutex mu_;
  core::CondVar cv_;
  bool fired_ TESSARON_GUARDED_BY(mu_) = false;
};

// The session's reply queue: the observer puts the emulator's protocol replies in without
// waiting, the protocol replier takes them out.
class ReplyQueue {
 public:
  explicit ReplyQueue(size_t capacity = kReplyQueueSize) : capacity_(capacity) {}
  // False when the queue is full (the reply is lost).
  bool TryPut(std::string reply);
  // The oldest reply, or false when none waits.
  bool TryTake(std::string* reply);
  size_t Size();

 private:
  core::Mutex mu_;
  size_t capacity_;
  std::deque<std::string> replies_ TESSARON_GUARDED_BY(mu_);
};

// The engine as an observer uses it (terminalemulator::Engine behind it).
class ObserverEngine {
 public:
  virtual ~ObserverEngine() = default;
  virtual void Close() = 0;
  virtual core::Error Feed(const core::Context& ctx, std::string_view data,
                           terminalemulator::Replies* replies) = 0;
  virtual core::Error Finish(const core::Context& ctx, terminalemulator::Replies* replies) = 0;
  virtual core::Error Resize(const core::Context& ctx, int columns, int rows) = 0;
  virtual core::Result<terminalemulator::Frame> Snapshot(const core::Context& ctx) = 0;
};

using ObserverFactory = std::function<core::Result<std::unique_ptr<ObserverEngine>>(
    const core::Context& ctx, int columns, int rows)>;

// The emulator's engine as an observer's.
core::Result<std::unique_ptr<ObserverEngine>> newEmulatorEngine(const core::Context& ctx,
                                                                int columns, int rows);

// Output (data, columns 0), a resize (columns not 0), or the end of the stream (eof).
struct ObserverEvent {
  std::string data;
  int columns = 0;
  int rows = 0;
  uint64_t sequence = 0;  // given when the observer accepts the event
  uint64_t end = 0;       // the session's raw output position once the event is applied
  bool eof = false;
};

struct ObserverView {
  terminalemulator::Frame frame;
  uint64_t sequence = 0;  // of the last event applied to the frame
  uint64_t cursor = 0;    // that event's end
  bool ready = false;     // a frame was published
  bool pending = false;   // accepted events are not yet applied (computed for each copy)
  bool final = false;     // the frame reflects the end of the stream
  bool protocolIncomplete = false;
  std::string reason;  // empty while the observer is live
};

// The accounted size of a frame: 96 bytes, 16 per line, 40 per style run, and the line texts.
size_t frameAccountedBytes(const terminalemulator::Frame& frame);
// Drops lines from the bottom, with their style runs, until the accounted size is at most
// 32,768 bytes; a deep copy.
terminalemulator::Frame compactObserverFrame(const terminalemulator::Frame& frame);
// The reason for an engine error.
std::string_view observerReason(const core::Error& err);

class ObserverPool;

// A task that owns one engine, applies a session's output, resizes and end of stream to it in
// order, passes the emulator's replies to the session's reply queue and publishes a compacted
// view after each batch of at most 16 events. Thread-safe; the producer never waits on it.
class ScreenObserver {
 public:
  ~ScreenObserver();
  ScreenObserver(const ScreenObserver&) = delete;
  ScreenObserver& operator=(const ScreenObserver&) = delete;

  void enqueue(ObserverEvent event);
  // A copy of the view and the change signal current with it.
  std::pair<ObserverView, std::shared_ptr<ChangeSignal>> snapshot();
  // The change signal alone, without copying the view.
  std::shared_ptr<ChangeSignal> changedSignal();
  // Stops the observer for good; a later call replaces the reason.
  void disable(std::string_view reason);
  // What the observer may hold, for the retained-output budget.
  size_t retainedBytes();
  // Waits up to bound for its task to end.
  bool waitDone(std::chrono::milliseconds bound);
  bool done();

 private:
  friend class ObserverPool;
  ScreenObserver(int columns, int rows, std::shared_ptr<ReplyQueue> replies);
  void run(ObserverPool* pool, const ObserverFactory& factory);
  bool next(ObserverEvent* event);
  bool publish(ObserverEngine* engine, uint64_t sequence, uint64_t cursor, bool final);
  void fail(const core::Error& err);
  // Both return the change signal to fire once the lock is released.
  [[nodiscard]] std::shared_ptr<ChangeSignal> disableLocked(std::string_view reason)
      TESSARON_REQUIRES(mu_);
  [[nodiscard]] std::shared_ptr<ChangeSignal> renewSignalLocked() TESSARON_REQUIRES(mu_);
  void markDone();

  const int columns_;
  const int rows_;
  const std::shared_ptr<ReplyQueue> replies_;
  core::Context ctx_;
  core::CancelFunc cancel_;

  core::Mutex mu_;
  core::CondVar wake_;
  bool woken_ TESSARON_GUARDED_BY(mu_) = false;
  std::shared_ptr<ChangeSignal> changed_ TESSARON_GUARDED_BY(mu_);
  std::deque<ObserverEvent> queue_ TESSARON_GUARDED_BY(mu_);
  size_t bytes_ TESSARON_GUARDED_BY(mu_) = 0;
  uint64_t accepted_ TESSARON_GUARDED_BY(mu_) = 0;
  bool ending_ TESSARON_GUARDED_BY(mu_) = false;
  bool disabled_ TESSARON_GUARDED_BY(mu_) = false;
  ObserverView view_ TESSARON_GUARDED_BY(mu_);

  ChangeSignal done_;
};

// Bounds how many observers run, per pool and across the process, and stops a pool's observers
// when its manager closes. It owns the observers' tasks and joins them, so no observer thread
// outlives it.
class ObserverPool {
 public:
  static std::shared_ptr<ObserverPool> New(int limit = kDefaultMaxSessions,
                                           ObserverFactory factory = newEmulatorEngine);
  // A running observer, or one already disabled with "screen_capacity".
  std::shared_ptr<ScreenObserver> start(int columns, int rows, std::shared_ptr<ReplyQueue> replies);
  // Disables every running observer with "screen_closed" and waits for their tasks, or returns
  // the context's error when it ends first.
  core::Error shutdown(const core::Context& ctx);
  // Disables what still runs with "screen_closed" and joins every task.
  ~ObserverPool();

 private:
  friend class ScreenObserver;
  ObserverPool(int limit, ObserverFactory factory) : limit_(limit), factory_(std::move(factory)) {}
  void finished(ScreenObserver* observer);
  // Joins the tasks that have ended (all of them when every is set).
  void reap(bool every);

  const int limit_;
  const ObserverFactory factory_;
  core::Mutex mu_;
  core::CondVar changed_;
  bool closed_ TESSARON_GUARDED_BY(mu_) = false;
  std::map<ScreenObserver*, std::shared_ptr<ScreenObserver>> workers_ TESSARON_GUARDED_BY(mu_);
  std::vector<core::Task> tasks_ TESSARON_GUARDED_BY(mu_);
};

// Observer tasks running in this process, across every pool.
int runningObservers();

// ---- Screen state --------------------------------------------------------------------------

// One session's screen: its observer (none below 2 columns), its size, the reason its screen
// is missing or stale, and whether a protocol reply was lost. Not thread-safe: the session
// manager's mutex guards it; the observer it drives is thread-safe.
class ScreenState {
 public:
  ScreenState(const std::shared_ptr<ObserverPool>& pool, int columns, int rows,
              std::shared_ptr<ReplyQueue> replies);

  // Output after which the session's raw position is end.
  void write(std::string_view data, uint64_t end);
  void resize(int columns, int rows, uint64_t end);
  void finish(uint64_t end, bool incomplete);
  void disable(std::string_view reason);
  // The screen as readers get it, at most maxBytes of JSON (rows dropped from the bottom), and
  // the observer's change signal (none without an observer).
  std::pair<ScreenSnapshot, std::shared_ptr<ChangeSignal>> observe(std::string_view sessionID,
                                                                   size_t maxBytes) const;
  // The sequence to send for a key: an arrow key follows the screen's cursor-keys mode once the
  // screen has caught up with the output, waiting up to 500 ms; ErrInputBusy without a current
  // screen.
  core::Result<std::string> key(const core::Context& ctx, std::string_view name,
                                std::string_view sequence) const;

  const std::shared_ptr<ScreenObserver>& observer() const { return observer_; }
  void setProtocolIncomplete() { protocolIncomplete_ = true; }

 private:
  std::shared_ptr<ScreenObserver> observer_;
  int columns_;
  int rows_;
  std::string reason_;
  bool protocolIncomplete_ = false;
};

// A session's screen: below 2 columns it has no observer and the reason
// "unsupported_single_column"; otherwise its observer comes from the pool (one disabled with
// "screen_capacity" when the pool has no room, which the session manager refuses).
ScreenState newScreen(const std::shared_ptr<ObserverPool>& pool, int columns, int rows,
                      std::shared_ptr<ReplyQueue> replies);

inline constexpr std::chrono::milliseconds kArrowKeyWait{500};

}  // namespace tessaron::terminalconnector
