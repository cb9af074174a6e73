// Reading the terminal transcripts of a work run back from the backend: the sessions the run's
// terminal steps used, with the run's terminal answer text, one session's transcript assembled
// from its stored parts, and that transcript saved to a text file the user chooses.
//
//   terminalrunner::TranscriptDeps deps{.work = work, .terminal = terminal, ...};
//   auto listing = terminalrunner::runTranscripts(ctx, deps, {.runID = id});
//   auto shown = terminalrunner::transcriptView(ctx, deps, {.runID = id, .sessionID = session});
//
// Nothing is cached and nothing is shared between calls: each reads the backend afresh through
// the application's connection, so they work whether or not this desktop runs terminal
// sessions itself. Safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/services/terminal/api/client.h"
#include "backend/services/work/api/client.h"
#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/window/window.h"

namespace tessaron::terminalrunner {

inline constexpr size_t kMaxRunTextBytes = 4194304;
inline constexpr size_t kShownTranscriptBytes = 2097152;
inline constexpr std::chrono::seconds kTranscriptListTimeout{30};
inline constexpr std::chrono::seconds kTranscriptTextTimeout{60};

// What the views read of the application. The clients are borrowed for the call.
struct TranscriptDeps {
  workv1::WorkServiceClient* work = nullptr;
  terminalapi::TerminalServiceClient* terminal = nullptr;
  std::shared_ptr<const void> hold;  // keeps the clients alive for the call, when given
  // The application window's context; nullopt while no window runs.
  std::function<std::optional<core::Context>()> windowContext;
  // The window shell's save dialog: the chosen path, "" when the user cancelled.
  std::function<core::Result<std::string>(const core::Context&, const window::DialogOptions&)>
      saveDialog;
};

// JSON keys "run_id" and "session_id"; the listing ignores the session.
struct TerminalTranscriptRequest {
  std::string runID;
  std::string sessionID;
};
core::Error FromJson(const core::Json& j, TerminalTranscriptRequest* out);

// The members the views read of a run's JSON text; everything else is ignored.
struct TranscriptRunStep {
  std::string id;
  std::string operation;
  std::string state;
  core::Json input;  // null when absent
  std::string inputCaptureStatus;
  core::Json output;
};
struct TranscriptRun {
  std::string id;
  std::vector<TranscriptRunStep> steps;
  std::vector<std::pair<std::string, std::string>> definitionSteps;  // id, title
};
// Refuses a text above 4 MiB or one whose members have other types.
core::Result<TranscriptRun> decodeTranscriptRun(std::string_view text);

// A session the run used, with the labels of the steps that used it, in run order.
struct TranscriptSessionRef {
  std::string sourceID;
  std::string sessionID;
  std::vector<std::string> steps;
};
struct TranscriptSessions {
  std::string answer;
  std::vector<TranscriptSessionRef> sessions;  // in the order of their first step
};

// The run's terminal answer text and its sessions. Errors: FAILED_PRECONDITION "Sign in to view
// Task transcripts." without clients, INVALID_ARGUMENT "A run is required.", UNAVAILABLE "The
// run is unavailable.", GetRun's own; look-up failures of single steps only leave them out.
core::Result<TranscriptSessions> transcriptSessions(const core::Context& ctx,
                                                    const TranscriptDeps& deps,
                                                    std::string_view runID);
// One session's transcript, its parts joined in listed order with a marker line before each
// part that does not follow the one before. NOT_FOUND "This run has no transcript for that
// session." for a session the run did not use; backend errors unchanged.
core::Result<std::string> transcriptText(const core::Context& ctx, const TranscriptDeps& deps,
                                         std::string_view runID, std::string_view sessionID);

// The last limit bytes of text, starting on a character boundary.
std::string_view textTail(std::string_view text, size_t limit = kShownTranscriptBytes);

// The listing object {run_id, answer, sessions, untrusted} under its own 30 s, or the error
// that the caller turns into the error object.
core::Result<core::Json> runTranscripts(const core::Context& ctx, const TranscriptDeps& deps,
                                        const TerminalTranscriptRequest& request);
// {session_id, text, truncated, untrusted} under its own 60 s, the text cut to its last 2 MiB.
core::Result<core::Json> transcriptView(const core::Context& ctx, const TranscriptDeps& deps,
                                        const TerminalTranscriptRequest& request);
// Saves the whole transcript where the user chooses: true once written, false when the user
// cancelled. The file is replaced only by a complete new one.
core::Result<bool> TerminalSaveTranscript(const TranscriptDeps& deps,
                                          const TerminalTranscriptRequest& request);

}  // namespace tessaron::terminalrunner
