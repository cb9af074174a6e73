// One verified backend command run on the runner's session manager, and the JSON text of every
// terminal result.
//
//   terminalrunner::ExecuteDeps deps{.Manager = manager.get(), .Scope = scope,
//                                    .SourceID = source, .Authorize = authorize,
//                                    .PutArtifact = putArtifact};
//   auto value = terminalrunner::execute(stepCtx, deps, receipt.operation_id(), command);
//   auto text = terminalrunner::terminalJSON(value.ok() ? *value : core::Json(), value.error());
//
// execute runs inside one step of the runner, which runs commands one at a time; it retries
// nothing and performs each effect through the manager, whose ledger answers a repeated
// operation identifier from its record. terminalJSON has no state and may be called from any
// task. Content read from local processes is marked "untrusted": true.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "backend/services/terminal/api/terminal.pb.h"
#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/terminalconnector/manager.h"
#include "frontend/desktop/terminalconnector/terminalconnector.h"
#include "frontend/desktop/terminaldevice/terminaldevice.h"

namespace google::protobuf {
class Message;
}

namespace tessaron::terminalrunner {

namespace v1 = ::tessaron::terminal::v1;

// Sends PutArtifact with the runner header; the answer or the call's status error.
using PutArtifactCall = std::function<core::Result<v1::PutArtifactResponse>(
    const core::Context& ctx, const v1::PutArtifactRequest& request)>;

// What a command's execution takes of the runner. The manager must outlive the call.
struct ExecuteDeps {
  terminalconnector::Manager* Manager = nullptr;  // required
  terminalconnector::Scope Scope;                 // the runner's scope, for every action
  std::string SourceID;                           // the runner's backend source
  // The runner's authorisation; the artifact action asks it for "observe" first.
  terminalconnector::Authorizer Authorize;
  // Reads the artifact file; terminaldevice::ReadArtifact when empty.
  terminaldevice::ArtifactReader ReadArtifact;
  // Required for the artifact action.
  PutArtifactCall PutArtifact;
};

// Runs one command of the ten actions with the operation identifier of its receipt and gives
// the result object. A size outside 2 to 1,000 columns and rows or beyond 20,000 cells, and an
// unknown action, are terminalconnector::ErrInvalidRequest before the manager is called; the
// manager's errors are returned unchanged. A create without an executable starts $SHELL, else
// the user's login shell, else /bin/sh; without a folder it starts in the home folder.
core::Result<core::Json> execute(const core::Context& ctx, const ExecuteDeps& deps,
                                 std::string_view operationID, const v1::Command& command);

// Reads the file at path and stores a copy at the backend (PutArtifact), whose stored artifact
// must match what was read ("terminal artifact receipt mismatch" otherwise). A file the reader
// refuses is ErrInvalidRequest and nothing is sent. The caller holds the session's observation.
core::Result<core::Json> captureArtifact(const core::Context& ctx, const ExecuteDeps& deps,
                                         std::string_view operationID, std::string_view path);

// The session object: its nine members in key order, the owner never written.
core::Json sessionJSON(const terminalconnector::Session& session);
// The artifact object of a stored artifact: its eight members in key order.
core::Json artifactJSON(const v1::Artifact& artifact);
// A message nested in a non-message value: its fields by schema name, unset ones left out,
// 64-bit integers as numbers.
core::Json messageFieldsJSON(const google::protobuf::Message& message);

// The code and sentence an error is shown with.
struct TerminalErrorText {
  std::string Code;
  std::string Message;
};
TerminalErrorText terminalErrorText(const core::Error& err);

// The JSON text of a terminal result: with err set, {"error":{"code":C,"message":M}} whatever
// the value; else the value in the system's compact encoding. The encoding error is never set
// for values of this subsystem.
core::Result<std::string> terminalJSON(const core::Json& value, const core::Error& err = {});
// A protobuf message by its JSON mapping: schema field names, unset fields left out, 64-bit
// integers as strings, enumerations by name, no indentation.
core::Result<std::string> terminalJSON(const google::protobuf::Message& value,
                                       const core::Error& err = {});

}  // namespace tessaron::terminalrunner
