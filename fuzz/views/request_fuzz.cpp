// The Views request record from arbitrary JSON text: a record that reads writes back to JSON that
// reads as the same record, and a refusal never leaves half a record behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"
#include "frontend/desktop/views/views.h"

namespace core = tessaron::core;
namespace views = tessaron::views;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto request = views::DecodeViewsRequest(in);
  if (!request.ok()) return 0;
  const std::string first = core::WriteJsonOrNull(views::ToJson(*request));
  auto again = views::DecodeViewsRequest(first);
  if (!again.ok()) std::abort();
  if (core::WriteJsonOrNull(views::ToJson(*again)) != first) std::abort();
  if (again->ChunkData != request->ChunkData || again->Content.size() != request->Content.size()) {
    std::abort();
  }
  return 0;
}
