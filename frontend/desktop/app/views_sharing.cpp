// App's side of sharing outside the company: the eight operations over the backend's sharing
// client, its session-lost handling and the window's context, outside the operation guard.
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/views/sharing.h"

namespace tessaron::desktop {

// Gives the sharing operations one common path. The page's call is looked up by name in a table of
// App methods, the method hands its views function to sharingCall, and sharingCall supplies the
// client, the session-lost callback and the window context before running it. The JSON request and
// the result pass through this layer unchanged.
core::Result<core::Json> App::sharingCall(core::Result<core::Json> (*op)(const views::SharingDeps&,
                                                                         const core::Json&),
                                          const core::Json& request) {
  views::SharingDeps d;
  // Without a backend the client stays unset and the operation is still called, so the operation
  // itself has to deal with a missing client.
  if (backend_) d.client = backend_->client<sharing::v1::SharingService>();
  d.sessionLost = [this] { notifyAuthLost(); };
  d.windowContext = [this] { return windowCallContext(); };
  return op(d, request);
}

core::Result<core::Json> App::CompileExternalShareSpec(const core::Json& request) {
  return sharingCall(&views::CompileExternalShareSpec, request);
}
core::Result<core::Json> App::CreateExternalShare(const core::Json& request) {
  return sharingCall(&views::CreateExternalShare, request);
}
core::Result<core::Json> App::ListExternalShares(const core::Json& request) {
  return sharingCall(&views::ListExternalShares, request);
}
core::Result<core::Json> App::RevokeExternalShare(const core::Json& request) {
  return sharingCall(&views::RevokeExternalShare, request);
}
core::Result<core::Json> App::CreatePullRequestLink(const core::Json& request) {
  return sharingCall(&views::CreatePullRequestLink, request);
}
core::Result<core::Json> App::AttachLiveView(const core::Json& request) {
  return sharingCall(&views::AttachLiveView, request);
}
core::Result<core::Json> App::ForkSharedPipeline(const core::Json& request) {
  return sharingCall(&views::ForkSharedPipeline, request);
}
core::Result<core::Json> App::MountSharedDatapoint(const core::Json& request) {
  return sharingCall(&views::MountSharedDatapoint, request);
}

void registerViewsSharingOperations(App& app, window::Bindings& b) {
  App* a = &app;
  using Member = core::Result<core::Json> (App::*)(const core::Json&);
  // The name is what the page calls and the member is what runs. Another operation with this
  // signature needs just a row here.
  const std::pair<const char*, Member> ops[] = {
      {"CompileExternalShareSpec", &App::CompileExternalShareSpec},
      {"CreateExternalShare", &App::CreateExternalShare},
      {"ListExternalShares", &App::ListExternalShares},
      {"RevokeExternalShare", &App::RevokeExternalShare},
      {"CreatePullRequestLink", &App::CreatePullRequestLink},
      {"AttachLiveView", &App::AttachLiveView},
      {"ForkSharedPipeline", &App::ForkSharedPipeline},
      {"MountSharedDatapoint", &App::MountSharedDatapoint},
  };
  for (const auto& [name, member] : ops) {
    // The handler outlives this table, so it keeps its own copy of the member pointer. The copy is
    // spelled member = member because C++17 does not let a lambda capture a structured binding by
    // plain name.
    b.Add(name,
          [a, member = member](const core::Context&,
                               const core::Json& args) -> core::Result<core::Json> {
            auto request = requestArg(args, 0);
            if (!request.ok()) return request.error();
            // The parentheses are required: a call binds tighter than ->*, so without them this
            // would not compile.
            return (a->*member)(*request);
          });
  }
}

}  // namespace tessaron::desktop
