// Test support: the upload half of IntegrationsService as a backend would answer it, storing
// each upload's bytes in a file of a given folder. Register it with testing::FakeBackend.
//
// It holds an upload from its first acknowledged chunk on (GetFileUpload answers NOT_FOUND
// before), accepts only the chunk that continues at the acknowledged position, and when the
// last byte is in compares the stored file's SHA-256 with the declared one ("queued" or
// "failed" with error code "checksum_mismatch"). Knobs let a test script the status answer,
// spoil an acknowledgement, or hold a chunk until released or cancelled.
//
// Thread-safe: handlers run on the server's threads; the knobs and records are under one lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/services/integrations/api/integrations.grpc.pb.h"

namespace tessaron::integrations::v1 {

class FakeUploadService final : public IntegrationsService::Service {
 public:
  explicit FakeUploadService(std::string folder) : folder_(std::move(folder)) {}

  struct ChunkSeen {
    std::string request_id;
    int64_t offset = 0;
    int64_t length = 0;
  };

  // The path under which an upload's bytes are stored.
  std::string StoredPath(const std::string& request_id) const;
  std::vector<ChunkSeen> chunks() const;
  int begins() const;
  int64_t received(const std::string& request_id) const;

  // Replaces the answer of GetFileUpload (a status, or a response when the status is OK).
  void ScriptStatus(
      std::function<grpc::Status(const GetFileUploadRequest&, GetFileUploadResponse*)> fn);
  // Adds delta to the received_bytes of every acknowledgement.
  void SpoilAcks(int64_t delta);
  // A chunk at this offset waits until ReleaseHeld or until its call is cancelled; a cancelled
  // chunk is not stored. held() counts the chunks that reached the hold, cancelled_holds()
  // those whose call was cancelled while held.
  void HoldChunkAt(int64_t offset);
  void ReleaseHeld();
  int held() const;
  int cancelled_holds() const;

  grpc::Status BeginFileUpload(grpc::ServerContext*, const BeginFileUploadRequest*,
                               BeginFileUploadResponse*) override;
  grpc::Status GetFileUpload(grpc::ServerContext*, const GetFileUploadRequest*,
                             GetFileUploadResponse*) override;
  grpc::Status ImportFileChunk(grpc::ServerContext*, const ImportFileChunkRequest*,
                               ImportFileChunkResponse*) override;

 private:
  struct Upload {
    int64_t total = 0;
    std::string sha256;
    int64_t received = 0;
    bool held_by_backend = false;  // an acknowledged chunk made it known
    std::string state = "uploading";
    std::string error_code;
  };

  const std::string folder_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Upload> uploads_;
  std::vector<ChunkSeen> chunks_;
  int begins_ = 0;
  std::function<grpc::Status(const GetFileUploadRequest&, GetFileUploadResponse*)> script_;
  int64_t ack_delta_ = 0;
  std::optional<int64_t> hold_at_;
  bool released_ = false;
  int held_ = 0;
  int cancelled_holds_ = 0;
};

}  // namespace tessaron::integrations::v1
