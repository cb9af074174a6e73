// Value forms shared by the writer and the reader of the mapping: RFC 3339 times of
// google.protobuf.Timestamp (years 1 to 9999 only), lenient Base64 input, and float texts.
// Internal to the package.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tessaron::apijson::internal {

struct WireTime {
  int64_t seconds = 0;
  int32_t nanos = 0;
};

// "2026-12-16T14:06:05.120Z": UTC, with 0, 3, 6 or 9 fractional digits, as few as needed.
core::Result<std::string> FormatTimestamp(int64_t seconds, int32_t nanos);
// Accepts "Z" or any numeric offset, "T"/"Z" in either case, and up to 9 fractional digits.
core::Result<WireTime> ParseTimestamp(std::string_view text);

// The shortest text that reads back as the same float.
std::string ShortestFloat(float v);

}  // namespace tessaron::apijson::internal
