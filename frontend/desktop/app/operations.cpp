#include "frontend/desktop/app/operations.h"

#include "core/format.h"

namespace tessaron::desktop {
namespace {

const core::Json* argAt(const core::Json& args, size_t i) {
  if (!args.is_array() || i >= args.size()) return nullptr;
  return &args[i];
}

core::Error argError(size_t i, std::string_view want) {
  return core::Errorf("argument %d must be %s", static_cast<int64_t>(i + 1), want);
}

}  // namespace

core::Result<std::string> stringArg(const core::Json& args, size_t i) {
  const core::Json* a = argAt(args, i);
  if (a == nullptr || !a->is_string()) return argError(i, "a string");
  return a->get<std::string>();
}

core::Result<int64_t> intArg(const core::Json& args, size_t i) {
  const core::Json* a = argAt(args, i);
  if (a == nullptr || !a->is_number_integer()) return argError(i, "an integer");
  return a->get<int64_t>();
}

core::Result<bool> boolArg(const core::Json& args, size_t i) {
  const core::Json* a = argAt(args, i);
  if (a == nullptr || !a->is_boolean()) return argError(i, "true or false");
  return a->get<bool>();
}

core::Result<core::Json> objectArg(const core::Json& args, size_t i) {
  const core::Json* a = argAt(args, i);
  if (a == nullptr || !a->is_object()) return argError(i, "an object");
  return *a;
}

core::Result<std::vector<std::string>> stringListArg(const core::Json& args, size_t i) {
  const core::Json* a = argAt(args, i);
  if (a != nullptr && a->is_null()) return std::vector<std::string>{};
  if (a == nullptr || !a->is_array()) return argError(i, "a list of strings");
  std::vector<std::string> out;
  for (const auto& v : *a) {
    if (!v.is_string()) return argError(i, "a list of strings");
    out.push_back(v.get<std::string>());
  }
  return out;
}

core::Result<core::Json> requestArg(const core::Json& args, size_t i) {
  const core::Json* a = argAt(args, i);
  if (a != nullptr && a->is_string()) {
    auto parsed = core::ParseJson(a->get<std::string>());
    if (parsed.ok() && parsed->is_object()) return *parsed;
  }
  return objectArg(args, i);
}

std::string stringField(const core::Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<std::string> stringListField(const core::Json& record, const char* key) {
  std::vector<std::string> out;
  auto it = record.find(key);
  if (it == record.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

core::Result<core::Json> authAnswer(const AuthResult& r) {
  if (r.err) return r.err;
  return r.state.ToJson();
}

void registerOperations(App& app, window::Bindings& b) {
  registerAssistantBridgeOperations(app, b);
  registerAssistantOperations(app, b);
  registerAgentsOperations(app, b);
  registerQuendsOperations(app, b);
  registerWorkChatOperations(app, b);
  registerAuthOperations(app, b);
  registerClientOperations(app, b);
  registerBrowserConnectorOperations(app, b);
  registerTerminalRunnerOperations(app, b);
  registerChatDojoOperations(app, b);
  registerHuddleOperations(app, b);
  registerIngestOperations(app, b);
  registerLocalFSOperations(app, b);
  registerLocalEngineOperations(app, b);
  registerPreviewOperations(app, b);
  registerPilotModelOperations(app, b);
  registerPilotToolsOperations(app, b);
  registerPilotDraftOperations(app, b);
  registerOnboardingOperations(app, b);
  registerPilotOpenOperations(app, b);
  registerNetworkCaptureOperations(app, b);
  registerOrganizationOperations(app, b);
  registerReportsOperations(app, b);
  registerTunnelOperations(app, b);
  registerUpdaterOperations(app, b);
  registerViewsOperations(app, b);
  registerWorkflowOperations(app, b);
  registerDataOperations(app, b);
  registerMemoryOperations(app, b);
  registerNotificationOperations(app, b);
  registerDashboardsOperations(app, b);
  registerViewsExportsOperations(app, b);
  registerViewsSharingOperations(app, b);
  registerWorkspaceSearchOperations(app, b);
  registerWorkflowTaskOperations(app, b);
  registerToolRadarOperations(app, b);
}

}  // namespace tessaron::desktop
