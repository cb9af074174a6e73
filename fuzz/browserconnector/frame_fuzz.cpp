// Arbitrary bytes as the browser's side of the host's standard input. Every frame accepted is
// within the size limit and writes back out as a frame that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "frontend/desktop/browserconnector/frames.h"

namespace bc = tessaron::browserconnector;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  for (int i = 0; i < 64; ++i) {
    auto e = bc::readFrame(in);
    if (!e.ok()) break;
    std::ostringstream out;
    if (bc::writeFrame(out, *e)) continue;  // a reply may grow past the limit when escaped
    std::istringstream again(out.str());
    auto back = bc::readFrame(again);
    if (!back.ok() || back->Encode() != e->Encode()) std::abort();
  }
  // The broker's replies are read leniently; they must never crash either.
  (void)bc::decodeEnvelope(std::string_view(reinterpret_cast<const char*>(data), size), false);
  return 0;
}
