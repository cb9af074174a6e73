#include "frontend/desktop/terminalrunner/runrecords.h"

#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/terminalrunner/transcripts.h"

namespace tessaron::terminalrunner {

namespace {

const core::Error kRunTooLong = core::Error::New("run text too long");

// The run text as JSON: members of other JSON types fail, nulls read as absent, a repeated
// member counts once, the last time.
core::Result<core::Json> parseRun(std::string_view text) {
  if (text.size() > kMaxRunJsonBytes) return kRunTooLong;
  auto parsed = core::ParseJson(text, {.refuse_duplicate_keys = false});
  if (!parsed.ok()) return parsed.error();
  if (!parsed->is_object()) return core::ErrJsonType;
  return std::move(*parsed);
}

// The array member key: empty when absent or null, an error for another type.
core::Error readArray(const core::Json& object, std::string_view key, const core::Json** out) {
  static const core::Json kEmpty = core::Json::array();
  *out = &kEmpty;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_array()) return core::ErrJsonType;
  *out = &*it;
  return {};
}

core::Json rawMember(const core::Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? core::Json() : *it;
}

}  // namespace

std::optional<core::Uuid> parseAnyUUID(std::string_view text) {
  if (text.size() == 45 && core::EqualFold(text.substr(0, 9), "urn:uuid:")) {
    text.remove_prefix(9);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  } else if (text.size() == 32) {
    std::string canonical;
    for (size_t i = 0; i < 32; ++i) {
      if (i == 8 || i == 12 || i == 16 || i == 20) canonical += '-';
      canonical += text[i];
    }
    auto parsed = core::Uuid::Parse(canonical);
    if (!parsed.ok()) return std::nullopt;
    return *parsed;
  }
  if (text.size() != 36) return std::nullopt;
  auto parsed = core::Uuid::Parse(text);
  if (!parsed.ok()) return std::nullopt;
  return *parsed;
}

std::string stepOperationID(const core::Uuid& run, std::string_view stepID) {
  return core::NewUuidV5(run, stepID).String();
}

std::optional<std::string> sourceOfInput(const core::Json& input) {
  if (!input.is_object()) return std::nullopt;
  std::string source;
  if (core::ReadString(input, "source_id", &source)) return std::nullopt;
  return source;
}

core::Result<TranscriptRun> decodeTranscriptRun(std::string_view text) {
  auto parsed = parseRun(text);
  if (!parsed.ok()) return parsed.error();
  const core::Json& j = *parsed;
  TranscriptRun run;
  if (core::Error err = core::ReadString(j, "id", &run.id)) return err;
  const core::Json* steps = nullptr;
  if (core::Error err = readArray(j, "steps", &steps)) return err;
  for (const core::Json& s : *steps) {
    if (s.is_null()) {
      run.steps.emplace_back();
      continue;
    }
    if (!s.is_object()) return core::ErrJsonType;
    TranscriptRunStep step;
    if (core::Error err = core::ReadString(s, "id", &step.id)) return err;
    if (core::Error err = core::ReadString(s, "operation", &step.operation)) return err;
    if (core::Error err = core::ReadString(s, "state", &step.state)) return err;
    if (core::Error err = core::ReadString(s, "input_capture_status", &step.inputCaptureStatus)) {
      return err;
    }
    step.input = rawMember(s, "input");
    step.output = rawMember(s, "output");
    run.steps.push_back(std::move(step));
  }
  auto definition = j.find("definition");
  if (definition != j.end() && !definition->is_null()) {
    if (!definition->is_object()) return core::ErrJsonType;
    const core::Json* defined = nullptr;
    if (core::Error err = readArray(*definition, "steps", &defined)) return err;
    for (const core::Json& s : *defined) {
      if (s.is_null()) continue;
      if (!s.is_object()) return core::ErrJsonType;
      std::string id, title;
      if (core::Error err = core::ReadString(s, "id", &id)) return err;
      if (core::Error err = core::ReadString(s, "title", &title)) return err;
      run.definitionSteps.emplace_back(std::move(id), std::move(title));
    }
  }
  return run;
}

core::Result<ActivityRun> decodeActivityRun(std::string_view text) {
  auto parsed = parseRun(text);
  if (!parsed.ok()) return parsed.error();
  const core::Json& j = *parsed;
  ActivityRun run;
  if (core::Error err = core::ReadString(j, "id", &run.id)) return err;
  if (core::Error err = core::ReadString(j, "owner_subject_id", &run.ownerSubjectID)) return err;
  if (core::Error err = core::ReadBool(j, "result_only", &run.resultOnly)) return err;
  if (core::Error err = core::ReadBool(j, "source_unavailable", &run.sourceUnavailable)) {
    return err;
  }
  const core::Json* steps = nullptr;
  if (core::Error err = readArray(j, "steps", &steps)) return err;
  for (const core::Json& s : *steps) {
    if (s.is_null()) {
      run.steps.emplace_back();
      continue;
    }
    if (!s.is_object()) return core::ErrJsonType;
    ActivityRunStep step;
    if (core::Error err = core::ReadString(s, "id", &step.id)) return err;
    if (core::Error err = core::ReadString(s, "operation", &step.operation)) return err;
    if (core::Error err = core::ReadString(s, "input_capture_status", &step.inputCaptureStatus)) {
      return err;
    }
    step.input = rawMember(s, "input");
    run.steps.push_back(std::move(step));
  }
  const core::Json* attempts = nullptr;
  if (core::Error err = readArray(j, "step_attempts", &attempts)) return err;
  for (const core::Json& a : *attempts) {
    if (a.is_null()) {
      run.attempts.emplace_back();
      continue;
    }
    if (!a.is_object()) return core::ErrJsonType;
    ActivityAttempt attempt;
    if (core::Error err = core::ReadString(a, "step_id", &attempt.stepID)) return err;
    if (core::Error err = core::ReadString(a, "operation", &attempt.operation)) return err;
    if (core::Error err = core::ReadString(a, "operation_key", &attempt.operationKey)) return err;
    if (core::Error err = core::ReadInt(a, "fence", &attempt.fence)) return err;
    if (core::Error err = core::ReadString(a, "state", &attempt.state)) return err;
    attempt.input = rawMember(a, "input");
    run.attempts.push_back(std::move(attempt));
  }
  return run;
}

}  // namespace tessaron::terminalrunner
