// Work signals pulled through the services' own APIs before a discovery run, with credentials
// the environment (or the package's settings) gives: meeting notes, mail and chat, each only
// when what the engine already holds of that kind is thin.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/result.h"
#include "frontend/desktop/localengine/localengine.h"

namespace tessaron::onboarding {

// The whole collection's limit; each pull also keeps its own.
inline constexpr std::chrono::seconds kEnvCollectionLimit{22};

// Only what the pulls newly produced: their meetings, e-mails and chats, and in ConnectedTools
// the name of each service that gave at least one item ("Fireflies", "Gmail", "Outlook",
// "Slack"). Never fails; a pull that fails or finds nothing adds nothing. Blocks until every
// pull has ended, within the limit above (or ctx's end).
localengine::BrowserSignals collectEnvAPISignals(const core::Context& ctx,
                                                 const localengine::BrowserSignals& held);

// The four pulls a collection runs; the defaults are the package's own.
struct EnvPulls {
  std::function<core::Result<std::vector<localengine::MeetingSignal>>(const core::Context&,
                                                                      std::string_view origin)>
      meetings;
  std::function<std::vector<localengine::EmailSignal>(const core::Context&)> gmail;
  std::function<std::vector<localengine::EmailSignal>(const core::Context&)> graph;
  std::function<std::vector<localengine::ChatSignal>(const core::Context&)> slack;
};
EnvPulls defaultEnvPulls();

// The same with the given pulls and test switch (testBuild: the build-time switch is "1").
localengine::BrowserSignals collectEnvAPISignals(const core::Context& ctx,
                                                 const localengine::BrowserSignals& held,
                                                 const EnvPulls& pulls, bool testBuild);

}  // namespace tessaron::onboarding
