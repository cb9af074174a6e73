// App's side of the Work-chat catalogue: listing the user's Work chats and saving their title,
// pin, archive and work item, with the organisation fence watched for a company change.
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"

namespace tessaron::desktop {

namespace ab = assistantbridge;

ab::WorkChatCatalogResult App::WorkChatCatalog(const std::string& action,
                                               const std::string& payload) {
  return ab::WorkChatCatalog(bridgeDeps(), action, payload);
}

void registerWorkChatOperations(App& app, window::Bindings& b) {
  App* a = &app;
  b.Add("WorkChatCatalog",
        [a](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
          auto action = stringArg(args, 0);
          if (!action.ok()) return action.error();
          auto payload = stringArg(args, 1);
          if (!payload.ok()) return payload.error();
          return ab::ToJson(a->WorkChatCatalog(*action, *payload));
        });
}

}  // namespace tessaron::desktop
