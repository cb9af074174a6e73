#include "frontend/desktop/terminalrunner/execute.h"

#include <google/protobuf/message.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "backend/apijson/apijson.h"
#include "backend/grpccall/grpccall.h"
#include "backend/services/terminal/api/command.h"
#include "backend/services/terminal/api/exchange.h"
#include "core/files.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/time.h"

namespace tessaron::terminalrunner {

namespace tc = terminalconnector;

namespace {

// A message nested in a plain value: the field names of the schema, zero values left out and
// 64-bit integers as numbers, as a plain record of its fields is written.
constexpr apijson::Settings kNestedMessage{"Terminal",
                                           apijson::Encoding::kFieldNameRecord,
                                           apijson::FieldNames::kProto,
                                           apijson::EmptyFields::kOmitted,
                                           apijson::UnknownFields::kRefuse,
                                           "invalid terminal request",
                                           "invalid terminal response"};

constexpr size_t kScreenBytes = 32768;

bool validSize(uint32_t columns, uint32_t rows) {
  return columns >= terminalapi::kMinCells && columns <= terminalapi::kMaxCells &&
         rows >= terminalapi::kMinCells && rows <= terminalapi::kMaxCells &&
         uint64_t{columns} * rows <= terminalapi::kMaxArea;
}

// The program a session starts when the command names none: the user's shell.
std::string defaultShell() {
  if (std::string shell = core::GetEnv("SHELL"); !shell.empty()) return shell;
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_shell != nullptr && found->pw_shell[0] != '\0') {
    return found->pw_shell;
  }
  return "/bin/sh";
}

core::Json timeJSON(const core::Time& t) { return core::FormatRFC3339Nano(t); }

core::Json receiptJSON(const tc::Receipt& receipt) { return tc::ToJson(receipt); }

// The result of an input or control effect, which delivers the bytes but carries no content.
core::Json controlResult(const v1::Command& command, const tc::Receipt& receipt) {
  return core::Json{{"completion", "control_delivery_only"},
                    {"receipt", receiptJSON(receipt)},
                    {"session_id", command.session_id()}};
}

core::Result<core::Json> control(const core::Context& ctx, const ExecuteDeps& deps,
                                 std::string_view operationID, const v1::Command& command,
                                 std::string_view action) {
  tc::ControlRequest request{.OperationID = std::string(operationID),
                             .SessionID = command.session_id(),
                             .Action = std::string(action)};
  if (action == tc::kActionResize) {
    if (!validSize(command.columns(), command.rows())) return tc::ErrInvalidRequest;
    request.Columns = static_cast<uint16_t>(command.columns());
    request.Rows = static_cast<uint16_t>(command.rows());
  }
  tc::Receipt receipt;
  if (core::Error err = deps.Manager->Control(ctx, deps.Scope, request, &receipt)) return err;
  return controlResult(command, receipt);
}

core::Result<core::Json> create(const core::Context& ctx, const ExecuteDeps& deps,
                                std::string_view operationID, const v1::Command& command) {
  if (!validSize(command.columns(), command.rows())) return tc::ErrInvalidRequest;
  tc::CreateRequest request{
      .OperationID = std::string(operationID),
      .SessionID = command.session_id(),
      .Executable = command.executable().empty() ? defaultShell() : command.executable(),
      .Args = {command.args().begin(), command.args().end()},
      .Cwd = command.cwd().empty() ? core::UserHomeDir() : command.cwd(),
      .Columns = static_cast<uint16_t>(command.columns()),
      .Rows = static_cast<uint16_t>(command.rows())};
  tc::Session session;
  if (core::Error err = deps.Manager->Create(ctx, deps.Scope, request, &session)) return err;
  return core::Json{{"session", sessionJSON(session)}, {"untrusted", true}};
}

core::Result<core::Json> list(const core::Context& ctx, const ExecuteDeps& deps,
                              const v1::Command& command) {
  auto page = deps.Manager->ListPage(ctx, command.page_token(), command.page_size(), deps.Scope);
  if (!page.ok()) return page.error();
  core::Json sessions = core::Json::array();
  for (const tc::Session& s : page->Sessions) sessions.push_back(sessionJSON(s));
  return core::Json{{"next_page_token", page->NextPageToken},
                    {"sessions", std::move(sessions)},
                    {"truncated", page->Truncated},
                    {"untrusted", true}};
}

core::Result<core::Json> read(const core::Context& ctx, const ExecuteDeps& deps,
                              const v1::Command& command) {
  tc::ReadRequest request{.SessionID = command.session_id(),
                          .Format = "text",
                          .Cursor = command.cursor(),
                          .Limit = terminalapi::EffectiveReadBytes(command),
                          .Wait = std::chrono::milliseconds(terminalapi::EffectiveWaitMs(command))};
  auto frame = deps.Manager->Read(ctx, deps.Scope, request);
  if (!frame.ok()) return frame.error();
  // The output was read, but a read without its screen is no result.
  auto screen = deps.Manager->Screen(ctx, command.session_id(), kScreenBytes, deps.Scope);
  if (!screen.ok()) return screen.error();
  core::Json out = core::Json::object();
  if (!frame->OutputUnavailable) out["earliest_cursor"] = frame->EarliestCursor;
  out["more"] = frame->More;
  if (!frame->OutputUnavailable) out["next_cursor"] = frame->NextCursor;
  out["output_unavailable"] = frame->OutputUnavailable;
  out["screen"] = tc::ToJson(*screen);
  out["session"] = sessionJSON(frame->Session);
  out["text"] = frame->Data;  // the writer turns bytes that are not UTF-8 into U+FFFD
  out["truncated"] = frame->Truncated;
  out["untrusted"] = true;
  return out;
}

core::Result<core::Json> send(const core::Context& ctx, const ExecuteDeps& deps,
                              std::string_view operationID, const v1::Command& command) {
  tc::Input input{.OperationID = std::string(operationID),
                  .SessionID = command.session_id(),
                  .Text = command.text(),
                  .Key = command.key(),
                  .Secret = false};
  tc::Receipt receipt;
  if (core::Error err = deps.Manager->Send(ctx, deps.Scope, input, &receipt)) return err;
  return core::Json{{"completion", "input_delivery_only"},
                    {"receipt", receiptJSON(receipt)},
                    {"untrusted", true}};
}

core::Result<core::Json> status(const core::Context& ctx, const ExecuteDeps& deps,
                                const v1::Command& command) {
  auto session = deps.Manager->Status(ctx, command.session_id(), deps.Scope);
  if (!session.ok()) return session.error();
  return core::Json{{"session", sessionJSON(*session)}, {"untrusted", true}};
}

core::Result<core::Json> artifact(const core::Context& ctx, const ExecuteDeps& deps,
                                  std::string_view operationID, const v1::Command& command) {
  if (!deps.Authorize) return tc::ErrAccessDenied;
  if (core::Error err = deps.Authorize(ctx, deps.Scope, command.session_id(), tc::kActionObserve)) {
    return err;
  }
  auto observation = deps.Manager->BeginObservation(ctx, command.session_id(), deps.Scope);
  if (!observation.ok()) return observation.error();
  tc::ScopeExit finish(observation->finish);
  return captureArtifact(ctx, deps, operationID, command.path());
}

const core::Error ErrNoArtifactUpload = core::Error::New("terminal artifact upload unavailable");

std::string codeName(grpc::StatusCode code) {
  auto n = static_cast<int>(code);
  if (n < 0 || n > static_cast<int>(grpc::StatusCode::UNAUTHENTICATED)) {
    return core::Format("Code(%d)", n);
  }
  return grpccall::CodeName(code);
}

std::string errorObjectText(const core::Error& err) {
  TerminalErrorText text = terminalErrorText(err);
  core::Json j{{"error", {{"code", text.Code}, {"message", text.Message}}}};
  return core::WriteJsonOrNull(j);
}

}  // namespace

core::Json sessionJSON(const tc::Session& s) {
  return core::Json{
      {"created_at", timeJSON(s.CreatedAt)},
      {"exit_code", s.ExitCode ? core::Json(*s.ExitCode) : core::Json(nullptr)},
      {"exited_at", s.ExitedAt ? timeJSON(*s.ExitedAt) : core::Json(nullptr)},
      {"id", s.ID},
      {"observation_blocked", s.ObservationBlocked},
      {"operation_id", s.OperationID},
      {"output_incomplete", s.OutputIncomplete},
      {"pid", s.PID},
      {"state", s.State},
  };
}

core::Json artifactJSON(const v1::Artifact& a) {
  return core::Json{{"id", a.id()},
                    {"media_type", a.media_type()},
                    {"name", a.name()},
                    {"operation_id", a.operation_id()},
                    {"sha256", a.sha256()},
                    {"size", a.size()},
                    {"source_id", a.source_id()},
                    {"title", a.name()}};
}

core::Json messageFieldsJSON(const google::protobuf::Message& message) {
  auto value = apijson::MarshalValue(message, kNestedMessage);
  return value.ok() ? std::move(*value) : core::Json::object();
}

core::Result<core::Json> execute(const core::Context& ctx, const ExecuteDeps& deps,
                                 std::string_view operationID, const v1::Command& command) {
  if (deps.Manager == nullptr) return tc::ErrAccessDenied;
  switch (command.action()) {
    case v1::ACTION_CREATE:
      return create(ctx, deps, operationID, command);
    case v1::ACTION_LIST:
      return list(ctx, deps, command);
    case v1::ACTION_READ:
      return read(ctx, deps, command);
    case v1::ACTION_SEND:
    case v1::ACTION_KEY:
      return send(ctx, deps, operationID, command);
    case v1::ACTION_RESIZE:
      return control(ctx, deps, operationID, command, tc::kActionResize);
    case v1::ACTION_INTERRUPT:
      return control(ctx, deps, operationID, command, tc::kActionInterrupt);
    case v1::ACTION_STATUS:
      return status(ctx, deps, command);
    case v1::ACTION_CLOSE:
      return control(ctx, deps, operationID, command, tc::kActionClose);
    case v1::ACTION_ARTIFACT:
      return artifact(ctx, deps, operationID, command);
    default:
      return tc::ErrInvalidRequest;
  }
}

core::Result<core::Json> captureArtifact(const core::Context& ctx, const ExecuteDeps& deps,
                                         std::string_view operationID, std::string_view path) {
  auto file = deps.ReadArtifact ? deps.ReadArtifact(path) : terminaldevice::ReadArtifact(path);
  // The reader's own refusal says something about the local machine; the backend hears only
  // that the request was not valid.
  if (!file.ok()) return tc::ErrInvalidRequest;
  if (!deps.PutArtifact) return ErrNoArtifactUpload;
  v1::PutArtifactRequest request;
  request.set_source_id(deps.SourceID);
  request.set_operation_id(std::string(operationID));
  request.set_name(file->Name);
  request.set_media_type(file->MediaType);
  request.set_content(file->Content);
  auto stored = deps.PutArtifact(ctx, request);
  if (!stored.ok()) return stored.error();
  const v1::Artifact& a = stored->artifact();
  if (a.sha256() != file->SHA256 || a.size() != static_cast<int64_t>(file->Content.size()) ||
      a.source_id() != deps.SourceID || a.operation_id() != operationID) {
    return terminalapi::ErrArtifactReceiptMismatch;
  }
  core::Json artifacts = core::Json::array();
  artifacts.push_back(artifactJSON(a));
  return core::Json{{"artifacts", std::move(artifacts)}, {"untrusted", true}};
}

TerminalErrorText terminalErrorText(const core::Error& err) {
  std::optional<grpc::Status> status = grpccall::StatusOf(err);
  grpc::StatusCode code = status ? status->error_code() : grpc::StatusCode::UNKNOWN;
  auto is = [&](const core::Error& target) { return core::Is(err, target); };
  constexpr std::string_view kAccessUnavailable =
      "Terminal access is unavailable for the current company and session.";
  if (is(terminaldevice::ErrConsentUnavailable)) {
    return {"FailedPrecondition",
            "Terminal consent could not be recorded durably. Terminal access remains disabled. "
            "Try again."};
  }
  if (is(tc::ErrMetadataUnavailable)) {
    return {"operation_unknown",
            "Terminal history is unavailable. Do not repeat prior operations; restore access to "
            "the original history."};
  }
  if (is(tc::ErrMetadataFull)) {
    return {"ResourceExhausted",
            "Terminal history storage is full. New operations are disabled until capacity is "
            "restored."};
  }
  if (is(tc::ErrInputBusy)) {
    return {"ResourceExhausted",
            "Terminal is busy. Wait for progress before retrying this operation."};
  }
  if (is(tc::ErrObservationReset)) {
    return {"FailedPrecondition",
            "This session is private until its process exits. Start a new session after local "
            "sign-in."};
  }
  if (is(tc::ErrReplay)) {
    return {"operation_unknown",
            "The operation outcome is unknown. Inspect it before starting a replacement."};
  }
  if (is(tc::ErrAccessDenied) || is(tc::ErrSessionUnavailable) ||
      code == grpc::StatusCode::PERMISSION_DENIED || code == grpc::StatusCode::UNAUTHENTICATED) {
    return {"PermissionDenied", std::string(kAccessUnavailable)};
  }
  if (is(tc::ErrInvalidRequest) || code == grpc::StatusCode::INVALID_ARGUMENT) {
    return {"InvalidArgument", "The terminal request is invalid."};
  }
  if (is(tc::ErrNotRunning)) return {"FailedPrecondition", "This terminal process has exited."};
  return {codeName(code), "Terminal is unavailable. No command was automatically retried."};
}

core::Result<std::string> terminalJSON(const core::Json& value, const core::Error& err) {
  if (err) return errorObjectText(err);
  return core::WriteJson(value);
}

core::Result<std::string> terminalJSON(const google::protobuf::Message& value,
                                       const core::Error& err) {
  if (err) return errorObjectText(err);
  return apijson::Marshal(value, apijson::kTerminal);
}

}  // namespace tessaron::terminalrunner
