// Paged view contents and workbook exports owned by this App.
#include "frontend/desktop/app.h"

namespace tessaron::desktop {

void App::closeViewsContent() {}

void App::closeWorkbookExports() {}

}  // namespace tessaron::desktop
