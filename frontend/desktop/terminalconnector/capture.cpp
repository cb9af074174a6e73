// The bounded buffer between a session's process output and its collector.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "frontend/desktop/terminalconnector/output.h"

namespace tessaron::terminalconnector {

PtyCapture::~PtyCapture() {
  stop();
  // The owner closes the process first, which ends a blocked read.
  task_.Stop();
}

bool PtyCapture::append(std::string_view bytes) {
  core::MutexLock lock(mu_);
  while (!bytes.empty()) {
    while (data_.size() >= kCaptureBufferBytes && !stopped_) changed_.Wait(mu_);
    if (stopped_) return false;
    size_t n = std::min(bytes.size(), kCaptureBufferBytes - data_.size());
    data_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    changed_.NotifyAll();
  }
  return true;
}

bool PtyCapture::next(std::string* chunk) {
  core::MutexLock lock(mu_);
  while (data_.empty() && !ended_) changed_.Wait(mu_);
  if (data_.empty()) return false;
  size_t n = std::min(data_.size(), kCaptureReadBytes);
  *chunk = data_.substr(0, n);
  data_.erase(0, n);
  changed_.NotifyAll();
  return true;
}

void PtyCapture::stop() {
  core::MutexLock lock(mu_);
  stopped_ = true;
  changed_.NotifyAll();
}

bool PtyCapture::waitDone(std::chrono::milliseconds bound) {
  auto until = std::chrono::steady_clock::now() + bound;
  core::MutexLock lock(mu_);
  while (!ended_) {
    if (!changed_.WaitUntil(mu_, until)) return ended_;
  }
  return true;
}

bool PtyCapture::ended() {
  core::MutexLock lock(mu_);
  return ended_;
}

std::unique_ptr<PtyCapture> startPTYCapture(Process* process) {
  std::unique_ptr<PtyCapture> capture(new PtyCapture());
  PtyCapture* c = capture.get();
  c->task_.Start(core::Context::Background(), "terminal output capture",
                 [c, process](const core::Context&) {
                   std::vector<char> buffer(kCaptureReadBytes);
                   for (;;) {
                     core::Result<size_t> n = process->Read(buffer);
                     // What was read goes in before the read's error is looked at.
                     if (n.ok() && !c->append(std::string_view(buffer.data(), *n))) break;
                     if (!n.ok()) break;
                   }
                   core::MutexLock lock(c->mu_);
                   c->ended_ = true;
                   c->changed_.NotifyAll();
                 });
  return capture;
}

}  // namespace tessaron::terminalconnector
