#include "frontend/desktop/browserconnector/browserconnector.h"

#include <istream>
#include <ostream>

#include "core/crypto.h"
#include "core/files.h"
#include "core/format.h"

namespace tessaron::browserconnector {

std::vector<std::string> browserExtensionOrigins() { return {}; }

std::optional<std::string> browserNativeOrigin(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  for (const std::string& origin : browserExtensionOrigins()) {
    if (args[0] == origin) return args[0];
  }
  return std::nullopt;
}

core::Error browserRunNative(const core::Context& /*ctx*/, const std::filesystem::path& /*folder*/,
                             const std::string& /*origin*/, std::istream& /*in*/,
                             std::ostream& /*out*/) {
  if (browserExtensionOrigins().empty()) {
    return core::Errorf("browser: the extension distribution is not configured");
  }
  return core::Errorf("browser: the native-messaging relay is not available");
}

core::Result<std::filesystem::path> browserTransportDirectory() {
  auto cache = core::UserCacheDir();
  if (!cache.ok()) return cache.error();
  std::filesystem::path exe = core::ExecutablePath();
  if (exe.empty()) return core::Errorf("browser: executable path unavailable");
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(exe, ec);
  if (ec) return core::Errorf("browser: resolve executable path: %s", ec.message());
  // One folder per installed executable, so two builds never read each other's transport.
  return *cache / "Tessaron" / "browser" / core::Sha256Hex(resolved.string()).substr(0, 16);
}

}  // namespace tessaron::browserconnector
