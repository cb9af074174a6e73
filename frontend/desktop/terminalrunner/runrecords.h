// The run records that the transcript views and the step activity read from the work service's
// run JSON text, and the identifiers they derive from them. Pure, thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto.h"
#include "core/json.h"
#include "core/result.h"

namespace tessaron::terminalrunner {

inline constexpr size_t kMaxRunJsonBytes = 4194304;

// A UUID in any of its written forms: canonical in either case, braced, "urn:uuid:" or 32 bare
// hexadecimal digits.
std::optional<core::Uuid> parseAnyUUID(std::string_view text);
inline bool isUUID(std::string_view text) { return parseAnyUUID(text).has_value(); }

// The operation identifier of a run's step: the name-based UUID (SHA-1) with the run as
// namespace and the step identifier's bytes as name, in canonical lower-case text.
std::string stepOperationID(const core::Uuid& run, std::string_view stepID);

// The `source_id` of a step's input object ("" when it has none); nullopt when the input is no
// object or the member no text.
std::optional<std::string> sourceOfInput(const core::Json& input);

// The members the activity reads of a run.
struct ActivityRunStep {
  std::string id;
  std::string operation;
  core::Json input;  // null when absent
  std::string inputCaptureStatus;
};
struct ActivityAttempt {
  std::string stepID;
  std::string operation;
  std::string operationKey;
  int64_t fence = 0;
  std::string state;
  core::Json input;
};
struct ActivityRun {
  std::string id;
  std::string ownerSubjectID;
  bool resultOnly = false;
  bool sourceUnavailable = false;
  std::vector<ActivityRunStep> steps;
  std::vector<ActivityAttempt> attempts;
};
// Refuses a text above 4 MiB or one whose members have other types; other members are ignored.
core::Result<ActivityRun> decodeActivityRun(std::string_view text);

}  // namespace tessaron::terminalrunner
