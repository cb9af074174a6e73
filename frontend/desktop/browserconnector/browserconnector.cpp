#include "frontend/desktop/browserconnector/browserconnector.h"

#include "core/format.h"
#include "frontend/desktop/browserconnector/distribution.h"
#include "frontend/desktop/browserconnector/frames.h"
#include "frontend/desktop/browserconnector/host.h"
#include "frontend/desktop/browserconnector/privatefolder.h"

namespace tessaron::browserconnector {

std::vector<std::string> browserExtensionOrigins() {
  auto dist = browserDistribution();
  if (!dist.ok()) return {};
  return dist->origins();
}

std::optional<std::string> browserNativeOrigin(const std::vector<std::string>& args) {
  auto dist = browserDistribution();
  if (!dist.ok() || args.empty() || !dist->allows(args[0])) return std::nullopt;
  return args[0];
}

core::Error browserRunNative(const core::Context& ctx, const std::filesystem::path& folder,
                             const std::string& origin, int in, int out) {
  auto dist = browserDistribution();
  if (!dist.ok()) return dist.error();
  return RunNative(ctx, folder, origin, in, out, *dist);
}

core::Result<std::filesystem::path> browserTransportDirectory() { return Directory(); }

}  // namespace tessaron::browserconnector
