// The discovery run's model road in a shipped build: the local engine's synthesis asks the
// pilot's signed synthesis call, bound to the organisation fence of the run's start.
#include <string>
#include <utility>

#include "frontend/desktop/app/app.h"

namespace tessaron::desktop {

localengine::ModelCallFunc App::makeLocalEngineCloudSynthCall(const core::Context& fence,
                                                              const std::string& org) {
  if (localfsSeams_.makeLocalEngineCloudSynthCall) {
    return localfsSeams_.makeLocalEngineCloudSynthCall(fence, org);
  }
  pilotchat::SynthesisCall call =
      pilotchat::makeLocalEngineCloudSynthCall(&pilotChat(), fence, org);
  return [call = std::move(call)](const core::Context& ctx, std::string_view system,
                                  std::string_view user) -> core::Result<localengine::ModelReply> {
    auto answer = call(ctx, system, user);
    if (!answer.ok()) return answer.error();
    return localengine::ModelReply{std::move(answer->content), std::move(answer->model)};
  };
}

}  // namespace tessaron::desktop
