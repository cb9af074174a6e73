// The commands of tessaron-pilot, a development driver of the pilot's chat engine (not installed
// with the application), over streams so tests drive it in-process.
//   loop --gateway URL --org ORG [--policy FILE] [--no-stream] MESSAGE
//     one turn of the signed tool loop against the gateway at URL (loopback http allowed) with
//     the bearer of TESSARON_INFERENCE_TOKEN; the answer and the run trace as one JSON object on
//     out, the streamed text and the tool labels on err.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "backend/platform/modelcall/exchange.h"
#include "core/result.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

namespace tessaron::pilotchat::driver {

// The program's plain and streamed exchanges to one gateway origin, each building its gateway
// client per call as the desktop does; the bearer is given, the organisation read from the call
// context.
struct Exchanges {
  modelcall::InferenceExchange plain;
  modelcall::InferenceStreamExchange stream;
};
Exchanges gatewayExchanges(std::string origin, std::string token);

// The deps of a signed-in engine for organisation org over the exchanges; no tools.
PilotChatDeps loopDeps(const Exchanges& x, bool streaming, const std::string& org);

// Writes streamed progress as it grows: a text that extends the last one adds only its new
// part; anything else (a tool label, a new round's text) starts a new line.
class ProgressWriter {
 public:
  explicit ProgressWriter(std::ostream& err) : err_(err) {}
  void operator()(const std::string& text);
  void finish();

 private:
  std::ostream& err_;
  std::string last_;
  bool open_ = false;
};

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tessaron::pilotchat::driver
