// A tool's output through the refusal annotation: never throws; a record it marks is refused,
// not ok, with an error kind, and a staged action is never marked.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "frontend/desktop/pilotchat/pilotchat.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string_view out(reinterpret_cast<const char*>(data), size);
  chatdojo::ToolCallRecord r{"run_local_command", 3, true, "", "", false, ""};
  pilotchat::annotateProdToolRefusal(&r, out);
  if (r.Refused && (r.OK || r.ErrorKind.empty())) std::abort();
  if (!r.Refused && (!r.OK || !r.ErrorKind.empty() || !r.RefusalReason.empty())) std::abort();
  return 0;
}
