#include "backend/services/terminal/api/client.h"

#include <array>

namespace tessaron::terminalapi {

const core::Error ErrUnknownMethod = core::Error::New("terminal: unknown method");
const core::Error ErrRunnerCapability = core::Error::New("terminal: invalid runner capability");

namespace {

struct MethodRule {
  std::string_view name;
  RunnerHeader header;
};

// The methods that carry the header; every other method of the service is kNever.
constexpr std::array<MethodRule, 7> kRunnerMethods = {{
    {"Connect", RunnerHeader::kAlways},
    {"Reconnect", RunnerHeader::kAlways},
    {"Revoke", RunnerHeader::kWhenLive},
    {"NextCommand", RunnerHeader::kAlways},
    {"Complete", RunnerHeader::kAlways},
    {"PutArtifact", RunnerHeader::kAlways},
    {"PutTranscriptPart", RunnerHeader::kAlways},
}};

}  // namespace

std::optional<RunnerHeader> RunnerHeaderRule(std::string_view method) {
  const auto* m = grpccall::FindMethod<v1::TerminalService>(method);
  if (m == nullptr) return std::nullopt;
  for (const auto& rule : kRunnerMethods) {
    if (rule.name == m->name()) return rule.header;
  }
  return RunnerHeader::kNever;
}

bool ValidCapability(std::string_view capability) {
  if (capability.size() != 64) return false;
  for (char c : capability) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

core::Error PrepareTerminalCall(grpccall::CallContext& call, std::string_view method,
                                std::string_view capability) {
  std::optional<RunnerHeader> rule = RunnerHeaderRule(method);
  if (!rule) return core::Wrap(ErrUnknownMethod, method);
  if (core::Error err = call.Err(); !err.ok()) return err;
  bool send = false;
  switch (*rule) {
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
    call.get()->AddMetadata(std::string(kRunnerHeader), std::string(capability));
  }
  return core::Error();
}

}  // namespace tessaron::terminalapi
