// The desktop's rules for runs apart from continuation: the work runner's page check, and the
// download of a run's prep sheet with the checks that decide whether it may be saved.
//
// Pure functions are thread-safe; DownloadPrepSheet blocks its calling task for one call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "backend/services/work/api/client.h"
#include "core/context.h"
#include "core/json.h"
#include "core/result.h"

namespace tessaron::workv1 {

inline constexpr int kRunnerPageRuns = 50;
inline constexpr size_t kMaxPrepSheetBytes = 65536;
// The largest DownloadRunArtifact reply the desktop receives.
inline constexpr size_t kMaxArtifactReplyBytes = 66560;
// The fixed pair by which the service and the desktop know a prep sheet.
inline constexpr char kPrepSheetFilename[] = "workflow-demo-prep.html";
inline constexpr char kPrepSheetKind[] = "prep_sheet";
inline constexpr char kPrepSheetContentType[] = "text/html; charset=utf-8";
// The refusals of a download, as the user reads them.
inline constexpr char kArtifactRequired[] = "A run and prep sheet are required.";
inline constexpr char kInvalidPrepSheetMetadata[] = "Invalid prep sheet metadata.";
inline constexpr char kInvalidPrepSheetChecksum[] = "Invalid prep sheet checksum.";

// The channel's service configuration that caps DownloadRunArtifact replies at
// kMaxArtifactReplyBytes; the backend connection installs it so a larger reply is cut off by
// the transport before it is held in memory.
std::string ArtifactReplyServiceConfig();

// A page the work runner asked for at `requested_offset`: the list page rules (WorkPageJson),
// at most 50 runs, and with has_more a next_offset beyond the requested one.
core::Error CheckRunnerPage(const pb::FindRunsResponse& page, int32_t requested_offset);

// An entry of a run result's `artifacts` that the interface may offer for download: the prep
// sheet kind and file name, a UUID artifact_id, the content type, a size of 1 to 65,536 and a
// lower-case SHA-256.
bool OffersPrepSheet(const core::Json& artifact);

// A run or artifact id as the download takes it: a UUID written hyphenated, as 32 plain digits,
// braced or as a "urn:uuid:" URN, in either letter case.
bool IsArtifactID(std::string_view id);

// A downloaded prep sheet: the fixed name and content type and 1 to 65,536 bytes of content
// whose length is `size` (else INTERNAL kInvalidPrepSheetMetadata), and whose SHA-256 in
// lower-case hex is exactly `sha256` (else INTERNAL kInvalidPrepSheetChecksum).
core::Error VerifyPrepSheet(const pb::DownloadRunArtifactResponse& reply);

// Checks both ids (INVALID_ARGUMENT kArtifactRequired before any call), calls
// DownloadRunArtifact (its error unchanged) and verifies the reply; nothing is returned that did
// not pass. A reply serialised above kMaxArtifactReplyBytes is refused as invalid metadata even
// where the channel does not enforce ArtifactReplyServiceConfig.
core::Result<pb::DownloadRunArtifactResponse> DownloadPrepSheet(WorkServiceClient& client,
                                                                const core::Context& ctx,
                                                                std::string_view run_id,
                                                                std::string_view artifact_id);

}  // namespace tessaron::workv1
