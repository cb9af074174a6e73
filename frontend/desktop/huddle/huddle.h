// The detached huddle window and stage dictation of one App. This platform offers neither; the
// state is kept all the same, so the stops that every identity change and the shut-down make
// keep their meaning: each stop counts in the window epoch, authentication changes in progress
// are counted, and a dictation lease, once a platform makes one, is discarded.
//
// Thread-safety: every member may be called from any thread. The window lock is released
// before a window is cancelled; the dictation lock is held while a lease's stop function runs,
// so a stop function must not call back into Surfaces.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/context.h"
#include "core/json.h"
#include "core/mutex.h"

namespace tessaron::huddle {

// What the huddle-window operation answers.
struct HuddleWindowState {
  std::string ConversationID;
  std::string HuddleID;
  std::string Phase;  // "unsupported", "idle", or the phase a detached window reports
  uint64_t Revision = 0;
  core::Json ToJson() const;
};

// What the dictation operation answers.
struct DictationStatus {
  std::string State;  // "failed", "idle", "unavailable" or "unsupported"
  std::string Text;   // left out when empty
  core::Json ToJson() const;
};

// One detached huddle window. Nothing on this platform makes one.
struct DetachedHuddle {
  HuddleWindowState state;
  core::Context ctx;
  core::CancelFunc cancel;
};

// One dictation in progress.
struct StageDictationLease {
  std::string id;
  core::Context company;  // the organisation fence's context when the lease was made
  std::function<bool()> stop;
};

class Surfaces {
 public:
  Surfaces() = default;
  Surfaces(const Surfaces&) = delete;
  Surfaces& operator=(const Surfaces&) = delete;

  // The current window's state, or phase "idle" with the window revision.
  HuddleWindowState Status() const;
  // Raises the window epoch and cancels the current window; the window's own task clears it
  // once it has ended.
  void StopWindow();
  // An authentication change begins (the window is stopped) or ends.
  void BeginAuthChange();
  void EndAuthChange();
  int AuthChanges() const;

  // Whether the lease has this id, was made under fenceCtx and neither context has ended.
  bool LeaseMatches(const std::string& id, const core::Context& fenceCtx) const;
  // Removes the lease when its id matches, or whatever lease there is when id is empty, and
  // calls its stop function.
  void DiscardDictation(const std::string& id);

 private:
  mutable core::Mutex windowMu_;
  std::shared_ptr<DetachedHuddle> window_ TESSARON_GUARDED_BY(windowMu_);
  uint64_t epoch_ TESSARON_GUARDED_BY(windowMu_) = 0;
  uint64_t revision_ TESSARON_GUARDED_BY(windowMu_) = 0;
  int authChanges_ TESSARON_GUARDED_BY(windowMu_) = 0;

  mutable core::Mutex dictationMu_;
  std::optional<StageDictationLease> lease_ TESSARON_GUARDED_BY(dictationMu_);
};

}  // namespace tessaron::huddle
