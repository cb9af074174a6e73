// Arbitrary bytes as a policy document: decoding and validation never crash, and a policy
// that decodes writes a JSON form that decodes to the same policy.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "backend/platform/discovery/policy.h"
#include "core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace d = tessaron::discovery;
  namespace core = tessaron::core;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto j = core::ParseJson(text);
  if (!j.ok()) return 0;
  d::Policy p;
  if (d::FromJson(j.value(), &p, {.strict = true})) return 0;
  core::Error verdict = d::Validate(p);
  if (verdict && verdict.text().rfind("discovery policy: ", 0) != 0) std::abort();
  std::string once = core::WriteJsonOrNull(d::ToJson(p));
  auto again = core::ParseJson(once);
  if (!again.ok()) std::abort();
  d::Policy back;
  if (d::FromJson(again.value(), &back, {.strict = true})) std::abort();
  if (core::WriteJsonOrNull(d::ToJson(back)) != once) std::abort();
  return 0;
}
