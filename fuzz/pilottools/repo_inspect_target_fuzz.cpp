// Arbitrary relative paths joined to a real repository folder through the inspection tool's
// target rule. A target that lies outside the folder once cleaned is always denied, and so is
// one that names the .git folder; the rule takes any bytes, the raw text as a target included.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/filepath.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/pilottools/repo_inspect.h"

namespace core = tessaron::core;
namespace pt = tessaron::pilottools;

namespace {

const std::string& root() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/repo-inspect-fuzz-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rel(reinterpret_cast<const char*>(data), size);
  (void)pt::isDeniedRepoInspectTarget(root(), rel);
  std::string target = root() + "/" + std::string(rel);
  bool denied = pt::isDeniedRepoInspectTarget(root(), target);
  std::string clean = core::filepath::Clean(target);
  bool inside = clean == root() || core::HasPrefix(clean, root() + "/");
  if (!inside && !denied) std::abort();
  std::string lower = core::ToLower(clean);
  if (!denied && (lower.find("/.git/") != std::string::npos || core::HasSuffix(lower, "/.git"))) {
    std::abort();
  }
  return 0;
}
