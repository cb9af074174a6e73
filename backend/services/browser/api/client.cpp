#include "backend/services/browser/api/client.h"

#include <array>
#include <chrono>

#include "backend/services/integrations/api/support/call_context.h"
#include "core/strings.h"

namespace tessaron::browser::v1 {

std::unique_ptr<BrowserServiceClient> NewBrowserServiceClient(
    const std::shared_ptr<grpc::ChannelInterface>& channel) {
  return BrowserService::NewStub(channel);
}

}  // namespace tessaron::browser::v1

namespace tessaron::browserapi {

const core::Error ErrUnknownMethod = core::Error::New("browser: unknown method");
const core::Error ErrDeviceAuthorization =
    core::Error::New("browser: invalid device authorization");

namespace {

struct MethodRule {
  std::string_view name;
  bool device_header;
};

constexpr std::array<MethodRule, 13> kMethods = {{
    {"ListSources", false},
    {"ConnectSource", true},
    {"RevokeSource", false},
    {"CurrentSources", false},
    {"ReplaceSource", true},
    {"NextCommand", true},
    {"CompleteCommand", true},
    {"Collect", false},
    {"SummarizeCollection", false},
    {"PlanPublicWorkflow", false},
    {"PlanResearch", false},
    {"Research", false},
    {"CheckStoredSourceAccess", false},
}};

// Accepts "NextCommand" or "/tessaron.browser.v1.BrowserService/NextCommand".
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

bool CarriesDeviceAuthorization(std::string_view method) {
  const MethodRule* m = FindMethod(method);
  return m != nullptr && m->device_header;
}

bool ValidDeviceSecret(std::string_view secret) {
  if (secret.size() != 64) return false;
  for (char c : secret) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

core::Error PrepareBrowserCall(grpc::ClientContext& cc, std::string_view method,
                               const core::Context& ctx, std::string_view device_secret) {
  const MethodRule* m = FindMethod(method);
  if (m == nullptr) return core::Wrap(ErrUnknownMethod, method);
  if (ctx.Done()) return ctx.Err();
  if (m->device_header) {
    if (!ValidDeviceSecret(device_secret)) return ErrDeviceAuthorization;
    cc.AddMetadata(std::string(kDeviceAuthorizationHeader), std::string(device_secret));
  }
  apisupport::SetContextDeadline(&cc, ctx);
  return core::Error();
}

}  // namespace tessaron::browserapi
