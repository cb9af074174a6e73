// tessaron-pilot tools SCRIPT.jsonl: the pilot's tools run by hand, in one process, over the
// services of the current home as the program starts them (headless: no window, the same
// sign-in, granted folders and stores). A staged action and its approval on two lines share the
// one store, as two turns of a chat do.
//
//   {"tool": "run_local_command", "args": {"command": "git commit -m x"}, "conversation": "c",
//    "request": "r1"}
//
// Each line's result is printed as {"line": N, "tool": ..., "result": ...} and each event the
// program pushed to its window meanwhile as {"line": N, "event": ..., "payload": ...}; a line
// that cannot be read as {"line": N, "error": ...}, and the script goes on (exit status 1).
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tessaron::pilotchat::driver {

// The longest script and the longest line read.
inline constexpr size_t kMaxToolScriptBytes = 16u << 20;
inline constexpr size_t kMaxToolScriptLineBytes = 1u << 20;

struct ToolScriptLine {
  std::string tool;
  std::string args;  // the tool's argument text: an object written compactly, or a text as given
  std::string conversation;
  std::string request;
};

// One script line: a JSON object with a non-blank "tool" text; "args" an object, a text or
// absent (an empty object); "conversation" and "request" texts or absent.
core::Result<ToolScriptLine> decodeToolScriptLine(std::string_view line);

bool IsToolScript(const std::vector<std::string>& args);
int RunToolScript(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tessaron::pilotchat::driver
