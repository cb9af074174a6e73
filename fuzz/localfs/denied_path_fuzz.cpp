// Arbitrary text through the hard deny test and its segment split. Neither may crash; segments
// are never empty or "." and hold no separator; a denied segment denies the whole path, and a
// path stays denied when a separator and more text follow a denied folder.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frontend/desktop/localfs/internal.h"
#include "frontend/desktop/localfs/localfs.h"

using namespace tessaron::localfs;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool denied = IsDeniedPath(text);
  auto segments = splitPathSegments(text);
  bool anyDir = false;
  for (const auto& s : segments) {
    if (s.empty() || s == "." || s.find('/') != std::string::npos) std::abort();
    anyDir = anyDir || isDeniedDirSegmentLower(s);
  }
  if (anyDir && !denied) std::abort();
  if (!segments.empty() && isDeniedFileNameLower(segments.back()) && !denied) std::abort();
  if (anyDir && !IsDeniedPath(std::string(text) + "/child.txt")) std::abort();
  (void)isTempLockFile(text);
  (void)isCloudStubName(text);
  (void)isBlockedLiteralRoot(text);
  (void)isDeniedDir(segments.empty() ? std::string_view() : segments.back(), text);
  return 0;
}
