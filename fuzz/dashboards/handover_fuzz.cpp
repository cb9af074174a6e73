// Feeds arbitrary bytes as the JSON text the dashboards service sends (a view's definition, a
// dataset's data, a composed view) and as the interface's dataset list. Whatever the hand-over
// writes must be one well-formed JSON value: spliced text may never break the reply around it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backend/services/dashboards/api/dashboards_handover.h"

namespace v1 = tessaron::dashboards::v1;

namespace {

void MustBeJson(const tessaron::core::Result<std::string>& out) {
  if (out.ok() && !tessaron::core::Json::accept(*out)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  v1::ListViewsResponse views;
  v1::SavedView* view = views.add_views();
  view->set_id(text.substr(0, 8));
  view->set_definition_json(text);
  MustBeJson(v1::SavedViewsJson(views));

  v1::ExecuteDatasetsResponse results;
  results.add_results()->set_data_json(text);
  MustBeJson(v1::DatasetResultsJson(results));

  v1::ComposeViewResponse composed;
  composed.set_message(text);
  composed.add_commands()->set_view_json(text);
  MustBeJson(v1::ComposeViewJson(composed));

  auto request = v1::DatasetsRequestFromJson(text);
  if (request.ok()) {
    for (const v1::DatasetDef& d : request->datasets()) {
      if (!d.params_json().empty() && !tessaron::core::Json::accept(d.params_json())) std::abort();
    }
  }
  (void)v1::NewComposeViewRequest("m", {}, text);
  return 0;
}
