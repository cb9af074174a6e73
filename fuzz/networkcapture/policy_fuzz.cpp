// Arbitrary bytes as a site policy. A policy that is read holds at most 200 patterns, each in its
// stored form, and written out it reads back as the same policy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backend/platform/capturepolicy/capturepolicy.h"

namespace cp = tessaron::capturepolicy;
namespace core = tessaron::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto policy = cp::ParsePolicy(text);
  if (!policy.ok()) {
    if (!core::Is(policy.error(), cp::ErrInvalidData)) std::abort();
    return 0;
  }
  const cp::Policy& p = policy.value();
  if (p.Include.size() + p.Exclude.size() > 200) std::abort();
  auto again = cp::ParsePolicy(core::WriteJson(cp::PolicyJson(p)).value());
  if (!again.ok() || !(again.value() == p)) std::abort();
  for (const auto& pattern : p.Include) (void)p.Allows(pattern);
  return 0;
}
