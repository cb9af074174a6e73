// Arbitrary text through the timeline's classifier and date finder: title, body and entity are
// the input's parts separated by 0x01 bytes. A date is a real day at midnight UTC in 2000-2099,
// only departures carry one, and scores are the fixed ones.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"
#include "frontend/desktop/localsearch/open_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace ls = tessaron::localsearch;
  const std::string in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  size_t start = 0;
  // At most two cuts are made, so the third part keeps any further 0x01 bytes.
  while (parts.size() < 2) {
    size_t sep = in.find('\x01', start);
    if (sep == std::string::npos) break;
    parts.push_back(in.substr(start, sep - start));
    start = sep + 1;
  }
  // Missing parts are filled in at the front: a lone part is the entity, and two parts are the
  // body and the entity.
  parts.push_back(in.substr(start));
  while (parts.size() < 3) parts.insert(parts.begin(), std::string());
  // Title and entity are lowered, while the body keeps its case for the date finder; the
  // classifier gets it both lowered, inside text, and as it is.
  const std::string title = tessaron::core::ToLower(parts[0]);
  const std::string& body = parts[1];
  const std::string entity = tessaron::core::ToLower(parts[2]);

  auto date = ls::extractEntityAssociatedDate(body, entity);
  if (date) {
    // Rounding down to the day changes any value with a time of day, so equality proves midnight.
    const auto days = std::chrono::floor<std::chrono::days>(*date);
    if (days != *date) std::abort();
    const std::chrono::year_month_day ymd{days};
    if (!ymd.ok() || ymd.year() < std::chrono::year(2000) || ymd.year() > std::chrono::year(2099)) {
      std::abort();
    }
  }

  // The input's length picks the kind, so one byte more or less switches between them.
  const char* kind = (size % 2) != 0 ? "spreadsheet" : "email";
  const std::string text = title + "\n\n" + tessaron::core::ToLower(body);
  ls::TimelineClass c = ls::classifyTimelineMilestoneLower(title, text, entity, kind, body);
  if (!std::isfinite(c.score) || c.score <= 0) std::abort();
  if (c.kind == "departure") {
    // The classifier must agree with the date finder called directly, also when that found no
    // date.
    if (c.date != date) std::abort();
  } else if (c.date) {
    std::abort();
  }
  if (c.kind == "onboarding" && c.score != 1.5) std::abort();
  if (c.kind == "roster" && c.score != 1.2) std::abort();
  if (c.kind == "mention" && c.score != (c.retrospective ? 0.2 : 0.6)) std::abort();
  if (c.kind != "departure" && c.kind != "onboarding" && c.kind != "roster" &&
      c.kind != "mention") {
    std::abort();
  }
  // A spreadsheet has to come out as one of the other three kinds, never as a plain mention.
  if (std::string_view(kind) == "spreadsheet" && c.kind == "mention") std::abort();
  return 0;
}
