/*
 * Checks the frames of a document stream and stores the received bytes. ServerFrameReader::Accept
 * sorts each frame into a document chunk or a model call, using its running totals to enforce
 * limits and order, and AtEnd rejects a stream that brought no document. The sinks take the bytes
 * through Write and finish in Commit; FileSink tracks its work in fd_ and temp_, which Open sets
 * and Discard or a successful Commit clears.
 */
#include "backend/services/dashboards/api/v2/frames.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "backend/grpccall/grpccall.h"
#include "core/format.h"
#include "core/json.h"

namespace tessaron::dashboards::v2 {

core::Error ProtocolError(std::string_view text) {
  return grpccall::StatusError(grpc::Status(grpc::StatusCode::INTERNAL, std::string(text)));
}

// The counters change only when a frame is accepted. A model call must name its organization,
// carry no chunk and come before the first document byte.
core::Result<ServerFrameReader::Kind> ServerFrameReader::Accept(
    const TransferDocumentResponse& frame) {
  const bool has_request = !frame.inference_request().empty();
  const bool has_org = !frame.inference_organization_id().empty();
  const bool has_chunk = !frame.document_chunk().empty();
  if (!relay_ && (has_request || has_org)) {
    return ProtocolError(kInvalidInferenceTransfer);
  }
  if (has_request) {
    if (!has_org) return ProtocolError(kInvalidInferenceTransfer);
    if (has_chunk) return ProtocolError(kInvalidInferenceTransfer);
    if (static_cast<int64_t>(frame.inference_request().size()) > kMaxInferenceBytes) {
      return ProtocolError(kInvalidInferenceTransfer);
    }
    if (bytes_ > 0) return ProtocolError(kInvalidInferenceTransfer);
    // Calls one to four find a count of 0 to 3 and pass; a fifth finds 4 and is refused.
    if (model_calls_ >= kMaxModelCallsPerStream) {
      return ProtocolError(kInvalidInferenceTransfer);
    }
    ++model_calls_;
    return Kind::kModelCall;
  }
  if (has_org) return ProtocolError(kInvalidInferenceTransfer);
  // Refusing a frame without content means every accepted chunk adds at least one byte, which is
  // why AtEnd can take bytes_ == 0 to mean no document.
  if (!has_chunk) return ProtocolError(kInvalidDocumentSize);
  const int64_t n = static_cast<int64_t>(frame.document_chunk().size());
  if (n > kChunkBytes) return ProtocolError(kInvalidDocumentSize);
  if (n > kMaxDocumentBytes - bytes_) return ProtocolError(kInvalidDocumentSize);
  bytes_ += n;
  return Kind::kDocumentChunk;
}

core::Error ServerFrameReader::AtEnd() const {
  if (bytes_ == 0) return ProtocolError(kEmptyDocumentTransfer);
  return core::Error();
}

bool IsJsonText(std::string_view text) { return core::IsJsonValue(text); }

core::Error CheckJsonReply(std::string_view field, std::string_view text) {
  if (text.empty()) return core::Errorf("invalid views response: %s is empty", field);
  if (!IsJsonText(text)) return core::Errorf("invalid views response: %s is not valid JSON", field);
  return core::Error();
}

// A file that can't be opened counts as not JSON.
bool IsJsonFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  return core::IsJsonValue(in);
}

core::Error MemorySink::Write(std::string_view bytes) {
  document_.append(bytes);
  return core::Error();
}

core::Error MemorySink::Commit() {
  if (check_json_ && !IsJsonText(document_)) return ProtocolError(kInvalidDocumentJson);
  return core::Error();
}

core::Error MemorySink::Reset() {
  document_.clear();
  return core::Error();
}

FileSink::FileSink(std::filesystem::path destination, bool check_json)
    : destination_(std::move(destination)), check_json_(check_json) {}

FileSink::~FileSink() { Discard(); }

// Can be called repeatedly, and does nothing after a successful Commit. It also runs in the
// destructor, so it uses the form of remove that doesn't throw.
void FileSink::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) {
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
    temp_.clear();
  }
}

// The temporary file shares the destination's folder, since rename can't cross filesystems. For
// "out.xlsx" the name is ".out.xlsx.part-" plus six characters that mkostemp fills in.
core::Error FileSink::Open() {
  std::filesystem::path folder = destination_.parent_path();
  if (folder.empty()) folder = ".";
  std::string tmpl = (folder / ("." + destination_.filename().string() + ".part-XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);  // mkstemp files are 0600
  if (fd < 0) {
    return core::Error::New(
        core::Format("views download: create %s: %s", folder.string(), std::strerror(errno)));
  }
  fd_ = fd;
  temp_ = tmpl;
  return core::Error();
}

core::Error FileSink::Write(std::string_view bytes) {
  if (fd_ < 0 && temp_.empty()) {
    if (core::Error err = Open()) return err;
  }
  // write may take only part of the data, so the loop drops what was written and goes on with the
  // rest; an interrupted call is simply retried.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      return core::Error::New(
          core::Format("views download: write %s: %s", temp_.string(), std::strerror(errno)));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return core::Error();
}

core::Error FileSink::Commit() {
  if (fd_ < 0 && temp_.empty()) {
    if (core::Error err = Open()) return err;
  }
  auto fail = [&](std::string_view what) {
    // The message is built before Discard, which clears temp_ and may change errno.
    core::Error err = core::Error::New(
        core::Format("views download: %s %s: %s", what, temp_.string(), std::strerror(errno)));
    Discard();
    return err;
  };
  // The data must be on disk before the rename, or a crash could leave the final name on
  // incomplete contents.
  if (::fsync(fd_) != 0) return fail("sync");
  if (::close(fd_) != 0) {
    // Linux releases the descriptor even when close fails, and a second close in Discard could hit
    // one that another thread has just opened.
    fd_ = -1;
    return fail("close");
  }
  fd_ = -1;
  if (check_json_ && !IsJsonFile(temp_)) {
    Discard();
    return ProtocolError(kInvalidDocumentJson);
  }
  if (::rename(temp_.c_str(), destination_.c_str()) != 0) return fail("rename");
  temp_.clear();
  std::filesystem::path folder = destination_.parent_path();
  if (folder.empty()) folder = ".";
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // By now the file is in place, so failing to open the folder doesn't fail the commit.
  if (dir >= 0) {
    (void)::fsync(dir);  // the rename itself is what must survive a crash
    ::close(dir);
  }
  return core::Error();
}

core::Error FileSink::Reset() {
  Discard();
  return core::Error();
}

}  // namespace tessaron::dashboards::v2
