// Workbook exports: files the interface builds (Excel, CSV, JSON, PNG) saved where the user
// picks, whole in one call or in 1 MiB parts, and opened afterwards in their application.
//
// State: one process-wide registry of chunked exports under its own lock. An entry records its
// owner, expires 600 s after "begin" or when the organisation fence's context it was made under
// ends, and each owner has at most two. "chunk", "finish" and "cancel" hold the registry's lock
// for their whole run (file work, the delivery check, the opening); "begin" shows the dialog
// without it.
#pragma once

#include <chrono>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/views/views.h"
#include "platform/opener/opener.h"

namespace tessaron::views {

inline constexpr char kExportNeedsDesktop[] = "Open the desktop application to export a file.";
inline constexpr char kExportNotSaved[] =
    "The file could not be saved. Check the location and try again.";
inline constexpr char kExportNotOpened[] =
    "The file was saved, but no application could open it. Open it from the location you "
    "selected.";
inline constexpr char kFinishCurrentExport[] = "Finish the current workbook export first.";
inline constexpr char kExportLocationUnopenable[] = "The export location could not be opened.";
inline constexpr char kReopenExport[] = "Reopen this workbook export to continue.";
inline constexpr char kExportExpired[] = "The workbook export expired or the account changed.";
inline constexpr char kInvalidExportChunk[] = "Invalid workbook export chunk.";
inline constexpr char kExportNotWritten[] = "The workbook export could not be written.";
inline constexpr char kExportChunkChanged[] = "The workbook export chunk changed.";
inline constexpr char kExportIncomplete[] = "The workbook export is incomplete.";
inline constexpr char kExportFinishFailed[] = "The workbook export could not be saved.";
inline constexpr char kExportNotReplaced[] =
    "The workbook export could not replace the selected file.";
inline constexpr char kExportDialogTitle[] = "Export workbook";
inline constexpr char kExportTempPrefix[] = ".tessaron-export-";

inline constexpr int64_t kMaxExportBytes = 512'000'000;
inline constexpr int64_t kExportChunkBytes = 1'048'576;
inline constexpr auto kOpenExportLimit = std::chrono::seconds(10);

// What the interface sends. Data is the bytes of a Base64 text.
struct WorkbookFileRequest {
  std::string DocumentID;
  std::string Mode;  // "", "begin", "chunk", "finish" or "cancel"
  std::string ExportID;
  int64_t TotalBytes = 0;
  int64_t Offset = 0;
  std::string Name;
  std::string Data;
  bool Open = false;
};
core::Error FromJson(const core::Json& j, WorkbookFileRequest* out);

// The outcome: saved is true for a saved file, a begun export or an accepted chunk; the error
// may stand beside true (the file was saved but not opened; the export location failed after
// the dialog).
struct WorkbookSave {
  bool saved = false;
  core::Error error;
};

// The interface's call: the delivery check, then the whole file or one part. `opener` opens a
// saved file (xdg-open in the program).
WorkbookSave SaveWorkbookFile(const Deps& deps, opener::Opener& opener,
                              const WorkbookFileRequest& request);
// The calls with a mode.
WorkbookSave saveWorkbookPart(const Deps& deps, opener::Opener& opener,
                              const WorkbookFileRequest& request);
// Registers a chunked export once its path is chosen.
core::Error beginWorkbookExport(const Deps& deps, const WorkbookFileRequest& request,
                                const std::string& path);
// The whole file in place: a temporary file beside it, written, flushed, moved over it.
core::Error writeWorkbookExport(const std::string& path, std::string_view data);
// The saved file in its application, within kOpenExportLimit of ctx.
core::Error openWorkbookExport(const core::Context& ctx, opener::Opener& opener,
                               const std::string& path);
// Shut-down: every export of the owner, its temporary file removed.
void closeWorkbookExports(const void* owner);
// How many exports the registry holds for an owner (tests).
int workbookExportCount(const void* owner);

}  // namespace tessaron::views
