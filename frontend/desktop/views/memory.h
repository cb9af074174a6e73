// The memory gateway (MemoryCall, in datacall.h) and the meetings list: recent meetings from the
// ingestion service as records for the interface, each with a count of the action items in its
// notes. Neither keeps state; safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/connection/meetings.h"

namespace tessaron::views {

inline constexpr char kApiNotConfigured[] = "the Tessaron API is not configured";
inline constexpr int kMaxMeetings = 100;

struct MeetingDTO {
  std::string ID;
  std::string Title;
  std::string StartedAt;  // RFC 3339 in UTC, whole seconds; "" when unset
  std::string EndedAt;
  int32_t DurationMinutes = 0;
  int32_t AttendeeCount = 0;
  std::string Status;
  std::string Summary;
  std::string ActionItems;
  int64_t ActionItemCount = 0;
  std::string TranscriptURL;
  std::string OrganizerEmail;
  bool TranscriptStored = false;
  std::string ArchiveStatus;
};
core::Json ToJson(const MeetingDTO& m);

// The lines of the notes that keep text once white space and the leading list marks (the set
// "-*•0123456789. )(") are taken off.
int64_t countActionItems(std::string_view notes);

// The recent meetings, at most `limit` clamped to 0..100, in the backend's order. `source` is
// App's substitute or the backend's; null means neither exists. In mock mode the list is empty.
core::Result<std::vector<MeetingDTO>> MeetingsList(
    const std::shared_ptr<connection::MeetingsBackend>& source, bool mock, int64_t limit);

}  // namespace tessaron::views
