// The Views gateway: the one road from the interface to the backend's document service. One
// request record (ViewsRequest) names an action; the gateway serves it on the desktop (staged
// original files and their verified download, the pages of large workbook responses), sends it
// over the document transfer stream (with relayed model calls for a composition), falls back to
// one unary call when the backend lacks the stream, or refuses it. Backend failures reach the
// interface as the sentences of one table (viewsResponse).
//
// State: the gateway itself keeps none. Two process-wide registries, each with its own lock,
// hold what outlives a call: staged originals (originals.cpp) and paged workbook responses
// (pages.cpp). An entry records its owner (the App) and the backend connection and organisation
// fence context it was made under, expires 600 s after creation or when that context ends, and
// each owner has at most two entries in each registry.
//
// Threads: every function may run on any task, several at once. The registries' locks are held
// only for their own updates and file work (a staged chunk, one page read); never across a
// backend call, a dialog or a callback of Deps.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/platform/modelcall/exchange.h"
#include "backend/services/dashboards/api/v2/views_client.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/connection/rpc_scope.h"
#include "platform/window/window.h"

namespace tessaron::views {

// ---- Sentences the user sees ----
inline constexpr char kBackendNotConfigured[] =
    "Views are unavailable: the backend is not configured";
inline constexpr char kServiceFailed[] =
    "The Views service could not complete this request. Your changes are still available; "
    "reopen or retry.";
inline constexpr char kSignInAgain[] = "Sign in again to access your Views.";
inline constexpr char kInvalidResponse[] = "The Views service returned an invalid response.";
inline constexpr char kDeliveryUnavailable[] =
    "Dashboard access is unavailable. Reopen the workbook.";
inline constexpr char kUnknownAction[] = "unknown Views action";
inline constexpr char kComposeNeedsUpdate[] =
    "The backend needs an update to support View creation.";
inline constexpr char kComposeNeedsUpdateTunnel[] =
    "The backend needs an update to support View creation through the AWS tunnel.";
// The document transfer (gRPC status messages).
inline constexpr char kUnaryDocumentCommand[] = "unary document command";
inline constexpr char kInvalidStagedCommand[] = "invalid staged workbook command";
inline constexpr char kInlineContentTooLarge[] = "workbook exceeds the 512 MB saved-content limit";
inline constexpr char kInferenceUnavailable[] =
    "Inference is unavailable right now. Check your connection and try again.";
inline constexpr char kConnectTunnel[] = "Connect the AWS tunnel to create a View.";
// Paged content.
inline constexpr char kReopenWorkbook[] = "Reopen this workbook to continue.";
inline constexpr char kPagesExpired[] =
    "The account changed or the workbook response expired. Reopen it.";
inline constexpr char kInvalidPage[] = "Invalid workbook content page.";
inline constexpr char kInvalidOffset[] = "Invalid workbook content offset.";
inline constexpr char kPageUnreadable[] = "The workbook page could not be read.";
inline constexpr char kInvalidText[] = "Invalid workbook text.";
inline constexpr char kNoDocumentIdentity[] = "The workbook response has no document identity.";
inline constexpr char kWorkbookTooLarge[] = "The workbook response exceeds the supported size.";
inline constexpr char kWorkbookUnopenable[] = "The workbook response could not be opened.";
inline constexpr char kTooManyWorkbooks[] =
    "Finish opening the current workbooks before opening another.";
// The file-name rule.
inline constexpr char kExportNameRefused[] = "Choose a workbook export no larger than 512 MB.";
inline constexpr char kOnlyExcelOpens[] = "Only Excel workbooks can be opened externally.";
// Staged originals and their download.
inline constexpr char kFileTooLarge[] = "Choose a file no larger than 512 MB.";
inline constexpr char kInvalidFileName[] = "Choose a valid Excel or CSV filename.";
inline constexpr char kFinishUpload[] = "Finish the current file upload first.";
inline constexpr char kNotStaged[] = "The file upload could not be staged.";
inline constexpr char kReopenInOrganization[] = "Reopen this file in the current organization.";
inline constexpr char kUploadExpired[] = "The upload expired. Select the original file again.";
inline constexpr char kBeingSaved[] = "The file is being saved.";
inline constexpr char kChunkIncomplete[] =
    "The original file chunk was incomplete. Select the file again.";
inline constexpr char kUploadIncomplete[] =
    "The original upload is incomplete. Select the file again.";
inline constexpr char kWaitForSwitch[] = "Wait for organization switching to finish.";
inline constexpr char kInvalidMetadata[] = "The file metadata was invalid.";
inline constexpr char kOpenDesktopApp[] = "Open the desktop app to download an original file.";
inline constexpr char kSaveDialogFailed[] = "The save dialog could not open.";
inline constexpr char kLocationUnopenable[] = "The download location could not be opened.";
inline constexpr char kOriginalIncomplete[] = "The original file was incomplete.";
inline constexpr char kOriginalNotSaved[] = "The original file could not be saved.";
inline constexpr char kIntegrityFailed[] =
    "The original file failed its integrity check. Retry the download.";

// ---- Limits ----
inline constexpr int64_t kPagedResponseBytes = 8'388'608;  // larger workbook responses are paged
inline constexpr int64_t kMaxPagedMemberBytes = 512'000'000;
inline constexpr int64_t kPageBytes = 1'048'576;
inline constexpr int64_t kMaxStagedBytes = 512'000'000;
inline constexpr int64_t kStagedChunkBytes = 1'048'576;
inline constexpr int64_t kMaxInlineContentBytes = 512'000'000;
inline constexpr auto kEntryLifetime = std::chrono::seconds(600);
inline constexpr int kEntriesPerOwner = 2;
inline constexpr auto kDeliveryCheckLimit = std::chrono::seconds(5);
inline constexpr auto kComposeDashboardLimit = std::chrono::seconds(250);
inline constexpr auto kComposeLimit = std::chrono::seconds(100);
inline constexpr auto kActionLimit = std::chrono::seconds(300);

// ---- The request record ----
// What the interface sends as one JSON object: unknown keys are ignored, missing ones keep the
// zero value. Content and Sharing are raw JSON texts (empty when absent or null); ChunkData is
// the bytes of a Base64 text.
struct ViewsRequest {
  bool Saved = false;
  bool PreserveWorkbook = false;
  std::string OriginalHandle;
  std::string FileName;
  int64_t FileSize = 0;
  int64_t FileVersion = 0;
  int64_t ChunkOffset = 0;
  std::string ChunkData;
  bool PreviewOnly = false;
  bool Trashed = false;
  bool Pinned = false;
  std::string SourceID;
  int64_t SourceVersion = 0;
  bool Refresh = false;
  std::string ContentHandle;
  std::string ContentUploadHandle;
  std::string ContentField;
  int64_t ContentOffset = 0;
  bool ApplyChanges = false;
  std::string Action;
  std::string ID;
  std::string RequestID;
  std::string Surface;
  std::string Kind;
  std::string Title;
  std::string Content;
  int64_t ExpectedVersion = 0;
  bool Save = false;
  std::string FolderID;
  std::string Message;
  std::string Sharing;
  bool Enabled = false;
  std::string Cadence;
  std::string Timezone;
  bool Notify = false;
  std::string Email;
  std::string Role;
  std::string InvitationID;
};
// Fills *out only when the whole object reads (a member of the wrong type, or chunk data that is
// not Base64, fails naming its key).
core::Error FromJson(const core::Json& j, ViewsRequest* out);
// Every key, with the raw values parsed back (so the mock pilot sees the request as sent).
core::Json ToJson(const ViewsRequest& r);
// The record from its JSON text.
core::Result<ViewsRequest> DecodeViewsRequest(std::string_view text);

// ---- Answers and sentences ----
// The value or the sentence the interface receives for a backend outcome: a gRPC status by its
// code (the backend's own message for the codes whose message is meant for people), an error
// without a status as it stands, and a response that is not exactly one JSON text as
// kInvalidResponse.
core::Result<std::string> viewsResponse(std::string response, const core::Error& err);
// "metadata" keeps NOT_FOUND and PERMISSION_DENIED as the status error itself (the interface
// tells a gone or unshared document by it); empty for every other action and outcome.
core::Error goneMetadata(std::string_view action, const core::Error& err);

// The file-name rule of exports and originals: the trimmed name's last path element, 1 to 200
// bytes without NUL, CR or LF, ending in .xlsx, .csv, .json or .png (any case), for 1 to
// 512,000,000 bytes of data; with open, only .xlsx.
core::Result<std::string> workbookExportName(std::string_view name, int64_t length, bool open);
// The text from the last "." after the last "/" or "\", or empty.
std::string_view fileExtension(std::string_view path);
// The chosen path with the name's extension appended when its own differs (ignoring case).
std::string repairExtension(std::string_view chosen, std::string_view name);

// ---- What the gateway needs of the program ----
struct Deps {
  // Whose entries these are in the registries, and the backend connection in use: an entry made
  // under another owner or another connection is not found.
  const void* owner = nullptr;
  const void* backend = nullptr;
  // The backend's views client; null without a backend.
  dashboards::v2::ViewsServiceClient* views = nullptr;
  // The backend connection's organisation fence, when it has one.
  connection::RpcScope* fence = nullptr;
  // The local mock pilot's answer; set only while its switch is on (then it takes every call).
  std::function<core::Result<std::string>(const ViewsRequest&)> mock;
  // The window's context, read at each call; none before the window exists.
  std::function<std::optional<core::Context>()> windowContext;
  // The window's save dialog: the chosen path, "" when cancelled.
  std::function<core::Result<std::string>(const core::Context&, const window::DialogOptions&)>
      saveDialog;
  // The backend client's session-lost handling, run on UNAUTHENTICATED.
  std::function<void()> sessionLost;
  // The relayed model calls of a composition: the exchange (empty when none is installed), the
  // signed-in organisation every call must name, and whether an inference origin is configured
  // (or failed to be).
  modelcall::InferenceExchange exchange;
  std::string organizationID;
  bool inferenceOrigin = false;
  // The live query descriptions: taken out of request content on the way in, added to answers
  // on the way out under the call's context (which bounds the catalog fetch). Unset, content
  // passes as it is.
  std::function<std::string(std::string)> stripLive;
  std::function<std::string(const core::Context&, std::string)> annotateLive;
  // Expiry of the registries' entries and the transfer's restart waits; the system clock when
  // null.
  core::Clock* clock = nullptr;
};

// ---- The gateway ----
// One call of the interface: the mock gate, the local actions, the time-out of the action, the
// transfer road with the unary fall-back, paging of large workbook responses. The answer is one
// JSON text, or an error whose text is a sentence.
core::Result<std::string> Views(const Deps& deps, const ViewsRequest& request);
// The unary road: exactly one ViewsService call picked by the action, translated with
// goneMetadata and viewsResponse.
core::Result<std::string> viewsUnary(const core::Context& ctx, const Deps& deps,
                                     const ViewsRequest& request);
// The time-out of an action: 250 s for a dashboard composition, 100 s for any other, 300 s for
// everything else.
std::chrono::seconds viewsTimeout(const ViewsRequest& request);

// ---- The document transfer ----
// One of the eight stream actions to its end, retrying while the backend asks it to wait
// (RetryInfo, at most dashboards::v2::kMaxTransferRestarts times), tied to the organisation
// fence. The document text, or a status error (UNIMPLEMENTED "unary document command" for any
// other action, without a backend call).
core::Result<std::string> transferDocument(const core::Context& ctx, const Deps& deps,
                                           const ViewsRequest& request);
// One attempt on one stream, with the staged uploads it leases released (discarded once the
// transfer completed) on every way out.
core::Result<std::string> transferDocumentAttempt(const core::Context& ctx, const Deps& deps,
                                                  const ViewsRequest& request);

// ---- Staged originals ----
// The "original-" and "workbook-" actions: begin, chunk, status, cancel. The JSON result, or an
// error with a sentence.
core::Result<std::string> stageOriginal(const Deps& deps, const ViewsRequest& request);
// A staged upload leased for one transfer attempt: read from `fd` (from its start) until the
// lease is released. The file stays open while leased, even when the upload is discarded.
struct OriginalLease {
  std::string handle;
  std::shared_ptr<void> upload;  // which registered upload this is
  std::shared_ptr<void> file;    // keeps the staging file open until the lease ends
  int fd = -1;
  std::string name;
  int64_t size = 0;
  std::string sha256;  // lower-case hexadecimal
};
core::Result<OriginalLease> leaseUpload(const Deps& deps, const std::string& handle, bool workbook);
void releaseOriginal(const Deps& deps, const OriginalLease& lease, bool completed);
// Shut-down: every upload of the owner, leased ones included.
void closeOriginalUploads(const void* owner);
// "download-original": DownloadFile verified as it arrives, saved where the user chooses.
core::Result<std::string> downloadOriginal(const core::Context& ctx, const Deps& deps,
                                           const ViewsRequest& request);
// How many uploads the registry holds for an owner (tests and the driver).
int originalUploadCount(const void* owner);

// ---- Paged content ----
// A workbook response over 8 MiB with its "content" and "saved_content" moved into page files
// and a "_content_pages" descriptor added; any other response unchanged.
core::Result<std::string> packViewsContent(const Deps& deps, std::string response);
// "read-content" and "close-content".
core::Result<std::string> viewsContentPage(const Deps& deps, const ViewsRequest& request);
// Drops the pages of one document of this owner and backend.
void closeViewsDocumentContent(const Deps& deps, std::string_view documentID);
// Shut-down: the owner's staged uploads, then its paged responses.
void closeViewsContent(const void* owner);
// How many paged responses the registry holds for an owner.
int contentPagesCount(const void* owner);

// The delivery check before a document's data leaves for the interface: a metadata-only
// GetDocument under its own 5 s limit, its failure as viewsResponse's sentence.
core::Error authorizeDocumentDelivery(const Deps& deps, std::string_view documentID);

// ---- The top-level members of a JSON object, found without parsing their values ----
struct RawMember {
  std::string key;         // decoded
  std::string_view value;  // the value's text as it stands in the input
};
// The members in input order. A value is only skimmed (strings, brackets and the characters of
// numbers and literals), so a member of hundreds of megabytes costs one pass and no copy. Fails
// with core::ErrJsonSyntax for malformed input and core::ErrJsonType for a value that is not an
// object.
core::Result<std::vector<RawMember>> ScanTopLevelMembers(std::string_view text);
// The elements of a JSON list, skimmed the same way, in input order.
core::Result<std::vector<std::string_view>> ScanArrayElements(std::string_view text);
// A raw value without the white space outside its strings.
std::string CompactJson(std::string_view raw);

// The first bytes of `bytes` that are whole UTF-8 characters, as cutting one byte at a time from
// the end until the rest is valid would leave them.
size_t ValidUtf8Prefix(std::string_view bytes);

}  // namespace tessaron::views
