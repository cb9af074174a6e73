// A session's screen state: it drives the session's observer, turns its view into the snapshot
// readers get, and translates arrow keys for the screen's cursor-keys mode.
#include <chrono>
#include <string>

#include "core/json.h"
#include "frontend/desktop/terminalconnector/output.h"

namespace tessaron::terminalconnector {

ScreenState::ScreenState(const std::shared_ptr<ObserverPool>& pool, int columns, int rows,
                         std::shared_ptr<ReplyQueue> replies)
    : columns_(columns), rows_(rows) {
  // Without an observer the state still answers: the other methods test observer_ first, and
  // observe() reports this reason with the stored size.
  if (columns < 2) {
    reason_ = std::string(kReasonSingleColumn);
    return;
  }
  observer_ = pool->start(columns, rows, std::move(replies));
}

ScreenState newScreen(const std::shared_ptr<ObserverPool>& pool, int columns, int rows,
                      std::shared_ptr<ReplyQueue> replies) {
  return ScreenState(pool, columns, rows, std::move(replies));
}

void ScreenState::write(std::string_view data, uint64_t end) {
  // Copies the data because the observer receives it as a queued event. The end value is the
  // stream position after these bytes.
  if (observer_) observer_->enqueue({.data = std::string(data), .end = end});
}

void ScreenState::resize(int columns, int rows, uint64_t end) {
  // Stored before the check so that a snapshot without a frame reports the size asked for, even an
  // unsupported one.
  columns_ = columns;
  rows_ = rows;
  if (columns < 2) {
    disable(kReasonSingleColumn);
    return;
  }
  if (observer_) observer_->enqueue({.columns = columns, .rows = rows, .end = end});
}

void ScreenState::finish(uint64_t end, bool incomplete) {
  // With a gap in the output the screen cannot be relied on, so it is disabled and no end event is
  // queued.
  if (incomplete) {
    disable(kReasonOutputIncomplete);
    return;
  }
  if (observer_) observer_->enqueue({.end = end, .eof = true});
}

void ScreenState::disable(std::string_view reason) {
  // Kept here as well as in the observer, so the reason is also reported when there is no
  // observer.
  reason_ = std::string(reason);
  if (observer_) observer_->disable(reason);
}

// Starts from the state's own size and reason and then lays the observer's view over them. A
// pending view replaces any other reason, and a ready frame replaces the size. The returned signal
// is null when there is no observer.
std::pair<ScreenSnapshot, std::shared_ptr<ChangeSignal>> ScreenState::observe(
    std::string_view sessionID, size_t maxBytes) const {
  ScreenSnapshot s;
  s.SessionID = std::string(sessionID);
  s.Columns = columns_;
  s.Rows = rows_;
  s.Reason = reason_;
  s.ProtocolIncomplete = protocolIncomplete_;
  std::shared_ptr<ChangeSignal> signal;
  if (observer_) {
    auto [view, changed] = observer_->snapshot();
    signal = std::move(changed);
    s.Sequence = view.sequence;
    s.RawCursor = view.cursor;
    s.Pending = view.pending;
    // A ready frame is still copied below while events are pending, but it is not marked available
    // because later output has yet to be applied.
    s.Available = view.ready && !view.pending;
    if (!view.reason.empty()) s.Reason = view.reason;
    if (view.pending) s.Reason = std::string(kReasonPending);
    if (view.protocolIncomplete) s.ProtocolIncomplete = true;
    if (view.ready) {
      terminalemulator::Frame& f = view.frame;
      s.Columns = f.Columns;
      s.Rows = f.Rows;
      s.CursorColumn = f.CursorColumn;
      s.CursorRow = f.CursorRow;
      s.CursorVisible = f.CursorVisible;
      s.AlternateScreen = f.Alternate;
      s.ApplicationCursorKeys = f.ApplicationCursor;
      s.Lines = std::move(f.Lines);
      s.Truncated = f.Truncated;
      s.Styles = std::move(f.Styles);
    } else if (!view.pending) {
      // Neither a frame exists nor is one on its way, as after disabling a screen that had not
      // produced any.
      s.OutputIncomplete = true;
    }
  }
  // Measures the complete JSON again after each lost row, since escaping and the other members
  // count towards the limit. If no rows are left, the result may still be larger than maxBytes.
  while (!s.Lines.empty() && core::WriteJsonOrNull(ToJson(s)).size() > maxBytes) {
    s.Truncated = true;
    s.Lines.pop_back();
    // Style runs of removed rows must go too. Looking at the last run alone works as long as the
    // runs are ordered by row.
    auto rows = static_cast<int>(s.Lines.size());
    while (!s.Styles.empty() && s.Styles.back().Row >= rows) s.Styles.pop_back();
  }
  return {std::move(s), std::move(signal)};
}

core::Result<std::string> ScreenState::key(const core::Context& ctx, std::string_view name,
                                           std::string_view sequence) const {
  char final = 0;
  if (name == "up") final = 'A';
  if (name == "down") final = 'B';
  if (name == "right") final = 'C';
  if (name == "left") final = 'D';
  // Keys other than arrows do not depend on the mode, so they pass through at once, even without
  // an observer.
  if (final == 0) return std::string(sequence);
  if (!observer_) return ErrInputBusy;
  // The mode is only current once the screen has caught up with every accepted output.
  auto deadline = std::chrono::steady_clock::now() + kArrowKeyWait;
  for (;;) {
    auto [view, changed] = observer_->snapshot();
    if (view.ready && !view.pending) {
      // In application mode "up" becomes ESC O A. Otherwise the caller's own sequence is returned
      // unchanged.
      if (view.frame.ApplicationCursor) return std::string("\x1bO") + final;
      return std::string(sequence);
    }
    // A screen that is not current and has a reason is given up at once instead of using up the
    // wait.
    if (!view.reason.empty()) return ErrInputBusy;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return ErrInputBusy;
    changed->WaitFor(ctx, left);
    // Checked after waiting, so a screen that is already current gives an answer even if the
    // context has ended.
    if (ctx.Done()) return ctx.Err();
  }
}

}  // namespace tessaron::terminalconnector
