#include <string>

#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/chatdojo/chatdojo.h"

namespace tessaron::chatdojo {
namespace {

bool isJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the object that opens text ends: one past its closing brace, or npos when it never
// closes. Only braces outside strings count, so the rest of text can be told from the object
// before the object itself is read, as a reader of a stream of values would.
size_t endOfFirstObject(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

core::Error readTelemetry(const core::Json& j, emaildraft::DraftEditTelemetry* out) {
  if (core::Error err = core::CheckKnownKeys(
          j, {"audience_class", "stakes_class", "has_fingerprint", "same_recipient_hit", "outcome",
              "edit_distance_bucket", "length_delta_bucket", "greeting_edited", "signoff_edited",
              "subject_edited", "placeholder_resolved", "tone_nudge"})) {
    return err;
  }
  emaildraft::DraftEditTelemetry t;
  for (const auto& [key, field] : {std::pair{"audience_class", &t.AudienceClass},
                                   {"stakes_class", &t.StakesClass},
                                   {"outcome", &t.Outcome},
                                   {"edit_distance_bucket", &t.EditDistanceBucket},
                                   {"length_delta_bucket", &t.LengthDeltaBucket},
                                   {"tone_nudge", &t.ToneNudge}}) {
    if (core::Error err = core::ReadString(j, key, field)) return err;
  }
  for (const auto& [key, field] : {std::pair{"has_fingerprint", &t.HasFingerprint},
                                   {"same_recipient_hit", &t.SameRecipientHit},
                                   {"greeting_edited", &t.GreetingEdited},
                                   {"signoff_edited", &t.SignoffEdited},
                                   {"subject_edited", &t.SubjectEdited},
                                   {"placeholder_resolved", &t.PlaceholderResolved}}) {
    if (core::Error err = core::ReadBool(j, key, field)) return err;
  }
  *out = std::move(t);
  return core::Error();
}

}  // namespace

core::Result<emaildraft::DraftEditTelemetry> DecodeDraftEditTelemetry(std::string_view text) {
  // Measured before trimming, so blanks cannot carry a text past the limit.
  if (text.size() > kMaxDraftEditTelemetryBytes) {
    return core::Errorf("draft edit telemetry exceeds %d bytes",
                        static_cast<int64_t>(kMaxDraftEditTelemetryBytes));
  }
  const std::string_view t = core::TrimSpace(text);
  if (t.empty() || t.front() != '{') {
    return core::Error::New("draft edit telemetry must be a JSON object");
  }
  const size_t end = endOfFirstObject(t);
  const std::string_view first = t.substr(0, end);
  emaildraft::DraftEditTelemetry record;
  core::Result<core::Json> parsed = core::ParseJson(first);
  core::Error err = parsed.ok() ? readTelemetry(*parsed, &record) : parsed.error();
  if (err) return core::Annotate("invalid draft edit telemetry JSON", err);
  if (end != std::string_view::npos) {
    for (char c : t.substr(end)) {
      if (!isJsonBlank(c)) {
        return core::Error::New("unexpected trailing tokens in draft edit telemetry JSON");
      }
    }
  }
  return emaildraft::SanitizeEditTelemetry(
      record.AudienceClass, record.StakesClass, record.HasFingerprint, record.SameRecipientHit,
      record.Outcome, record.EditDistanceBucket, record.LengthDeltaBucket, record.GreetingEdited,
      record.SignoffEdited, record.SubjectEdited, record.PlaceholderResolved, record.ToneNudge);
}

}  // namespace tessaron::chatdojo
