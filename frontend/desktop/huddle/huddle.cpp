/*
 * Holds the state of a huddle window and a dictation lease and writes their status as JSON.
 * windowMu_ guards the window, its epoch and the count of auth changes; dictationMu_ guards the
 * lease. BeginAuthChange raises the count before it stops the window, and EndAuthChange must
 * follow to lower it.
 */
#include "frontend/desktop/huddle/huddle.h"

#include <utility>

namespace tessaron::huddle {

core::Json HuddleWindowState::ToJson() const {
  core::Json j = core::Json::object();
  j["conversation_id"] = ConversationID;
  j["huddle_id"] = HuddleID;
  j["phase"] = Phase;
  j["revision"] = Revision;
  return j;
}

core::Json DictationStatus::ToJson() const {
  core::Json j = core::Json::object();
  j["state"] = State;
  if (!Text.empty()) j["text"] = Text;
  return j;
}

HuddleWindowState Surfaces::Status() const {
  core::MutexLock lock(windowMu_);
  if (window_) return window_->state;
  return HuddleWindowState{"", "", "idle", revision_};
}

void Surfaces::StopWindow() {
  std::shared_ptr<DetachedHuddle> window;
  {
    core::MutexLock lock(windowMu_);
    window = window_;
    ++epoch_;
  }
  // Runs after windowMu_ is released, so a cancel that takes this lock cannot deadlock; the copied
  // pointer keeps the window alive meanwhile.
  if (window && window->cancel) window->cancel();
}

void Surfaces::BeginAuthChange() {
  {
    core::MutexLock lock(windowMu_);
    ++authChanges_;
  }
  StopWindow();
}

void Surfaces::EndAuthChange() {
  core::MutexLock lock(windowMu_);
  --authChanges_;
}

int Surfaces::AuthChanges() const {
  core::MutexLock lock(windowMu_);
  return authChanges_;
}

bool Surfaces::LeaseMatches(const std::string& id, const core::Context& fenceCtx) const {
  // The fence replaces its context only after ending the old one, so a lease whose context is
  // still alive was made under the fence context in force.
  core::MutexLock lock(dictationMu_);
  return lease_ && lease_->id == id && !lease_->company.Done() && !fenceCtx.Done();
}

void Surfaces::DiscardDictation(const std::string& id) {
  core::MutexLock lock(dictationMu_);
  if (!lease_) return;
  // An empty id discards whatever lease is held; a different id leaves it alone.
  if (!id.empty() && id != lease_->id) return;
  StageDictationLease lease = std::move(*lease_);
  lease_.reset();
  if (lease.stop) lease.stop();
}

}  // namespace tessaron::huddle
