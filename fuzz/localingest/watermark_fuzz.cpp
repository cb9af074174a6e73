// Arbitrary bytes as the content of a watermark file, read as Load reads it. Decoding must
// never crash; whatever decodes must encode and decode again to the same records, and the
// second encoding must be the first byte for byte.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/clock.h"
#include "frontend/desktop/localingest/localingest.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = localingest::DecodeWatermarkFile(text);
  if (!first.ok()) {
    if (first.error().text().rfind("decode watermark store: ", 0) != 0) std::abort();
    return 0;
  }
  for (const auto& [id, w] : *first) {
    if (id != w.SourceID) std::abort();  // every record under its own id
  }
  const core::Time saved = core::Time(std::chrono::seconds(1'800'000'000));
  std::string encoded = localingest::EncodeWatermarkFile(*first, saved);
  if (encoded.empty() || encoded.back() != '\n') std::abort();
  auto second = localingest::DecodeWatermarkFile(encoded);
  if (!second.ok() || *second != *first) std::abort();
  if (localingest::EncodeWatermarkFile(*second, saved) != encoded) std::abort();
  return 0;
}
