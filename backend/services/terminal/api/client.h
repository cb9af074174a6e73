// The desktop's client of TerminalService and the rule for the runner header of its calls.
//
// The client is grpccall's client template over the generated stub; it holds nothing but the
// channel (the shared backend connection, whose interceptors add the bearer token and the client
// metadata) and may be used from several tasks at once. PrepareTerminalCall readies one bound
// call for one method: on the methods a live runner makes, the runner header.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "backend/grpccall/grpccall.h"
#include "backend/services/terminal/api/terminal.grpc.pb.h"
#include "core/error.h"

namespace tessaron::terminal::v1 {

using TerminalServiceClient = grpccall::Client<TerminalService>;
inline constexpr auto& NewTerminalServiceClient = grpccall::NewClient<TerminalService>;

}  // namespace tessaron::terminal::v1

namespace tessaron::terminalapi {

namespace v1 = ::tessaron::terminal::v1;

using v1::NewTerminalServiceClient;
using v1::TerminalServiceClient;

inline constexpr std::string_view kServiceName = grpccall::ServiceName<v1::TerminalService>();
inline constexpr std::string_view kRunnerHeader = "x-tessaron-terminal-runner";

extern const core::Error ErrUnknownMethod;     // "terminal: unknown method"
extern const core::Error ErrRunnerCapability;  // "terminal: invalid runner capability"

// "/tessaron.terminal.v1.TerminalService/<method>".
inline std::string MethodPath(std::string_view method) {
  return grpccall::MethodPath<v1::TerminalService>(method);
}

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

// Prepares a bound call (its deadline and cancellation come from its context) for `method`
// (short name or full path): the runner header. `capability` is the live runner's; pass it
// empty when no runner is live. An unknown method fails with ErrUnknownMethod; a kAlways method
// without a well-formed capability, or a Revoke with a malformed one, fails with
// ErrRunnerCapability; a kNever method never sends it. The capability never appears in an
// error. A call whose context is already done returns the context's error.
core::Error PrepareTerminalCall(grpccall::CallContext& call, std::string_view method,
                                std::string_view capability = {});

}  // namespace tessaron::terminalapi
