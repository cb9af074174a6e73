/*
 * Fetches a run's prep sheet, asks the user for a path and puts the file there in one step. The
 * bytes go to a PrepTemp in the target's folder, which is then renamed over the target, so a
 * failure before the rename leaves an existing file untouched. Cancellation is checked again after
 * the download and after the dialog, because both can block for long, and the rename runs inside
 * the fence when one is given.
 */
#include "frontend/desktop/workflows/artifacts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "backend/services/work/api/runs.h"
#include "core/strings.h"
#include "frontend/desktop/workflows/workflows.h"

namespace tessaron::workflows {

namespace {

core::Error Refuse(grpc::StatusCode code, std::string_view message) {
  return workv1::Refusal(code, message);
}

// The text from the last "." of the path's final element, or empty.
std::string_view Extension(std::string_view path) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  // "/a.b/report" has no extension, as its dot belongs to the folder.
  std::string_view name = path.substr(path.rfind('/') + 1);
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

bool IsHtmlExtension(std::string_view ext) {
  static constexpr std::string_view kHtml = ".html";
  if (ext.size() != kHtml.size()) return false;
  // The equal sizes checked above keep the index inside kHtml. The cast matters because tolower is
  // undefined for negative char values.
  for (size_t i = 0; i < ext.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(ext[i])) != kHtml[i]) return false;
  }
  return true;
}

// The temporary file beside the chosen path: closed and removed by name on every way out but a
// successful move.
class PrepTemp {
 public:
  PrepTemp() = default;
  PrepTemp(const PrepTemp&) = delete;
  PrepTemp& operator=(const PrepTemp&) = delete;
  ~PrepTemp() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // Uses the target's own folder because rename cannot cross file systems. "sheet.html" gives
  // "./.tessaron-prep-XXXXXX", and "/sheet.html" gives a name directly under "/".
  bool Create(std::string_view target) {
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string_view::npos ? std::string(".")
                         : slash == 0                    ? std::string("/")
                                                         : std::string(target.substr(0, slash));
    std::string name = folder + (folder == "/" ? "" : "/") + ".tessaron-prep-XXXXXX";
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) return false;
    // Set only after mkostemp has filled in the X's and created the file, so the destructor never
    // unlinks a name this object did not create.
    path_ = std::move(name);
    return true;
  }

  bool WriteAndClose(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    bool synced = ::fsync(fd_) == 0;
    int fd = fd_;
    // Cleared before close, so the destructor cannot close the same descriptor again even if close
    // fails.
    fd_ = -1;
    return ::close(fd) == 0 && synced;
  }

  bool MoveTo(const std::string& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return false;
    // An empty path tells the destructor that nothing is left to remove.
    path_.clear();
    return true;
  }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace

core::Result<std::string> saveWorkArtifactDialog(const window::WindowContext& window,
                                                 const std::string& proposedName) {
  window::DialogOptions options;
  options.title = kSaveDialogTitle;
  options.default_name = proposedName;
  options.filters.push_back({"HTML", {"*.html"}});
  return window.SaveFileDialog(window.ctx(), options);
}

core::Result<std::string> downloadRunArtifact(const core::Context& ctx, const core::Context& scope,
                                              const ArtifactDeps& deps,
                                              const WorkflowsRequest& request) {
  if (deps.work == nullptr) return Refuse(grpc::StatusCode::UNAVAILABLE, kServiceUnavailable);
  auto sheet = workv1::DownloadPrepSheet(*deps.work, ctx, request.RunID, request.ArtifactID);
  if (!sheet.ok()) return sheet.error();
  if (ctx.Done() || scope.Done()) return Refuse(grpc::StatusCode::CANCELLED, kInterrupted);

  auto [window, dialog] =
      deps.dialog ? deps.dialog() : std::pair<window::WindowContext, WorkArtifactSaveDialog>();
  // Only the shell's own dialog needs a valid window; a supplied one runs without that check.
  if (!dialog) {
    if (!window.valid()) return Refuse(grpc::StatusCode::FAILED_PRECONDITION, kOpenDesktopApp);
    dialog = saveWorkArtifactDialog;
  }
  auto chosen = dialog(window, workv1::kPrepSheetFilename);
  if (!chosen.ok()) return Refuse(grpc::StatusCode::INTERNAL, kDialogFailed);
  if (chosen->empty()) return std::string(R"({"saved":false})");
  const std::string target = std::move(*chosen);
  if (!IsHtmlExtension(Extension(target))) {
    return Refuse(grpc::StatusCode::INVALID_ARGUMENT, kChooseHtmlName);
  }
  if (ctx.Done() || scope.Done()) return Refuse(grpc::StatusCode::CANCELLED, kInterrupted);

  PrepTemp temp;
  if (!temp.Create(target)) return Refuse(grpc::StatusCode::INTERNAL, kNotSaved);
  if (!temp.WriteAndClose(sheet->content())) return Refuse(grpc::StatusCode::INTERNAL, kNotSaved);

  core::Error moved;
  // The outcome leaves through moved, since a false from runInScope is reported only as an
  // interruption.
  auto move = [&] {
    if (ctx.Done()) {
      moved = Refuse(grpc::StatusCode::CANCELLED, kInterrupted);
    } else if (!temp.MoveTo(target)) {
      moved = Refuse(grpc::StatusCode::INTERNAL, kNotSaved);
    }
  };
  if (deps.fence != nullptr) {
    // Held from the last check through the move, so a switch cannot begin in between.
    if (!deps.fence->runInScope(scope, move)) {
      return Refuse(grpc::StatusCode::CANCELLED, kInterrupted);
    }
  } else {
    move();
  }
  if (moved) return moved;
  return std::string(R"({"saved":true})");
}

}  // namespace tessaron::workflows
