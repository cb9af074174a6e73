// Arbitrary bytes as an mbox: splitting never crashes and every message it keeps parses alone;
// the pieces the helpers are given cover the file and parse, one by one, to the same messages.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "frontend/desktop/extract/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace ex = tessaron::extract;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  ex::MboxResult r = ex::ParseMboxBytes(bytes);
  if (!r.err.ok()) std::abort();  // no line of a fuzz input reaches the line limit
  for (const auto& m : r.messages) {
    if (m.ThreadKey.empty()) std::abort();
  }
  size_t covered = 0;
  size_t at = 0;
  for (std::string_view piece : ex::splitMboxMessages(bytes)) {
    if (piece.data() != bytes.data() + covered || piece.empty()) std::abort();
    covered += piece.size();
    for (const auto& m : ex::ParseMboxBytes(piece).messages) {
      if (at >= r.messages.size() || m.Subject != r.messages[at].Subject ||
          m.Body != r.messages[at].Body) {
        std::abort();
      }
      ++at;
    }
  }
  if (covered != bytes.size() || at != r.messages.size()) std::abort();
  return 0;
}
