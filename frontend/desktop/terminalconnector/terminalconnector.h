// The local terminal sessions of the terminal runner: the records that pass between the session
// manager and its callers, the shared error values, the process behind a session and the
// session ledger, the durable record of every session and every effect asked of one.
//
// Three rules shape the package. Nothing happens without authorisation: every operation names a
// Scope (the owner) and an Action. No effect is performed twice: each carries the backend's
// operation identifier and is written to the ledger as "unknown" before it is performed and as
// "delivered" after; a repeated identifier is answered from the record, and an effect whose
// outcome is not known is reported with ErrReplay rather than tried again. Output is untrusted:
// everything read back is marked so.
//
//   auto ledger = terminalconnector::openLedger(accountDir, {expectedLedgerID});
//   if (!ledger.ok()) return ledger.error();   // ErrMetadataUnavailable, ErrInvalidRequest
//   auto prepared = (*ledger)->PrepareCreate(ctx, session);   // "starting", recorded first
//   auto process = terminalconnector::startPtyProcess(request);
//
// Errors are compared by identity, also when wrapped; the texts are the system's own. Records
// are plain values: every copy is the caller's own. The ledger and a process are thread-safe as
// their comments say; the records are not shared.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/terminalemulator/terminalemulator.h"

namespace tessaron::terminalconnector {

// ---- Records -------------------------------------------------------------------------------

// What an operation does, as the authorisation callback and the ledger see it.
using Action = std::string;
inline constexpr std::string_view kActionCreate = "create";
inline constexpr std::string_view kActionInput = "input";
inline constexpr std::string_view kActionRead = "read";
inline constexpr std::string_view kActionObserve = "observe";
inline constexpr std::string_view kActionStatus = "status";
inline constexpr std::string_view kActionResize = "resize";
inline constexpr std::string_view kActionInterrupt = "interrupt";
inline constexpr std::string_view kActionClose = "close";
inline constexpr std::string_view kActionResumeObservation = "resume_observation";
inline constexpr std::string_view kActionList = "list";

// Session states.
inline constexpr std::string_view kStateStarting = "starting";  // recorded, no process yet
inline constexpr std::string_view kStateRunning = "running";
inline constexpr std::string_view kStateClosed = "closed";  // a close was asked while running
inline constexpr std::string_view kStateExited = "exited";
inline constexpr std::string_view kStateFailed = "failed";
inline constexpr std::string_view kStateUnknown = "unknown";
inline constexpr std::string_view kStateLost = "lost";  // an earlier run left it active

// States of a receipt and of an operation record.
inline constexpr std::string_view kOutcomeUnknown = "unknown";
inline constexpr std::string_view kOutcomeDelivered = "delivered";

// The owner of a session and of an operation. Equal when all four fields are.
struct Scope {
  std::string SubjectID;  // the signed-in user
  std::string CompanyID;  // the user's company
  std::string DeviceID;   // this desktop's terminal device
  std::string GrantID;    // the terminal grant under which the device acts
  bool operator==(const Scope&) const = default;
  // No field is empty.
  bool Complete() const;
};

// The metadata of one session, as handed out and as the ledger stores it.
struct Session {
  std::string ID;           // a UUID chosen by the backend
  std::string OperationID;  // the create operation
  Scope Owner;
  int64_t PID = 0;  // 0 until the process runs
  std::string State;
  std::optional<int64_t> ExitCode;  // once collected
  core::Time CreatedAt{};           // UTC; the zero value (the epoch itself) means none
  std::optional<core::Time> ExitedAt;
  bool ObservationBlocked = false;  // secret input was sent
  bool OutputIncomplete = false;    // some output was lost or is not held
};

// Active: "starting", "running", or "closed" without an exit time. Active sessions count
// against the limit and are never dropped from memory.
bool IsActive(const Session& session);

// The outcome of an input or control operation.
struct Receipt {
  std::string ID;         // the operation identifier
  std::string SessionID;  // the session acted on
  std::string State;      // kOutcomeUnknown or kOutcomeDelivered
  int64_t Bytes = 0;      // input bytes written; 0 for control operations
  core::Time AcceptedAt{};
};

// The result of a read.
struct Frame {
  uint16_t Columns = 0;  // set for raw reads only
  uint16_t Rows = 0;
  bool OutputUnavailable = false;  // known only from the ledger
  std::string Data;
  uint64_t EarliestCursor = 0;
  uint64_t NextCursor = 0;
  bool Truncated = false;
  bool More = false;
  terminalconnector::Session Session;
  bool Untrusted = true;
};

// One run of equally styled cells of a screen row: the emulator's own form.
using ScreenStyle = terminalemulator::Style;

// A session's screen as readers receive it. The content is the process's output: untrusted.
struct ScreenSnapshot {
  std::string SessionID;
  int Columns = 0;
  int Rows = 0;
  std::vector<std::string> Lines;  // one per visible row from the top, trailing spaces removed
  std::vector<ScreenStyle> Styles;
  int CursorColumn = 0;  // 0-based
  int CursorRow = 0;
  bool CursorVisible = false;
  bool AlternateScreen = false;
  bool ApplicationCursorKeys = false;
  uint64_t Sequence = 0;   // the last output, resize or end event the screen reflects
  uint64_t RawCursor = 0;  // the raw output position the screen reflects
  bool Available = false;  // a screen is published and current
  bool Pending = false;    // accepted output is not yet applied
  bool Truncated = false;  // rows or style runs were left out
  bool OutputIncomplete = false;
  bool ProtocolIncomplete = false;  // a protocol reply was lost
  std::string Reason;               // why the screen is missing or stale
  std::string Emulator = "xterm.js:6.0.0";
  std::string WidthRules = "unicode15-graphemes:0.4.0";
  bool Untrusted = true;
};

struct CreateRequest {
  std::string OperationID;
  std::string SessionID;
  std::string Executable;
  std::vector<std::string> Args;
  std::string Cwd;
  std::vector<std::string> Environment;  // "NAME=value" entries
  uint16_t Columns = 0;
  uint16_t Rows = 0;
};

struct ControlRequest {
  std::string OperationID;
  std::string SessionID;
  terminalconnector::Action Action;
  uint16_t Columns = 0;
  uint16_t Rows = 0;
};

struct Input {
  std::string OperationID;
  std::string SessionID;
  std::string Text;
  std::string Key;
  bool Secret = false;
};

struct ReadRequest {
  std::string SessionID;
  std::string Format;  // "raw" or "text"
  uint64_t Cursor = 0;
  int64_t Limit = 0;
  std::chrono::nanoseconds Wait{0};
};

struct ListRequest {
  std::string PageToken;
  int64_t PageSize = 0;
};

// One page of a session listing.
struct SessionPage {
  std::vector<Session> Sessions;
  std::string NextPageToken;
  bool Truncated = false;
};

// JSON forms: the members in the order the records list them; "exit_code" and "exited_at"
// are left out while absent, a Frame's "columns" and "rows" while 0, and its "data" is base64
// or null. Times are RFC 3339 in UTC with up to nine fraction digits. FromJson refuses unknown
// members and fills the record only when it succeeds.
core::Json ToJson(const Scope& scope);
core::Json ToJson(const Session& session);
core::Json ToJson(const Receipt& receipt);
core::Json ToJson(const Frame& frame);
core::Json ToJson(const SessionPage& page);
// "styles" and "reason" are left out when empty.
core::Json ToJson(const ScreenSnapshot& snapshot);
core::Error FromJson(const core::Json& j, Scope* out);
core::Error FromJson(const core::Json& j, Session* out);
core::Error FromJson(const core::Json& j, Receipt* out);

// What the transcript recorder is told of sessions. Every hook is called while the manager's
// mutex is held: it must return promptly and must not call the manager.
class Recorder {
 public:
  virtual ~Recorder() = default;
  // Once per started session, after its final state is saved, before its end is announced.
  virtual void Exited(const Session& session) = 0;
  // Input written in full, unless secret or while observation is blocked; the caller's text as
  // given and the key name, either of them empty. An interrupt is text "" and key "interrupt".
  virtual void Input(std::string_view sessionID, std::string_view text, std::string_view key) = 0;
  // Every non-empty piece of filtered text, while observation is not blocked.
  virtual void Output(std::string_view sessionID, std::string_view text) = 0;
  // Secret input was accepted, before it is written.
  virtual void Private(std::string_view sessionID) = 0;
  // Once, after the process started and its "running" record was saved.
  virtual void Started(const Session& session, std::string_view executable,
                       const std::vector<std::string>& args, std::string_view cwd) = 0;
};

// ---- Errors --------------------------------------------------------------------------------
// One value per text, shared with the runner.

// "terminal access denied": the scope is incomplete, revoked or refused, the context is done,
// or the manager is closed.
extern const core::Error& ErrAccessDenied;
// "terminal session unavailable": an unknown session, another owner's session or operation.
extern const core::Error ErrSessionUnavailable;
// "invalid terminal request": malformed arguments, or an operation identifier reused for
// another action or session.
extern const core::Error& ErrInvalidRequest;
// "terminal session is not running": the session no longer accepts the effect.
extern const core::Error ErrNotRunning;
// "terminal input is busy": a per-session or manager capacity is taken.
extern const core::Error ErrInputBusy;
// "terminal observation requires local user reset".
extern const core::Error ErrObservationReset;
// "terminal operation outcome unknown; do not replay": recorded, outcome not confirmed.
extern const core::Error& ErrReplay;
// "terminal metadata is unavailable; do not repeat effects": the ledger cannot be trusted.
extern const core::Error ErrMetadataUnavailable;
// "terminal metadata storage capacity exhausted": the ledger file is full.
extern const core::Error ErrMetadataFull;
// "terminal process could not start".
extern const core::Error ErrProcessStart;

// ---- Processes -----------------------------------------------------------------------------

// The program behind a session. Read runs on the capture task, Wait on the collector, Write on
// one send's task, Interrupt on one control operation's, Close on any; they may overlap.
// Text input is turned into what a terminal gets (terminalapi::TypedText) before Write.
class Process {
 public:
  virtual ~Process() = default;
  // Ends the program and everything it started in its session; runs once, later calls return
  // at once.
  virtual core::Error Close() = 0;
  // Ctrl+C. ErrInputBusy while an earlier one is still being written; ErrReplay when the byte
  // did not go in within 1 s; ErrNotRunning after Close.
  virtual core::Error Interrupt() = 0;
  virtual int64_t PID() const = 0;
  // At least one byte of output, or an error once the output has ended.
  virtual core::Result<size_t> Read(std::span<char> buffer) = 0;
  // ErrNotRunning after Close.
  virtual core::Error Resize(uint16_t columns, uint16_t rows) = 0;
  // The exit status (128 + the signal for a program a signal killed), after which the process
  // is closed.
  virtual core::Result<int64_t> Wait() = 0;
  // *written counts the bytes that went in, also on failure. ErrNotRunning after Close.
  virtual core::Error Write(std::string_view bytes, size_t* written) = 0;
  // Whether output was, or may have been, lost when the process closed.
  virtual bool OutputIncomplete() const { return false; }
};

// Starts the request's program on a pseudo-terminal of the request's size, in its working
// folder, with the desktop's environment (without the program's own credentials) and then the
// request's entries. Its errors are the system's (a program not found fails before any
// terminal exists); the caller reports ErrProcessStart.
core::Result<std::unique_ptr<Process>> startPtyProcess(const CreateRequest& request);

// ---- Session ledger ------------------------------------------------------------------------

// An effect as the ledger records it.
struct LedgerOperation {
  std::string ID;  // the backend's operation identifier
  std::string SessionID;
  Scope Owner;
  terminalconnector::Action Action;  // create, input, resize, interrupt, close, resume_observation
  std::string State;                 // kOutcomeUnknown or kOutcomeDelivered
  int64_t Bytes = 0;                 // 0 to 65,536: input bytes delivered so far
  core::Time AcceptedAt{};
};
core::Json ToJson(const LedgerOperation& operation);
core::Error FromJson(const core::Json& j, LedgerOperation* out);

struct PreparedSession {
  bool Existing = false;  // recorded before: the stored session
  terminalconnector::Session Session;
};

struct PreparedEffect {
  bool Existing = false;  // recorded before: the stored record, to answer from
  LedgerOperation Operation;
};

// The open ledger of one account folder ("sessions.db"), which holds the folder's lock until
// Close. Every write is one transaction, durable when it returns and gone without a trace when
// it fails. The first unexpected store failure (ErrMetadataUnavailable) or a full store
// (ErrMetadataFull) becomes a sticky fault: every later write returns it at once, while reads go
// on. Reads after Close give ErrMetadataUnavailable.
//
// Thread-safe: writes are serialised by the ledger's lock (taken after the manager's), reads
// take none and see the last committed state.
class Ledger {
 public:
  ~Ledger();
  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;

  // The ledger's identifier: a UUID in its 36-character form.
  const std::string& ID() const;
  // Closes the store and releases the folder's lock; idempotent.
  core::Error Close();

  // Records a session in state "starting" with its "create" operation, or finds the one
  // recorded before under the same operation and session identifiers. ErrInputBusy while 64
  // sessions are active.
  core::Result<PreparedSession> PrepareCreate(const core::Context& ctx, const Session& session);
  core::Result<terminalconnector::Session> Session(const core::Context& ctx, std::string_view id);
  // Updates a stored session: same owner, operation and creation time, the process identifier
  // set once, an exit code kept, and an ended session never active again.
  core::Error PutSession(const core::Context& ctx, const terminalconnector::Session& session);
  // Records an effect as "unknown" before it is performed, or finds the record of the same
  // action on the same session.
  core::Result<PreparedEffect> PrepareEffect(const core::Context& ctx,
                                             const LedgerOperation& operation);
  // Records an effect's outcome: more bytes, or "delivered"; a delivered record only unchanged.
  core::Error PutEffect(const core::Context& ctx, const LedgerOperation& operation);
  core::Result<LedgerOperation> Effect(const core::Context& ctx, std::string_view id);
  // At the manager's start: every active session becomes "lost" (exit code cleared, output
  // incomplete); the list of them.
  core::Result<std::vector<terminalconnector::Session>> RecoverActive(const core::Context& ctx);
  // The owner's sessions, newest first: at most pageSize (0: 64, at most 128) and 61,440 bytes
  // of session JSON a page. The token (URL-safe base64 without padding) continues strictly below
  // the last session of the page before; Truncated says the byte budget ended the page.
  core::Result<SessionPage> PageSessions(const core::Context& ctx, std::string_view pageToken,
                                         int64_t pageSize, const Scope& owner);

  class Impl;

 private:
  friend struct LedgerAccess;
  explicit Ledger(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Opens the ledger of an account folder (an absolute path, created 0700 when missing): takes
// the folder's lock (a second process is refused at once), reads the guard or the older
// journal, checks or creates the store, carries an older journal over exactly once (its copy
// kept in "sessions.v1.backup.json") and writes the guard naming the ledger. At most one expected
// identifier; a non-empty one must be the ledger found there. Errors: ErrInvalidRequest for
// bad arguments or an older journal that does not read, ErrMetadataUnavailable for every other
// refusal. Whatever fails leaves nothing open and no journal content lost.
core::Result<std::unique_ptr<Ledger>> openLedger(const std::filesystem::path& directory,
                                                 const std::vector<std::string>& expected);

}  // namespace tessaron::terminalconnector
