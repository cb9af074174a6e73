// A folder run's files extracted side by side: one task per helper of the extraction pool,
// results handed back in the order the run read the files.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/format.h"
#include "frontend/desktop/localsearch/indexer_internal.h"

namespace tessaron::localsearch {

namespace {

constexpr size_t kMaxWaitingBytes = 268'435'456;
// Nothing notifies cv_ when a context ends, so waits are cut into slices and each loop looks at
// Done() again about every 100 ms.
constexpr auto kWaitSlice = std::chrono::milliseconds(100);

}  // namespace

// One file on its way through the tasks. Once the job is queued, the task that takes it is alone
// in touching in; out, needsOCR and done change under mu_, and the run's thread reads the results
// after it has seen done under that lock.
struct ParallelPreparer::Job {
  std::string name;
  size_t bytes = 0;
  PendingFile in;
  std::optional<core::Result<UpsertItem>> out;
  bool needsOCR = false;
  bool done = false;
};

ParallelPreparer::ParallelPreparer(const Indexer& ix, const core::Context& ctx, Sink sink)
    : ix_(ix), ctx_(ctx), sink_(std::move(sink)) {
  width_ = static_cast<size_t>(std::max(1, IndexerInternals::extractionWidth(ix)));
  tasks_.resize(width_);
  for (size_t i = 0; i < width_; ++i) {
    tasks_[i].Start(ctx, core::Format("index-extract-%d", i), [this](const core::Context& tctx) {
      for (;;) {
        std::shared_ptr<Job> j;
        {
          core::MutexLock lock(mu_);
          while (todo_.empty() && !closing_ && !tctx.Done()) cv_.WaitFor(mu_, kWaitSlice);
          // Closing alone drops no queued file: a task leaves once the queue is empty or its
          // context has ended.
          if (todo_.empty() || tctx.Done()) return;
          j = todo_.front();
          todo_.pop_front();
        }
        bool needsOCR = false;
        // Extracted outside the lock, or the tasks would take turns instead of working side by
        // side.
        auto item = IndexerInternals::extractLocalFile(ix_, tctx, std::move(j->in), &needsOCR);
        {
          core::MutexLock lock(mu_);
          j->out = std::move(item);
          j->needsOCR = needsOCR;
          j->done = true;
        }
        cv_.NotifyAll();
      }
    });
  }
}

ParallelPreparer::~ParallelPreparer() {
  {
    core::MutexLock lock(mu_);
    closing_ = true;
  }
  cv_.NotifyAll();
  for (core::Task& t : tasks_) t.Stop();
}

core::Error ParallelPreparer::submit(const std::string& name, core::Result<PendingFile> file) {
  auto j = std::make_shared<Job>();
  j->name = name;
  if (!file.ok()) {
    // A failed read takes its place in order_ already done, so its error reaches the sink between
    // its neighbours and no task sees it.
    j->out = file.error();
    j->done = true;
    order_.push_back(std::move(j));
    return deliver(false);
  }
  // Noted before the file is moved away; deliver subtracts this same number later.
  j->bytes = file->bytes.size();
  j->in = std::move(*file);
  waitingBytes_ += j->bytes;
  order_.push_back(j);
  {
    core::MutexLock lock(mu_);
    todo_.push_back(std::move(j));
  }
  cv_.NotifyAll();
  return deliver(false);
}

core::Error ParallelPreparer::drain() { return deliver(true); }

core::Error ParallelPreparer::deliver(bool all) {
  while (!order_.empty()) {
    std::shared_ptr<Job> front = order_.front();
    bool done = false;
    {
      core::MutexLock lock(mu_);
      done = front->done;
      if (!done) {
        // Room for another file: with a width of 2, three files may wait, and the fourth makes
        // submit wait for the front one. A lone file has room even above the byte limit.
        const bool room =
            order_.size() < 2 * width_ && (order_.size() == 1 || waitingBytes_ <= kMaxWaitingBytes);
        if (!all && room) return {};
        if (ctx_.Done()) return ctx_.Err();
        cv_.WaitFor(mu_, kWaitSlice);
        continue;
      }
    }
    // Taken off the queue and the byte count before the sink runs, so a job whose sink fails is
    // not delivered twice.
    order_.pop_front();
    waitingBytes_ -= front->bytes;
    if (core::Error err = sink_(front->name, std::move(*front->out), front->needsOCR)) return err;
  }
  return {};
}

// ---- BatchWriter --------------------------------------------------------------------------

namespace {

constexpr size_t kMaxWaitingBatches = 2;

}  // namespace

BatchWriter::BatchWriter(Store& store, const core::Context& ctx) : store_(store), ctx_(ctx) {
  task_.Start(ctx, "index-write", [this](const core::Context& tctx) {
    for (;;) {
      std::vector<UpsertItem> items;
      {
        core::MutexLock lock(mu_);
        while (waiting_.empty() && !closing_ && !tctx.Done()) cv_.WaitFor(mu_, kWaitSlice);
        // Unlike the extraction tasks, the writer leaves at once on closing, even with batches
        // waiting.
        if (waiting_.empty() || closing_ || tctx.Done()) return;
        items = std::move(waiting_.front());
        waiting_.pop_front();
        // Set under the lock that took the batch, so drain cannot see an empty queue and no
        // writing while a batch is in hand.
        writing_ = true;
      }
      cv_.NotifyAll();
      core::Error err = store_.upsertBatchGrouped(tctx, std::move(items));
      {
        core::MutexLock lock(mu_);
        writing_ = false;
        if (err) {
          failed_ = err;
          waiting_.clear();
        }
      }
      cv_.NotifyAll();
      if (err) return;
    }
  });
}

BatchWriter::~BatchWriter() { stop(); }

void BatchWriter::stop() {
  {
    core::MutexLock lock(mu_);
    closing_ = true;
    waiting_.clear();
  }
  cv_.NotifyAll();
  task_.Stop();
}

core::Error BatchWriter::submit(std::vector<UpsertItem> items) {
  if (items.empty()) return {};
  {
    core::MutexLock lock(mu_);
    while (!failed_ && waiting_.size() >= kMaxWaitingBatches) {
      if (ctx_.Done()) return ctx_.Err();
      cv_.WaitFor(mu_, kWaitSlice);
    }
    // The loop also ends on a failure; a batch queued then would find no task to write it.
    if (failed_) return failed_;
    waiting_.push_back(std::move(items));
  }
  cv_.NotifyAll();
  return {};
}

core::Error BatchWriter::drain() {
  core::MutexLock lock(mu_);
  // If the task left because the context ended, batches may stay in waiting_; the test of Done()
  // then ends this loop.
  while (!failed_ && (writing_ || !waiting_.empty())) {
    if (ctx_.Done()) return ctx_.Err();
    cv_.WaitFor(mu_, kWaitSlice);
  }
  return failed_;
}

}  // namespace tessaron::localsearch
