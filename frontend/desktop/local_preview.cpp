// The interface's preview cache: the last previews of its collections, kept per signed-in
// identity in one private file under the user's configuration folder.
#include "frontend/desktop/app.h"
#include "frontend/desktop/operations.h"

namespace tessaron::desktop {

void registerPreviewOperations(App& app, window::Bindings& b) {
  App* a = &app;
  using R = core::Result<core::Json>;
  b.Add("LoadLocalPreview", [a](const core::Context& ctx, const core::Json&) -> R {
    auto previews = a->LoadLocalPreview(ctx);
    if (!previews.ok()) return previews.error();
    core::Json out = core::Json::object();
    for (const auto& [collection, data] : *previews) out[collection] = data;
    return out;
  });
  b.Add("SaveLocalPreview", [a](const core::Context& ctx, const core::Json& args) -> R {
    auto collection = stringArg(args, 0);
    if (!collection.ok()) return collection.error();
    auto data = stringArg(args, 1);
    if (!data.ok()) return data.error();
    if (core::Error err = a->SaveLocalPreview(ctx, *collection, *data)) return err;
    return core::Json(nullptr);
  });
}

}  // namespace tessaron::desktop
