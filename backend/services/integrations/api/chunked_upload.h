// Resumable chunked upload of one large file into a data-source setup.
//
// A run calls BeginFileUpload, asks GetFileUpload where the backend stands, and then sends the
// rest of the file in 1 MiB chunks (the last one shorter), each acknowledged before the next is
// read. Chunks the backend acknowledged stay acknowledged: a stopped run is resumed by a new
// run with the same request fields, which continues from the position GetFileUpload reports and
// never sends an acknowledged chunk again.
//
// UploadFile owns one open, read-only file and is move-only. SendFileChunks borrows the file,
// the client and the request for the length of one run; one run at a time per file (the file
// offset is not shared, but the unchanged-file check and the digest assume one reader). The
// progress step runs on the calling thread after every acknowledged chunk.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "backend/services/integrations/api/client.h"
#include "core/context.h"
#include "core/result.h"

namespace tessaron::integrations::v1 {

// Every chunk but the last holds exactly this many bytes, and every offset is a multiple of it.
inline constexpr int64_t kUploadChunkBytes = 1'048'576;
// How long one chunk may wait for its acknowledgement, inside the run's own deadline.
inline constexpr std::chrono::seconds kUploadChunkTimeout{45};

extern const core::Error ErrUploadCall;      // "file upload: call failed"
extern const core::Error ErrUploadState;     // "file upload: unexpected upload state"
extern const core::Error ErrUploadPosition;  // "file upload: invalid acknowledged position"
extern const core::Error ErrUploadAck;       // "file upload: unexpected acknowledgement"
extern const core::Error ErrUploadFile;      // "file upload: file could not be read"
extern const core::Error ErrUploadChanged;   // "file upload: file changed"
extern const core::Error ErrUploadRequest;   // "file upload: invalid request"

class UploadFile {
 public:
  // Opens path read-only (following links) and notes its size and modification time. Only a
  // regular file is accepted.
  static core::Result<UploadFile> Open(const std::string& path);

  UploadFile(UploadFile&& other) noexcept;
  UploadFile& operator=(UploadFile&& other) noexcept;
  UploadFile(const UploadFile&) = delete;
  UploadFile& operator=(const UploadFile&) = delete;
  ~UploadFile();

  int64_t size() const { return size_; }
  // The final path component, which the requests carry as the file name.
  const std::string& name() const { return name_; }

  // SHA-256 of exactly size() bytes from the start, as 64 lower-case hexadecimal digits, streamed
  // through one buffer. A file that has become shorter fails with ErrUploadFile.
  core::Result<std::string> Sha256Hex() const;

  // ErrUploadChanged when the open file's size or modification time differs from what Open saw.
  core::Error CheckUnchanged() const;

  // Reads exactly n bytes at offset into out (resized to n, its buffer reused). A read error or
  // fewer bytes than asked fails with ErrUploadFile.
  core::Error ReadAt(int64_t offset, size_t n, std::string* out) const;

 private:
  UploadFile(int fd, std::string name, int64_t size, struct timespec mtime)
      : fd_(fd), name_(std::move(name)), size_(size), mtime_(mtime) {}
  int fd_ = -1;
  std::string name_;
  int64_t size_ = 0;
  struct timespec mtime_ {};
};

// The six request fields of an upload of file into setup setup_id, made against revision
// expected_revision: the file's name, size and SHA-256. A resumed upload passes the request_id
// and revision of the original one.
core::Result<GetFileUploadRequest> NewFileUploadRequest(const std::string& setup_id,
                                                        int64_t expected_revision,
                                                        const std::string& request_id,
                                                        const UploadFile& file);

// The five progress fields (and the setup, when present) that the responses of GetFileUpload,
// ImportFileChunk and CancelFileUpload share, in the shape they all have.
FileUploadResponse ToFileUploadResponse(const GetFileUploadResponse& r);
FileUploadResponse ToFileUploadResponse(const ImportFileChunkResponse& r);

using UploadProgress = std::function<void(const FileUploadResponse& ack)>;

// One transfer run. Returns the last response: the last chunk's acknowledgement, or the status
// response when no chunk had to be sent ("queued", "validating" or "ready", or an upload that
// was already complete). A run that sent nothing and had no status to read (a zero-byte file the
// backend does not hold yet) returns an empty response. Any failure ends the run; what the
// backend acknowledged stays, and a later run with the same request continues from there.
core::Result<FileUploadResponse> SendFileChunks(const core::Context& ctx,
                                                IntegrationsServiceClient& client,
                                                const UploadFile& file,
                                                const GetFileUploadRequest& request,
                                                const UploadProgress& progress = nullptr);

}  // namespace tessaron::integrations::v1
