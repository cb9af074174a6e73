// Arbitrary bytes through the command output cleaning. No returned line may hold a credential
// of either pattern, and the output is never longer than the input plus one redaction marker
// for each line it replaced.
#include <re2/re2.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/strings.h"
#include "frontend/desktop/pilottools/executor.h"
#include "frontend/desktop/synctext/synctext.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::string clean = pilottools::cleanCommandOutput(raw);
  size_t redacted = 0;
  for (std::string_view line : core::Split(clean, '\n')) {
    re2::StringPiece in(line.data(), line.size());
    if (re2::RE2::PartialMatch(in, synctext::observedSecretPattern()) ||
        re2::RE2::PartialMatch(in, synctext::syncStrictSecretPattern())) {
      std::abort();
    }
    if (line == pilottools::kRedactedLine) ++redacted;
  }
  if (clean.size() > raw.size() + redacted * pilottools::kRedactedLine.size()) std::abort();
  return 0;
}
