// Arbitrary JSON as one harvested item. A document that decodes is screened under no switches
// and under every switch: the answer is a known reason or an allowance, the deny list and key
// paths do not depend on the switches, and with every switch set no HR, payroll, benefits or
// legal reason is given. The document's JSON form reads back as the same document.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "core/json.h"
#include "frontend/desktop/localingest/localingest.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto json = core::ParseJson(text);
  if (!json.ok()) return 0;
  localingest::IngestDocument doc;
  if (localingest::FromJson(*json, &doc)) return 0;
  static const std::set<std::string> kReasons = {"",
                                                 "o5_hard_denylist",
                                                 "o5_sensitive_path",
                                                 "hip2_law4_hr",
                                                 "hip2_law4_payroll",
                                                 "hip2_law4_benefits",
                                                 "hip2_law4_legal"};
  auto none = localingest::ScreenDocument({}, doc);
  auto all = localingest::ScreenDocument({true, true, true, true}, doc);
  for (const auto& s : {none, all}) {
    if (!kReasons.count(s.reason) || s.allowed != s.reason.empty()) std::abort();
  }
  bool hardRefusal = none.reason.rfind("o5_", 0) == 0;
  if (hardRefusal && all.reason != none.reason) std::abort();
  if (!hardRefusal && !all.allowed) std::abort();
  localingest::IngestDocument back;
  if (localingest::FromJson(localingest::ToJson(doc), &back) || back != doc) std::abort();
  return 0;
}
