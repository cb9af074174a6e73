// Parsers of what reaches the shell from outside: the page's call messages and forwarded
// launches from the instance socket.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/window/call_bridge.h"
#include "platform/window/single_instance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tessaron::window::ParsePageCall(text);
  auto r = tessaron::window::DecodeLaunchRequest(text);
  if (r.ok()) (void)tessaron::window::EncodeLaunchRequest(*r);
  return 0;
}
