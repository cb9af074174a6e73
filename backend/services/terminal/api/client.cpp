#include "backend/services/terminal/api/client.h"

#include <array>
#include <chrono>

#include "backend/services/integrations/api/support/call_context.h"
#include "core/strings.h"

namespace tessaron::terminal::v1 {

std::unique_ptr<TerminalServiceClient> NewTerminalServiceClient(
    const std::shared_ptr<grpc::ChannelInterface>& channel) {
  return TerminalService::NewStub(channel);
}

}  // namespace tessaron::terminal::v1

namespace tessaron::terminalapi {

const core::Error ErrUnknownMethod = core::Error::New("terminal: unknown method");
const core::Error ErrRunnerCapability = core::Error::New("terminal: invalid runner capability");

namespace {

struct MethodRule {
  std::string_view name;
  RunnerHeader header;
};

constexpr std::array<MethodRule, 17> kMethods = {{
    {"Connect", RunnerHeader::kAlways},
    {"Reconnect", RunnerHeader::kAlways},
    {"ListSources", RunnerHeader::kNever},
    {"Revoke", RunnerHeader::kWhenLive},
    {"Submit", RunnerHeader::kNever},
    {"GetReceipt", RunnerHeader::kNever},
    {"NextCommand", RunnerHeader::kAlways},
    {"Complete", RunnerHeader::kAlways},
    {"PutArtifact", RunnerHeader::kAlways},
    {"GetArtifact", RunnerHeader::kNever},
    {"RunTask", RunnerHeader::kNever},
    {"GetTask", RunnerHeader::kNever},
    {"CheckStoredAccess", RunnerHeader::kNever},
    {"CheckStoredTaskAccess", RunnerHeader::kNever},
    {"PutTranscriptPart", RunnerHeader::kAlways},
    {"ListTranscriptParts", RunnerHeader::kNever},
    {"GetTranscriptPart", RunnerHeader::kNever},
}};

const MethodRule* FindMethod(std::string_view method) {
  if (!method.empty() && method.front() == '/') {
    method.remove_prefix(1);
    if (!core::HasPrefix(method, kServiceName)) return nullptr;
    method.remove_prefix(kServiceName.size());
    if (method.empty() || method.front() != '/') return nullptr;
    method.remove_prefix(1);
  }
  for (const auto& m : kMethods) {
    if (m.name == method) return &m;
  }
  return nullptr;
}

}  // namespace

std::string MethodPath(std::string_view method) {
  std::string out = "/";
  out += kServiceName;
  out += '/';
  out += method;
  return out;
}

std::optional<RunnerHeader> RunnerHeaderRule(std::string_view method) {
  const MethodRule* m = FindMethod(method);
  if (m == nullptr) return std::nullopt;
  return m->header;
}

bool ValidCapability(std::string_view capability) {
  if (capability.size() != 64) return false;
  for (char c : capability) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

core::Error PrepareTerminalCall(grpc::ClientContext& cc, std::string_view method,
                                const core::Context& ctx, std::string_view capability) {
  const MethodRule* m = FindMethod(method);
  if (m == nullptr) return core::Wrap(ErrUnknownMethod, method);
  if (ctx.Done()) return ctx.Err();
  bool send = false;
  switch (m->header) {
    case RunnerHeader::kNever:
      break;
    case RunnerHeader::kAlways:
      send = true;
      break;
    case RunnerHeader::kWhenLive:
      send = !capability.empty();
      break;
  }
  if (send) {
    if (!ValidCapability(capability)) return ErrRunnerCapability;
    cc.AddMetadata(std::string(kRunnerHeader), std::string(capability));
  }
  apisupport::SetContextDeadline(&cc, ctx);
  return core::Error();
}

}  // namespace tessaron::terminalapi
