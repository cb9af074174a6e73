// Feeds arbitrary bytes as a NextCommand answer. A dispatch the runner accepts must be for its
// own source with UUID ids and matching sessions, and a command it accepts must lie within the
// limits the runner enforces: sizes for the actions that take them, the page size for a listing.
#include <cstdint>
#include <cstdlib>

#include "backend/services/terminal/api/command.h"
#include "backend/services/terminal/api/exchange.h"
#include "fuzz/quiet_protobuf.h"

namespace terminalapi = tessaron::terminalapi;
namespace v1 = tessaron::terminal::v1;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessaron::fuzzing::QuietProtobuf();
  v1::NextCommandResponse resp;
  if (!resp.ParseFromArray(data, static_cast<int>(size))) return 0;
  const char* own = "3d8a8a3e-9d4e-4f57-8f0b-5b8f1f6c2a10";
  if (!terminalapi::CheckDispatch(resp, own)) {
    if (resp.receipt().source_id() != own || resp.receipt().state() != "dispatched" ||
        !terminalapi::IsCanonicalUuid(resp.fence()) ||
        resp.command().session_id() != resp.receipt().session_id()) {
      std::abort();
    }
  }
  const v1::Command& c = resp.command();
  if (!terminalapi::ValidateCommand(c)) {
    bool sized = c.action() == v1::ACTION_CREATE || c.action() == v1::ACTION_RESIZE;
    if (sized && (c.columns() < 2 || c.rows() < 2 || uint64_t{c.columns()} * c.rows() > 20000)) {
      std::abort();
    }
    if (terminalapi::EffectiveReadBytes(c) > terminalapi::kMaxReadBytes) std::abort();
    // Only a listing is bounded by its page size; other actions never read it.
    if (c.action() == v1::ACTION_LIST &&
        terminalapi::EffectivePageSize(c) > terminalapi::kMaxPageSize) {
      std::abort();
    }
  }
  return 0;
}
