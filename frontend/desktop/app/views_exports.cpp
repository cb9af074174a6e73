// App's side of workbook exports: the interface's SaveWorkbookFile over the Views gateway's view
// of App (the window and its save dialog, the backend's views client for the delivery check, the
// organisation fence), outside the operation guard, and the shut-down step that removes this
// App's unfinished exports.
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/views/exports.h"

namespace tessaron::desktop {

views::WorkbookSave App::SaveWorkbookFile(const views::WorkbookFileRequest& request) {
  return views::SaveWorkbookFile(viewsDeps(), exportOpener_, request);
}

void App::closeWorkbookExports() { views::closeWorkbookExports(this); }

void registerViewsExportsOperations(App& app, window::Bindings& b) {
  App* a = &app;
  b.Add("SaveWorkbookFile",
        [a](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
          auto request = requestArg(args, 0);
          if (!request.ok()) return request.error();
          views::WorkbookFileRequest r;
          if (core::Error err = views::FromJson(*request, &r)) return err;
          auto out = a->SaveWorkbookFile(r);
          // Saved but not opened still fails the call: the page shows the sentence.
          if (out.error) return out.error;
          return core::Json(out.saved);
        });
}

}  // namespace tessaron::desktop
