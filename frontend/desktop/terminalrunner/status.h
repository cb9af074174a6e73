// Whether this desktop is connected as a terminal source, for the interface: the connected
// source with the user's name on this computer, or, when no runner runs, a registration of an
// earlier consent still waiting to be revoked, and whether local clean-up is unconfirmed.
// Nothing here changes any state. Safe from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "backend/services/terminal/api/terminal.pb.h"
#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/terminaldevice/terminaldevice.h"
#include "platform/credstore/credstore.h"

namespace tessaron::terminalrunner {

inline constexpr std::chrono::seconds kLocalStatusTimeout{5};

// The source still registered under an outdated consent of an account: "" when there is none
// (no stored entry, the current epoch, no source). Stored credentials that do not load, or a
// source identifier that is not a canonical lower-case UUID, are "terminal access denied".
// currentEpoch reads the consent store's current epoch.
core::Result<std::string> pendingTerminalSourceID(
    credstore::Store& store, std::string_view account,
    const std::function<core::Result<std::string>()>& currentEpoch);

// The source record as the status shows it: its members left out when empty, false or 0.
core::Json terminalSourceJSON(const ::tessaron::terminal::v1::Source& source);

// What the status reads of App and the current runner.
struct LocalStatusDeps {
  // Present while a runner is current: its "list" authorisation under its own context (the
  // caller bounds it to 5 s) and its backend source.
  std::function<core::Error(const core::Context& ctx)> authorizeList;
  std::optional<::tessaron::terminal::v1::Source> source;
  core::Context runnerContext;
  // Without a runner: the pending revocation ("" for none).
  std::function<core::Result<std::string>()> pendingRevocation;
  bool cleanupUnknown = false;
  std::function<std::string()> userName;  // osUserName when empty
  std::function<std::string()> hostName;  // the computer's name when empty
};

// The status object, or the error the caller turns into the error object. Not connected, it also
// names the computer ("host_name"), which the consent dialog proposes as the source's label.
core::Result<core::Json> terminalLocalStatus(const LocalStatusDeps& deps);

}  // namespace tessaron::terminalrunner
