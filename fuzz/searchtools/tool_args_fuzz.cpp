// Arbitrary bytes as a tool's argument JSON, read both as the pilot's map (numbers as their text)
// and as the interface's. Every reader answers without throwing; the date and cloud-hit readers
// fail only with the invalid-argument sentinel, and a cloud hit that reads is marked as the
// cloud's with a visibility.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"
#include "frontend/desktop/searchtools/searchtools.h"

namespace st = tessaron::searchtools;
namespace core = tessaron::core;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void readAll(const core::Json& args) {
  for (const char* key : {"query", "limit", "date_from", "date_to", "historical_mode",
                          "source_types", "cloud_hits", "rank", "score"}) {
    (void)st::stringArg(args, key);
    (void)st::stringSliceArg(args, key);
    (void)st::int64Arg(args, key);
    (void)st::optionalBoolArg(args, key);
    const double f = st::floatArg(args, key);
    Check(f == f);
    for (bool endOfDay : {false, true}) {
      auto d = st::parseSearchDateArg(args, key, endOfDay);
      if (!d.ok()) Check(core::Is(d.error(), tessaron::localsearch::ErrInvalidArgument));
    }
  }
  auto hits = st::parseCloudHitsArg(args);
  if (!hits.ok()) {
    Check(core::Is(hits.error(), tessaron::localsearch::ErrInvalidArgument));
  } else {
    for (const auto& c : *hits) {
      Check(c.Origin == "cloud" && !c.VisibilityScope.empty());
    }
  }
  auto one = st::decodeCloudHitMap(args);
  if (one.ok()) Check(one->Origin == "cloud");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto pilot = st::DecodePilotToolArgs(text); pilot.ok()) {
    readAll(*pilot);
  } else {
    Check(core::Is(pilot.error(), tessaron::localsearch::ErrInvalidArgument));
  }
  if (auto page = core::ParseJson(text); page.ok()) readAll(*page);
  return 0;
}
