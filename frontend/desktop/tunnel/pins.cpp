// Trust-on-first-use pins of the bastion's host key.
#include <string>

#include "core/files.h"
#include "core/format.h"
#include "core/log.h"
#include "core/utf8.h"
#include "frontend/desktop/tunnel/internal.h"
#include "frontend/desktop/tunnel/tunnel.h"

namespace tessaron::tunnel {

const core::Error ErrHostKeyMismatch =
    core::Error::New("bastion host key does not match the pinned key");

core::Result<std::filesystem::path> defaultHostKeyPinPath() {
  // Only a folder of this user: a shared folder such as /tmp would let another user plant pins
  // that the next connection then trusts.
  auto dir = core::AppConfigDir();
  if (!dir.ok())
    return core::Errorf("no per-user configuration folder for host key pins: %w", dir.error());
  return *dir / "bastion-host-keys";
}

core::Error verifyHostKey(core::Mutex& mu, const std::filesystem::path& pinPath,
                          std::string_view address, std::string_view offeredKeyLine) {
  core::MutexLock lock(mu);
  std::string key(core::TrimSpace(offeredKeyLine));
  if (pinPath.empty()) {
    return core::Error::New("store host key pin: no per-user configuration folder to pin in");
  }
  std::string content;
  auto read = core::ReadFile(pinPath, 16 << 20);
  if (read.ok()) {
    content = std::move(*read);
  } else if (!core::Is(read.error(), core::ErrNotExist)) {
    return core::Errorf("read host key pins: %w", read.error());
  }
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string_view line = core::TrimSpace(std::string_view(content).substr(start, end - start));
    start = end + 1;
    size_t sp = line.find(' ');
    if (sp == std::string_view::npos || line.substr(0, sp) != address) continue;
    if (line.substr(sp + 1) == key) return {};
    return core::Error::WithCause(
        core::Format("bastion host key for %s does not match the pinned key", std::string(address)),
        ErrHostKeyMismatch);
  }
  if (auto err = core::MkdirPrivate(pinPath.parent_path())) {
    return core::Errorf("store host key pin: %w", err);
  }
  // A last line without its line feed gets one, so the new pin starts a line of its own.
  if (!content.empty() && content.back() != '\n') content += '\n';
  content += std::string(address) + " " + key + "\n";
  // Atomic: a torn file could lose a pin and so silently trust the next key offered.
  if (auto err = core::WriteFileAtomic(pinPath, content, 0600)) {
    return core::Errorf("store host key pin: %w", err);
  }
  core::Logf("tunnel: pinned bastion host key for %s", std::string(address));
  return {};
}

}  // namespace tessaron::tunnel
