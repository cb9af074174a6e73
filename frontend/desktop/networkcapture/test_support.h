// Shared pieces of the package's tests: a recording remote, exchange texts and a peer that
// reaches the manager's queue and run internals.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/mutex.h"
#include "frontend/desktop/networkcapture/internal.h"
#include "frontend/desktop/networkcapture/manager.h"

namespace tessaron::networkcapture {

// An in-memory Remote that notes what it is sent and can be told to fail. Each method takes mu_,
// so a test can read or change it while another thread is calling.
class RecordingRemote : public Remote {
 public:
  struct Uploaded {
    std::string batch;
    size_t events;
    std::string firstID;
  };
  core::Result<Source> Configure(const core::Context&, const Source& source) override {
    core::MutexLock lock(mu_);
    configured_ += 1;
    Source stored = source;
    // Answers with a copy one version higher, so a caller that keeps using the source it passed in
    // can be told apart from one that takes the answer.
    stored.Version = source.Version + 1;
    return stored;
  }
  core::Result<Source> Current(const core::Context&, const Source& source) override {
    core::MutexLock lock(mu_);
    current_calls_ += 1;
    // Echoes the caller's source, meaning nothing has changed, until setCurrent supplies another;
    // there is no way back to echoing.
    if (current_) return *current_;
    return source;
  }
  core::Error Upload(const core::Context&, const Source&, const std::string& batch,
                     const std::vector<Exchange>& events) override {
    core::MutexLock lock(mu_);
    // Fails before recording, so uploads() lists only the batches that were accepted and a retried
    // batch appears once.
    if (fail_) return core::Error::New("remote down");
    uploads_.push_back({batch, events.size(), events.empty() ? "" : events[0].ID});
    return core::Error();
  }
  // Returns a copy, which stays valid after the lock is released.
  std::vector<Uploaded> uploads() {
    core::MutexLock lock(mu_);
    return uploads_;
  }
  void setFail(bool fail) {
    core::MutexLock lock(mu_);
    fail_ = fail;
  }
  void setCurrent(Source s) {
    core::MutexLock lock(mu_);
    current_ = s;
  }
  int configured() {
    core::MutexLock lock(mu_);
    return configured_;
  }
  int currentCalls() {
    core::MutexLock lock(mu_);
    return current_calls_;
  }

 private:
  core::Mutex mu_;
  std::vector<Uploaded> uploads_ TESSARON_GUARDED_BY(mu_);
  bool fail_ TESSARON_GUARDED_BY(mu_) = false;
  std::optional<Source> current_ TESSARON_GUARDED_BY(mu_);
  int configured_ TESSARON_GUARDED_BY(mu_) = 0;
  int current_calls_ TESSARON_GUARDED_BY(mu_) = 0;
};

// One exchange as the engine posts it.
inline std::string exchangeText(std::string_view id, int64_t version = 1,
                                std::string_view host = "api.example.com",
                                std::string_view body = "") {
  // Gives one bare object; callers add brackets and commas for a batch. The id and body get their
  // JSON quotes from %q, while host goes into the URL as it is and must need no escaping.
  return core::Format(
      R"({"id":%q,"revision":0,"policy_version":%d,"started_at":"2023-11-14T22:13:20Z",)"
      R"("method":"GET","url":"https://%s/x?token=1","protocol":"HTTP/1.1","status":200,)"
      R"("duration_ms":5,"request_headers":{"Cookie":"a"},"response_headers":{},)"
      R"("response_body":%q,"request_truncated":false,"response_truncated":false,"complete":true})",
      std::string(id), version, std::string(host), std::string(body));
}

// Version 1 matches exchangeText's default policy version, so the two fit together unless a test
// changes one.
inline Source testSource() {
  Source s;
  s.ID = "dataset-1";
  s.DeviceID = "device-1";
  s.Version = 1;
  s.Policy = Policy{true, true, {}, {}};
  return s;
}

// Keeps only a reference, so the manager must outlive the peer.
class ManagerTestPeer {
 public:
  explicit ManagerTestPeer(Manager& m) : m_(m) {}
  core::Error enqueue(std::string_view body) { return m_.enqueue(body); }
  bool flush() { return m_.flush(core::Context::Background()); }
  core::Error loadQueueSize() {
    // Takes queueMu_ for loadQueueSize, while enqueue and flush above are called without it.
    core::MutexLock lock(m_.queueMu_);
    return m_.loadQueueSize();
  }
  void setSource(const Source& s) {
    // Swaps the source directly, without a Configure call to the remote, so a test can change the
    // policy version under batches already queued.
    core::MutexLock lock(m_.mu_);
    m_.source_ = s;
  }
  void setStopping(bool v) {
    core::MutexLock lock(m_.mu_);
    m_.stopping_ = v;
  }
  std::string queueDir() { return m_.queueDir(); }
  Manager& manager() { return m_; }

 private:
  Manager& m_;
};

}  // namespace tessaron::networkcapture
