// tessaron-pilot's "draft": the review payload a draft task would queue, built by hand.
//   draft ARGS.json [--signals FILE] [--gateway URL --org ORG]
//     ARGS.json holds the tool's arguments ("destination", "content", "intent", ...); FILE the
//     engine's signals as LocalFSFeedBrowserSignals takes them (the e-mails give the contacts,
//     the thread and the voice). With a gateway an e-mail instruction is composed by one signed
//     model call in the sender's voice, the bearer from TESSARON_INFERENCE_TOKEN; without one the
//     text given is kept and validated. Prints the result with its payload as one JSON object;
//     nothing is queued or sent.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tessaron::pilotchat::driver {

bool IsDraft(const std::vector<std::string>& args);

int RunDraft(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tessaron::pilotchat::driver
