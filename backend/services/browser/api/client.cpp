#include "backend/services/browser/api/client.h"

#include <array>

namespace tessaron::browserapi {

const core::Error ErrUnknownMethod = core::Error::New("browser: unknown method");
const core::Error ErrDeviceAuthorization =
    core::Error::New("browser: invalid device authorization");

namespace {

// The methods a device makes for its own sources; every other method of the service goes
// without the header.
constexpr std::array<std::string_view, 4> kDeviceMethods = {"ConnectSource", "ReplaceSource",
                                                            "NextCommand", "CompleteCommand"};

// The service's method that `method` names, or nullptr when it has none.
const google::protobuf::MethodDescriptor* Find(std::string_view method) {
  return grpccall::FindMethod<v1::BrowserService>(method);
}

bool DeviceMethod(const google::protobuf::MethodDescriptor& m) {
  for (std::string_view name : kDeviceMethods) {
    if (m.name() == name) return true;
  }
  return false;
}

}  // namespace

bool CarriesDeviceAuthorization(std::string_view method) {
  const auto* m = Find(method);
  return m != nullptr && DeviceMethod(*m);
}

bool ValidDeviceSecret(std::string_view secret) {
  if (secret.size() != 64) return false;
  for (char c : secret) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

core::Error PrepareBrowserCall(grpccall::CallContext& call, std::string_view method,
                               std::string_view device_secret) {
  const auto* m = Find(method);
  if (m == nullptr) return core::Wrap(ErrUnknownMethod, method);
  if (core::Error err = call.Err(); !err.ok()) return err;
  if (DeviceMethod(*m)) {
    if (!ValidDeviceSecret(device_secret)) return ErrDeviceAuthorization;
    call.get()->AddMetadata(std::string(kDeviceAuthorizationHeader), std::string(device_secret));
  }
  return core::Error();
}

}  // namespace tessaron::browserapi
