// Download of a file's retained original over DownloadFile, verified as it arrives: the first
// frame describes the whole (name, size, lower-case SHA-256), every later frame is the next
// piece, and the file appears at its destination only when the size and the digest match
// exactly. A failed download leaves no file behind.
//
// DownloadVerifier is the pure reading of the frames, shared with the fuzz target; single-
// threaded, one per stream. DownloadOriginal blocks until the download ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "backend/services/dashboards/api/v2/views_client.h"
#include "core/context.h"
#include "core/crypto.h"
#include "core/result.h"

namespace tessaron::dashboards::v2 {

struct OriginalMetadata {
  std::string filename;  // what the desktop proposes as the saved file's name
  int64_t size = 0;
  std::string sha256;
};

class DownloadVerifier {
 public:
  // The first frame: its metadata_json, with no chunk.
  core::Result<OriginalMetadata> First(const DownloadFileResponse& frame);
  // A later frame: the chunk it carries, checked against the total.
  core::Result<std::string_view> Next(const DownloadFileResponse& frame);
  // The stream ended without an error: the bytes must add up and hash to the metadata.
  core::Error Finish();

  int64_t received() const { return received_; }

 private:
  bool started_ = false;
  OriginalMetadata meta_;
  int64_t received_ = 0;
  core::Sha256Stream hash_;
};

// Downloads into `destination` (a temporary file beside it, flushed and renamed on success).
core::Result<OriginalMetadata> DownloadOriginal(const core::Context& ctx,
                                                ViewsServiceClient& client,
                                                const DownloadFileRequest& request,
                                                const std::filesystem::path& destination);

}  // namespace tessaron::dashboards::v2
