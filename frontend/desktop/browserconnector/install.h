// Installation of the browser connector on this machine: the copy of the extension written from
// the embedded files, the native-messaging host manifest, and its registration with each
// browser's user folder. The functions touch only the user's own folders and are safe to call
// from any thread, but two installs at once may interleave their writes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/result.h"
#include "frontend/desktop/browserconnector/distribution.h"

namespace tessaron::browserconnector {

namespace fs = std::filesystem;

extern const std::string_view kHostName;  // "com.tessaronapp.browser"

// The host manifest's JSON text for a distribution and a resolved executable path.
std::string hostManifest(const Distribution& dist, const fs::path& executable);

// The "NativeMessagingHosts" folders of the browsers of this user that get the host manifest:
// Chrome's, Chromium's and Edge's under the configuration folder always, their beta and dev
// folders and those of the installed Flatpak apps when present.
std::vector<fs::path> browserHostFolders();

// The folder of the self-install copy: <config>/Tessaron/Browser Extension.
core::Result<fs::path> selfInstallFolder();

// Writes the copy of the extension this distribution uses (none for a store distribution), the
// host manifest into folder/native and into each browser host folder. Returns the copy's folder,
// empty when none was written.
core::Result<fs::path> Install(const core::Context& ctx, const fs::path& folder,
                               const Distribution& dist);

// The same for a given executable (resolved here): the one the manifests name.
core::Result<fs::path> InstallFor(const core::Context& ctx, const fs::path& folder,
                                  const Distribution& dist, const fs::path& executable);

// Rewrites an installed copy whose version differs from the embedded extension's; leaves alone
// a copy never installed. Never touches the host manifests.
core::Error RefreshExtension(const fs::path& folder, const Distribution& dist);

// The "version" of the embedded manifest.
core::Result<std::string> extensionVersion();

}  // namespace tessaron::browserconnector
