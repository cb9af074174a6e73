// Activity events of work-pattern discovery: the raw event a producer hands in, the facts that
// link events with each other, and the normalised event every later stage works on.
//
// All records are plain values. An instant of Time{} (the Unix epoch) means "not set"; the JSON
// forms write it as "0001-01-01T00:00:00Z", the zero time of the system's peers, and read that
// text back as Time{}. Everything here is pure and safe to call from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"

namespace tessaron::discovery {

// A typed value that can link two events, compared as a pair.
struct Fact {
  std::string Type;
  std::string Value;
  friend bool operator==(const Fact&, const Fact&) = default;
  friend auto operator<=>(const Fact&, const Fact&) = default;
};

struct FactHash {
  size_t operator()(const Fact& f) const noexcept;
};

// Event kinds the normaliser knows; any other text is accepted and becomes a step.
using EventKind = std::string;
// "IN", "OUT", "STEP", "CALENDAR", or empty for a dropped event.
using EventRole = std::string;

struct RawEvent {
  std::string ID;
  EventKind Kind;
  core::Time Timestamp{};
  std::string Provider;
  std::string Sender;
  std::vector<std::string> Recipients;
  std::string Subject;
  std::string Snippet;
  std::string ThreadID;
  std::vector<std::string> Attachments;
  std::string Channel;
  std::string URL;
  std::string Title;
  std::string Filename;
  std::string SourceURL;
  std::string Method;
  std::vector<std::string> FieldKeys;
  std::vector<Fact> ExtractedFacts;
  bool TrustedClick = false;
  std::string Path;
  std::string Repo;
  std::string Branch;
  core::Time EndTime{};
  std::string SeriesID;
  std::string RRule;
  std::string Organizer;
  std::vector<std::string> Attendees;
};

struct NormalizedEvent {
  RawEvent Raw;
  EventRole Role;
  std::string Channel;
  std::string Template;
  std::vector<Fact> Facts;
  std::vector<std::string> TextTokens;
  std::vector<std::string> SubjectTokens;
  bool HasAttachment = false;
  std::vector<std::string> AttachmentExts;
  bool IsExternal = false;
  bool IsWriteIntent = false;
  bool IsAutomated = false;
  bool Drop = false;
  double NormalizedScore = 0;
  std::map<std::string, std::string> Meta;
};

// The role, channel, template, facts and tokens of one event, for the user's own address (which
// may be empty or in display form). Never fails; the input is kept unchanged in Raw.
NormalizedEvent NormalizeEvent(std::string_view userEmail, const RawEvent& raw);
// The same, keeping the raw event without a copy.
NormalizedEvent NormalizeEvent(std::string_view userEmail, RawEvent&& raw);

// With two or more facts: facts with an empty type or value and repeats of a pair are removed,
// first occurrences kept in order. A single fact, or none, is returned unchanged.
std::vector<Fact> dedupeFacts(std::vector<Fact> facts);

// JSON forms. RawEvent writes id, kind, ts and end_time always and leaves every other empty key
// out; NormalizedEvent always writes raw, role, channel, template and facts (null when there are
// none) and leaves the other empty or false keys out. Times are RFC 3339 with the fraction's
// trailing zeros trimmed.
core::Json ToJson(const Fact& f);
core::Json ToJson(const RawEvent& e);
core::Json ToJson(const NormalizedEvent& e);
core::Json TimeToJson(core::Time t);

// Reading the same forms. A missing key or a null leaves the field at its zero value; a value of
// the wrong kind is a core JSON error naming the key. With strict set, a key that names no field
// is refused as well.
struct JsonDecodeOptions {
  bool strict = false;
};
core::Error FromJson(const core::Json& j, Fact* out, JsonDecodeOptions o = {});
core::Error FromJson(const core::Json& j, RawEvent* out, JsonDecodeOptions o = {});
core::Error TimeFromJson(const core::Json& j, std::string_view key, core::Time* out);

}  // namespace tessaron::discovery
