// Discovered tasks: the snapshot of one cluster that the onboarding run ranks and proposes.
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "backend/platform/discovery/engine.h"
#include "backend/platform/discovery/engine_internal.h"
#include "backend/platform/discovery/features.h"
#include "backend/platform/discovery/internal.h"
#include "core/format.h"
#include "core/parallel.h"

namespace tessaron::discovery {

namespace {

using std::chrono::nanoseconds;

constexpr size_t kMaxTaskEpisodes = 256;
// From this many steps an episode's steps are judged on several threads.
constexpr size_t kParallelSteps = 4096;
constexpr nanoseconds kStepWindow = std::chrono::hours(24 * 45);

// Adds the text to a sample list unless it is empty, the list is full or holds it already.
void Offer(std::vector<std::string>& list, std::string text, size_t cap) {
  if (text.empty() || list.size() >= cap) return;
  if (std::find(list.begin(), list.end(), text) != list.end()) return;
  list.push_back(std::move(text));
}

bool RegularPrep(const TaskCluster& c) {
  return c.anchorKind == "cal_prep" && internal::IsRegularRRule(c.calRRule);
}

std::string Meta(const NormalizedEvent& v, const char* key) {
  auto it = v.Meta.find(key);
  return it == v.Meta.end() ? std::string() : it->second;
}

}  // namespace

std::string deriveTitleHint(const TaskCluster& c, const std::map<std::string, int64_t>& titles,
                            const std::vector<std::string>& subjects,
                            const std::vector<std::string>& urlTemplates) {
  if (!titles.empty()) {
    const std::pair<const std::string, int64_t>* best = nullptr;
    for (const auto& entry : titles)
      if (!best || entry.second > best->second) best = &entry;  // ordered: ties keep the smaller
    std::string title = cleanTitleHint(best->first);
    if (!title.empty()) {
      if (c.calLink == "follow_up") return "Follow-up: " + title;
      if (c.calLink == "prep") return "Prep: " + title;
      return title;
    }
  }
  if (!subjects.empty()) {
    std::string subject = cleanTitleHint(subjects.front());
    if (!subject.empty()) return subject;
  }
  if (!urlTemplates.empty()) return "Workflow: " + urlTemplates.front();
  return c.deliverable;
}

std::vector<Episode> StreamEngine::filterEpisodesStepsLocked(
    const TaskCluster& c, const std::vector<EpisodeRef>& episodes, bool onboard) const {
  std::vector<Episode> out;
  if (episodes.empty()) return out;
  const double supportMin = onboard ? pol.Onboard.StepSupportMin : pol.Stream.StepSupportMin;
  const double liftMin = onboard ? pol.Onboard.StepLiftMin : pol.Stream.StepLiftMin;
  const double z = onboard ? pol.Onboard.StepLCBZ : pol.Stream.StepLCBZ;
  const bool singleCalendar = RegularPrep(c) && episodes.size() == 1;
  const double totalHours = effectiveTotalHoursLocked();
  const size_t n = episodes.size();
  // Read by the step judgement, which may run on other threads while this one holds the lock.
  const auto* activeHours = &tmplActiveHours;

  // Template counts over the window of each episode: all episodes for a short cluster, else
  // those within 45 days either side, kept as a sliding window over the time-ordered list.
  // Keyed by views of the templates, which the episodes keep alive.
  std::unordered_map<std::string_view, int64_t> counts;
  {
    size_t templates = 0;
    for (const EpisodeRef& e : episodes) templates = std::max(templates, e->stepTemplates.size());
    counts.reserve(templates);
  }
  auto add = [&](const InternalEpisode& e) {
    for (const std::string& t : e.stepTemplates) ++counts[t];
  };
  auto remove = [&](const InternalEpisode& e) {
    for (const std::string& t : e.stepTemplates) {
      auto it = counts.find(t);
      if (it != counts.end() && --it->second < 1) counts.erase(it);
    }
  };
  const bool sliding = n >= 7;
  size_t lo = 0, hi = 0;
  if (!sliding) {
    for (const EpisodeRef& e : episodes) add(*e);
  }

  const size_t first = n > kMaxTaskEpisodes ? n - kMaxTaskEpisodes : 0;
  out.reserve(n - first);
  for (size_t k = first; k < n; ++k) {
    double d = static_cast<double>(n);
    if (sliding) {
      const core::Time tk = episodes[k]->ts;
      while (hi < n && internal::Elapsed(episodes[hi]->ts, tk) <= kStepWindow) add(*episodes[hi++]);
      while (lo < hi && internal::Elapsed(tk, episodes[lo]->ts) > kStepWindow)
        remove(*episodes[lo++]);
      d = std::max(1.0, static_cast<double>(hi - lo));
    }
    const InternalEpisode& e = *episodes[k];
    Episode copy = e.ep;
    copy.Steps.clear();
    // Each step is judged apart from the others by reads alone, under the lock the caller
    // holds; an episode of thousands of steps (a folder of saved files) on several threads.
    auto keepStep = [&](const EventRef& step) {
      const std::string& t = step->Template;
      auto link = e.stepLinkTypes.find(step->Raw.ID);
      const std::string_view l =
          link == e.stepLinkTypes.end() ? std::string_view() : std::string_view(link->second);
      auto active = activeHours->find(t);
      double bg =
          (active == activeHours->end() ? 0.0 : static_cast<double>(active->second.size())) /
          totalHours;
      bool keep;
      if (singleCalendar) {
        keep = l == "fact" || l == "coalesce" || bg < pol.Link.AmbientStepFreqCap;
      } else {
        auto count = counts.find(t);
        double r = count == counts.end() ? 0 : static_cast<double>(count->second);
        if (l == "fact" || l == "coalesce") {
          keep = r / d >= 0.15 || t.starts_with("download:") || t.starts_with("file_save:");
        } else {
          double s = 0, lift = 0;
          if (d >= 1 && r >= 1) {
            s = std::min(d, r) / d;
            lift = std::max(0.0, s - z * std::sqrt(s * (1 - s) / d)) / std::max(bg, 0.0001);
          }
          keep = s >= supportMin && lift >= liftMin;
        }
      }
      return keep;
    };
    const std::vector<EventRef>& steps = e.ep.Steps;
    if (steps.size() < kParallelSteps) {
      for (const EventRef& step : steps) {
        if (keepStep(step)) copy.Steps.push_back(step);
      }
    } else {
      std::vector<char> keep(steps.size());
      core::ParallelRanges(steps.size(), kParallelSteps / 4,
                           std::min<size_t>(8, core::ProcessorCount()),
                           [&](size_t, size_t begin, size_t end) {
                             for (size_t i = begin; i < end; ++i) keep[i] = keepStep(steps[i]);
                           });
      for (size_t i = 0; i < steps.size(); ++i) {
        if (keep[i]) copy.Steps.push_back(steps[i]);
      }
    }
    out.push_back(std::move(copy));
  }
  return out;
}

std::optional<DiscoveredTask> StreamEngine::buildDiscoveredTaskLocked(const TaskCluster& c,
                                                                      bool onboard) const {
  std::vector<EpisodeRef> live = liveEpisodesOf(c);
  if (live.empty()) return std::nullopt;
  return buildDiscoveredTaskLocked(c, onboard, live, computePromotedStepsLocked(c, live, onboard));
}

std::optional<DiscoveredTask> StreamEngine::buildDiscoveredTaskLocked(
    const TaskCluster& c, bool onboard, const std::vector<EpisodeRef>& live,
    const PromotedSteps& promoted) const {
  if (live.empty()) return std::nullopt;

  DiscoveredTask task;
  std::vector<core::Time> times;
  times.reserve(live.size());
  std::set<std::string> ids, counterparties, factTypes, files;
  std::map<std::string, int64_t> titles;
  int64_t withInput = 0;
  for (const EpisodeRef& ref : live) {
    const InternalEpisode& e = *ref;
    const Episode& ep = e.ep;
    times.push_back(e.ts);
    ids.insert(e.idSet.begin(), e.idSet.end());
    if (!e.counterparty.empty() && e.counterparty != "unknown")
      counterparties.insert(e.counterparty);
    for (const Fact& f : ep.Facts) {
      if (!f.Type.empty()) factTypes.insert(f.Type);
      if (f.Type == "file") {
        files.insert(f.Value);
        Offer(task.SampleFiles, internal::Trim(f.Value), 5);
      }
    }
    if (ep.Calendar) {
      std::string title = Meta(*ep.Calendar, "title");
      if (!title.empty()) {
        ++titles[title];
        Offer(task.SampleSubjects, internal::Trim(title), 5);
      }
    }
    const std::string& subject =
        ep.Anchor->Raw.Subject.empty() && ep.Input ? ep.Input->Raw.Subject : ep.Anchor->Raw.Subject;
    Offer(task.SampleSubjects, internal::Trim(subject), 5);
    Offer(task.SampleURLTemplates, internal::Trim(Meta(*ep.Anchor, "url_template")), 5);
    for (const EventRef& step : ep.Steps) {
      if (step->Meta.empty()) continue;
      std::string tmpl = Meta(*step, "url_template");
      if (tmpl.empty()) tmpl = Meta(*step, "source_url_template");
      Offer(task.SampleURLTemplates, internal::Trim(tmpl), 5);
    }
    Offer(task.SampleEventIDs, internal::Trim(ep.Anchor->Raw.ID), 10);
    if (ep.Input) ++withInput;
  }

  task.CoreSteps = promoted.list;
  task.Episodes = filterEpisodesStepsLocked(c, live, onboard);
  const double causal = computeCausalRate(live, promoted.set);

  const bool regularPrep = RegularPrep(c);
  task.DistinctDays = distinctDayCount(times);
  task.SpanDays = spanDays(times);
  task.MedianCadence = medianCadence(times, c.calRRule);
  task.RecurrenceScore = recurrenceScore(task.DistinctDays, task.SpanDays, pol.Stream.KappaDays);
  if (regularPrep) task.RecurrenceScore = std::max(task.RecurrenceScore, 0.75);

  task.UniqueParams = static_cast<int64_t>(std::max(ids.size(), counterparties.size()));
  if (task.UniqueParams == 0) task.UniqueParams = static_cast<int64_t>(files.size());
  if (task.UniqueParams == 0 && !c.calSeriesID.empty()) task.UniqueParams = 1;

  task.FactTypes.assign(factTypes.begin(), factTypes.end());
  task.TitleHint = deriveTitleHint(c, titles, task.SampleSubjects, task.SampleURLTemplates);

  const double n = static_cast<double>(live.size());
  double volume = 1 - std::exp(-n / 3);
  if (regularPrep) volume = std::max(volume, 0.75);
  double cohesion = 1;
  if (c.isPlainProse && c.simCnt > 0) {
    double mean = c.simSum / static_cast<double>(c.simCnt);
    cohesion = std::min(1.0, mean / std::max(pol.Link.PlainCohesionThresh, 0.1));
  }
  task.Confidence = std::min(1.0, 0.45 * volume + 0.35 * causal + 0.20 * cohesion);

  task.ID = core::Format("%s_%d", onboard ? "onboard" : "task", c.cid);
  task.State = c.state;
  task.IsOrphan = c.isOrphan;
  task.IsPlainProse = c.isPlainProse;
  task.DeliverableTemplate = c.deliverable;
  task.CalendarSeriesID = c.calSeriesID;
  task.CalendarLink = c.calLink;
  task.RRule = c.calRRule;
  task.EpisodeCount = static_cast<int64_t>(live.size());
  task.InObservedRate = static_cast<double>(withInput) / n;
  task.FirstSeenAt = times.front();
  task.LastSeenAt = times.back();
  task.CoreProto = c.coreProto;
  task.InProto = c.inProto;
  task.OnboardScore = 0;
  return task;
}

namespace {

core::Json StringList(const std::vector<std::string>& list) {
  core::Json a = core::Json::array();
  for (const std::string& s : list) a.push_back(s);
  return a;
}

core::Json VectorJson(const SparseVector& v) {
  core::Json j = core::Json::object();
  for (const auto& [k, w] : v) j[k] = w;
  return j;
}

}  // namespace

core::Json ToJson(const DiscoveredTask& t) {
  core::Json j = core::Json::object();
  j["id"] = t.ID;
  j["state"] = t.State;
  if (t.IsOrphan) j["is_orphan"] = true;
  if (t.IsPlainProse) j["is_plain_prose"] = true;
  j["deliverable_template"] = t.DeliverableTemplate;
  j["title_hint"] = t.TitleHint;
  j["episode_count"] = t.EpisodeCount;
  j["distinct_days"] = t.DistinctDays;
  j["span_days"] = t.SpanDays;
  j["unique_params"] = t.UniqueParams;
  j["in_observed_rate"] = t.InObservedRate;
  if (!t.CoreSteps.empty()) j["core_steps"] = StringList(t.CoreSteps);
  if (!t.FactTypes.empty()) j["fact_types"] = StringList(t.FactTypes);
  if (!t.CalendarSeriesID.empty()) j["calendar_series_id"] = t.CalendarSeriesID;
  if (!t.CalendarLink.empty()) j["calendar_link"] = t.CalendarLink;
  if (!t.RRule.empty()) j["rrule"] = t.RRule;
  j["median_cadence"] = static_cast<int64_t>(t.MedianCadence.count());
  j["recurrence_score"] = t.RecurrenceScore;
  j["onboard_score"] = t.OnboardScore;
  j["confidence"] = t.Confidence;
  j["first_seen_at"] = TimeToJson(t.FirstSeenAt);
  j["last_seen_at"] = TimeToJson(t.LastSeenAt);
  if (!t.SampleSubjects.empty()) j["sample_subjects"] = StringList(t.SampleSubjects);
  if (!t.SampleFiles.empty()) j["sample_files"] = StringList(t.SampleFiles);
  if (!t.SampleURLTemplates.empty()) j["sample_url_templates"] = StringList(t.SampleURLTemplates);
  if (!t.SampleEventIDs.empty()) j["sample_event_ids"] = StringList(t.SampleEventIDs);
  if (!t.CoreProto.empty()) j["core_proto"] = VectorJson(t.CoreProto);
  if (!t.InProto.empty()) j["in_proto"] = VectorJson(t.InProto);
  if (!t.Episodes.empty()) {
    core::Json a = core::Json::array();
    for (const Episode& e : t.Episodes) a.push_back(ToJson(e));
    j["episodes"] = std::move(a);
  }
  return j;
}

}  // namespace tessaron::discovery
