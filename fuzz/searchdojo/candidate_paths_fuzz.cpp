// Arbitrary bytes as candidate repository paths, one a line. The normal form is stable and
// relative; a list that is accepted climbs nowhere and touches no protected folder or file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/searchdojo/internal.h"
#include "frontend/desktop/searchdojo/searchdojo.h"

namespace searchdojo = tessaron::searchdojo;
namespace core = tessaron::core;

namespace {

// Aborts instead of using assert, so a broken rule still stops the run when NDEBUG is defined.
void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> paths;
  for (auto part : core::Split(text, '\n')) paths.emplace_back(part);
  for (const auto& raw : paths) {
    const std::string n = searchdojo::normalizeRepoPath(raw);
    // Normalizing twice must change nothing, since the checks after acceptance normalize the raw
    // line again and rely on one settled spelling.
    Check(searchdojo::normalizeRepoPath(n) == n);
    Check(!core::HasPrefix(n, "/") && n.find("//") == std::string::npos && n != ".");
    Check(n.find('\\') == std::string::npos);
  }
  core::Error err = searchdojo::CheckCandidatePaths(paths);
  if (err) {
    // A refusal is a valid outcome but must carry this one error; one bad line refuses the whole
    // list, so no path is checked further.
    Check(core::Is(err, searchdojo::ErrRedZone));
    return 0;
  }
  for (const auto& raw : paths) {
    const std::string p = core::ToLower(searchdojo::normalizeRepoPath(raw));
    // Catches "..", "../a" and "a/../b", while a plain name such as "..a" passes.
    Check(p != ".." && !core::HasPrefix(p, "../") && p.find("/../") == std::string::npos);
    for (const auto& e : searchdojo::protectedRepoPrefixes()) {
      // The prefix counts at the start or after any slash: for "x/", both "x/a" and "b/x/a" abort,
      // but "bx/a" does not.
      Check(!core::HasPrefix(p, e) && p.find("/" + e) == std::string::npos);
    }
    for (const auto& f : searchdojo::protectedRepoFiles()) {
      Check(p != f && !core::HasSuffix(p, "/" + f));
    }
  }
  return 0;
}
