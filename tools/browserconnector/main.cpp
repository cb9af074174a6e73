// tessaron-browser-check [--install] [--program PATH]: what a user needs when a browser finds no
// host for the extension. Prints, as JSON, the program's private browser folder, the state of
// its transport file, and for each browser's host folder whether the manifest is there, parses,
// names the program (present and executable) and allows this build's extension origins. With
// --install it first installs the connector for the program. PATH defaults to "tessaron" on
// the search path.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "frontend/desktop/browserconnector/distribution.h"
#include "frontend/desktop/browserconnector/frames.h"
#include "frontend/desktop/browserconnector/install.h"
#include "frontend/desktop/browserconnector/privatefolder.h"

namespace bc = tessaron::browserconnector;
namespace core = tessaron::core;
namespace fs = std::filesystem;

namespace {

fs::path onSearchPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "";
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    fs::path dir = all.substr(start, end - start);
    if (!dir.empty() && ::access((dir / name).c_str(), X_OK) == 0) return dir / name;
    start = end + 1;
  }
  return {};
}

std::string transportState(const fs::path& folder) {
  fs::path file = folder / "transport.json";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return "missing";
  if (!bc::privateCapability(file)) return "not private";
  auto conf = bc::readConfiguration(folder);
  return conf.ok() ? "valid" : "invalid";
}

core::Json checkManifest(const fs::path& file, const fs::path& program,
                         const std::vector<std::string>& origins) {
  core::Json out = core::Json::object();
  out["path"] = file.string();
  std::error_code ec;
  out["exists"] = fs::exists(file, ec);
  auto text = core::ReadFileBounded(file, 1 << 20);
  auto parsed = text.ok() ? core::ParseJson(*text) : core::Result<core::Json>(text.error());
  bool parses = parsed.ok() && parsed->is_object();
  out["parses"] = parses;
  std::string named;
  std::vector<std::string> allowed;
  if (parses) {
    (void)core::ReadString(*parsed, "path", &named);
    (void)core::ReadStringList(*parsed, "allowed_origins", &allowed);
  }
  out["names_program"] = parses && named == program.string();
  out["program_present"] = !named.empty() && fs::is_regular_file(named, ec);
  out["program_executable"] = !named.empty() && ::access(named.c_str(), X_OK) == 0;
  bool allows = !origins.empty();
  for (const std::string& o : origins) {
    bool found = false;
    for (const std::string& a : allowed) found = found || a == o;
    allows = allows && found;
  }
  out["allows_origins"] = parses && allows;
  return out;
}

int usage() {
  std::fprintf(stderr, "usage: tessaron-browser-check [--install] [--program PATH]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool install = false;
  fs::path program;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--install") {
      install = true;
    } else if (a == "--program" && i + 1 < argc) {
      program = argv[++i];
    } else {
      return usage();
    }
  }
  if (program.empty()) program = onSearchPath("tessaron");
  std::error_code ec;
  fs::path resolved = program.empty() ? fs::path() : fs::canonical(program, ec);
  if (resolved.empty() || ec) {
    std::fprintf(stderr, "tessaron-browser-check: program not found (give --program PATH)\n");
    return 1;
  }
  auto dist = bc::browserDistribution();
  if (!dist.ok()) {
    std::fprintf(stderr, "tessaron-browser-check: %s\n", dist.error().text().c_str());
    return 1;
  }
  auto folder = bc::DirectoryFor(resolved);
  if (!folder.ok()) {
    std::fprintf(stderr, "tessaron-browser-check: %s\n", folder.error().text().c_str());
    return 1;
  }
  core::Json out = core::Json::object();
  if (install) {
    auto copy = bc::InstallFor(core::Context::Background(), *folder, *dist, resolved);
    out["installed"] = copy.ok();
    if (!copy.ok()) out["install_error"] = copy.error().text();
    if (copy.ok() && !copy->empty()) out["extension_copy"] = copy->string();
  }
  std::vector<std::string> origins = dist->origins();
  std::string name = std::string(bc::kHostName) + ".json";
  out["program"] = resolved.string();
  out["origins"] = origins;
  out["private_folder"] = folder->string();
  out["transport"] = transportState(*folder);
  out["extension_seen"] = bc::ExtensionSeen(*folder);
  out["host_manifest"] = checkManifest(*folder / "native" / name, resolved, origins);
  core::Json browsers = core::Json::array();
  for (const fs::path& hosts : bc::browserHostFolders()) {
    browsers.push_back(checkManifest(hosts / name, resolved, origins));
  }
  out["browsers"] = browsers;
  std::string text = core::WriteJsonOrNull(out, {.escape_html = false, .indent = 2});
  std::printf("%s\n", text.c_str());
  return 0;
}
