// The two query describers from arbitrary bytes: never a crash, and both texts valid UTF-8 within
// their byte limits (a cut never splits a character). The input is one statement or query text
// and, after the first NUL, the values or the worksheet; as the describers meet them, both are
// decoded JSON strings, so they are valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "frontend/desktop/views/describe.h"

namespace core = tessaron::core;
namespace views = tessaron::views;

namespace {

void Check(const views::QueryDescription& d) {
  // "…" adds three bytes after a cut to one byte under the limit.
  if (!core::ValidUTF8(d.title) || d.title.size() > views::kMaxTitleBytes + 2) std::abort();
  if (!core::ValidUTF8(d.definition) || d.definition.size() > views::kMaxDefinitionBytes + 2) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nul = in.find('\0');
  std::string first = core::ToValidUTF8(in.substr(0, nul));
  std::string second = nul == std::string_view::npos ? "" : core::ToValidUTF8(in.substr(nul + 1));
  Check(views::describeLiveSQL(first, second));
  Check(views::describeFileQuery(first, second));
  return 0;
}
