// Any bytes through the byte clipper: valid UTF-8 without NUL, at most n bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  int64_t n = size > 0 ? static_cast<uint8_t>(in[0]) : 0;
  std::string out = pilotchat::clipUTF8Bytes(in.substr(size > 0 ? 1 : 0), n);
  if (static_cast<int64_t>(out.size()) > n) std::abort();
  if (!core::ValidUTF8(out)) std::abort();
  if (out.find('\0') != std::string::npos) std::abort();
  return 0;
}
