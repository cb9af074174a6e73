/*
 * Writes the browser extension's copy and the native host manifest to disk and registers the host
 * with the browsers of this user. InstallFor checks the distribution and the executable before it
 * writes, then writes the copy, the manifest in the private folder and the one in each browser
 * folder, stopping at the first failure and leaving earlier files in place. RefreshExtension uses
 * the same two copy writers but runs them only when the installed manifest does not show the
 * embedded version. Both writers put manifest.json down last, because its version is what marks a
 * copy as current.
 */
#include "frontend/desktop/browserconnector/install.h"

#include <system_error>

#include "core/files.h"
#include "core/format.h"
#include "core/json.h"
#include "frontend/desktop/browserconnector/embedded.h"

namespace tessaron::browserconnector {

const std::string_view kHostName = "com.tessaronapp.browser";

namespace {

// The most RefreshExtension reads of an installed manifest, 1 MiB. A read error other than a
// missing file leads to a rewrite, not to a failure.
constexpr size_t kManifestLimit = 1 << 20;

// Browsers read these files; keys sorted so a rewrite of the same content is byte-identical.
core::Json sortedKeys(const core::Json& value) {
  if (value.is_object()) {
    std::vector<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    // Keys compare as bytes, not as numbers, so the icon sizes come out as 128, 16, 32, 48.
    std::sort(keys.begin(), keys.end());
    core::Json out = core::Json::object();
    for (const std::string& k : keys) out[k] = sortedKeys(value.at(k));
    return out;
  }
  if (value.is_array()) {
    // Arrays keep their order, since it can carry meaning; only the objects inside them are
    // sorted.
    core::Json out = core::Json::array();
    for (const auto& v : value) out.push_back(sortedKeys(v));
    return out;
  }
  return value;
}

std::string writeReadable(const core::Json& value) {
  return core::WriteJsonOrNull(sortedKeys(value), {.escape_html = false, .indent = 2});
}

// The result points into files, so it is valid only while that vector lives. It is null when no
// name matches, which callers must check.
const EmbeddedFile* embedded(const std::vector<EmbeddedFile>& files, std::string_view name) {
  for (const EmbeddedFile& f : files) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Parses the embedded text on each call and hands out a separate value, so a caller can add a key
// or icons without changing what the next caller gets.
core::Result<core::Json> embeddedManifest() {
  const EmbeddedFile* f = embedded(extensionFiles(), "manifest.json");
  if (f == nullptr) return core::Errorf("browser: the embedded extension has no manifest.json");
  auto m = core::ParseJson(f->data);
  if (!m.ok()) return m.error();
  if (!m->is_object()) return core::Errorf("browser: the embedded manifest is not an object");
  return *m;
}

// For files that only this user needs to read. The manifests in the browser folders do not go
// through here, as they get mode 0644.
core::Error writeFile(const fs::path& path, std::string_view data) {
  return core::WriteFileAtomic(path, data, 0600);
}

// Writes the icon files and returns the object for the manifest's "icons" entry. A file named
// 128.png becomes the key "128" with the value "icons/128.png".
core::Result<core::Json> writeStoreIcons(const fs::path& copy) {
  fs::path icons = copy / "icons";
  if (auto err = core::MkdirPrivate(icons)) return err;
  core::Json map = core::Json::object();
  for (const EmbeddedFile& f : storeIconFiles()) {
    if (auto err = writeFile(icons / f.name, f.data)) return err;
    std::string name(f.name);
    // The length test leaves a file named just ".png" with its full name, since cutting the suffix
    // would give an empty key.
    std::string key =
        name.size() > 4 && name.ends_with(".png") ? name.substr(0, name.size() - 4) : name;
    map[key] = "icons/" + name;
  }
  return map;
}

core::Result<fs::path> writeDevelopmentExtension(const fs::path& folder) {
  fs::path copy = folder / "extension";
  if (auto err = core::MkdirPrivate(copy)) return err;
  auto icons = writeStoreIcons(copy);
  if (!icons.ok()) return icons.error();
  for (const EmbeddedFile& f : extensionFiles()) {
    // Written after the loop instead, with the icons added. If a write fails before that, an older
    // manifest keeps its old version and the next refresh tries again.
    if (f.name == "manifest.json") continue;
    if (auto err = writeFile(copy / f.name, f.data)) return err;
  }
  auto manifest = embeddedManifest();
  if (!manifest.ok()) return manifest.error();
  (*manifest)["icons"] = *icons;
  if (auto err = writeFile(copy / "manifest.json", writeReadable(*manifest))) return err;
  return copy;
}

// Differs from the development copy in place and content: it goes to the fixed self-install
// folder, takes a named list of files, and its manifest gains a key and optional host permissions.
core::Result<fs::path> writeSelfInstallExtension() {
  auto copy = selfInstallFolder();
  if (!copy.ok()) return copy.error();
  auto icons = writeStoreIcons(*copy);
  if (!icons.ok()) return icons.error();
  auto manifest = embeddedManifest();
  if (!manifest.ok()) return manifest.error();
  (*manifest)["key"] = std::string(kSelfInstallKey);
  (*manifest)["optional_host_permissions"] = core::Json::array({"<all_urls>"});
  (*manifest)["icons"] = *icons;
  for (std::string_view name : {"popup.html", "popup.js", "worker.js", "page.js"}) {
    const EmbeddedFile* f = embedded(extensionFiles(), name);
    // A name missing from the embedded files fails before the manifest is written, so the copy is
    // not marked as current.
    if (f == nullptr) {
      return core::Errorf("browser: the embedded extension has no %s", std::string(name));
    }
    if (auto err = writeFile(*copy / f->name, f->data)) return err;
  }
  if (auto err = writeFile(*copy / "manifest.json", writeReadable(*manifest))) return err;
  return *copy;
}

core::Result<fs::path> resolvedExecutable(const fs::path& exe) {
  if (exe.empty()) return core::Errorf("browser: executable path unavailable");
  std::error_code ec;
  // Makes the path absolute and resolves links, which requires the file to exist. The overload
  // with an error code reports failure without throwing.
  fs::path resolved = fs::canonical(exe, ec);
  if (ec) return core::Errorf("browser: resolve executable path: %s", ec.message());
  return resolved;
}

bool isDirectory(const fs::path& p) {
  std::error_code ec;
  // A path that is missing or cannot be examined counts as no directory.
  return fs::is_directory(p, ec);
}

}  // namespace

std::string hostManifest(const Distribution& dist, const fs::path& executable) {
  core::Json m = core::Json::object();
  m["allowed_origins"] = dist.origins();
  m["description"] = "Tessaron browser connector";
  m["name"] = std::string(kHostName);
  // The program the browser starts for this host. InstallFor passes an already resolved path;
  // nothing is resolved here.
  m["path"] = executable.string();
  m["type"] = "stdio";
  return writeReadable(m);
}

std::vector<fs::path> browserHostFolders() {
  std::vector<fs::path> out;
  auto config = core::UserConfigDir();
  // Without a configuration folder the list is empty, and InstallFor then has no browser to
  // register with.
  if (!config.ok()) return out;
  // Each browser always gets its stable folder, so a browser installed later finds the host;
  // the beta and dev folders exist only where those builds have run.
  struct Browser {
    const char* stable;
    std::vector<const char*> others;
    const char* flatpak;
  };
  const Browser browsers[] = {
      {"google-chrome", {"google-chrome-beta", "google-chrome-unstable"}, "com.google.Chrome"},
      {"chromium", {}, "org.chromium.Chromium"},
      {"microsoft-edge", {"microsoft-edge-beta", "microsoft-edge-dev"}, "com.microsoft.Edge"},
  };
  const char* home = std::getenv("HOME");
  for (const Browser& b : browsers) {
    out.push_back(*config / b.stable / "NativeMessagingHosts");
    for (const char* other : b.others) {
      if (isDirectory(*config / other)) out.push_back(*config / other / "NativeMessagingHosts");
    }
    // The Flatpak folders hang off HOME, so they are skipped when it is unset or empty.
    if (home != nullptr && *home != '\0') {
      fs::path app = fs::path(home) / ".var" / "app" / b.flatpak;
      // An installed Chromium gives
      // .var/app/org.chromium.Chromium/config/chromium/NativeMessagingHosts under HOME. The test
      // is for the app's folder, as the rest of the path may not exist yet.
      if (isDirectory(app)) out.push_back(app / "config" / b.stable / "NativeMessagingHosts");
    }
  }
  return out;
}

core::Result<fs::path> selfInstallFolder() {
  auto config = core::UserConfigDir();
  if (!config.ok()) return config.error();
  // Does not depend on the private folder, so installs with different private folders share this
  // one copy.
  return *config / "Tessaron" / "Browser Extension";
}

core::Result<std::string> extensionVersion() {
  auto m = embeddedManifest();
  if (!m.ok()) return m.error();
  std::string version;
  if (auto err = core::ReadString(*m, "version", &version)) return err;
  // An empty version must not pass, or RefreshExtension could take an installed manifest with an
  // empty version for a current one.
  if (version.empty()) return core::Errorf("browser: the embedded manifest has no version");
  return version;
}

core::Result<fs::path> Install(const core::Context& ctx, const fs::path& folder,
                               const Distribution& dist) {
  return InstallFor(ctx, folder, dist, core::ExecutablePath());
}

core::Result<fs::path> InstallFor(const core::Context& ctx, const fs::path& folder,
                                  const Distribution& dist, const fs::path& executable) {
  // Comes first so that a distribution without origins leaves nothing on disk.
  if (dist.origins().empty()) {
    return core::Errorf("browser marketplace identities are not configured");
  }
  auto exe = resolvedExecutable(executable);
  if (!exe.ok()) return exe.error();
  if (auto err = core::MkdirPrivate(folder)) return err;
  fs::path copy;
  // Development is tested before self-install and so wins if both hold, the same order as in
  // RefreshExtension. When neither holds, copy stays empty and is returned that way.
  if (dist.Development) {
    auto written = writeDevelopmentExtension(folder);
    if (!written.ok()) return written.error();
    copy = *written;
  } else if (dist.selfInstall()) {
    auto written = writeSelfInstallExtension();
    if (!written.ok()) return written.error();
    copy = *written;
  }
  std::string manifest = hostManifest(dist, *exe);
  // Browsers look a host up by a file named after it, so this name and the manifest's "name" must
  // agree.
  std::string fileName = std::string(kHostName) + ".json";
  if (auto err = core::MkdirPrivate(folder / "native")) return err;
  if (auto err = writeFile(folder / "native" / fileName, manifest)) return err;
  for (const fs::path& hosts : browserHostFolders()) {
    // Checked before each folder. A cancelled install keeps the registrations already made.
    if (ctx.Done()) return ctx.Err();
    std::error_code ec;
    fs::create_directories(hosts, ec);
    // The browser reads the manifest as this user; nothing in it is secret.
    if (ec || core::WriteFileAtomic(hosts / fileName, manifest, 0644)) {
      return core::Errorf("browser native host registration failed");
    }
  }
  return copy;
}

core::Error RefreshExtension(const fs::path& folder, const Distribution& dist) {
  auto version = extensionVersion();
  if (!version.ok()) return version.error();
  fs::path copy;
  if (dist.Development) {
    copy = folder / "extension";
  } else if (dist.selfInstall()) {
    auto self = selfInstallFolder();
    if (!self.ok()) return self.error();
    copy = *self;
  } else {
    return {};
  }
  auto text = core::ReadFileBounded(copy / "manifest.json", kManifestLimit);
  // No manifest means the copy was never installed, and a refresh must not create one.
  if (!text.ok() && core::Is(text.error(), core::ErrNotExist)) return {};
  if (text.ok()) {
    auto installed = core::ParseJson(*text);
    std::string have;
    // Only a readable object with exactly the embedded version is left alone. The test is for
    // equality, not order, so an installed 99.0.0 is replaced as well, and so is a manifest that
    // does not parse.
    if (installed.ok() && installed->is_object() &&
        !core::ReadString(*installed, "version", &have) && have == *version) {
      return {};
    }
  }
  auto written = dist.Development ? writeDevelopmentExtension(folder) : writeSelfInstallExtension();
  return written.ok() ? core::Error{} : written.error();
}

}  // namespace tessaron::browserconnector
