// The top-level member scanner of large workbook responses, from arbitrary bytes. Whatever it
// accepts lies in the input in order, and for every JSON object it finds the members a JSON
// parser finds, each value's text parsing to that member's value; the UTF-8 cut of a page is
// always valid UTF-8 and never shorter than it must be.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/utf8.h"
#include "frontend/desktop/views/views.h"

namespace core = tessaron::core;
namespace views = tessaron::views;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  size_t cut = views::ValidUtf8Prefix(in);
  if (cut > in.size() || !core::ValidUTF8(in.substr(0, cut))) std::abort();
  if (cut < in.size() && core::ValidUTF8(in.substr(0, cut + 1))) std::abort();

  auto members = views::ScanTopLevelMembers(in);
  if (members.ok()) {
    const char* last = in.data();
    for (const views::RawMember& m : *members) {
      if (m.value.empty() || m.value.data() < last ||
          m.value.data() + m.value.size() > in.data() + in.size()) {
        std::abort();
      }
      last = m.value.data() + m.value.size();
    }
  }
  auto parsed = core::ParseJson(in, {.refuse_duplicate_keys = false, .max_depth = 100'000});
  if (!parsed.ok() || !parsed->is_object() || !core::IsJsonValue(in)) return 0;
  if (!members.ok()) std::abort();
  core::Json seen = core::Json::object();
  for (const views::RawMember& m : *members) {
    auto value = core::ParseJson(m.value, {.refuse_duplicate_keys = false, .max_depth = 100'000});
    if (!value.ok()) std::abort();
    auto compact = core::ParseJson(views::CompactJson(m.value),
                                   {.refuse_duplicate_keys = false, .max_depth = 100'000});
    if (!compact.ok() || *compact != *value) std::abort();
    seen[m.key] = std::move(*value);
  }
  if (seen.size() != parsed->size()) std::abort();
  for (auto it = parsed->begin(); it != parsed->end(); ++it) {
    if (!seen.contains(it.key()) || seen[it.key()] != it.value()) std::abort();
  }
  return 0;
}
