// tessaron-assistant-turn, a development driver of the assistant router (not installed with the
// application), over streams so tests drive it in-process:
//   tessaron-assistant-turn ADDR GATEWAY MESSAGE
// runs one "message" against the backend at ADDR (plain text for localhost and 127.0.0.1, TLS
// otherwise), its model calls through the gateway client to GATEWAY (loopback http allowed),
// with the bearer of TESSARON_INFERENCE_TOKEN for both and the company of
// TESSARON_ORGANIZATION_ID. Each "assistant:stream" payload goes to out as one JSON line
// {"time", "event"}, then the reply as {"time", "reply"}; a failure as its sentence on err.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tessaron::assistantbridge::driver {

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tessaron::assistantbridge::driver
