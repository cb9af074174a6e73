// Arbitrary bytes as a workflow record, and as the mend tool's raw arguments. Reading never
// throws; a specification it finds has a version above 0, and what is written back reads back
// as the same specification in the same version form. The arguments decoder either refuses with
// its one message or gives trimmed texts and no blank rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "core/utf8.h"
#include "frontend/desktop/pilottools/mend.h"

namespace core = tessaron::core;
namespace pt = tessaron::pilottools;

namespace {

void checkRecord(const core::Json& record) {
  std::optional<pt::WorkflowMendSpec> m = pt::extractWorkflowMendSpec(&record);
  if (!m) return;
  if (m->spec.SchemaVersion <= 0) std::abort();
  core::Json holder = {{"mend", pt::workflowMendSpecJson(*m)}};
  std::optional<pt::WorkflowMendSpec> again = pt::extractWorkflowMendSpec(&holder);
  if (!again || again->versionForm != m->versionForm) std::abort();
  if (pt::workflowMendSpecJson(*again) != holder["mend"]) std::abort();
}

bool isTrimmed(std::string_view s) { return core::TrimSpace(s) == s; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  auto args = pt::decodeMendWorkflowArgs(raw);
  if (args.ok()) {
    if (!isTrimmed(args->workflowID) || !isTrimmed(args->slotID) || !isTrimmed(args->value) ||
        !isTrimmed(args->note)) {
      std::abort();
    }
    for (const std::string& r : args->rules) {
      if (r.empty() || !isTrimmed(r)) std::abort();
    }
  } else if (args.error().text() != "invalid arguments for mend_workflow") {
    std::abort();
  }

  auto parsed = core::ParseJson(raw);
  if (!parsed.ok()) return 0;
  // The value as a whole record, as a definition's mend and as a record's own mend.
  checkRecord(*parsed);
  checkRecord(core::Json{{"definition", {{"mend", *parsed}}}});
  checkRecord(core::Json{{"mend", *parsed}});
  return 0;
}
