/*
 * Answers the three file-upload calls from an in-memory map keyed by request id, with the bytes
 * themselves on disk. BeginFileUpload creates the entry, ImportFileChunk appends to it in strict
 * order and settles its state on the last byte, and GetFileUpload reports it unless a script takes
 * over. The handlers share the map, counters and test knobs under mu_, which a held chunk gives up
 * while it waits.
 */
#include "backend/services/integrations/api/fake_upload_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "core/crypto.h"
#include "core/files.h"

namespace tessaron::integrations::v1 {

namespace {
constexpr int64_t kChunk = 1'048'576;

// A file that can't be read gives an empty string, which never equals a 64-character digest, so
// the upload ends as a checksum mismatch.
std::string FileSha256(const std::string& path) {
  auto data = core::ReadFile(path);
  return data.ok() ? core::Sha256Hex(*data) : std::string();
}
}  // namespace

std::string FakeUploadService::StoredPath(const std::string& request_id) const {
  return folder_ + "/" + request_id + ".part";
}

std::vector<FakeUploadService::ChunkSeen> FakeUploadService::chunks() const {
  std::lock_guard<std::mutex> lock(mu_);
  return chunks_;
}

int FakeUploadService::begins() const {
  std::lock_guard<std::mutex> lock(mu_);
  return begins_;
}

// Counts the bytes really stored, without the SpoilAcks delta; an unknown id gives 0, like an
// upload that has no chunk yet.
int64_t FakeUploadService::received(const std::string& request_id) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = uploads_.find(request_id);
  return it == uploads_.end() ? 0 : it->second.received;
}

// The script runs with mu_ held, so it must not call back into methods here that take the lock. An
// empty function brings the normal answer back.
void FakeUploadService::ScriptStatus(
    std::function<grpc::Status(const GetFileUploadRequest&, GetFileUploadResponse*)> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  script_ = std::move(fn);
}

void FakeUploadService::SpoilAcks(int64_t delta) {
  std::lock_guard<std::mutex> lock(mu_);
  ack_delta_ = delta;
}

void FakeUploadService::HoldChunkAt(int64_t offset) {
  std::lock_guard<std::mutex> lock(mu_);
  hold_at_ = offset;
  // Clears an earlier release; otherwise the next chunk at this offset would pass without waiting.
  released_ = false;
}

void FakeUploadService::ReleaseHeld() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
  }
  // Notifies after the lock is dropped, so a woken handler can take mu_ at once.
  cv_.notify_all();
}

int FakeUploadService::held() const {
  std::lock_guard<std::mutex> lock(mu_);
  return held_;
}

int FakeUploadService::cancelled_holds() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cancelled_holds_;
}

grpc::Status FakeUploadService::BeginFileUpload(grpc::ServerContext*,
                                                const BeginFileUploadRequest* req,
                                                BeginFileUploadResponse* resp) {
  if (req->id().empty() || req->request_id().empty() || req->expected_revision() < 1 ||
      req->total_bytes() < 0 || req->sha256().size() != 64) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "invalid upload");
  }
  std::lock_guard<std::mutex> lock(mu_);
  // Counts each well-formed request, including repeats and those refused below for changed fields.
  ++begins_;
  // A repeated begin finds the existing entry and keeps its progress; it succeeds only with the
  // same total and digest.
  auto [it, fresh] = uploads_.try_emplace(req->request_id());
  Upload& u = it->second;
  if (fresh) {
    u.total = req->total_bytes();
    u.sha256 = req->sha256();
  } else if (u.total != req->total_bytes() || u.sha256 != req->sha256()) {
    return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "upload fields changed");
  }
  resp->mutable_setup()->set_id(req->id());
  resp->mutable_setup()->set_revision(req->expected_revision());
  return grpc::Status::OK;
}

grpc::Status FakeUploadService::GetFileUpload(grpc::ServerContext*, const GetFileUploadRequest* req,
                                              GetFileUploadResponse* resp) {
  std::lock_guard<std::mutex> lock(mu_);
  if (script_) return script_(*req, resp);
  auto it = uploads_.find(req->request_id());
  if (it == uploads_.end() || !it->second.held_by_backend) {
    return grpc::Status(grpc::StatusCode::NOT_FOUND, "upload not found");
  }
  const Upload& u = it->second;
  resp->set_state(u.state);
  resp->set_received_bytes(u.received);
  resp->set_total_bytes(u.total);
  resp->set_error_code(u.error_code);
  return grpc::Status::OK;
}

grpc::Status FakeUploadService::ImportFileChunk(grpc::ServerContext* ctx,
                                                const ImportFileChunkRequest* req,
                                                ImportFileChunkResponse* resp) {
  std::unique_lock<std::mutex> lock(mu_);
  // Recorded before the checks, so chunks() also lists refused and cancelled chunks.
  chunks_.push_back(
      {req->request_id(), req->offset_bytes(), static_cast<int64_t>(req->content().size())});
  if (hold_at_ && *hold_at_ == req->offset_bytes()) {
    ++held_;
    cv_.notify_all();
    while (!released_ && !ctx->IsCancelled()) {
      // The wait releases mu_ so that ReleaseHeld can run. It wakes every 10 ms because cancelling
      // a call does not signal cv_.
      cv_.wait_for(lock, std::chrono::milliseconds(10));
    }
    if (ctx->IsCancelled()) {
      ++cancelled_holds_;
      return grpc::Status(grpc::StatusCode::CANCELLED, "cancelled");
    }
  }
  auto it = uploads_.find(req->request_id());
  if (it == uploads_.end()) return grpc::Status(grpc::StatusCode::NOT_FOUND, "upload not found");
  Upload& u = it->second;
  const int64_t len = static_cast<int64_t>(req->content().size());
  // Each chunk must be full except the last: a total of 2,500,000 bytes takes two of 1,048,576 and
  // then one of 402,848.
  const int64_t want = std::min<int64_t>(kChunk, u.total - u.received);
  if (u.state != "uploading" || req->offset_bytes() != u.received || len != want || len == 0) {
    return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "chunk does not continue upload");
  }
  // Opened without O_TRUNC, since each chunk reopens the same file and must keep the bytes before
  // its offset.
  int fd = ::open(StoredPath(req->request_id()).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return grpc::Status(grpc::StatusCode::INTERNAL, "store chunk");
  ssize_t wrote = ::pwrite(fd, req->content().data(), req->content().size(), req->offset_bytes());
  ::close(fd);
  // Leaves before received advances, so the same offset can be sent again and overwrites the
  // partial data.
  if (wrote != len) return grpc::Status(grpc::StatusCode::INTERNAL, "store chunk");
  u.received += len;
  u.held_by_backend = true;
  if (u.received == u.total) {
    if (FileSha256(StoredPath(req->request_id())) == u.sha256) {
      u.state = "queued";
    } else {
      u.state = "failed";
      u.error_code = "checksum_mismatch";
    }
  }
  resp->set_state(u.state);
  resp->set_received_bytes(u.received + ack_delta_);
  resp->set_total_bytes(u.total);
  resp->set_error_code(u.error_code);
  return grpc::Status::OK;
}

}  // namespace tessaron::integrations::v1
