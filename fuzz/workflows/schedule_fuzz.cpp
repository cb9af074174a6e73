// A WorkflowsRequest's JSON text through the chat schedule builder at a fixed time: never
// throws, a schedule's definition is one JSON object whose next run lies ahead, and every
// refusal is INVALID_ARGUMENT with one of the builder's sentences.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/grpccall/grpccall.h"
#include "core/json.h"
#include "frontend/desktop/workflows/schedule.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  workflows::ChatClock clock = workflows::chatClock(text);
  if (clock.Ok && (clock.Hour < 0 || clock.Hour > 23 || clock.Minute < 0 || clock.Minute > 59)) {
    std::abort();
  }
  int day = workflows::chatDay(text);
  if (day < 0 || day > 6) std::abort();

  auto request = workflows::DecodeWorkflowsRequest(text);
  if (!request.ok()) return 0;
  const core::Time now{std::chrono::seconds(1'772'704'800)};  // 2026-03-05T10:00:00Z
  auto got = workflows::chatScheduleFor(now, *request);
  if (got.ok()) {
    auto def = core::ParseJson(got->Definition);
    if (!def.ok() || !def->is_object() || got->Summary.empty() || !(got->Next > now)) {
      std::abort();
    }
    if (workflows::nextRunLabel(got->Next, got->Zone).empty()) std::abort();
    return 0;
  }
  auto status = grpccall::StatusOf(got.error());
  if (!status || status->error_code() != grpc::StatusCode::INVALID_ARGUMENT) std::abort();
  static const char* const kSentences[] = {
      workflows::kGiveName,     workflows::kSayWhat,    workflows::kShortenInstructions,
      workflows::kChooseTime,   workflows::kChooseZone, workflows::kChooseNotification,
      workflows::kChooseRepeat, workflows::kChooseDate, workflows::kChooseValidDate,
      workflows::kChooseFuture};
  for (const char* s : kSentences) {
    if (status->error_message() == s) return 0;
  }
  std::abort();
}
