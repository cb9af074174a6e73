// The one-time check of the embedded scripts against their pinned provenance list.
#include <JavaScriptCore/JavaScript.h>

#include <string>
#include <string_view>

#include "core/crypto.h"
#include "core/json.h"
#include "frontend/desktop/terminalemulator/internal.h"

namespace tessaron::terminalemulator {

namespace {

constexpr std::string_view kAssetsFolder = "assets/";

// Looks up "headless.js" as "assets/headless.js". The pointer leads into the map, so it holds only
// as long as the map's entry does; null means no such file.
const std::string_view* Find(const AssetFiles& files, std::string_view name) {
  auto it = files.find(std::string(kAssetsFolder) + std::string(name));
  return it == files.end() ? nullptr : &it->second;
}

// Whether the interpreter compiles the source as a non-strict script; checked in a context of
// its own, which is then released.
bool Compiles(std::string_view source, std::string_view name) {
  PrepareInterpreter();
  JSGlobalContextRef ctx = JSGlobalContextCreate(nullptr);
  std::string tail;
  std::u16string text;
  decodeFeed(&tail, source, true, nullptr, &text);
  JSStringRef script =
      JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(text.data()), text.size());
  JSStringRef url = JSStringCreateWithUTF8CString(std::string(name).c_str());
  JSValueRef exc = nullptr;
  // Parses the script without running it; both a false result and a reported exception count as
  // failure.
  bool ok = JSCheckScriptSyntax(ctx, script, url, 1, &exc) && exc == nullptr;
  JSStringRelease(url);
  JSStringRelease(script);
  JSGlobalContextRelease(ctx);
  return ok;
}

}  // namespace

bool assetHashMatches(std::string_view content, std::string_view sha256) {
  // Compares the text exactly, so a listed digest must be written the way Sha256Hex writes it.
  return core::Sha256Hex(content) == sha256;
}

Programs programs(const AssetFiles& files) {
  Programs out;
  // Starts out as failed, so each early return below reports the failure with no scripts in it.
  out.failed = ErrUnavailable;
  const std::string_view* provenance = Find(files, "provenance.json");
  if (provenance == nullptr || provenance->size() > kMaxProvenanceBytes) return out;
  core::Result<core::Json> parsed = core::ParseJson(*provenance);
  if (!parsed.ok() || !parsed->is_object()) return out;
  const core::Json& p = *parsed;
  auto artifacts = p.find("artifacts");
  auto licenses = p.find("licenses");
  // The counts must match exactly, so an extra entry fails the check just as an absent one does.
  if (artifacts == p.end() || !artifacts->is_array() || artifacts->size() != 2) return out;
  if (licenses == p.end() || !licenses->is_object() || licenses->size() != 3) return out;

  for (const auto& [name, digest] : licenses->items()) {
    const std::string_view* content = Find(files, name);
    if (content == nullptr || !digest.is_string() ||
        !assetHashMatches(*content, digest.get<std::string>())) {
      return out;
    }
  }
  // The order counts too: the first artifact must be headless.js and the second graphemes.js, and
  // the scripts are handed out in that order.
  const std::string_view expected[] = {"headless.js", "graphemes.js"};
  std::vector<Program> scripts;
  for (size_t i = 0; i < 2; ++i) {
    const core::Json& a = (*artifacts)[i];
    if (!a.is_object()) return out;
    std::string name, sha256;
    // No file size equals -1, so a value left unset cannot match.
    int64_t bytes = -1;
    if (core::ReadString(a, "name", &name) || core::ReadString(a, "sha256", &sha256) ||
        core::ReadInt(a, "bytes", &bytes) || name != expected[i]) {
      return out;
    }
    const std::string_view* content = Find(files, name);
    if (content == nullptr || static_cast<int64_t>(content->size()) != bytes ||
        !assetHashMatches(*content, sha256) || !Compiles(*content, name)) {
      return out;
    }
    scripts.push_back({.name = name, .source = std::string(*content)});
  }
  // Reached only when every file passed; one bad script therefore withholds the good one as well.
  out.failed = {};
  out.scripts = std::move(scripts);
  return out;
}

const Programs& verifiedPrograms() {
  // Initialised on the first call, once even with several threads. A failure is kept too, until
  // the process ends.
  static const Programs verified = programs(embeddedAssets());
  return verified;
}

}  // namespace tessaron::terminalemulator
