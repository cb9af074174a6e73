#include "frontend/desktop/terminalrunner/status.h"

#include <limits.h>
#include <unistd.h>

#include "core/crypto.h"
#include "frontend/desktop/terminalconnector/terminalconnector.h"
#include "frontend/desktop/terminalrunner/activity.h"

namespace tessaron::terminalrunner {

namespace {

bool canonicalSourceID(std::string_view text) {
  auto parsed = core::Uuid::Parse(text);
  return parsed.ok() && !parsed->IsNil() && parsed->String() == text;
}

std::string computerName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0) return {};
  return name;
}

}  // namespace

core::Result<std::string> pendingTerminalSourceID(
    credstore::Store& store, std::string_view account,
    const std::function<core::Result<std::string>()>& currentEpoch) {
  auto credentials = terminaldevice::Load(store, account, /*create=*/false);
  if (!credentials.ok()) {
    if (core::Is(credentials.error(), credstore::ErrNotFound)) return std::string();
    return terminalconnector::ErrAccessDenied;
  }
  if (!credentials->ConsentEpoch.empty()) {
    auto current = currentEpoch ? currentEpoch() : core::Result<std::string>(std::string());
    if (current.ok() && *current == credentials->ConsentEpoch) return std::string();
  }
  if (credentials->SourceID.empty()) return std::string();
  if (!canonicalSourceID(credentials->SourceID)) return terminalconnector::ErrAccessDenied;
  return credentials->SourceID;
}

core::Json terminalSourceJSON(const ::tessaron::terminal::v1::Source& s) {
  core::Json j = core::Json::object();
  core::PutOmitEmpty(j, "id", s.id());
  core::PutOmitEmpty(j, "device_id", s.device_id());
  core::PutOmitEmpty(j, "instance_id", s.instance_id());
  core::PutOmitEmpty(j, "grant_id", s.grant_id());
  core::PutOmitEmpty(j, "state", s.state());
  core::PutOmitEmpty(j, "allow_scheduled", s.allow_scheduled());
  core::PutOmitEmpty(j, "allow_observation", s.allow_observation());
  core::PutOmitEmpty(j, "revision", s.revision());
  core::PutOmitEmpty(j, "label", s.label());
  return j;
}

core::Result<core::Json> terminalLocalStatus(const LocalStatusDeps& deps) {
  if (!deps.source || !deps.authorizeList) {
    std::string pending;
    if (deps.pendingRevocation) {
      auto found = deps.pendingRevocation();
      if (!found.ok()) return found.error();
      pending = *found;
    }
    core::Json out{{"connected", false}};
    if (deps.cleanupUnknown) out["local_cleanup_unknown"] = true;
    if (!pending.empty()) out["pending_revoke_source_id"] = pending;
    std::string host = deps.hostName ? deps.hostName() : computerName();
    if (!host.empty()) out["host_name"] = host;
    return out;
  }
  auto [ctx, cancel] = core::Context::WithTimeout(deps.runnerContext, kLocalStatusTimeout);
  core::Error err = deps.authorizeList(ctx);
  cancel();
  if (err) return err;
  core::Json out{{"connected", true},
                 {"source", terminalSourceJSON(*deps.source)},
                 {"os_username", deps.userName ? deps.userName() : osUserName()}};
  if (deps.cleanupUnknown) out["local_cleanup_unknown"] = true;
  return out;
}

}  // namespace tessaron::terminalrunner
