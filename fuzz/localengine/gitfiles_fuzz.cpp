// Arbitrary bytes as a repository's .git file, HEAD and packed-refs. What the readers give back
// is within their limits: a gitdir target without surrounding white space, a branch of 1 to 80
// bytes, packed names that all lie under refs/heads/ and hold no white space.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/utf8.h"
#include "frontend/desktop/localengine/harness/internal.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string dir = localengine::parseGitDirFile(bytes);
  if (!dir.empty() && core::TrimSpace(dir) != dir) std::abort();

  std::string head = localengine::parseHeadBranch(bytes);
  if (head.size() > 80 || (!head.empty() && core::TrimSpace(head) != head)) std::abort();
  if (!head.empty() && localengine::matchesSecretToken(head)) std::abort();

  for (const auto& name : localengine::parsePackedRefNames(bytes)) {
    if (!name.starts_with("refs/heads/")) std::abort();
    if (name.find_first_of(" \t\r\n\v\f") != std::string::npos) std::abort();
  }
  return 0;
}
