// The driver's commands that read the index back: opening a hit with its context, and the
// timeline of a person or name.
#pragma once

#include <string>
#include <vector>

#include "frontend/desktop/localsearch/localsearch.h"

namespace tessaron::localsearch::tool {

// Whether cmd is one of these commands and its arguments read; a usage error otherwise.
bool isOpenCommand(const std::string& cmd);
bool parseOpenCommand(const std::string& cmd, const std::vector<std::string>& rest);
// Runs the command as the store's own subject and tenant and prints the answer as one JSON line
// ({"error"} on failure); the exit status.
int runOpenCommand(Store& store, const std::string& cmd, const std::vector<std::string>& rest);

}  // namespace tessaron::localsearch::tool
