// The commands of tessaron-engine, a development driver of the local engine's text core:
//
//   tessaron-engine sanitize FILE        a BrowserSignals document in, the sanitised signals out
//   tessaron-engine url ADDRESS...       per address: the sanitised form and the deny verdict
//
// Each command writes its results to out and its complaints to err and returns the exit code:
// 0 when all went well, 1 when the input was refused, 2 for a usage error.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace tessaron::tools::localengine {

// Reads one BrowserSignals JSON document (at most the engine's record limit) and writes the
// sanitised signals as one line of JSON.
int Sanitize(std::istream& in, std::string_view name, std::ostream& out, std::ostream& err);

// One line per address: the sanitised address (empty when nothing usable is left), a tab, and
// "denied" or "allowed".
int Urls(const std::vector<std::string>& addresses, std::ostream& out);

// The whole command line, without the program name.
int Main(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
         std::ostream& err);

}  // namespace tessaron::tools::localengine
