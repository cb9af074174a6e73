// Parsers of what reaches the shell from outside: the page's call messages and forwarded
// launches from the instance socket. What is accepted reads back the same once written again,
// and the script that settles a call carries its value without a raw line separator, which
// would end a script string early.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "platform/window/call_bridge.h"
#include "platform/window/single_instance.h"

namespace window = tessaron::window;
namespace core = tessaron::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto call = window::ParsePageCall(text);
  if (call.ok()) {
    if (call->id <= 0 || call->name.empty() || !call->args.is_array()) std::abort();
    core::Json again = {{"id", call->id}, {"name", call->name}, {"args", call->args}};
    auto back = window::ParsePageCall(core::WriteJsonOrNull(again));
    if (!back.ok() || back->id != call->id || back->name != call->name ||
        back->args != call->args) {
      std::abort();
    }
    std::string script = window::SettleScript(call->id, call->args);
    if (script.find("\xE2\x80\xA8") != std::string::npos ||
        script.find("\xE2\x80\xA9") != std::string::npos) {
      std::abort();
    }
  }

  auto launch = window::DecodeLaunchRequest(text);
  if (launch.ok()) {
    auto back = window::DecodeLaunchRequest(window::EncodeLaunchRequest(*launch));
    if (!back.ok() || back->args != launch->args || back->working_dir != launch->working_dir) {
      std::abort();
    }
  }
  return 0;
}
