// Arbitrary bytes as one posted exchange, normalised under an all-hosts policy. A normalised
// exchange keeps no sensitive header, its bodies fit 64 KiB, its failure is the one code, and its
// address names the host it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backend/platform/capturepolicy/capturepolicy.h"

namespace cp = tessaron::capturepolicy;
namespace core = tessaron::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = cp::ParseJsonKeepingNumbers(text);
  if (!value.ok()) return 0;
  // Any value, redacted, still encodes.
  if (!cp::WriteJsonKeepingNumbers(cp::redact(value.value(), 0)).ok()) std::abort();
  auto exchange = cp::ExchangeFromJson(value.value());
  if (!exchange.ok()) return 0;
  cp::Exchange e = std::move(exchange).value();
  if (e.Normalize(cp::Policy{true, true, {}, {}})) return 0;
  for (const auto* headers : {&e.RequestHeaders, &e.ResponseHeaders}) {
    for (const auto& [name, v] : *headers) {
      if (cp::sensitive(name)) std::abort();
    }
  }
  for (const auto* body : {&e.RequestBody, &e.ResponseBody}) {
    if (*body && cp::WriteJsonKeepingNumbers(**body).value().size() > 65536) std::abort();
  }
  if (!e.Failure.empty() && e.Failure != "transport_error") std::abort();
  if (e.Host.empty()) std::abort();
  return 0;
}
