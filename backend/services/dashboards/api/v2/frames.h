// The frame rules of the document streams (TransferDocument and ComposeDocumentViaTunnel) as the
// desktop reads them, and the two places a received document goes: memory or a file that
// appears only when complete.
//
// ServerFrameReader is a pure state machine over the server's frames, so the drivers and the
// fuzz targets share one reading. It and the sinks are single-threaded: one per stream.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "backend/services/dashboards/api/v2/views.pb.h"
#include "core/crypto.h"
#include "core/error.h"
#include "core/result.h"

namespace tessaron::dashboards::v2 {

inline constexpr int64_t kChunkBytes = 1'048'576;
inline constexpr int64_t kMaxInlineContentBytes = 512'000'000;
inline constexpr int64_t kMaxOriginalBytes = 512'000'000;
inline constexpr int64_t kMaxDocumentBytes = 1'028'194'304;
inline constexpr int64_t kMaxInferenceBytes = 1'048'576;
inline constexpr int kMaxModelCallsPerStream = 4;
inline constexpr uint32_t kInferencePolicyVersion = 1;
// How often a transfer starts again when the backend asks it to wait (RetryInfo): a backend that
// keeps asking must not hold the user forever.
inline constexpr int kMaxTransferRestarts = 3;

// The texts of the INTERNAL statuses a broken stream ends with. The frame reader and the drivers
// say no more than these: the interface shows one general sentence for all of them.
inline constexpr char kInvalidTransferResponse[] = "invalid transfer response";
inline constexpr char kMissingCompositionFrame[] = "missing composition frame";
inline constexpr char kEmptyDocumentTransfer[] = "empty document transfer";
inline constexpr char kInvalidDocumentSize[] = "invalid document transfer size";
inline constexpr char kInvalidInferenceTransfer[] = "invalid inference transfer";
inline constexpr char kInvalidInferenceResponse[] = "invalid inference response";
inline constexpr char kInvalidDocumentJson[] = "document is not valid JSON";

// An INTERNAL status with one of the texts above: the stream broke the frame protocol.
core::Error ProtocolError(std::string_view text);

class ServerFrameReader {
 public:
  enum class Kind { kDocumentChunk, kModelCall };
  // relay: frames of ComposeDocumentViaTunnel, which may carry model calls.
  explicit ServerFrameReader(bool relay) : relay_(relay) {}

  // Classifies one server frame after checking it against everything read before.
  core::Result<Kind> Accept(const TransferDocumentResponse& frame);
  // The server ended the stream with status OK.
  core::Error AtEnd() const;

  int64_t document_bytes() const { return bytes_; }
  int model_calls() const { return model_calls_; }

 private:
  bool relay_;
  int64_t bytes_ = 0;
  int model_calls_ = 0;
};

// Where the chunks of a received document go.
class DocumentSink {
 public:
  virtual ~DocumentSink() = default;
  virtual core::Error Write(std::string_view bytes) = 0;
  // Called once after the last chunk; the sink checks the whole is valid JSON and makes it
  // visible. A sink that is never committed leaves nothing behind.
  virtual core::Error Commit() = 0;
  // Drops what was written, for a transfer that starts again.
  virtual core::Error Reset() = 0;
};

class MemorySink final : public DocumentSink {
 public:
  // check_json false: Commit leaves the JSON check to the caller, which makes its own.
  explicit MemorySink(bool check_json = true) : check_json_(check_json) {}
  core::Error Write(std::string_view bytes) override;
  core::Error Commit() override;
  core::Error Reset() override;
  std::string& document() { return document_; }

 private:
  bool check_json_;
  std::string document_;
};

// Writes to a private temporary file beside `destination`; Commit flushes it to disk and renames
// it into place. Without a commit the temporary file is removed.
class FileSink final : public DocumentSink {
 public:
  // check_json: Commit also requires the file to hold one JSON text.
  FileSink(std::filesystem::path destination, bool check_json);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  core::Error Write(std::string_view bytes) override;
  core::Error Commit() override;
  core::Error Reset() override;
  // Removes the temporary file now.
  void Discard();

 private:
  core::Error Open();
  std::filesystem::path destination_;
  std::filesystem::path temp_;
  bool check_json_;
  int fd_ = -1;
};

// A reply's `_json` field must hold one JSON text; otherwise the reply is invalid:
// "invalid views response: document_json is empty" / "... is not valid JSON".
core::Error CheckJsonReply(std::string_view field, std::string_view text);

// Whether text is exactly one JSON value (the document replies the desktop hands on).
bool IsJsonText(std::string_view text);
// The same for a file, read as a stream so a large document is never held in memory.
bool IsJsonFile(const std::filesystem::path& path);

}  // namespace tessaron::dashboards::v2
