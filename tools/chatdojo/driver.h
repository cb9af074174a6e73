// The commands of tessaron-chatdojo, over streams so tests drive them in-process.
//   redact                                stdin scrubbed to stdout
//   prompt [--policy FILE] [--context T]  the rendered system prompt, or the error and status 1
//   record                                episodes and events as JSON lines into a recorder made
//                                         from the environment; the stored records printed
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "core/json.h"
#include "frontend/desktop/chatdojo/chatdojo.h"

namespace tessaron::chatdojo::driver {

// What a command reads from stdin at most.
constexpr size_t kMaxInputBytes = 256u << 20;
// A record line at most.
constexpr size_t kMaxLineBytes = 1u << 20;

int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err);

// A line of the record command: an event when it names a "kind", else an episode.
core::Error EpisodeFromJson(const core::Json& j, TurnEpisode* out);
core::Error EventFromJson(const core::Json& j, StreamEvent* out);

}  // namespace tessaron::chatdojo::driver
