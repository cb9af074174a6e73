// Arbitrary bytes as a batch record and as a post: whatever decodes holds 1 to 64 exchanges
// (a record) or at most 64 (a post), and each encodes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "frontend/desktop/networkcapture/internal.h"

namespace nc = tessaron::networkcapture;
namespace core = tessaron::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string batch;
  auto record = nc::decodeBatchRecord(text, &batch);
  if (record.ok()) {
    if (record.value().empty() || record.value().size() > 64) std::abort();
    for (const auto& e : record.value()) {
      if (!tessaron::capturepolicy::WriteJsonKeepingNumbers(
               tessaron::capturepolicy::ExchangeJson(e))
               .ok())
        std::abort();
    }
  }
  if (auto value = tessaron::capturepolicy::ParseJsonKeepingNumbers(text); value.ok()) {
    auto posted = nc::decodeExchanges(value.value());
    if (posted.ok() && posted.value().size() > 64) std::abort();
  }
  return 0;
}
