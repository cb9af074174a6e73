// App's side of the memory gateway and the meetings list: the backend's open connection, the
// meetings source (a test's substitute, else the backend's own), the mock pilot while its switch
// is on, and the interface's operations, outside the operation guard.
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/views/datacall.h"
#include "frontend/desktop/views/memory.h"

namespace tessaron::desktop {

core::Result<std::string> App::MemoryCall(const std::string& operation,
                                          const std::string& request) {
  return views::MemoryCall(dataDeps(true), operation, request);
}

core::Result<std::vector<views::MeetingDTO>> App::MeetingsList(int64_t limit) {
  std::shared_ptr<connection::MeetingsBackend> source = meetingsBackend_;
  if (!source && backend_) source = std::make_shared<connection::BackendMeetings>(backend_);
  return views::MeetingsList(source, localMockPilotEnabled(), limit);
}

void registerMemoryOperations(App& app, window::Bindings& b) {
  App* a = &app;
  using Args = const core::Json&;
  using Ctx = const core::Context&;
  b.Add("MemoryCall", [a](Ctx, Args args) -> core::Result<core::Json> {
    auto operation = stringArg(args, 0);
    if (!operation.ok()) return operation.error();
    auto request = stringArg(args, 1);
    if (!request.ok()) return request.error();
    auto answer = a->MemoryCall(*operation, *request);
    if (!answer.ok()) return answer.error();
    return core::Json(std::move(*answer));
  });
  b.Add("MeetingsList", [a](Ctx, Args args) -> core::Result<core::Json> {
    auto limit = intArg(args, 0);
    if (!limit.ok()) return limit.error();
    auto meetings = a->MeetingsList(*limit);
    if (!meetings.ok()) return meetings.error();
    core::Json out = core::Json::array();
    for (const views::MeetingDTO& m : *meetings) out.push_back(views::ToJson(m));
    return out;
  });
}

}  // namespace tessaron::desktop
