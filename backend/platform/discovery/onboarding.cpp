// The onboarding run: sort and cap the events, fill the text model, replay them through a
// private engine, then judge, score and rank its clusters.
#include "backend/platform/discovery/onboarding.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "backend/platform/discovery/engine_internal.h"
#include "backend/platform/discovery/features.h"
#include "backend/platform/discovery/internal.h"
#include "core/parallel.h"

namespace tessaron::discovery {

namespace {

constexpr double kScoreTie = 1e-12;

bool Conversational(std::string_view kind) {
  return kind == "email_in" || kind == "email_out" || kind == "chat_in" || kind == "chat_out" ||
         kind == "meeting" || kind == "calendar";
}

double Mean(double sum, int64_t count) { return count < 1 ? 0 : sum / static_cast<double>(count); }

bool PlainProsePasses(const TaskCluster& c, const std::vector<EpisodeRef>& live,
                      const Policy& pol) {
  if (Mean(c.simSum, c.simCnt) < pol.Link.PlainCohesionThresh) return false;
  if (Mean(c.subjSimSum, c.subjSimCnt) < pol.Link.PlainSubjCohesionThresh) return false;
  if (c.subjCentroid.empty() || internal::DominatedByOneTerm(c.subjCentroid)) return false;
  if (!hasSubjectTopicSupport(live)) return false;
  std::set<std::string_view> counterparties;
  for (const EpisodeRef& e : live) counterparties.insert(e->counterparty);
  const int64_t need = std::clamp<int64_t>(pol.Onboard.MinEpisodes, 2, 3);
  return static_cast<int64_t>(counterparties.size()) >= need;
}

// Orders equal in every ranking key by id, so the same events always give the same list.
bool RankBefore(const DiscoveredTask& a, const DiscoveredTask& b) {
  if (a.EpisodeCount != b.EpisodeCount) return a.EpisodeCount > b.EpisodeCount;
  if (a.LastSeenAt != b.LastSeenAt) return a.LastSeenAt > b.LastSeenAt;
  if (a.DeliverableTemplate != b.DeliverableTemplate)
    return a.DeliverableTemplate < b.DeliverableTemplate;
  if (a.TitleHint != b.TitleHint) return a.TitleHint < b.TitleHint;
  return a.ID < b.ID;
}

}  // namespace

namespace internal {

double OnboardScore(const DiscoveredTask& task, int64_t liveEpisodes, bool promoted,
                    double burstFrac, double ageDays, bool exempt, const OnboardPolicy& o) {
  double age = std::max(0.0, ageDays);
  double recency = std::exp(-age / std::max(o.RecencyTauDays, 1.0));
  double support = std::min(1.0, std::log(1 + static_cast<double>(liveEpisodes)) / std::log(7.0));
  if (exempt && support < 0.75) support = 0.75;
  double structure = promoted ? 0.75 : 0.5;
  if (!task.CalendarLink.empty() || task.InObservedRate >= 0.35 || task.UniqueParams > 1)
    structure += 0.25;
  structure = std::min(structure, 1.0);
  double burstExcess = std::max(0.0, burstFrac - 0.5);
  return (0.85 + 0.15 * (1 - burstExcess)) * (0.4 * support + 0.35 * structure + 0.25 * recency);
}

void SortOnboardTasks(std::vector<DiscoveredTask>& tasks) {
  // Scores within 1e-12 count as equal, which is no strict order by itself: sort by the exact
  // score, then let each run of scores that lie within 1e-12 of their neighbour be ordered by
  // the other keys.
  std::sort(tasks.begin(), tasks.end(), [](const DiscoveredTask& a, const DiscoveredTask& b) {
    if (a.OnboardScore != b.OnboardScore) return a.OnboardScore > b.OnboardScore;
    return RankBefore(a, b);
  });
  for (size_t start = 0; start < tasks.size();) {
    size_t end = start + 1;
    while (end < tasks.size() &&
           std::abs(tasks[end - 1].OnboardScore - tasks[end].OnboardScore) <= kScoreTie)
      ++end;
    if (end - start > 1)
      std::sort(tasks.begin() + static_cast<std::ptrdiff_t>(start),
                tasks.begin() + static_cast<std::ptrdiff_t>(end), RankBefore);
    start = end;
  }
}

std::vector<DiscoveredTask> RankClustersLocked(StreamEngine& en, core::Time ref) {
  const Policy& policy = en.pol;
  const OnboardPolicy& o = policy.Onboard;
  std::vector<DiscoveredTask> result;
  // Steps common to established tasks: an unanswered input of that shape is one of their
  // steps, not a task of its own.
  std::set<std::string> claimed;
  for (const auto& [cid, c] : en.clusters) {
    if (c->isOrphan || c->isPlainProse || c->liveCount < o.MinEpisodes || c->liveCount <= 0)
      continue;
    for (const auto& [t, count] : c->stepCounts)
      if (static_cast<double>(count) / static_cast<double>(c->liveCount) >= 0.35) claimed.insert(t);
  }

  for (auto& [cid, cp] : en.clusters) {
    TaskCluster& c = *cp;
    std::vector<EpisodeRef> live = liveEpisodesOf(c);
    if (live.empty()) continue;
    std::vector<core::Time> times;
    times.reserve(live.size());
    for (const EpisodeRef& e : live) times.push_back(e->ts);

    const bool exempt =
        o.AllowRRuleSingle && c.anchorKind == "cal_prep" && IsRegularRRule(c.calRRule);
    const int64_t days = distinctDayCount(times);
    const double span = spanDays(times);
    const double burst = max4DayBurstFrac(times);
    const int64_t n = static_cast<int64_t>(live.size());
    // What the episodes' count and times alone rule out is ruled out before the steps are
    // weighed: a folder of saved files makes one episode of thousands of steps.
    if (!exempt) {
      if (n < o.MinEpisodes || days < 2) continue;
      if (n > 3 && (burst > o.Max4DayBurstFrac || span < 4.5)) continue;
    }

    PromotedSteps promoted = en.computePromotedStepsLocked(c, live, true);
    if (computeCausalRate(live, promoted.set) < 0.35) continue;

    if (c.isOrphan) {
      if (!o.EnableOrphanInput || c.liveCount < o.OrphanMinEpisodes) continue;
      std::string_view shape = c.anchorSig;
      if (shape.starts_with("orphan:")) shape.remove_prefix(7);
      if (claimed.count(std::string(shape))) continue;
    }
    if (c.isPlainProse && !PlainProsePasses(c, live, policy)) continue;

    en.setClusterStateLocked(c, "ACTIVE");
    std::optional<DiscoveredTask> built = en.buildDiscoveredTaskLocked(c, true, live, promoted);
    if (!built) continue;
    DiscoveredTask& task = *built;
    if (!exempt && task.UniqueParams < 2 && span < o.MinSpanDaysNoVar) continue;

    double age = internal::Hours(internal::Elapsed(ref, task.LastSeenAt)) / 24;
    double score = OnboardScore(task, n, !promoted.list.empty(), burst, age, exempt, o);
    if (!(score >= o.MinOnboardScore)) continue;
    task.State = "ACTIVE";
    task.OnboardScore = score;
    result.push_back(std::move(task));
  }

  SortOnboardTasks(result);
  if (o.TopK > 0 && static_cast<size_t>(o.TopK) < result.size())
    result.resize(static_cast<size_t>(o.TopK));
  return result;
}

}  // namespace internal

namespace {

// Runs fn(begin, end) over [0, n) in ranges of at least minChunk items on up to eight threads
// (the caller's among them), all joined before it returns; where no thread can be had, the
// caller does the rest.
void ForEachInRanges(size_t n, size_t minChunk, const std::function<void(size_t, size_t)>& fn) {
  core::ParallelRanges(n, minChunk, std::min<size_t>(8, core::ProcessorCount()),
                       [&fn](size_t, size_t begin, size_t end) { fn(begin, end); });
}

// The ranges an ingestion waits for: small enough that the first is ready soon.
constexpr size_t kIngestRange = 256;

// Runs fn(begin, end) over [0, n) in ranges of `part` items on up to seven helper threads,
// taking the ranges in order, and lets the caller await each range as it is done; a range not
// yet taken when the caller awaits it is done by the caller. All joined on destruction.
class InOrderRanges {
 public:
  InOrderRanges(size_t n, size_t part, std::function<void(size_t, size_t)> fn)
      : n_(n), part_(part), fn_(std::move(fn)), done_((n + part - 1) / part) {
    const size_t helpers =
        std::min({size_t{7}, std::max<size_t>(core::ProcessorCount(), 2) - 1, done_.size()});
    try {
      for (size_t k = 0; k < helpers; ++k)
        threads_.emplace_back([this] {
          while (TakeOne()) {
          }
        });
    } catch (const std::system_error&) {
      // Fewer helpers, or none: the caller does the ranges it finds untaken.
    }
  }
  ~InOrderRanges() {
    for (std::thread& t : threads_) t.join();
  }
  InOrderRanges(const InOrderRanges&) = delete;
  InOrderRanges& operator=(const InOrderRanges&) = delete;

  size_t count() const { return done_.size(); }
  // Returns range r's bounds once it is done.
  std::pair<size_t, size_t> await(size_t r) {
    while (!done_[r].load(std::memory_order_acquire)) {
      if (!TakeOne()) done_[r].wait(false, std::memory_order_acquire);
    }
    return {r * part_, std::min(n_, (r + 1) * part_)};
  }

 private:
  bool TakeOne() {
    const size_t r = next_.fetch_add(1, std::memory_order_relaxed);
    if (r >= done_.size()) return false;
    fn_(r * part_, std::min(n_, (r + 1) * part_));
    done_[r].store(true, std::memory_order_release);
    done_[r].notify_all();
    return true;
  }

  const size_t n_, part_;
  const std::function<void(size_t, size_t)> fn_;
  std::vector<std::atomic<bool>> done_;
  std::atomic<size_t> next_{0};
  std::vector<std::thread> threads_;
};

// What a run holds until its tasks are made: the events it was handed and its engine, which
// holds every normalised event.
struct RunRemains {
  std::vector<RawEvent> events;
  std::unique_ptr<StreamEngine> engine;
};

EventRef NormalizedRef(std::string_view userEmail, const RawEvent* raw) {
  return std::make_shared<NormalizedEvent>(NormalizeEvent(userEmail, *raw));
}
EventRef NormalizedRef(std::string_view userEmail, RawEvent* raw) {
  return std::make_shared<NormalizedEvent>(NormalizeEvent(userEmail, std::move(*raw)));
}

// The run over the events in order, the raw ones and those normalised already taken together;
// each raw one is normalised from *order[i], moved out of it when the pointers are to events
// the run was handed. The engine is left in *engine.
template <typename EventPtr>
std::vector<DiscoveredTask> Replay(std::vector<EventPtr> order, std::vector<EventRef> ready,
                                   std::string_view userEmail, const Policy& policy,
                                   std::unique_ptr<StreamEngine>* engine) {
  const OnboardPolicy& o = policy.Onboard;
  // The raw events first, then the normalised ones; each ordered by the event it stands for.
  struct Item {
    const RawEvent* key;
    EventPtr raw;
    EventRef* ready;
  };
  std::vector<Item> items;
  items.reserve(order.size() + ready.size());
  for (EventPtr e : order) items.push_back({e, e, nullptr});
  for (EventRef& r : ready) items.push_back({&r->Raw, nullptr, &r});
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.key->Timestamp != b.key->Timestamp) return a.key->Timestamp < b.key->Timestamp;
    return a.key->ID < b.key->ID;
  });
  if (o.MaxRecentEvents > 0 && static_cast<size_t>(o.MaxRecentEvents) < items.size())
    items.erase(items.begin(), items.end() - static_cast<std::ptrdiff_t>(o.MaxRecentEvents));

  *engine = newStreamEngineInternal(userEmail, true, policy);
  StreamEngine& en = **engine;
  core::WriterLock lock(en.mu);
  // Each event may bring a template of its own (a folder of saved files does): the tables keyed
  // by template are sized for that once instead of growing step by step.
  en.tmplGlobalCount.reserve(items.size());
  en.tmplActiveHours.reserve(items.size());

  // In onboarding mode the engine leaves the text model alone: it is filled here for the whole
  // run first, so the first episodes are weighed against the same vocabulary as the last. Each
  // event is normalised once, here (or by the caller, beforehand), and handed to the engine as
  // it is. Normalising one event reads nothing but the event and the fixed text tables, so the
  // conversational events, which fill the model, are normalised first on several threads; the
  // rest are normalised in ranges on helper threads while this one ingests, in order, the ranges
  // already done: ingestion goes one event after the other and need not wait for the last.
  const core::Time ref = items.back().key->Timestamp;
  auto normalizeAt = [&](size_t i) {
    return items[i].ready ? std::move(*items[i].ready) : NormalizedRef(userEmail, items[i].raw);
  };
  std::vector<EventRef> normalized(items.size());
  std::vector<size_t> conversational;
  for (size_t i = 0; i < items.size(); ++i) {
    if (Conversational(items[i].key->Kind)) conversational.push_back(i);
  }
  ForEachInRanges(conversational.size(), 256, [&](size_t begin, size_t end) {
    for (size_t k = begin; k < end; ++k)
      normalized[conversational[k]] = normalizeAt(conversational[k]);
  });
  for (size_t i : conversational) {
    if (!normalized[i]->Drop) en.tfidf.observe(normalized[i]->TextTokens);
  }
  InOrderRanges ranges(items.size(), kIngestRange, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      if (!normalized[i]) normalized[i] = normalizeAt(i);
    }
  });
  for (size_t r = 0; r < ranges.count(); ++r) {
    const auto [begin, end] = ranges.await(r);
    for (size_t i = begin; i < end; ++i) en.ingestNormalizedLocked(std::move(normalized[i]));
  }

  en.flushPendingOutsLocked(ref, true);
  if (o.EnableOrphanInput) en.flushPendingOrphansLocked(ref, false);
  return internal::RankClustersLocked(en, ref);
}

}  // namespace

std::vector<EventRef> NormalizeEvents(std::string_view userEmail, std::vector<RawEvent>&& events) {
  std::vector<EventRef> out(events.size());
  ForEachInRanges(events.size(), 1024, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) out[i] = NormalizedRef(userEmail, &events[i]);
  });
  return out;
}

std::vector<DiscoveredTask> RunOnboarding(const std::vector<RawEvent>& events,
                                          std::string_view userEmail, Policy policy) {
  if (events.empty()) return {};
  if (Validate(policy)) policy = DefaultPolicy();
  // The caller's list stays as it is; the run orders its own view of it.
  std::vector<const RawEvent*> order;
  order.reserve(events.size());
  for (const RawEvent& e : events) order.push_back(&e);
  std::unique_ptr<StreamEngine> engine;
  return Replay(std::move(order), {}, userEmail, policy, &engine);
}

std::vector<DiscoveredTask> RunOnboarding(std::vector<RawEvent>&& events,
                                          std::string_view userEmail, Policy policy) {
  return RunOnboarding(std::move(events), userEmail, std::move(policy), nullptr);
}

std::vector<DiscoveredTask> RunOnboarding(std::vector<RawEvent>&& events,
                                          std::string_view userEmail, Policy policy,
                                          std::shared_ptr<void>* remains) {
  return RunOnboarding(std::move(events), {}, userEmail, std::move(policy), remains);
}

std::vector<DiscoveredTask> RunOnboarding(std::vector<RawEvent>&& events,
                                          std::vector<EventRef> normalized,
                                          std::string_view userEmail, Policy policy,
                                          std::shared_ptr<void>* remains) {
  if (remains != nullptr) remains->reset();
  std::erase(normalized, nullptr);
  if (events.empty() && normalized.empty()) return {};
  if (Validate(policy)) policy = DefaultPolicy();
  auto held = std::make_shared<RunRemains>();
  held->events = std::move(events);
  std::vector<RawEvent*> order;
  order.reserve(held->events.size());
  for (RawEvent& e : held->events) order.push_back(&e);
  std::vector<DiscoveredTask> tasks =
      Replay(std::move(order), std::move(normalized), userEmail, policy, &held->engine);
  if (remains != nullptr) *remains = std::move(held);
  return tasks;
}

core::Json ToJson(const std::vector<DiscoveredTask>& tasks) {
  core::Json a = core::Json::array();
  for (const DiscoveredTask& t : tasks) a.push_back(ToJson(t));
  return a;
}

}  // namespace tessaron::discovery
