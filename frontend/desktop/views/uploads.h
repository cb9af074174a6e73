// Local files into a data source: a small CSV, JSON or JSONL file read whole for the data
// gateway's "import-file"; the chunked upload of a large CSV, which resumes from the position
// the backend acknowledged, survives a stop or failure and, after a restart, continues when
// the same file is chosen again; and the opening of a source's OAuth page, for two endpoints
// only.
//
// State: one process-wide registry of chosen uploads, under its own lock: a 48-hex handle to
// the open file and its request, with the owner (the App), when it was last touched and the
// cancel function of its running transfer. Each owner holds at most four; one untouched for 24 h
// is closed when a new one is chosen. An entry's own lock serialises its transfers and the
// closing of its file; the registry lock is never held while that lock is awaited or a transfer
// runs, so a stop always gets through at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/views/datacall.h"

namespace tessaron::views {

// ---- Sentences ----
inline constexpr char kOpenToImport[] = "open the desktop application to import a file";
inline constexpr char kRegularFileUnder4MiB[] = "choose a regular file under 4 MiB";
inline constexpr char kChooseDataFormat[] = "choose a CSV, JSON or JSONL file";
inline constexpr char kDataFileUnreadable[] = "file could not be read";
inline constexpr char kInvalidAuthorizationURL[] = "invalid source authorization URL";
inline constexpr char kOpenToAuthorize[] = "open the desktop application to authorize a source";
inline constexpr char kConnectToUpload[] = "Connect to Tessaron to upload data.";
inline constexpr char kOpenSourceFirst[] = "Open a source before uploading.";
inline constexpr char kOpenToChoose[] = "Open the desktop application to choose a file.";
inline constexpr char kPickerFailed[] = "The file picker could not open.";
inline constexpr char kUploadUnopenable[] = "The selected file could not be opened.";
inline constexpr char kChooseNonemptyCSV[] = "Choose a nonempty CSV file up to 100 MB.";
inline constexpr char kUploadUnreadable[] = "The file could not be read.";
inline constexpr char kChooseOriginalCSV[] =
    "Choose the original CSV shown in the upload card to resume.";
inline constexpr char kUploadNotStarted[] = "The upload could not start.";
inline constexpr char kFinishExistingUpload[] = "Finish or cancel an existing upload first.";
inline constexpr char kChooseFileAgain[] = "Choose the file again to start an upload.";
inline constexpr char kConnectAndRetry[] = "Connect to Tessaron and retry the upload.";
inline constexpr char kUploadStopped[] =
    "The upload stopped. Your acknowledged chunks are kept; retry to continue.";

// ---- Limits ----
inline constexpr int64_t kSmallDataFileBytes = 4'194'304;
inline constexpr int64_t kMaxUploadBytes = 100'000'000;
inline constexpr auto kUploadRunLimit = std::chrono::minutes(15);
inline constexpr auto kUploadIdleExpiry = std::chrono::hours(24);
inline constexpr int kUploadsPerOwner = 4;

// ---- Records of the interface ----
struct DataFile {
  std::string Filename;  // final path component
  std::string Format;    // csv, json or jsonl
  std::string Content;   // standard Base64
};
core::Json ToJson(const DataFile& f);

struct DataUploadRequest {
  std::string ID;
  std::string ExpectedRevision;  // a positive decimal 64-bit integer, as text
  std::string RequestID;
  // Set only to resume an upload known from an earlier result.
  std::string Filename;
  int64_t TotalBytes = 0;
  std::string SHA256;
};
core::Error FromJson(const core::Json& j, DataUploadRequest* out);
core::Json ToJson(const DataUploadRequest& r);  // empty and zero resume fields left out

struct DataUploadResult {
  std::string Handle;  // empty when the dialog was cancelled
  core::Json Request;  // the six keys the upload card keeps, or null
  int64_t Received = 0;
  std::string State;
  std::string Error;  // left out when empty
};
core::Json ToJson(const DataUploadResult& r);

// ---- Operations ----
core::Result<DataFile> ChooseDataFile(const DataDeps& deps);

// The two OAuth endpoints the browser may be sent to; the hosts are compared byte for byte.
struct AuthorizationHosts {
  std::string github = "github.com";
  std::string box = "account.box.com";
};
// The URL serialised again from its parsed parts when it names one of the endpoints (https, no
// user information, port or fragment, a "state" and a "client_id", for Box "response_type"
// "code"); kInvalidAuthorizationURL otherwise.
core::Result<std::string> checkAuthorizationURL(std::string_view url,
                                                const AuthorizationHosts& hosts = {});
core::Error OpenDataAuthorization(const DataDeps& deps, std::string_view url);

// Chooses a CSV, registers it under a new handle and runs its first transfer.
core::Result<DataUploadResult> UploadDataFile(const DataDeps& deps,
                                              const DataUploadRequest& request);
// A transfer of a registered upload from the backend's acknowledged position; a failed transfer
// is a result with kUploadStopped, and the upload stays registered.
core::Result<DataUploadResult> ContinueDataUpload(const DataDeps& deps, std::string_view handle);
// Cancels the running transfer of the handle, if any.
void StopDataUpload(const DataDeps& deps, std::string_view handle);
// Forgets the handle and closes its file once a running transfer has ended.
void ReleaseDataUpload(const DataDeps& deps, std::string_view handle);
// How many uploads the registry holds for an owner.
int dataUploadCount(const void* owner);

}  // namespace tessaron::views
