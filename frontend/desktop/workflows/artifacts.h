// The download of a run's prep sheet ("download-run-artifact"): fetched and verified
// (workv1::DownloadPrepSheet), saved where the user chooses through a temporary file beside it
// that is moved into place only while no company switch can begin.
//
// Nothing survives a call: the temporary file is removed on every way out, and the chosen path
// changes only by the final move. Errors are status errors for the gateway's failure table.
// Runs on the calling task; blocks it for the backend call and the dialog. Thread-safe.
#pragma once

#include <functional>
#include <string>

#include "backend/services/work/api/client.h"
#include "core/context.h"
#include "core/result.h"
#include "frontend/desktop/connection/rpc_scope.h"
#include "platform/window/window.h"

namespace tessaron::workflows {

struct WorkflowsRequest;

inline constexpr char kOpenDesktopApp[] = "Open the desktop app to save the prep sheet.";
inline constexpr char kDialogFailed[] = "The save dialog could not open.";
inline constexpr char kChooseHtmlName[] = "Choose a filename ending in .html.";
inline constexpr char kNotSaved[] = "The prep sheet could not be saved.";
inline constexpr char kSaveDialogTitle[] = "Save demo prep sheet";

// A save dialog: the window and the proposed file name in, the chosen path out ("" when the
// user cancelled).
using WorkArtifactSaveDialog = std::function<core::Result<std::string>(
    const window::WindowContext& window, const std::string& proposedName)>;

// The window shell's save dialog titled kSaveDialogTitle, proposing the name, with one "HTML"
// filter of "*.html" (the shell shows no hidden files and lets new folders be made).
core::Result<std::string> saveWorkArtifactDialog(const window::WindowContext& window,
                                                 const std::string& proposedName);

struct ArtifactDeps {
  workv1::WorkServiceClient* work = nullptr;
  connection::RpcScope* fence = nullptr;
  // The window context and the dialog put in place of saveWorkArtifactDialog (empty in normal
  // operation), read together under their owner's lock.
  std::function<std::pair<window::WindowContext, WorkArtifactSaveDialog>()> dialog;
};

// The run's prep sheet saved at the chosen path: {"saved":true}, or {"saved":false} when the
// user cancelled. `ctx` is the gateway's time-limited context, `scope` the company scope context
// the request began in.
core::Result<std::string> downloadRunArtifact(const core::Context& ctx, const core::Context& scope,
                                              const ArtifactDeps& deps,
                                              const WorkflowsRequest& request);

}  // namespace tessaron::workflows
