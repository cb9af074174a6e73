// Helpers shared by the package's own files; not part of its public surface.
#pragma once

#include <re2/re2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"

namespace tessaron::discovery::internal {

// The patterns every discovery rule shares, compiled on first use and then kept for the life of
// the process. RE2 gives leftmost-first alternation and ASCII \b, \d and \s.
const RE2& uuidExactPattern();
const RE2& uuidPattern();
const RE2& hexIDPattern();
const RE2& numericPattern();
const RE2& dashedWorkIDPattern();
const RE2& compactWorkIDPattern();
const RE2& workIDPattern();
const RE2& datePattern();
const RE2& replyPrefixPattern();
const RE2& separatorPattern();

// Whether re matches the whole text (the anchored patterns) or anywhere in it.
bool Matches(const RE2& re, std::string_view text);

// Every non-overlapping match, left to right; a match sees the text around it, so \b behaves at
// the edges of the search as it does in the whole text.
std::vector<std::string_view> FindAll(const RE2& re, std::string_view text);

// Each match replaced by what fn returns for it.
std::string ReplaceAllFunc(const RE2& re, std::string_view text,
                           const std::function<std::string(std::string_view)>& fn);
// Each match replaced by the fixed text.
std::string ReplaceAll(const RE2& re, std::string_view text, std::string_view with);

// Parts between runs of the pattern, empty ones included.
std::vector<std::string_view> SplitPattern(const RE2& re, std::string_view s);

// Unicode trim; lower and upper case with every invalid byte written as U+FFFD first, so case
// folding never lets an invalid byte through into a template or a key.
std::string Trim(std::string_view s);
std::string Lower(std::string_view s);
std::string Upper(std::string_view s);
std::string TrimLower(std::string_view s);
bool IsBlank(std::string_view s);

bool IsASCIIDigit(char c);
bool IsASCIILetter(char c);
bool ContainsASCIIDigit(std::string_view s);

// A duration in hours with the fraction, computed as whole hours plus the remainder so that the
// value is the same for every caller.
double Hours(std::chrono::nanoseconds d);
// Hours (or days, minutes) of a knob as a duration, truncated toward zero; NaN gives 0 and values
// beyond the range of a duration saturate.
std::chrono::nanoseconds DurationFromNanos(double nanos);

// later - earlier, and t moved by d, saturating at the ends of the clock's range. Event times
// come from outside and may lie centuries apart, further than a duration reaches.
std::chrono::nanoseconds Elapsed(core::Time later, core::Time earlier);
core::Time Minus(core::Time t, std::chrono::nanoseconds d);
core::Time Plus(core::Time t, std::chrono::nanoseconds d);
std::chrono::nanoseconds Twice(std::chrono::nanoseconds d);

}  // namespace tessaron::discovery::internal
