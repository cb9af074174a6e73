// open --doc ID | --chunk ID [--window N --sheet S --rows A:B]
// timeline ENTITY [--from D --to D --limit N]
#include "tools/localsearch/open_commands.h"

#include <charconv>
#include <chrono>
#include <iostream>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "core/time.h"

namespace tessaron::localsearch::tool {

namespace {

// The whole text must be a number: "5x", "+5" and "" fail, "-3" passes. On failure *out may
// already hold the leading digits, so callers must drop it.
bool parseInt(std::string_view s, int64_t* out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

// RFC 3339, or a plain date: its first instant, or with endOfDay its last.
bool parseDate(const std::string& s, bool endOfDay, std::optional<core::Time>* out) {
  if (auto t = core::ParseRFC3339(s); t.ok()) {
    *out = *t;
    return true;
  }
  int64_t y = 0, m = 0, d = 0;
  // The length is tested first, which keeps the indexing in range.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !parseInt(s.substr(0, 4), &y) ||
      !parseInt(s.substr(5, 2), &m) || !parseInt(s.substr(8, 2), &d)) {
    return false;
  }
  const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(y)),
                                        std::chrono::month(static_cast<unsigned>(m)),
                                        std::chrono::day(static_cast<unsigned>(d))};
  // Rejects days that the calendar lacks, such as 2024-02-30.
  if (!ymd.ok()) return false;
  core::Time t{std::chrono::sys_days(ymd)};
  // 2024-03-05 becomes 23:59:59.999999999 UTC on that day, so a range up to it includes the whole
  // day.
  if (endOfDay) t += std::chrono::hours(24) - std::chrono::nanoseconds(1);
  *out = t;
  return true;
}

// Arguments are flag and value pairs; the even count makes rest[i + 1] valid. A repeated flag
// overwrites the earlier value.
bool readOpen(const std::vector<std::string>& rest, OpenRequest* r) {
  if (rest.size() % 2 != 0) return false;
  for (size_t i = 0; i < rest.size(); i += 2) {
    const std::string& flag = rest[i];
    const std::string& v = rest[i + 1];
    if (flag == "--doc") {
      r->DocID = v;
    } else if (flag == "--chunk") {
      r->ChunkID = v;
    } else if (flag == "--window") {
      if (!parseInt(v, &r->ContextWindow)) return false;
    } else if (flag == "--sheet") {
      r->Sheet = v;
    } else if (flag == "--rows") {
      // "2:10" gives StartRow 2 and EndRow 10. Both halves are required, since parseInt refuses an
      // empty one.
      size_t colon = v.find(':');
      if (colon == std::string::npos ||
          !parseInt(std::string_view(v).substr(0, colon), &r->StartRow) ||
          !parseInt(std::string_view(v).substr(colon + 1), &r->EndRow)) {
        return false;
      }
    } else {
      return false;
    }
  }
  // No arguments at all pass the pair check and are refused here.
  return !r->DocID.empty() || !r->ChunkID.empty();
}

// The entity comes first and pairs follow, so the count must be odd: "Bob --from D" is three.
bool readTimeline(const std::vector<std::string>& rest, TimelineRequest* r) {
  if (rest.empty() || rest.size() % 2 != 1) return false;
  r->Entity = rest[0];
  for (size_t i = 1; i < rest.size(); i += 2) {
    const std::string& flag = rest[i];
    const std::string& v = rest[i + 1];
    if (flag == "--from") {
      if (!parseDate(v, false, &r->DateFrom)) return false;
    } else if (flag == "--to") {
      if (!parseDate(v, true, &r->DateTo)) return false;
    } else if (flag == "--limit") {
      if (!parseInt(v, &r->Limit)) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

bool isOpenCommand(const std::string& cmd) { return cmd == "open" || cmd == "timeline"; }

// Reads into requests that are thrown away, so that the caller can report a usage error before
// opening a store. Any name but "open" is read as a timeline; check isOpenCommand first.
bool parseOpenCommand(const std::string& cmd, const std::vector<std::string>& rest) {
  OpenRequest o;
  TimelineRequest t;
  return cmd == "open" ? readOpen(rest, &o) : readTimeline(rest, &t);
}

// The arguments must have passed parseOpenCommand already: they are read again here and the
// outcome is ignored.
int runOpenCommand(Store& store, const std::string& cmd, const std::vector<std::string>& rest) {
  const core::Context ctx = core::Context::Background();
  core::Json out;
  core::Error err;
  if (cmd == "open") {
    OpenRequest r;
    (void)readOpen(rest, &r);
    // The caller is the store's own identity; no flag of these commands can change it.
    r.CallerSubjectID = store.subjectID();
    r.CallerTenantID = store.tenantID();
    auto got = store.OpenContext(ctx, r);
    if (got.ok())
      out = ToJson(*got);
    else
      err = got.error();
  } else {
    TimelineRequest r;
    (void)readTimeline(rest, &r);
    r.CallerSubjectID = store.subjectID();
    r.CallerTenantID = store.tenantID();
    auto got = store.Timeline(ctx, r);
    if (got.ok())
      out = ToJson(*got);
    else
      err = got.error();
  }
  // An error replaces the answer, so exactly one line is printed either way.
  if (!err.ok()) out = core::Json::object({{"error", err.text()}});
  std::cout << core::WriteJsonOrNull(out) << "\n";
  return err.ok() ? 0 : 1;
}

}  // namespace tessaron::localsearch::tool
