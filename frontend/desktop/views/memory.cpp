/*
 * Forwards named memory operations to the memory service and turns the ingestion service's
 * meetings into plain records and JSON. MemoryCall looks the operation up in a fixed table whose
 * entries carry their own typed call, so a name outside the table starts no call. MeetingsList
 * sends one request, copies each meeting into a MeetingDTO and has countActionItems derive the
 * item count from the notes. ToJson then gives a record the field names the interface reads.
 */
#include "frontend/desktop/views/memory.h"

#include <google/protobuf/timestamp.pb.h>

#include <algorithm>

#include "backend/services/memory/api/memory_client.h"
#include "core/strings.h"
#include "core/time.h"
#include "frontend/desktop/views/datacall.h"

namespace tessaron::views {
namespace {

namespace mv = memory::v1;
using gatewaycall::Operation;
using gatewaycall::Unary;
using MS = mv::MemoryService;
using MSC = memory::MemoryServiceClient;

// GetBrief, GetMemoryContext and the company-brief draft calls stay with the assistant.
constexpr Operation kOperations[] = {
    {"list-briefs", &Unary<MS, &MSC::ListBriefs>},
    {"put-brief", &Unary<MS, &MSC::PutBrief>},
    {"list-revisions", &Unary<MS, &MSC::ListBriefRevisions>},
    {"restore-revision", &Unary<MS, &MSC::RestoreBriefRevision>},
    {"list-proposals", &Unary<MS, &MSC::ListMemoryProposals>},
    {"decide-proposal", &Unary<MS, &MSC::DecideMemoryProposal>},
    {"list-notes", &Unary<MS, &MSC::ListDataNotes>},
    {"put-note", &Unary<MS, &MSC::PutDataNote>},
    {"delete-note", &Unary<MS, &MSC::DeleteDataNote>},
};

// Includes `\r`, so notes with `\r\n` line ends lose the `\r` that splitting at `\n` leaves
// behind.
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// Presence is tested first because an unset Timestamp reads as zero seconds, which would be shown
// as the start of 1970. The nanoseconds are not read.
std::string meetingTime(const ingest::v1::Meeting& m, bool started) {
  bool set = started ? m.has_started_at() : m.has_ended_at();
  if (!set) return "";
  const google::protobuf::Timestamp& t = started ? m.started_at() : m.ended_at();
  return core::FormatRFC3339(core::Time(std::chrono::seconds(t.seconds())));
}

}  // namespace

// The mock answers before the connection is looked at, so mock mode needs none. The size is
// checked before the context is made, so a refused request starts no timer.
core::Result<std::string> MemoryCall(const DataDeps& deps, std::string_view operation,
                                     std::string_view request) {
  if (deps.mock) return deps.mock(operation);
  if (!deps.conn) return core::Error::New(kConnectToManageMemory);
  if (static_cast<int64_t>(request.size()) > kDataRequestBytes) {
    return core::Error::New(kRequestTooLarge);
  }
  // The deadline hangs from the background context, so only kDataCallTimeout or the cancel below
  // ends it. Both ways out after this line must call cancel.
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), kDataCallTimeout);
  for (const Operation& op : kOperations) {
    if (op.name != operation) continue;
    auto answer = op.call(ctx, deps.conn, request, apijson::kMemoryCall);
    cancel();
    return answer;
  }
  cancel();
  return core::Error::New(kUnknownMemoryOperation);
}

core::Json ToJson(const MeetingDTO& m) {
  // The written text keeps this order of members, and memory_test.cpp compares it whole.
  return core::Json{{"id", m.ID},
                    {"title", m.Title},
                    {"started_at", m.StartedAt},
                    {"ended_at", m.EndedAt},
                    {"duration_minutes", m.DurationMinutes},
                    {"attendee_count", m.AttendeeCount},
                    {"status", m.Status},
                    {"summary", m.Summary},
                    {"action_items", m.ActionItems},
                    {"action_item_count", m.ActionItemCount},
                    {"transcript_url", m.TranscriptURL},
                    {"organizer_email", m.OrganizerEmail},
                    {"transcript_stored", m.TranscriptStored},
                    {"archive_status", m.ArchiveStatus}};
}

int64_t countActionItems(std::string_view notes) {
  // The bullet is three bytes long, so it is matched as a prefix and cannot join the one-byte
  // marks below.
  static constexpr std::string_view kBullet = "\xE2\x80\xA2";  // U+2022
  static constexpr std::string_view kMarks = "-*0123456789. )(";
  int64_t count = 0;
  for (std::string_view line : core::Split(notes, '\n')) {
    line = core::Trim(line, kWhiteSpace);
    // Marks go one at a time, in any mix: `1. Send deck` loses `1`, `.` and the space and is
    // counted, `12.` loses everything and is not. `[ ] check` stops at once, since `[` is no mark,
    // and is counted.
    for (;;) {
      if (!line.empty() && kMarks.find(line.front()) != std::string_view::npos) {
        line.remove_prefix(1);
      } else if (core::HasPrefix(line, kBullet)) {
        line.remove_prefix(kBullet.size());
      } else {
        break;
      }
    }
    if (!core::Trim(line, kWhiteSpace).empty()) ++count;
  }
  return count;
}

core::Result<std::vector<MeetingDTO>> MeetingsList(
    const std::shared_ptr<connection::MeetingsBackend>& source, bool mock, int64_t limit) {
  // Tested before the source, so mock mode with a null source gives an empty list and not an
  // error.
  if (mock) return std::vector<MeetingDTO>{};
  if (!source) return core::Error::New(kApiNotConfigured);
  ingest::v1::ListMeetingsRequest request;
  // The clamp works on 64 bits before the cast, so a very large limit becomes 100 and cannot wrap
  // to a negative number.
  request.set_limit(static_cast<int32_t>(std::clamp<int64_t>(limit, 0, kMaxMeetings)));
  auto answer = source->ListMeetings(core::Context::Background(), request);
  if (!answer.ok()) return answer.error();
  std::vector<MeetingDTO> out;
  out.reserve(answer->meetings_size());
  for (const ingest::v1::Meeting& m : answer->meetings()) {
    MeetingDTO d;
    d.ID = m.id();
    d.Title = m.title();
    d.StartedAt = meetingTime(m, true);
    d.EndedAt = meetingTime(m, false);
    d.DurationMinutes = m.duration_minutes();
    d.AttendeeCount = m.attendee_count();
    d.Status = m.status();
    d.Summary = m.summary();
    d.ActionItems = m.action_items();
    d.ActionItemCount = countActionItems(m.action_items());
    d.TranscriptURL = m.transcript_url();
    d.OrganizerEmail = m.organizer_email();
    d.TranscriptStored = m.transcript_stored();
    d.ArchiveStatus = m.archive_status();
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace tessaron::views
