// Arbitrary text as a stored JSON list of strings: never fails, and on every text that is one
// valid JSON list of strings the result equals nlohmann's decoding.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/json.h"
#include "frontend/desktop/localsearch/query_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace ls = tessaron::localsearch;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> got = ls::parseJSONStringSlice(text);
  if (!tessaron::core::IsJsonValue(text)) return 0;
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return 0;
  std::vector<std::string> want;
  for (const auto& v : j) {
    if (!v.is_string()) return 0;
    want.push_back(v.get<std::string>());
  }
  if (got != want) std::abort();
  return 0;
}
