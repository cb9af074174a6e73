// The desktop's side of the document transfer stream (TransferDocument): one document command
// per stream, the content (and for an import the original file) going up in chunks, the
// resulting document coming back in chunks, with the fall-back to the command's unary twin when
// the backend lacks the stream and a bounded restart when the backend asks the client to wait.
//
// A document never sits in memory twice: inline content is read from the caller's buffer, staged
// content and originals are read from their files in 1 MiB pieces, and a result can go straight
// to a file (TransferOptions::result_file).
//
// Every function blocks until the command ends; each call uses its own stream and may run on any
// thread. The client, the context and the inline content must outlive the call.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "backend/services/dashboards/api/v2/frames.h"
#include "backend/services/dashboards/api/v2/views_client.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/result.h"

namespace tessaron::dashboards::v2 {

// The content of a put or an import: inline bytes, or a file the desktop staged beforehand (by
// path, or as an open file whose name may already be gone). A staged file is used only when no
// inline content is given; an open one is read from its start and stays the caller's.
struct ContentSource {
  std::optional<std::string_view> inline_bytes;
  std::filesystem::path staged_file;
  int staged_fd = -1;
};

// The original file of an import: a path, or an open file read from its start (the caller's). A
// size and digest the caller already knows (it hashed the bytes as it staged them) are taken as
// they are instead of reading the file once more to measure it; the bytes sent are still checked
// against them.
struct OriginalSource {
  OriginalSource() = default;
  OriginalSource(std::filesystem::path p) : path(std::move(p)) {}  // NOLINT: a path is one
  std::filesystem::path path;
  int fd = -1;
  int64_t size = 0;
  std::string sha256;
  bool empty() const { return path.empty() && fd < 0; }
};

struct TransferOptions {
  core::Clock* clock = nullptr;  // restart delays; nullptr: the system clock
  // When set, the resulting document is written to this file (temporary file, flushed, renamed)
  // instead of being returned in memory.
  std::filesystem::path result_file;
  // false: a backend without the stream answers UNIMPLEMENTED, and the caller picks its own
  // road instead of the command's unary twin.
  bool unary_fallback = true;
  // How often the transfer starts again when the backend asks it to wait; a caller that runs
  // each attempt itself (to hold its leases per attempt) passes 0.
  int max_restarts = kMaxTransferRestarts;
  // false: a document held in memory is handed on unchecked, for a caller that checks it itself.
  bool check_json = true;
};

struct TransferOutcome {
  std::string document_json;  // empty when written to result_file
  int64_t document_bytes = 0;
  bool via_unary = false;  // the backend lacked the stream and the unary twin answered
  int restarts = 0;
};

// Runs one command: `command` is the first frame with exactly one of get, put, revert, sharing,
// comment, schedule or import_file set and nothing else. For an import, `original` is the
// original file; the command's `original` metadata (size and lower-case SHA-256, and the file
// name when it is empty) and the document's kind "workbook" and save are filled here.
//
// Errors carry the backend's status (grpccall::StatusOf); a broken protocol is INTERNAL.
core::Result<TransferOutcome> TransferDocument(const core::Context& ctx, ViewsServiceClient& client,
                                               TransferDocumentRequest command,
                                               const ContentSource& content = {},
                                               const OriginalSource& original = {},
                                               const TransferOptions& options = {});

// The positive delay of a RESOURCE_EXHAUSTED status's RetryInfo detail, or nothing.
std::optional<std::chrono::nanoseconds> RetryDelay(const grpc::Status& status);

// Sends frames in the order the stream wants them; exposed for the relay, which wraps them.
namespace transfer_internal {
// Calls `send` for each content frame, then (import) each original frame. Returns the error of a
// read or of `send` (false: the stream is gone). For an import, the bytes sent must be those
// that `expected_original` describes.
core::Error SendChunks(const ContentSource& content, const OriginalSource& original,
                       const FileUploadMetadata* expected_original,
                       const std::function<bool(TransferDocumentRequest&)>& send,
                       bool* stream_gone);
core::Error CheckContentSource(const ContentSource& content);
}  // namespace transfer_internal

}  // namespace tessaron::dashboards::v2
