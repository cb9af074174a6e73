// The desktop's client of TerminalService and the rule for the runner header of its calls.
//
// The client is the generated stub; it holds nothing but the channel (the shared backend
// connection, whose interceptors add the bearer token and the client metadata) and may be used
// from several tasks at once. PrepareTerminalCall fills one grpc::ClientContext for one method:
// the deadline of the call context and, on the methods a live runner makes, the runner header.
#pragma once

#include <grpcpp/grpcpp.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/services/terminal/api/terminal.grpc.pb.h"
#include "core/context.h"
#include "core/error.h"

namespace tessaron::terminal::v1 {

// The generated stub interface, so the generated MockTerminalServiceStub can stand in.
using TerminalServiceClient = TerminalService::StubInterface;

// A client on the shared backend channel; the stub keeps a share of the channel and adds no
// deadline, retry or check of its own.
std::unique_ptr<TerminalServiceClient> NewTerminalServiceClient(
    const std::shared_ptr<grpc::ChannelInterface>& channel);

}  // namespace tessaron::terminal::v1

namespace tessaron::terminalapi {

namespace v1 = ::tessaron::terminal::v1;

using v1::NewTerminalServiceClient;
using v1::TerminalServiceClient;

inline constexpr std::string_view kServiceName = "tessaron.terminal.v1.TerminalService";
inline constexpr std::string_view kRunnerHeader = "x-tessaron-terminal-runner";

extern const core::Error ErrUnknownMethod;     // "terminal: unknown method"
extern const core::Error ErrRunnerCapability;  // "terminal: invalid runner capability"

// "/tessaron.terminal.v1.TerminalService/<method>".
std::string MethodPath(std::string_view method);

enum class RunnerHeader {
  kNever,     // ListSources, GetReceipt, GetTask, the transcript reads, the backend's methods
  kAlways,    // Connect, Reconnect, NextCommand, Complete, PutArtifact, PutTranscriptPart
  kWhenLive,  // Revoke: a live runner's revocation of its own source carries it, the user's
              // revocation while no runner is live does not
};
// The rule of a method given by its short name or its full path; nullopt when unknown.
std::optional<RunnerHeader> RunnerHeaderRule(std::string_view method);

// The device's capability: 64 lower-case hexadecimal characters.
bool ValidCapability(std::string_view capability);

// Prepares cc for one call of `method` (short name or full path): the call context's deadline,
// and the runner header. `capability` is the live runner's; pass it empty when no runner is
// live. A kAlways method without a well-formed capability, or a Revoke with a malformed one,
// fails with ErrRunnerCapability; a kNever method never sends it. The capability never appears
// in an error. A context that is already done returns its error. Cancellation is the caller's:
// keep a core::ScopedOnDone that calls cc.TryCancel() around the call.
core::Error PrepareTerminalCall(grpc::ClientContext& cc, std::string_view method,
                                const core::Context& ctx, std::string_view capability = {});

}  // namespace tessaron::terminalapi
