// A walk of record pages from the backend, from arbitrary bytes: the first byte picks the page
// limit; the rest is a run of pages, each a 2-byte little-endian length and that many bytes of
// records_json, then a 1-byte length and that many bytes of next_after. Every page the pager
// accepts holds at most the limit of objects, its cursor never repeats one already sent, and the
// walk ends for good at the last page or the first refusal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "backend/services/datasets/api/record_pager.h"

namespace {

using namespace tessaron::datasets::v1;

bool Take(std::string_view* in, size_t length_bytes, std::string* out) {
  if (in->size() < length_bytes) return false;
  size_t n = 0;
  for (size_t i = 0; i < length_bytes; ++i) {
    n |= static_cast<size_t>(static_cast<uint8_t>((*in)[i])) << (8 * i);
  }
  in->remove_prefix(length_bytes);
  if (n > in->size()) n = in->size();
  out->assign(in->substr(0, n));
  in->remove_prefix(n);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Small limits mostly, so that "more than asked" is easy to reach; now and then the largest.
  const int32_t limit = data[0] == 0xFF ? kGridPageSize : 1 + data[0] % 8;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);

  QueryRecordsRequest first;
  first.set_limit(limit);
  auto pager = RecordPager::New(first);
  if (!pager.ok()) std::abort();
  std::set<std::string> sent = {""};
  std::string records_json, next_after;
  while (Take(&in, 2, &records_json)) {
    next_after.clear();
    (void)Take(&in, 1, &next_after);
    const bool was_done = pager->done();
    QueryRecordsResponse response;
    response.set_records_json(records_json);
    response.set_next_after(next_after);
    auto page = pager->Accept(response);
    if (was_done) {
      if (page.ok()) std::abort();  // nothing is accepted after the end
      continue;
    }
    if (!page.ok()) {
      if (!pager->done()) std::abort();  // a refusal ends the walk
      continue;
    }
    if (page->records.size() > static_cast<size_t>(limit)) std::abort();
    for (const auto& r : page->records) {
      if (!r.is_object() || !RecordFields(r).is_object()) std::abort();
    }
    if (page->next_after != next_after) std::abort();
    if (next_after.empty()) {
      if (!pager->done()) std::abort();
    } else if (!sent.insert(next_after).second) {
      std::abort();  // an accepted cursor that was already sent would loop the backend
    }
  }
  // DecodeRecords alone agrees with the pager on the first page's bound.
  auto records =
      DecodeRecords(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), limit);
  if (records.ok() && records->size() > static_cast<size_t>(limit)) std::abort();
  return 0;
}
