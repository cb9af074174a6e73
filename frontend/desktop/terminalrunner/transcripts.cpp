/*
 * Answers questions about a run's terminal use by asking the work service for the run and the
 * terminal service for the sessions and parts behind its steps. transcriptSessions does the shared
 * work: it decodes the run, collects answer text and maps captured steps to sessions through their
 * receipts or tasks. transcriptText builds on that result, so a session can be read when the run
 * used it, and joins the stored parts. runTranscripts and transcriptView wrap these two as JSON
 * under a timeout, while TerminalSaveTranscript writes the uncut text to a path the user picks.
 */
#include "frontend/desktop/terminalrunner/transcripts.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <utility>

#include "backend/grpccall/grpccall.h"
#include "backend/services/terminal/api/operation.h"
#include "core/crypto.h"
#include "core/files.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/terminalrunner/runrecords.h"

namespace tessaron::terminalrunner {

namespace {

namespace tv1 = terminalapi::v1;
namespace fs = std::filesystem;

// The newlines at both ends keep the marker on a line of its own even when the part before it
// stops in mid-line.
constexpr std::string_view kMissingParts = "\n[\u2026 transcript part(s) missing \u2026]\n";

// Carries the gRPC status inside a core::Error, so a refusal made here and a backend failure can
// both be read with grpccall::StatusCodeOf.
core::Error refusal(grpc::StatusCode code, std::string_view message) {
  return grpccall::StatusError(grpc::Status(code, std::string(message)));
}

// One answer for a run that does not decode and for a run with another id, so the caller cannot
// tell the two apart.
core::Error runUnavailable() {
  return refusal(grpc::StatusCode::UNAVAILABLE, "The run is unavailable.");
}

// A step's piece of the answer text: what a completed read returned, or a completed run's
// summary on a line of its own.
std::string answerPiece(const TranscriptRunStep& step) {
  if (step.state != "completed" || !step.output.is_object()) return {};
  auto value = step.output.find("value");
  if (value == step.output.end() || value->is_null()) return {};
  if (!value->is_object()) return {};
  std::string text, summary;
  // Both members are read before the operation is looked at, so an error in either one drops the
  // piece, even if this operation would not use that member. An absent member is no error: a read
  // step without a summary still yields its text.
  if (core::ReadString(*value, "text", &text) || core::ReadString(*value, "summary", &summary)) {
    return {};
  }
  if (step.operation == "terminal.read") return text;
  if (step.operation == "terminal.run" && !summary.empty()) return summary + "\n";
  return {};
}

// The receipt's or task's session of a captured step, or "" when it cannot be learned.
std::string stepSession(const core::Context& ctx, const TranscriptDeps& deps, const core::Uuid& run,
                        const TranscriptRunStep& step, std::string* sourceID) {
  if (step.inputCaptureStatus != "captured") return {};
  std::optional<std::string> source = sourceOfInput(step.input);
  if (!source || !isUUID(*source)) return {};
  *sourceID = *source;
  // The operation ID is derived from the run and step IDs, so the record can be found without the
  // run having stored it. The caller's sourceID is already set here and stays set when the look-up
  // fails; it counts only together with a session that was found.
  std::string operation = stepOperationID(run, step.id);
  // The kind of record decides which call can find the session: a terminal.run step is kept as a
  // task, a terminal.create or terminal.read step as a receipt.
  if (terminalapi::StepRecordOf(step.operation) == terminalapi::StepRecord::kTask) {
    tv1::GetTaskRequest request;
    request.set_source_id(*source);
    request.set_operation_id(operation);
    auto got =
        grpccall::Unary(*deps.terminal, &terminalapi::TerminalServiceClient::GetTask, ctx, request);
    return got.ok() ? got->task().session_id() : std::string();
  }
  tv1::GetReceiptRequest request;
  request.set_source_id(*source);
  request.set_operation_id(operation);
  auto got = grpccall::Unary(*deps.terminal, &terminalapi::TerminalServiceClient::GetReceipt, ctx,
                             request);
  return got.ok() ? got->receipt().session_id() : std::string();
}

// Errors are handed back as they are because the callers differ: runTranscripts counts NOT_FOUND
// as a session with no parts, transcriptText returns it.
core::Result<tv1::ListTranscriptPartsResponse> listParts(const core::Context& ctx,
                                                         const TranscriptDeps& deps,
                                                         const TranscriptSessionRef& ref) {
  tv1::ListTranscriptPartsRequest request;
  request.set_source_id(ref.sourceID);
  request.set_session_id(ref.sessionID);
  return grpccall::Unary(*deps.terminal, &terminalapi::TerminalServiceClient::ListTranscriptParts,
                         ctx, request);
}

// The user confirmed the name typed; an added extension is a name the dialog never asked about.
bool endsInTxt(std::string_view path) {
  // The size test must come first: for a three-byte path, size() - 4 would wrap around and substr
  // would throw. Letter case is ignored, so "notes.TXT" passes.
  return path.size() >= 4 && core::EqualFold(path.substr(path.size() - 4), ".txt");
}

}  // namespace

// Fills a local request and moves it out at the end, so *out is untouched when a member fails to
// read.
core::Error FromJson(const core::Json& j, TerminalTranscriptRequest* out) {
  if (!j.is_object()) return core::ErrJsonType;
  TerminalTranscriptRequest r;
  if (core::Error err = core::ReadString(j, "run_id", &r.runID)) return err;
  if (core::Error err = core::ReadString(j, "session_id", &r.sessionID)) return err;
  *out = std::move(r);
  return {};
}

core::Result<TranscriptSessions> transcriptSessions(const core::Context& ctx,
                                                    const TranscriptDeps& deps,
                                                    std::string_view runID) {
  if (deps.work == nullptr || deps.terminal == nullptr) {
    return refusal(grpc::StatusCode::FAILED_PRECONDITION, "Sign in to view Task transcripts.");
  }
  std::optional<core::Uuid> run = parseAnyUUID(runID);
  if (!run) return refusal(grpc::StatusCode::INVALID_ARGUMENT, "A run is required.");
  workv1::pb::GetRunRequest request;
  request.set_id(std::string(runID));
  auto got = grpccall::Unary(*deps.work, &workv1::WorkServiceClient::GetRun, ctx, request);
  if (!got.ok()) return got.error();
  auto decoded = decodeTranscriptRun(got->run_json());
  // The ids are compared as text, not as parsed UUIDs, so runID has to be spelled exactly as the
  // run's own JSON spells it.
  if (!decoded.ok() || decoded->id != runID) return runUnavailable();

  std::map<std::string, std::string, std::less<>> titles;
  // If a definition lists the same step id twice, the later title wins.
  for (const auto& [id, title] : decoded->definitionSteps) titles[id] = title;

  TranscriptSessions out;
  for (const TranscriptRunStep& step : decoded->steps) {
    if (!core::HasPrefix(step.operation, "terminal.")) continue;
    // The answer is extended before the session is looked up, so a step whose input was not
    // captured, or whose record is missing, still contributes its text.
    out.answer += answerPiece(step);
    std::string source;
    std::string session = stepSession(ctx, deps, *run, step, &source);
    // Also drops the empty string with which stepSession reports a failed look-up, so one bad step
    // does not fail the run.
    if (!isUUID(session)) continue;
    auto title = titles.find(step.id);
    std::string label = title != titles.end() && !title->second.empty() ? title->second : step.id;
    // A session is identified by source and session together. The linear search over the vector
    // keeps sessions in the order of first use, which a sorted map would lose.
    auto ref = std::find_if(out.sessions.begin(), out.sessions.end(), [&](const auto& r) {
      return r.sourceID == source && r.sessionID == session;
    });
    if (ref == out.sessions.end()) {
      out.sessions.push_back({.sourceID = source, .sessionID = session, .steps = {label}});
    } else {
      ref->steps.push_back(label);
    }
  }
  return out;
}

core::Result<std::string> transcriptText(const core::Context& ctx, const TranscriptDeps& deps,
                                         std::string_view runID, std::string_view sessionID) {
  auto found = transcriptSessions(ctx, deps, runID);
  if (!found.ok()) return found.error();
  const TranscriptSessionRef* ref = nullptr;
  // The source ID is taken from the run's own steps, so callers need to pass just the session.
  for (const TranscriptSessionRef& r : found->sessions) {
    if (r.sessionID == sessionID) {
      ref = &r;
      break;
    }
  }
  if (ref == nullptr) {
    return refusal(grpc::StatusCode::NOT_FOUND, "This run has no transcript for that session.");
  }
  auto listing = listParts(ctx, deps, *ref);
  if (!listing.ok()) return listing.error();
  std::string text;
  // Part numbers start at 1, so a listing that begins at part 2 gets a marker before any text.
  uint64_t expected = 1;
  for (const tv1::TranscriptPart& part : listing->parts()) {
    // Parts 1, 2, 4 give expected = 3 when part 4 arrives, hence one marker between "two" and
    // "four". A gap of several parts also gets a single marker.
    if (part.part() != expected) text += kMissingParts;
    tv1::GetTranscriptPartRequest request;
    request.set_source_id(ref->sourceID);
    request.set_session_id(ref->sessionID);
    request.set_part(part.part());
    auto got = grpccall::Unary(
        *deps.terminal, &terminalapi::TerminalServiceClient::GetTranscriptPart, ctx, request);
    // One unreadable part fails the whole transcript; the marker stands for parts the listing
    // skips, not for failed reads.
    if (!got.ok()) return got.error();
    text += got->content();
    expected = static_cast<uint64_t>(part.part()) + 1;
  }
  return text;
}

// The result points into text, so the caller must keep that string alive or copy the view, as the
// JSON builders below do.
std::string_view textTail(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  // The cut moves forward past UTF-8 continuation bytes (10xxxxxx), never back, so the result
  // stays within limit. With a three-byte character at the end and limit 2, start lands on its
  // second byte, skips two bytes and leaves an empty view.
  size_t start = text.size() - limit;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return text.substr(start);
}

core::Result<core::Json> runTranscripts(const core::Context& ctx, const TranscriptDeps& deps,
                                        const TerminalTranscriptRequest& request) {
  // A single deadline covers the run, the step look-ups and all part listings together. Each
  // return below calls cancel first; a new early return has to do the same.
  auto [callCtx, cancel] = core::Context::WithTimeout(ctx, kTranscriptListTimeout);
  auto found = transcriptSessions(callCtx, deps, request.runID);
  if (!found.ok()) {
    cancel();
    return found.error();
  }
  core::Json sessions = core::Json::array();
  for (const TranscriptSessionRef& ref : found->sessions) {
    int64_t parts = 0;
    uint64_t bytes = 0;
    bool complete = false;
    auto listing = listParts(callCtx, deps, ref);
    if (listing.ok()) {
      parts = listing->parts_size();
      for (const tv1::TranscriptPart& p : listing->parts()) bytes += p.bytes();
      if (parts > 0) {
        const tv1::TranscriptPart& last = listing->parts(listing->parts_size() - 1);
        // The last part must be final and its number must equal the count. For parts 1, 2, 4 with
        // 4 final, 4 != 3 shows that one is missing. This relies on parts being listed in
        // ascending order.
        complete = last.final() && static_cast<int64_t>(last.part()) == parts;
      }
    } else if (grpccall::StatusCodeOf(listing.error()) != grpc::StatusCode::NOT_FOUND) {
      cancel();
      return listing.error();
    }
    sessions.push_back(core::Json{{"source_id", ref.sourceID},
                                  {"session_id", ref.sessionID},
                                  {"steps", ref.steps},
                                  {"parts", parts},
                                  {"bytes", bytes},
                                  {"complete", complete}});
  }
  cancel();
  return core::Json{{"run_id", request.runID},
                    {"answer", std::string(textTail(found->answer))},
                    {"sessions", std::move(sessions)},
                    {"untrusted", true}};
}

core::Result<core::Json> transcriptView(const core::Context& ctx, const TranscriptDeps& deps,
                                        const TerminalTranscriptRequest& request) {
  auto [callCtx, cancel] = core::Context::WithTimeout(ctx, kTranscriptTextTimeout);
  auto text = transcriptText(callCtx, deps, request.runID, request.sessionID);
  cancel();
  if (!text.ok()) return text.error();
  // truncated is judged on the uncut text. A transcript of exactly kShownTranscriptBytes is
  // returned whole and not flagged.
  return core::Json{{"session_id", request.sessionID},
                    {"text", std::string(textTail(*text))},
                    {"truncated", text->size() > kShownTranscriptBytes},
                    {"untrusted", true}};
}

core::Result<bool> TerminalSaveTranscript(const TranscriptDeps& deps,
                                          const TerminalTranscriptRequest& request) {
  // windowContext may be an empty std::function, and calling one throws, so it is tested before
  // the call.
  std::optional<core::Context> window = deps.windowContext ? deps.windowContext() : std::nullopt;
  if (!window || !deps.saveDialog) {
    return core::Error::New("Open the desktop application to save a transcript.");
  }
  auto [ctx, cancel] = core::Context::WithTimeout(*window, kTranscriptTextTimeout);
  // The text is fetched before the dialog opens, so a backend failure is reported without first
  // asking for a file name.
  auto text = transcriptText(ctx, deps, request.runID, request.sessionID);
  if (!text.ok()) {
    cancel();
    return text.error();
  }
  // substr clamps its length, so a session ID shorter than eight characters is used whole instead
  // of throwing.
  window::DialogOptions options{
      .title = "Save terminal transcript",
      .default_name = "terminal-transcript-" + request.sessionID.substr(0, 8) + ".txt",
      .filters = {{.name = "Text", .patterns = {"*.txt"}}},
  };
  std::string path;
  // Asks until the name is settled: a chosen name already ending in .txt is taken at once, an
  // extended one only if nothing exists under it.
  for (;;) {
    auto chosen = deps.saveDialog(ctx, options);
    if (!chosen.ok()) {
      cancel();
      return chosen.error();
    }
    if (chosen->empty()) {
      cancel();
      return false;
    }
    path = *chosen;
    if (endsInTxt(path)) break;
    path += ".txt";
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link under the new name counts as
    // existing and is asked about. With ec given, a failed check does not throw; it reads as "not
    // there" and leaves any real problem to the write.
    if (!fs::exists(fs::symlink_status(path, ec))) break;
    // The file the added extension names was never shown to the user: ask again with that
    // name, so the dialog's own overwrite confirmation covers it.
    fs::path named(path);
    options.default_folder = named.parent_path().string();
    options.default_name = named.filename().string();
  }
  cancel();
  // Writes the full text, not the tail that transcriptView shows, with mode 0600 so that other
  // users cannot read it.
  if (core::Error err = core::WriteFileAtomic(path, *text, 0600)) return err;
  return true;
}

}  // namespace tessaron::terminalrunner
