// The commands of tessaron-pilot, a development driver of the pilot's chat engine (not installed
// with the application), over streams so tests drive it in-process.
//   loop --gateway URL --org ORG [--policy FILE] [--no-stream] MESSAGE
//     one turn of the signed tool loop against the gateway at URL (loopback http allowed) with
//     the bearer of TESSARON_INFERENCE_TOKEN; the answer and the run trace as one JSON object on
//     out, the streamed text and the tool labels on err.
//   loop --provider openai|openrouter|anthropic|gemini --base-url URL [--model M]
//        [--policy FILE] MESSAGE
//     the same turn run directly against that provider's API at URL (the engine's direct mode),
//     with the key of TESSARON_PILOT_API_KEY (never a flag, so it stays out of the process list);
//     no tools are wired in.
//   prompt [--page P] [--visible-text FILE] [--root DIR]
//     the assembled system prompt of a turn, over the local file service with DIR granted and
//     scanned (no folder without it).
//   gate [--page P] [--root DIR] MESSAGE
//     the local chat gate's answer, "true" or "false", as for a signed-in user with private
//     inference ready.
//   classify, run, scrub, clean: the local-command subcommands of localcommand.h.
//   ticket-exec: an approved meeting ticket executed by hand (ticketexec.h).
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "backend/platform/modelcall/exchange.h"
#include "core/result.h"
#include "frontend/desktop/localfs/localfs.h"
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
// The origin of a gateway address given with or without the chat-completions path.
std::string originOf(std::string url);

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

// A signed-in engine over the local file service (may be null): roots and catalogue names.
PilotChatDeps workspaceDeps(std::shared_ptr<localfs::Service> files);

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// The same with standard input, which the local-command subcommands read (localcommand.h).
int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err);

}  // namespace tessaron::pilotchat::driver
