// Fuzzes the decoding of a records page from the backend: any text either decodes into at most
// the limit of JSON objects or is refused with an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backend/services/datasets/api/record_pager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron::datasets::v1;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  int32_t limit = size > 0 ? static_cast<int32_t>(data[0] % 8) : 0;
  auto records = DecodeRecords(text, limit);
  if (records.ok()) {
    if (records->size() > static_cast<size_t>(limit)) __builtin_trap();
    for (const auto& r : *records) {
      if (!r.is_object() || !RecordFields(r).is_object()) __builtin_trap();
    }
  }
  // The same text as a whole response, through the pager's checks.
  QueryRecordsRequest first;
  first.set_limit(kGridPageSize);
  auto pager = RecordPager::New(first);
  if (!pager.ok()) __builtin_trap();
  QueryRecordsResponse response;
  response.set_records_json(std::string(text));
  response.set_next_after(std::string(text.substr(0, size / 2)));
  (void)pager->Accept(response);
  return 0;
}
