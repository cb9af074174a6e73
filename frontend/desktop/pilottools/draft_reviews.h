// The drafts the pilot queued on this computer, by conversation and turn.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/mutex.h"

namespace tessaron::pilottools {

// Kept so the chat can offer each draft's review under the turn that asked for it; the newest
// 256 are kept, and a reset of local data forgets them.
class DraftReviewLedger {
 public:
  struct Entry {
    std::string conversationID;
    std::string requestID;
    std::string taskID;
  };

  void record(Entry entry) TESSARON_EXCLUDES(mu_);
  // The conversation's entries, oldest first; "" lists all.
  std::vector<Entry> list(std::string_view conversationID) const TESSARON_EXCLUDES(mu_);
  void clear() TESSARON_EXCLUDES(mu_);

 private:
  mutable core::Mutex mu_;
  std::deque<Entry> entries_ TESSARON_GUARDED_BY(mu_);
};

}  // namespace tessaron::pilottools
