// Arbitrary bytes as the two GitHub list answers. A repository list that reads holds only text
// names; every issue line kept is a "PR #n: " or "Issue #n: " line of at most 110 bytes plus an
// ellipsis, with no secret-looking token.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "frontend/desktop/localengine/harness/internal.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto repos = localengine::parseGitHubRepoList(bytes)) {
    for (const auto& r : *repos) {
      // A name that passes the check is one the issue address may carry.
      if (localengine::isSafeGitHubFullName(r.fullName) &&
          r.fullName.find_first_of("?#%\\ ") != std::string::npos) {
        std::abort();
      }
    }
  }
  if (auto lines = localengine::parseGitHubIssueLines(bytes)) {
    for (const auto& l : *lines) {
      if (!l.starts_with("PR #") && !l.starts_with("Issue #")) std::abort();
      if (l.size() > 112 || localengine::matchesSecretToken(l)) std::abort();
    }
  }
  return 0;
}
