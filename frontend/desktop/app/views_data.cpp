// App's side of the data gateway and the data-uploads registry: what they read of App (the
// backend's open connection, the window's context, open-file dialog, browser and events, the
// mock pilot while its switch is on) and the interface's operations, outside the operation
// guard. Uploads outlive a call in the package's registry, under this App as their owner.
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/views/datacall.h"
#include "frontend/desktop/views/uploads.h"

namespace tessaron::desktop {

// Connects the page's data operations to the views functions that do the work. A handler checks
// its arguments, calls the App method, and that method builds a fresh DataDeps for the one call,
// so a changed connection or mock switch takes effect on the next call. Results travel back as
// JSON and errors pass through unchanged. The callbacks hold a bare pointer to App, so App has to
// outlive whoever keeps them.
views::DataDeps App::dataDeps(bool memory) {
  views::DataDeps d;
  d.owner = this;
  // conn stays unset when there is no backend, no connection yet, or one whose state is SHUTDOWN.
  if (backend_ && backend_->conn && backend_->stateName() != "SHUTDOWN") d.conn = backend_->conn;
  if (localMockPilotEnabled()) {
    // The flag is copied into the callback: MemoryCall passes true and gets the memory mock, while
    // the data methods pass false and get the data mock.
    d.mock = [this, memory](std::string_view op) {
      return memory ? mockPilotMemoryCall(op) : mockPilotDataCall(op);
    };
  }
  d.windowContext = [this] { return windowCallContext(); };
  d.openDialog = [this](const core::Context& ctx, const window::DialogOptions& o) {
    return windowContext().OpenFileDialog(ctx, o);
  };
  d.openURL = [this](std::string_view url) { return windowContext().OpenURL(url); };
  d.emit = [this](std::string_view name, const core::Json& payload) { emitEvent(name, payload); };
  // Runs last, so a test can override whatever was filled in above.
  if (dataDepsForTest_) dataDepsForTest_(d);
  return d;
}

core::Result<std::string> App::DataCall(const std::string& operation, const std::string& request) {
  return views::DataCall(dataDeps(false), operation, request);
}

core::Result<views::DataFile> App::ChooseDataFile() {
  return views::ChooseDataFile(dataDeps(false));
}

core::Error App::OpenDataAuthorization(const std::string& url) {
  return views::OpenDataAuthorization(dataDeps(false), url);
}

core::Result<views::DataUploadResult> App::UploadDataFile(const views::DataUploadRequest& request) {
  return views::UploadDataFile(dataDeps(false), request);
}

core::Result<views::DataUploadResult> App::ContinueDataUpload(const std::string& handle) {
  return views::ContinueDataUpload(dataDeps(false), handle);
}

void App::StopDataUpload(const std::string& handle) {
  views::StopDataUpload(dataDeps(false), handle);
}

void App::ReleaseDataUpload(const std::string& handle) {
  views::ReleaseDataUpload(dataDeps(false), handle);
}

namespace {

// Starting and continuing an upload give the same result type, so both handlers share this
// conversion.
core::Result<core::Json> uploadAnswer(const core::Result<views::DataUploadResult>& r) {
  if (!r.ok()) return r.error();
  return views::ToJson(*r);
}

}  // namespace

void registerDataOperations(App& app, window::Bindings& b) {
  // The handlers copy this pointer and are called after this function has returned.
  App* a = &app;
  using Args = const core::Json&;
  using Ctx = const core::Context&;
  b.Add("DataCall", [a](Ctx, Args args) -> core::Result<core::Json> {
    // Arguments are checked in order, and the first bad one ends the call before App is reached.
    auto operation = stringArg(args, 0);
    if (!operation.ok()) return operation.error();
    auto request = stringArg(args, 1);
    if (!request.ok()) return request.error();
    auto answer = a->DataCall(*operation, *request);
    if (!answer.ok()) return answer.error();
    // The answer goes to the page as a single JSON string; it is not parsed here.
    return core::Json(std::move(*answer));
  });
  b.Add("ChooseDataFile", [a](Ctx, Args) -> core::Result<core::Json> {
    auto file = a->ChooseDataFile();
    if (!file.ok()) return file.error();
    return views::ToJson(*file);
  });
  b.Add("OpenDataAuthorization", [a](Ctx, Args args) -> core::Result<core::Json> {
    auto url = stringArg(args, 0);
    if (!url.ok()) return url.error();
    // An Error tests true when it holds a failure. Success has nothing to report, so the page gets
    // null.
    if (core::Error err = a->OpenDataAuthorization(*url)) return err;
    return core::Json(nullptr);
  });
  b.Add("UploadDataFile", [a](Ctx, Args args) -> core::Result<core::Json> {
    auto record = requestArg(args, 0);
    if (!record.ok()) return record.error();
    views::DataUploadRequest request;
    // Two checks come before the upload starts: the argument must be a usable request, then its
    // fields must convert.
    if (core::Error err = views::FromJson(*record, &request)) return err;
    return uploadAnswer(a->UploadDataFile(request));
  });
  b.Add("ContinueDataUpload", [a](Ctx, Args args) -> core::Result<core::Json> {
    auto handle = stringArg(args, 0);
    if (!handle.ok()) return handle.error();
    return uploadAnswer(a->ContinueDataUpload(*handle));
  });
  b.Add("StopDataUpload", [a](Ctx, Args args) -> core::Result<core::Json> {
    auto handle = stringArg(args, 0);
    if (!handle.ok()) return handle.error();
    // Stopping returns nothing, so the page gets null and cannot tell from the answer whether an
    // upload was running.
    a->StopDataUpload(*handle);
    return core::Json(nullptr);
  });
  b.Add("ReleaseDataUpload", [a](Ctx, Args args) -> core::Result<core::Json> {
    auto handle = stringArg(args, 0);
    if (!handle.ok()) return handle.error();
    a->ReleaseDataUpload(*handle);
    return core::Json(nullptr);
  });
}

}  // namespace tessaron::desktop
