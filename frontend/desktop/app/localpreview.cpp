// The interface's preview cache: the last previews of its collections, kept per signed-in
// identity in one private file under the user's configuration folder.
#include "frontend/desktop/localpreview/localpreview.h"

#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"

namespace tessaron::desktop {

// Both hold App's lock from forming the path to the end of the file's read or replacement: two
// saves of different collections never lose each other's update, a load never sees a
// half-written file, and the identity cannot change under either.
core::Result<std::map<std::string, std::string>> App::LoadLocalPreview(
    const core::Context& /*ctx*/) {
  core::MutexLock lock(mu_);
  auto path = localpreview::previewPath(previewSubject_);
  if (!path.ok()) return path.error();
  return localpreview::readPreviewFile(*path);
}

core::Error App::SaveLocalPreview(const core::Context& /*ctx*/, const std::string& collection,
                                  const std::string& data) {
  if (core::Error err = localpreview::checkPreviewSave(collection, data)) return err;
  core::MutexLock lock(mu_);
  auto path = localpreview::previewPath(previewSubject_);
  if (!path.ok()) return path.error();
  // A file that cannot be read is never replaced: its other collections would be lost.
  auto previews = localpreview::readPreviewFile(*path);
  if (!previews.ok()) return previews.error();
  (*previews)[collection] = data;
  return localpreview::writePreviewFile(*path, *previews);
}

void App::erasePreviewLocked(std::vector<std::string>& failures) {
  if (previewSubject_.empty()) return;
  auto path = localpreview::previewPath(previewSubject_);
  // Without a configuration folder no file was ever written.
  if (!path.ok()) return;
  if (core::Error err = localpreview::erasePreviewFile(*path)) failures.push_back(err.text());
}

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
