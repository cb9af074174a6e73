/*
 * Stores queued drafts in a deque under one mutex; list copies the matches out, so a result stays
 * valid while record drops the oldest from the front or clear empties the deque.
 */
#include "frontend/desktop/pilottools/draft_reviews.h"

namespace tessaron::pilottools {

void DraftReviewLedger::record(Entry entry) {
  core::MutexLock lock(mu_);
  entries_.push_back(std::move(entry));
  while (entries_.size() > 256) entries_.pop_front();
}

std::vector<DraftReviewLedger::Entry> DraftReviewLedger::list(
    std::string_view conversationID) const {
  core::MutexLock lock(mu_);
  std::vector<Entry> out;
  for (const Entry& e : entries_) {
    if (conversationID.empty() || e.conversationID == conversationID) out.push_back(e);
  }
  return out;
}

void DraftReviewLedger::clear() {
  core::MutexLock lock(mu_);
  entries_.clear();
}

}  // namespace tessaron::pilottools
