// Arbitrary bytes as the raw arguments the model gives the local-command, approval and browser
// tools. A decoder never throws; what it accepts keeps its texts exactly (the command line and
// the text to type as received), and an approval's id never keeps the blanks or the "#" it may
// have been written with.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"
#include "core/utf8.h"
#include "frontend/desktop/pilottools/actions.h"
#include "frontend/desktop/pilottools/browser_tools.h"
#include "frontend/desktop/pilottools/command_tool.h"

namespace core = tessaron::core;
namespace pt = tessaron::pilottools;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  auto command = pt::decodeRunLocalCommandArgs(raw);
  if (command.ok()) {
    auto again = core::ParseJson(raw);
    if (!again.ok() || !again->is_object()) std::abort();
    auto it = again->find("command");
    if (it != again->end() && it->is_string() && it->get<std::string>() != command->command) {
      std::abort();
    }
  } else if (command.error().text() != "invalid command arguments") {
    std::abort();
  }
  auto approve = pt::decodeApproveChatActionArgs(raw);
  if (approve.ok()) {
    std::string_view id = approve->actionID;
    if (core::TrimSpace(id) != id ||
        core::TrimSpace(approve->payloadHash) != approve->payloadHash) {
      std::abort();
    }
  } else if (approve.error().text() != "invalid approve_and_run_chat_action arguments") {
    std::abort();
  }
  auto observe = pt::decodeObserveBrowserSiteArgs(raw);
  if (!observe.ok() && observe.error().text() != "invalid arguments") std::abort();
  auto interact = pt::decodeBrowserInteractArgs(raw);
  if (interact.ok()) {
    auto again = core::ParseJson(raw);
    if (!again.ok() || !again->is_object() || !observe.ok()) std::abort();
    auto it = again->find("text");
    if (it != again->end() && it->is_string() && it->get<std::string>() != interact->text) {
      std::abort();
    }
    if (interact->origin != observe->origin || interact->url != observe->url) std::abort();
  } else if (interact.error().text() != "invalid browser_interact arguments") {
    std::abort();
  }
  return 0;
}
