// The pilot's workspace read tools: "search_local_files" over the catalogue of the granted
// folders, "read_spreadsheet" over one local workbook, "get_workspace_signals" over what the
// local engine harvested; and the resolver that turns a path or bare file name from the model
// into the canonical path of a permitted local spreadsheet.
//
//   WorkspaceReadDeps deps = app.workspaceReadDeps();   // App fills every seam
//   core::Json hits = toolSearchLocalFiles(deps, R"({"query":"forecast","limit":5})");
//
// Nothing here writes, moves or stages anything, and no tool fails as a call: every failure is
// a result object with an "error" text. The functions hold no lock of their own; the seams'
// owners (the file service, the engine runner, the parser) guard their own state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/localfs/localfs.h"
#include "frontend/desktop/localwatch/localwatch.h"

namespace tessaron::pilottools {

// What the read tools reach of the application. Every seam is required.
struct WorkspaceReadDeps {
  // The folders the user granted, in their stored order.
  std::function<std::vector<std::string>()> authorizedRoots;
  // The automatic scan of the user's usual work folders with the granted ones; its outcome is
  // never reported, so the seam returns nothing.
  std::function<void()> autoScan;
  // The catalogue search as the interface runs it (an error only when it broke).
  std::function<core::Result<std::vector<localfs::FileEntry>>(const std::string& query,
                                                              int64_t limit)>
      searchFiles;
  // The service's catalogue search itself; never fails.
  std::function<std::vector<localfs::FileEntry>(std::string_view query, int64_t limit)>
      searchCatalogue;
  std::function<bool(std::string_view path)> isDeniedPath;
  // Inside a granted folder after resolving links, off the deny list, not excluded, present, not
  // a cloud placeholder and a regular file: the canonical path, or the refusal.
  std::function<core::Result<std::string>(std::string_view path)> validateLocalRegularFile;
  // One read of a workbook with no previous snapshot.
  std::function<core::Result<localwatch::DashboardSnapshot>(std::string_view path,
                                                            const localwatch::Options& options)>
      parseFile;
  // A copy of the engine's accumulated signals.
  std::function<localengine::BrowserSignals()> signals;
  // A copy of the latest finished discovery brief; none before the first run ends.
  std::function<std::optional<localengine::DiscoveryBrief>()> latestBrief;
};

// The canonical path of a regular local file inside a granted folder for a path or a bare file
// name: blank input is localfs::ErrInvalidPath, a path on the hard deny list is
// localfs::ErrDeniedPath before any other check; with nothing granted the automatic scan runs
// first. The path itself is checked; failing that, and only for a path that is not absolute,
// the catalogue's first 8 hits for its last element are tried: the first local hit of that name
// ignoring case, else the one local spreadsheet among them. Otherwise the path's own refusal.
// It asks for no spreadsheet extension; the parser refuses other formats.
core::Result<std::string> resolveContainedSpreadsheetPath(const WorkspaceReadDeps& deps,
                                                          std::string_view input);

// "search_local_files": {"total", "files"} of the catalogue's hits for "query" in ranking order,
// at most "limit" (0 or less gives 15, above 40 gives 40), hits on the deny list dropped. With
// nothing granted the automatic scan runs first; a query that finds nothing in an empty
// catalogue scans again and searches once more. Undecodable arguments count as absent; a failed
// search answers {"error"}.
core::Json toolSearchLocalFiles(const WorkspaceReadDeps& deps, std::string_view args);

// "read_spreadsheet": one parse of the resolved "file_path" with "max_rows" preview rows (0 or
// less gives 40, above 60 gives 60) and a 16 MiB cap; the KPI cards with clean cell references,
// the series, the preview. "sheet_name" only says whether the parser's sheet is the one asked
// for. Errors: "invalid arguments", the resolver's or the parser's text.
core::Json toolReadSpreadsheet(const WorkspaceReadDeps& deps, std::string_view args);

// "get_workspace_signals": "connected_tools", then by "kind" ("all", "meetings", "emails",
// "chats" or "brief") up to 15 meetings, 20 work e-mails and 15 work chats that hold "query" as
// one phrase, their texts cleaned and clipped, and the latest brief's profile and proposals.
core::Json toolGetWorkspaceSignals(const WorkspaceReadDeps& deps, std::string_view args);

}  // namespace tessaron::pilottools
