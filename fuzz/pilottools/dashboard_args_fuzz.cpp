// Arbitrary bytes as the raw arguments of the dashboard tool. The reader never throws and reads
// the same text the same way twice; what it accepts is a JSON object; and a call over a fresh
// store either fails with one error text and pushes nothing, or stores a dashboard whose answer
// and events the JSON writer can always write (no figure it read is NaN or infinite).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "frontend/desktop/pilottools/dashboards.h"

namespace core = tessaron::core;
namespace pt = tessaron::pilottools;
using core::Json;

namespace {

Json floats(const std::vector<pt::FlexibleFloat>& values) {
  Json a = Json::array();
  for (const pt::FlexibleFloat& f : values) a.push_back({f.valid, f.valid ? f.val : 0});
  return a;
}

// Every field of the record, so two reads can be compared whole.
Json canonical(const pt::DashboardToolArgs& a) {
  Json j = {{"id", a.dashboardID},
            {"title", a.title},
            {"subtitle", a.subtitle},
            {"file", a.filePath},
            {"kind", a.sourceKind},
            {"label", a.sourceLabel},
            {"sources", a.sources},
            {"mode", a.refreshMode},
            {"headers", a.tableHeaders},
            {"sheet", a.tableSheet},
            {"flags", {a.replaceKPIs, a.replaceSeries, a.appendSeries, a.replaceCallouts}}};
  j["rows"] = a.tableRows ? Json(*a.tableRows) : Json();
  for (const auto& b : a.sourceBindings) {
    j["bindings"].push_back({b.Kind, b.Label, b.Locator, b.RefreshMode});
  }
  for (const auto& c : a.callouts) {
    j["callouts"].push_back({c.id, c.title, c.body, c.text, c.tone, c.source});
  }
  for (const auto& k : a.kpis) {
    j["kpis"].push_back(
        {k.label, k.value, k.delta, k.trend, k.source, k.sheet, k.cellRef, k.formulaHint});
  }
  for (const auto& s : a.series) {
    Json points = Json::array();
    for (const auto& p : s.points) points.push_back({p.label, floats({p.value})});
    j["series"].push_back({s.title, s.categories, s.labels, floats(s.values), s.categoryLabel,
                           s.valueLabel, s.sourceRange, points});
  }
  return j;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  auto first = pt::decodeDashboardToolArgs(raw);
  auto second = pt::decodeDashboardToolArgs(raw);
  if (first.ok() != second.ok()) std::abort();
  if (first.ok()) {
    auto parsed = core::ParseJson(raw, {.refuse_duplicate_keys = false});
    if (!parsed.ok() || !parsed->is_object()) std::abort();
    if (core::WriteJsonOrNull(canonical(*first)) != core::WriteJsonOrNull(canonical(*second))) {
      std::abort();
    }
  } else if (first.error().text().empty() || first.error().text() != second.error().text()) {
    std::abort();
  }

  pt::PilotDashboardStore store;
  std::vector<Json> events;
  pt::DashboardToolDeps deps;
  deps.store = &store;
  deps.emit = [&](std::string_view, const Json& payload) { events.push_back(payload); };
  Json answer = pt::toolCreateOrEditDashboard(deps, raw);
  if (!core::WriteJson(answer).ok()) std::abort();
  if (answer.value("ok", false)) {
    if (!first.ok() || events.size() != 2 || store.listPilotDashboards().size() != 1) std::abort();
    for (const Json& e : events) {
      if (!core::WriteJson(e).ok()) std::abort();
    }
  } else if (!events.empty() || !store.listPilotDashboards().empty()) {
    std::abort();
  }
  return 0;
}
