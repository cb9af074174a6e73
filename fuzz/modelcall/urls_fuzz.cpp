// Arbitrary text as the gateway's URL and as the configured origin. An accepted origin is
// canonical (lower-case "https://", no trailing slash), reads back as itself, and is a URL the
// gateway client accepts; an accepted client URL names https, or http on a loopback literal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "backend/platform/modelcall/engine.h"
#include "backend/platform/modelcall/url.h"
#include "frontend/desktop/inference/inference.h"

namespace modelcall = tessaron::modelcall;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (!modelcall::parseInferenceURL(text)) {
    auto u = modelcall::ParseURL(text);
    if (!u || u->hostname.empty()) std::abort();
    if (u->scheme != "https" &&
        !(u->scheme == "http" && modelcall::IsLoopbackIPLiteral(u->hostname))) {
      std::abort();
    }
  }
  auto origin = tessaron::inference::parseInferenceOrigin(text);
  if (origin.ok() && !origin->empty()) {
    if (!origin->starts_with("https://") || origin->ends_with("/")) std::abort();
    auto again = tessaron::inference::parseInferenceOrigin(*origin);
    if (!again.ok() || *again != *origin) std::abort();
    if (modelcall::parseInferenceURL(*origin)) std::abort();
  }
  return 0;
}
