/*
 * Collects the model's deltas and the backend's steps into one view of a turn and emits that view
 * whole, not as differences. delta(), step() and endRound() change the shared State under its
 * mutex; changedLocked() then emits at once, or leaves one timer to send the newest view when
 * kStreamSpacing has passed. startRound() comes before each model call's deltas, and flush() sends
 * a pending change without waiting. close(), which the destructor also runs, sends what is pending
 * and silences the stream. The callback runs with the mutex held, so it must not call back into
 * the same stream.
 */
#include "frontend/desktop/assistantbridge/stream.h"

#include "core/mutex.h"
#include "core/utf8.h"

namespace tessaron::assistantbridge {

namespace pb = assistantv1::pb;

core::TimerQueue& DefaultStreamTimers() {
  static core::TimerQueue* timers = new core::TimerQueue();  // lives for the process
  return *timers;
}

namespace {

// Appends what fits under kMaxStreamText, never half a character; false when nothing did.
bool appendBounded(std::string* to, std::string_view more) {
  if (to->size() >= kMaxStreamText) return false;
  // With 2 bytes of room and a 3-byte character next, n is 0 and the text stays as it is.
  size_t n = core::PrefixBytes(more, kMaxStreamText - to->size());
  if (n == 0) return false;
  to->append(more.substr(0, n));
  return true;
}

}  // namespace

struct AssistantStream::State : std::enable_shared_from_this<State> {
  State(Emit e, std::string id, core::TimerQueue& t)
      : emit(std::move(e)), requestID(std::move(id)), timers(t) {}

  const Emit emit;
  const std::string requestID;
  core::TimerQueue& timers;

  core::Mutex mu;
  std::string thinking TESSARON_GUARDED_BY(mu);
  std::string text TESSARON_GUARDED_BY(mu);
  std::vector<AssistantStreamStep> steps TESSARON_GUARDED_BY(mu);
  bool roundThinking TESSARON_GUARDED_BY(mu) = false;
  modelcall::ToolMarkupFilter roundMarkup TESSARON_GUARDED_BY(mu);
  bool dirty TESSARON_GUARDED_BY(mu) = false;
  // `last` is unset until the first emission, so the first change goes out at once.
  bool emitted TESSARON_GUARDED_BY(mu) = false;
  core::Time last TESSARON_GUARDED_BY(mu){};
  bool timerSet TESSARON_GUARDED_BY(mu) = false;
  core::TimerQueue::Id timer TESSARON_GUARDED_BY(mu) = 0;
  uint64_t timerGen TESSARON_GUARDED_BY(mu) = 0;
  bool closed TESSARON_GUARDED_BY(mu) = false;

  void stopTimerLocked() TESSARON_REQUIRES(mu) {
    if (timerSet) timers.Cancel(timer);
    timerSet = false;
  }

  void flushLocked() TESSARON_REQUIRES(mu) {
    // This emission carries everything the pending timer would have sent.
    stopTimerLocked();
    if (!dirty || closed || !emit) return;
    dirty = false;
    emitted = true;
    last = timers.clock().Now();
    core::Json list = core::Json::array();
    for (const AssistantStreamStep& st : steps) {
      list.push_back({{"id", st.ID}, {"name", st.Name}, {"label", st.Label}, {"state", st.State}});
    }
    emit(core::Json{{"request_id", requestID},
                    {"text", text},
                    {"thinking", thinking},
                    {"steps", std::move(list)}});
  }

  void changedLocked() TESSARON_REQUIRES(mu) {
    if (closed) return;
    dirty = true;
    auto since = timers.clock().Now() - last;
    if (!emitted || since >= kStreamSpacing) {
      flushLocked();
      return;
    }
    // One timer is enough: it reads the state when it fires, so later changes go out with it.
    if (timerSet) return;
    uint64_t gen = ++timerGen;
    // Weak, so a pending timer does not keep the state alive after the stream is gone.
    std::weak_ptr<State> self = weak_from_this();
    timerSet = true;
    timer = timers.After(kStreamSpacing - since, [self, gen] {
      auto s = self.lock();
      if (!s) return;
      core::MutexLock lock(s->mu);
      // A callback may already be waiting for the mutex when its timer is cancelled. The number
      // stops it from acting in place of a newer timer.
      if (gen != s->timerGen || !s->timerSet) return;
      s->timerSet = false;
      s->flushLocked();
    });
  }
};

AssistantStream::AssistantStream(Emit emit, std::string requestID, core::TimerQueue& timers)
    : s_(std::make_shared<State>(std::move(emit), std::move(requestID), timers)) {}

AssistantStream::~AssistantStream() { close(); }

void AssistantStream::startRound() {
  core::MutexLock lock(s_->mu);
  s_->roundThinking = false;
  s_->roundMarkup = modelcall::ToolMarkupFilter();
  // Text belongs to one round and is cleared, while thinking is kept across rounds.
  if (!s_->text.empty()) {
    s_->text.clear();
    s_->dirty = true;
  }
  s_->flushLocked();
}

void AssistantStream::delta(const modelcall::Delta& d) {
  if (d.Text.empty()) return;
  core::MutexLock lock(s_->mu);
  if (d.Kind == "text") {
    std::string shown = s_->roundMarkup.Next(d.Text);
    // The filter may hold back a whole delta; then nothing visible has changed and no event is
    // due.
    if (shown.empty() || !appendBounded(&s_->text, shown)) return;
  } else if (d.Kind == "thinking") {
    if (s_->thinking.size() >= kMaxStreamText) return;
    // Separates rounds: "a" and then "b" in the next round give "a", a blank line and "b".
    if (!s_->roundThinking && !s_->thinking.empty()) appendBounded(&s_->thinking, "\n\n");
    s_->roundThinking = true;
    if (!appendBounded(&s_->thinking, d.Text)) return;
  } else {
    return;
  }
  s_->changedLocked();
}

void AssistantStream::endRound(bool toolCalls) {
  core::MutexLock lock(s_->mu);
  // Text before tool calls is not the answer, so it leaves the view.
  if (!toolCalls || s_->text.empty()) return;
  s_->text.clear();
  s_->changedLocked();
}

void AssistantStream::step(const pb::StreamStep& s) {
  if (s.id().empty() || s.id().size() > 128 || s.name().size() > 128) return;
  if (s.state() != "running" && s.state() != "done" && s.state() != "failed") return;
  AssistantStreamStep st{s.id(), s.name(), core::FirstRunes(s.label(), 200), s.state()};
  core::MutexLock lock(s_->mu);
  for (AssistantStreamStep& held : s_->steps) {
    if (held.ID == st.ID) {
      // Replaced in place, so a step keeps its position and can still be updated when the list is
      // full.
      held = std::move(st);
      s_->changedLocked();
      return;
    }
  }
  if (s_->steps.size() >= kMaxStreamSteps) return;
  s_->steps.push_back(std::move(st));
  s_->changedLocked();
}

void AssistantStream::flush() {
  core::MutexLock lock(s_->mu);
  s_->flushLocked();
}

void AssistantStream::close() {
  core::MutexLock lock(s_->mu);
  if (s_->closed) return;
  // Must precede setting `closed`, after which flushLocked() sends nothing.
  s_->flushLocked();
  s_->closed = true;
}

}  // namespace tessaron::assistantbridge
