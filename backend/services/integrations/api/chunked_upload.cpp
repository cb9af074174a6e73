/*
 * Opens a regular file, hashes it and sends it to the backend in acknowledged chunks. UploadFile
 * keeps the size and modification time seen at open; NewFileUploadRequest combines them with the
 * digest, and SendFileChunks copies the same request fields into the begin call and the chunk
 * requests. A run begins the upload, asks for the backend's position, then loops: check the file,
 * read, send, verify the acknowledgement, report progress. Progress is not stored locally, so the
 * position comes from the backend's answers alone.
 */
#include "backend/services/integrations/api/chunked_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "backend/grpccall/grpccall.h"
#include "core/crypto.h"
#include "core/format.h"

namespace tessaron::integrations::v1 {

// Failures wrap one of these with details, so callers tell the kinds apart with core::Is. The
// exception is a context error found between chunks, which SendFileChunks returns as it is.
const core::Error ErrUploadCall = core::Error::New("file upload: call failed");
const core::Error ErrUploadState = core::Error::New("file upload: unexpected upload state");
const core::Error ErrUploadPosition =
    core::Error::New("file upload: invalid acknowledged position");
const core::Error ErrUploadAck = core::Error::New("file upload: unexpected acknowledgement");
const core::Error ErrUploadFile = core::Error::New("file upload: file could not be read");
const core::Error ErrUploadChanged = core::Error::New("file upload: file changed");
const core::Error ErrUploadRequest = core::Error::New("file upload: invalid request");

namespace {

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

core::Error CallError(const char* method, const grpc::Status& st) {
  return core::Wrap(ErrUploadCall, core::Format("%s: %s", method, grpccall::StatusText(st)));
}

template <typename Response>
FileUploadResponse CopyProgress(const Response& r) {
  FileUploadResponse out;
  out.set_state(r.state());
  out.set_received_bytes(r.received_bytes());
  out.set_total_bytes(r.total_bytes());
  out.set_records(r.records());
  out.set_error_code(r.error_code());
  // The presence test matters: mutable_setup() alone would mark the setup as present in the copy.
  if (r.has_setup()) *out.mutable_setup() = r.setup();
  return out;
}

template <typename Request>
void FillFields(const GetFileUploadRequest& from, Request* to) {
  to->set_id(from.id());
  to->set_expected_revision(from.expected_revision());
  to->set_request_id(from.request_id());
  to->set_filename(from.filename());
  to->set_total_bytes(from.total_bytes());
  to->set_sha256(from.sha256());
}

// A position from which a run may continue: on a chunk boundary inside the file, or the end of
// the file. The end counts even off a boundary: the backend then holds every byte, and its
// last acknowledgement was merely not seen.
bool ValidPosition(int64_t pos, int64_t total) {
  // The sign must be tested before the remainder: -1048576 % 1048576 is 0, so a negative position
  // could pass as a boundary. With a total of 1048586, positions 0, 1048576 and 1048586 are valid
  // and 1000000 is not.
  if (pos < 0 || pos > total) return false;
  return pos % kUploadChunkBytes == 0 || pos == total;
}

}  // namespace

core::Result<UploadFile> UploadFile::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return core::Wrap(ErrUploadFile, core::Format("%s: %s", path, std::strerror(errno)));
  }
  struct stat st {};
  // No UploadFile owns the descriptor yet, so this path has to close it itself.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return core::Wrap(ErrUploadFile, core::Format("%s: not a regular file", path));
  }
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Ownership of fd passes to the object here. Size and time come from the same fstat and are the
  // baseline for CheckUnchanged.
  return UploadFile(fd, std::move(name), static_cast<int64_t>(st.st_size), st.st_mtim);
}

// An fd_ of -1 means nothing is owned, which keeps the moved-from object's destructor from closing
// the descriptor a second time.
UploadFile::UploadFile(UploadFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      size_(other.size_),
      mtime_(other.mtime_) {}

UploadFile& UploadFile::operator=(UploadFile&& other) noexcept {
  // Without this test a self-move would close the very descriptor it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    size_ = other.size_;
    mtime_ = other.mtime_;
  }
  return *this;
}

UploadFile::~UploadFile() {
  if (fd_ >= 0) ::close(fd_);
}

core::Error UploadFile::CheckUnchanged() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    return core::Wrap(ErrUploadChanged, std::strerror(errno));
  }
  // The time catches a rewrite that leaves the size the same; the size catches growth or
  // truncation even if the time looks equal.
  if (static_cast<int64_t>(st.st_size) != size_ || !SameTime(st.st_mtim, mtime_)) {
    return core::Wrap(ErrUploadChanged, name_);
  }
  return {};
}

core::Error UploadFile::ReadAt(int64_t offset, size_t n, std::string* out) const {
  out->resize(n);
  size_t done = 0;
  while (done < n) {
    // pread takes an explicit offset and leaves the descriptor's own offset alone, so hashing the
    // file first needs no rewind before chunks are read.
    ssize_t got = ::pread(fd_, out->data() + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return core::Wrap(ErrUploadFile, std::strerror(errno));
    }
    // Zero means end of file. Without this exit a truncated file would keep the loop running
    // forever, as done would stop growing.
    if (got == 0) {
      return core::Wrap(ErrUploadFile,
                        core::Format("short read at %d: %d of %d bytes", offset, done, n));
    }
    done += static_cast<size_t>(got);
  }
  return {};
}

core::Result<std::string> UploadFile::Sha256Hex() const {
  core::Sha256Stream hash;
  std::string buf;
  for (int64_t pos = 0; pos < size_;) {
    // The last piece is shorter: 2621440 bytes are hashed as 1048576, 1048576 and 524288. An empty
    // file skips the loop and gets the digest of no input.
    size_t n = static_cast<size_t>(std::min<int64_t>(kUploadChunkBytes, size_ - pos));
    if (core::Error err = ReadAt(pos, n, &buf)) return err;
    hash.Update(buf);
    pos += static_cast<int64_t>(n);
  }
  return hash.FinishHex();
}

core::Result<GetFileUploadRequest> NewFileUploadRequest(const std::string& setup_id,
                                                        int64_t expected_revision,
                                                        const std::string& request_id,
                                                        const UploadFile& file) {
  if (setup_id.empty() || request_id.empty()) {
    return core::Wrap(ErrUploadRequest, "setup id and request id are required");
  }
  if (expected_revision < 1) {
    return core::Wrap(ErrUploadRequest, "expected revision must be at least 1");
  }
  // This reads the whole file, so the cheap argument checks come first.
  auto digest = file.Sha256Hex();
  if (!digest.ok()) return digest.error();
  GetFileUploadRequest r;
  r.set_id(setup_id);
  r.set_expected_revision(expected_revision);
  r.set_request_id(request_id);
  r.set_filename(file.name());
  r.set_total_bytes(file.size());
  r.set_sha256(*digest);
  return r;
}

FileUploadResponse ToFileUploadResponse(const GetFileUploadResponse& r) { return CopyProgress(r); }
FileUploadResponse ToFileUploadResponse(const ImportFileChunkResponse& r) {
  return CopyProgress(r);
}

core::Result<FileUploadResponse> SendFileChunks(const core::Context& ctx,
                                                IntegrationsServiceClient& client,
                                                const UploadFile& file,
                                                const GetFileUploadRequest& request,
                                                const UploadProgress& progress) {
  const int64_t total = request.total_bytes();
  // The reads below trust total: it must describe this very file.
  if (total != file.size()) {
    return core::Wrap(ErrUploadRequest, core::Format("total_bytes %d but the file holds %d bytes",
                                                     total, file.size()));
  }

  {
    BeginFileUploadRequest begin;
    FillFields(request, &begin);
    BeginFileUploadResponse ignored;
    grpccall::CallContext call(ctx);
    grpc::Status st = call.ContextStatus();
    // Skipped when the context has already ended; its status then takes the same error path as a
    // failed call.
    if (st.ok()) st = client.BeginFileUpload(call.get(), begin, &ignored);
    if (!st.ok()) return CallError("BeginFileUpload", st);
  }

  int64_t position = 0;
  FileUploadResponse last;
  {
    GetFileUploadResponse status;
    grpccall::CallContext call(ctx);
    grpc::Status st = call.ContextStatus();
    if (st.ok()) st = client.GetFileUpload(call.get(), request, &status);
    // Here last stays empty, and that empty value is what a zero-byte file returns.
    if (st.error_code() == grpc::StatusCode::NOT_FOUND) {
      position = 0;  // the backend holds nothing of this upload yet
    } else if (!st.ok()) {
      return CallError("GetFileUpload", st);
    } else {
      const std::string& state = status.state();
      if (state == "queued" || state == "validating" || state == "ready") {
        return ToFileUploadResponse(status);
      }
      if (state != "uploading") {
        return core::Wrap(ErrUploadState, core::Format("%q", state));
      }
      position = status.received_bytes();
      last = ToFileUploadResponse(status);
    }
  }
  if (!ValidPosition(position, total)) {
    return core::Wrap(ErrUploadPosition, core::Format("%d of %d bytes", position, total));
  }

  ImportFileChunkRequest chunk;
  FillFields(request, &chunk);
  while (true) {
    // Checked before the completion test too, so a file that changed during the last chunk fails
    // the run even though all its bytes were acknowledged.
    if (core::Error err = file.CheckUnchanged()) return err;
    // Completion is tested before the context: a cancellation arriving after the final
    // acknowledgement does not turn a finished transfer into an error.
    if (position == total) return last;
    if (core::Error err = ctx.Err()) return err;

    const int64_t length = std::min<int64_t>(kUploadChunkBytes, total - position);
    // The request's own content buffer is reused from chunk to chunk.
    if (core::Error err =
            file.ReadAt(position, static_cast<size_t>(length), chunk.mutable_content())) {
      return err;
    }
    chunk.set_offset_bytes(position);

    ImportFileChunkResponse ack;
    // A new call context for each chunk starts the timeout afresh, so it limits one chunk and not
    // the whole transfer.
    grpccall::CallContext call(ctx, kUploadChunkTimeout);
    grpc::Status st = call.ContextStatus();
    if (st.ok()) st = client.ImportFileChunk(call.get(), chunk, &ack);
    if (!st.ok()) return CallError("ImportFileChunk", st);
    // Requiring the exact end of this chunk makes position grow by length on every pass, so the
    // loop terminates and offsets stay on chunk boundaries. For 2621440 bytes, position goes 0,
    // 1048576, 2097152, 2621440.
    if (ack.received_bytes() != position + length || ack.total_bytes() != total) {
      return core::Wrap(ErrUploadAck,
                        core::Format("sent %d bytes at %d of %d, acknowledged %d of %d", length,
                                     position, total, ack.received_bytes(), ack.total_bytes()));
    }
    position = ack.received_bytes();
    last = ToFileUploadResponse(ack);
    // Runs before the next CheckUnchanged, so a change made to the file during this step stops the
    // run.
    if (progress) progress(last);
  }
}

}  // namespace tessaron::integrations::v1
