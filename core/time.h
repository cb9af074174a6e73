// RFC 3339 times, as the system writes and reads them.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/result.h"

namespace tessaron::core {

// UTC, whole seconds: "2026-12-16T14:06:05Z".
std::string FormatRFC3339(Time t);
// UTC with the fraction's trailing zeros dropped (none when whole): "2026-12-16T14:06:05.1Z".
std::string FormatRFC3339Nano(Time t);
// Accepts "Z" or a numeric offset ("+02:00"), an optional fraction of up to 9 digits; "T" and
// "Z" in either case. Errors read "parsing time %q: …".
Result<Time> ParseRFC3339(std::string_view text);

// A duration in hours, minutes and seconds as Go's Duration.String writes it: "1m30s",
// "2h0m0s", "1.5s", "0s"; below a second in the largest fitting unit ("1.5ms", "2µs", "3ns").
std::string FormatDuration(std::chrono::nanoseconds d);

// Days since 1970-01-01 of a proleptic Gregorian date, and back; valid for every year.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day);

int64_t UnixSeconds(Time t);
int64_t UnixMillis(Time t);
Time FromUnixSeconds(int64_t s);
Time FromUnixMillis(int64_t ms);

}  // namespace tessaron::core
