// The stream engine's records: the one header that owns everything an engine holds (the sparse
// vector and text model, the engine with its queues, indexes and counters, pending outputs,
// episodes, remembered calendar entries, pending orphan inputs, task clusters and in-flight
// work), with the engine's shared statistics, promoted steps, causal rate, in-flight work and
// cluster life states, and the engine's event handling: routing, episodes, calendar preparation,
// orphan inputs, cluster assignment, eviction and discovered tasks.
//
// Ownership: an engine belongs to its creator and owns every map and list below. Internal
// episodes are shared between the engine's lists (pending entries, recent lists, orphan maps and
// cluster member lists); events that several records hold are shared read-only.
//
// Threads: an engine is used by one thread at a time. Operations whose names end in "Locked"
// expect the caller to hold `mu` for writing, as the onboarding run does over its private
// engine. The engine starts no threads and never reads the machine clock: its
// clock is the time of the event it processes. Nothing here fails or reports an error.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "backend/platform/discovery/events.h"
#include "backend/platform/discovery/policy.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/mutex.h"

namespace tessaron::discovery {

// Feature key to weight; the empty vector is the absent one. The entries are kept in one flat
// list sorted by key, so sums over a vector come out the same on every run and an engine with
// thousands of episodes does not hold a tree node per weight. The interface is the part of a
// map's that the engine uses.
class SparseVector {
 public:
  using value_type = std::pair<std::string, double>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  SparseVector() = default;
  // As a map would be built from the list: sorted, the first of repeated keys kept.
  SparseVector(std::initializer_list<value_type> entries);
  // The entries in any order; a repeated key keeps its last weight, as assignment would.
  static SparseVector FromEntries(std::vector<value_type> entries);

  iterator begin() { return e_.begin(); }
  iterator end() { return e_.end(); }
  const_iterator begin() const { return e_.begin(); }
  const_iterator end() const { return e_.end(); }
  size_t size() const { return e_.size(); }
  bool empty() const { return e_.empty(); }
  void clear() { e_.clear(); }
  void reserve(size_t n) { e_.reserve(n); }

  iterator find(std::string_view key);
  const_iterator find(std::string_view key) const;
  size_t count(std::string_view key) const { return find(key) == end() ? 0 : 1; }
  double at(std::string_view key) const;
  // The weight of the key, inserted as 0 in its place when absent.
  double& operator[](std::string_view key);
  // Inserts the entry unless the key is present; cheap when keys arrive in ascending order.
  std::pair<iterator, bool> emplace(std::string key, double weight);

  friend bool operator==(const SparseVector& a, const SparseVector& b) { return a.e_ == b.e_; }

 private:
  std::vector<value_type> e_;
};

// A set of hour buckets as a sorted list: events arrive in time order, so a new hour nearly
// always goes at the end, and an hour costs 4 bytes instead of a hash node.
class HourSet {
 public:
  void insert(int64_t hour);
  bool contains(int64_t hour) const;
  size_t size() const { return h_.size(); }
  void reserve(size_t n) { h_.reserve(n); }

 private:
  // Hours since the epoch: a nanosecond clock spans about 2.6 million of them either way, so 32
  // bits hold every hour, and a year of hours for thousands of templates stays small.
  std::vector<int32_t> h_;
};

// Hashing and equality that accept a string_view for a string key, so lookups allocate nothing.
// Deliberately not noexcept: libstdc++ then keeps each key's hash in its node, and a lookup in a
// large map (the vocabulary) compares stored hashes instead of rehashing the keys it passes.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <typename V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

// The engine's text model. It only grows.
struct OnlineTFIDF {
  int64_t nDocs = 0;
  StringMap<int64_t> df;

  // Counts one document: nDocs and the document frequency of each distinct token rise by 1.
  // An empty list changes nothing.
  void observe(const std::vector<std::string>& tokens);
  // The unit-length TF-IDF vector of the tokens, or the empty vector. With a limit above 0 and
  // at least 25 documents seen, tokens in more than that share of the documents are left out.
  SparseVector vectorizeFiltered(const std::vector<std::string>& tokens, double limit) const;
};

// "CANDIDATE", "ACTIVE", "DORMANT" or "RETIRED".
using TaskState = std::string;
// "follow_up", "prep" or empty.
using CalendarLinkKind = std::string;

using EventRef = std::shared_ptr<const NormalizedEvent>;

struct StreamStats {
  int64_t TotalEventsIngested = 0;
  int64_t DroppedTelemetry = 0;
  int64_t TotalEpisodes = 0;
  int64_t MaxShortWindowLen = 0;
  int64_t ActiveFactKeys = 0;
  int64_t InFlightOpened = 0;
  int64_t InFlightClosed = 0;
};

// The public episode record; it travels in discovered tasks, so its JSON keys are fixed.
struct Episode {
  std::string ID;
  EventRef Anchor;    // never null in an engine's episodes
  EventRef Input;     // may be null
  EventRef Calendar;  // may be null
  CalendarLinkKind CalendarLink;
  // Events are shared, never changed, between the engine's records and the tasks built from
  // them.
  std::vector<EventRef> Steps;
  std::vector<EventRef> CoalescedOuts;
  std::vector<Fact> Facts;
  bool IsOrphanInput = false;
  bool IsPlainProse = false;
  core::Time StartedAt{};
  core::Time CompletedAt{};
};

// The engine's record around an Episode.
struct InternalEpisode {
  int64_t epID = 0;
  Episode ep;
  std::string anchorKind;
  std::string anchorSig;
  core::Time ts{};
  std::unordered_map<std::string, std::string> stepLinkTypes;  // event id to "fact", "prox", …
  std::set<std::string> stepTemplates;
  std::set<std::string> idSet;
  SparseVector textVec;
  SparseVector subjVec;
  SparseVector coreVec;
  SparseVector inVec;
  int64_t outTokens = 0;
  std::string counterparty;
  std::set<std::string> recipients;
  std::string calSeriesID;
  std::string calRRule;
  int64_t clusterID = -1;
  // The anchor that textVec and subjVec were computed from. In onboarding mode the text model
  // is fixed during the replay, so they stay valid while the anchor does.
  EventRef vectorsOf;
  double matchedSim = 0;
  double matchedSubjSim = 0;
  bool retracted = false;
};

using EpisodeRef = std::shared_ptr<InternalEpisode>;

// An output episode not yet emitted.
struct PendingOutEntry {
  EpisodeRef ep;
  bool isTierA = false;  // a primary output; false for a download or saved file
};

// One sighting of a linkable fact.
struct FactStub {
  core::Time ts{};
  EventRef ev;
};

struct FactEvictItem {
  core::Time ts{};
  Fact fact;
};

// One remembered calendar event.
struct CalEntry {
  EventRef ev;
  core::Time startTS{};
  core::Time endTS{};
  std::set<std::string> attendees;
};

// One input waiting for its output.
struct PendingOrphanEntry {
  EventRef inEv;
  std::vector<EventRef> steps;
  std::unordered_set<std::string> stepIDs;
  std::vector<std::string> idVals;  // sorted, distinct
  bool cancelled = false;
  bool flushed = false;
};

using OrphanRef = std::shared_ptr<PendingOrphanEntry>;

struct TaskCluster {
  int64_t cid = 0;
  TaskState state = "CANDIDATE";
  std::string anchorKind;
  std::string anchorSig;
  std::string deliverable;
  bool isOrphan = false;
  bool isPlainProse = false;
  std::string calSeriesID;
  CalendarLinkKind calLink;
  std::string calRRule;
  std::vector<EpisodeRef> episodes;  // every member ever assigned, in order of assignment
  int64_t liveCount = 0;
  SparseVector coreProto;
  SparseVector inProto;
  SparseVector textCentroid;
  int64_t textCentroidN = 0;
  SparseVector subjCentroid;
  int64_t subjCentroidN = 0;
  double simSum = 0;
  int64_t simCnt = 0;
  double subjSimSum = 0;
  int64_t subjSimCnt = 0;
  std::map<std::string, int64_t> stepCounts;
  core::Time firstSeenAt{};
  core::Time lastSeenAt{};
  bool everPromoted = false;
  bool needsSort = false;
  std::chrono::nanoseconds cachedSLA{0};
  std::set<std::string> indexedTokens;
};

// Work that has started and waits for its output.
struct InFlightEpisode {
  std::string TaskID;
  std::string TriggerID;
  core::Time OpenedAt{};
  std::chrono::nanoseconds ExpectedSLA{0};
  std::vector<Fact> KeyFacts;
  bool Closed = false;
  core::Time ClosedAt{};
};

// A recurring task as the onboarding run proposes it: a snapshot of one cluster.
struct DiscoveredTask {
  std::string ID;
  TaskState State;
  bool IsOrphan = false;
  bool IsPlainProse = false;
  std::string DeliverableTemplate;
  std::string TitleHint;
  int64_t EpisodeCount = 0;
  int64_t DistinctDays = 0;
  double SpanDays = 0;
  int64_t UniqueParams = 0;
  double InObservedRate = 0;
  std::vector<std::string> CoreSteps;
  std::vector<std::string> FactTypes;
  std::string CalendarSeriesID;
  CalendarLinkKind CalendarLink;
  std::string RRule;
  std::chrono::nanoseconds MedianCadence{0};
  double RecurrenceScore = 0;
  double OnboardScore = 0;
  double Confidence = 0;
  core::Time FirstSeenAt{};
  core::Time LastSeenAt{};
  std::vector<std::string> SampleSubjects;
  std::vector<std::string> SampleFiles;
  std::vector<std::string> SampleURLTemplates;
  std::vector<std::string> SampleEventIDs;
  SparseVector CoreProto;
  SparseVector InProto;
  std::vector<Episode> Episodes;
};

// The promoted steps of a cluster, as a sorted list and as a set.
struct PromotedSteps {
  std::vector<std::string> list;
  std::set<std::string> set;
};

class StreamEngine {
 public:
  StreamEngine(const StreamEngine&) = delete;
  StreamEngine& operator=(const StreamEngine&) = delete;

  // Held for writing by whoever feeds the engine; the fields below it guards. The user and
  // the policy are set at creation and only read.
  core::SharedMutex mu;
  std::string userEmail;
  std::string userLower;
  std::string userDomain;
  Policy pol;
  bool onboardMode = false;
  OnlineTFIDF tfidf TESSARON_GUARDED_BY(mu);

  HourSet allActiveHours TESSARON_GUARDED_BY(mu);
  StringMap<HourSet> tmplActiveHours TESSARON_GUARDED_BY(mu);
  StringMap<int64_t> tmplGlobalCount TESSARON_GUARDED_BY(mu);
  StringMap<int64_t> domainMsgCount TESSARON_GUARDED_BY(mu);
  StringMap<int64_t> personMsgCount TESSARON_GUARDED_BY(mu);
  int64_t totalEmailCount TESSARON_GUARDED_BY(mu) = 0;
  core::Time firstEventTS TESSARON_GUARDED_BY(mu){};
  core::Time lastEventTS TESSARON_GUARDED_BY(mu){};
  core::Time lastPruneTS TESSARON_GUARDED_BY(mu){};

  // Queues: a list with a head index; entries before the head have expired.
  std::vector<EventRef> shortWin TESSARON_GUARDED_BY(mu);
  size_t shortWinHead TESSARON_GUARDED_BY(mu) = 0;
  std::unordered_map<Fact, std::vector<FactStub>, FactHash> factIndex TESSARON_GUARDED_BY(mu);
  std::vector<FactEvictItem> factEvictQ TESSARON_GUARDED_BY(mu);
  size_t factEvictQHead TESSARON_GUARDED_BY(mu) = 0;
  std::vector<CalEntry> recentCals TESSARON_GUARDED_BY(mu);
  size_t recentCalsHead TESSARON_GUARDED_BY(mu) = 0;
  std::vector<EpisodeRef> recentOutEps TESSARON_GUARDED_BY(mu);
  size_t recentOutEpHead TESSARON_GUARDED_BY(mu) = 0;

  std::vector<PendingOutEntry> pendingOuts TESSARON_GUARDED_BY(mu);

  std::unordered_map<std::string, OrphanRef> pendingOrphans TESSARON_GUARDED_BY(mu);
  std::vector<std::string> pendingOrphanOrder TESSARON_GUARDED_BY(mu);
  size_t pendingOrphanHead TESSARON_GUARDED_BY(mu) = 0;
  std::unordered_map<std::string, std::vector<OrphanRef>> pendingOrphanByID TESSARON_GUARDED_BY(mu);
  std::unordered_map<std::string, EpisodeRef> activeOrphansByID TESSARON_GUARDED_BY(mu);

  std::unordered_map<int64_t, std::unique_ptr<TaskCluster>> clusters TESSARON_GUARDED_BY(mu);
  int64_t nextCID TESSARON_GUARDED_BY(mu) = 0;
  int64_t nextEpID TESSARON_GUARDED_BY(mu) = 0;

  std::unordered_map<std::string, int64_t> calSeriesToCID TESSARON_GUARDED_BY(mu);
  std::unordered_map<std::string, int64_t> calFollowSigToCID TESSARON_GUARDED_BY(mu);
  std::unordered_map<std::string, int64_t> bwriteSigToCID TESSARON_GUARDED_BY(mu);
  std::unordered_map<std::string, int64_t> gitSigToCID TESSARON_GUARDED_BY(mu);
  std::unordered_map<std::string, int64_t> localSigToCID TESSARON_GUARDED_BY(mu);
  std::unordered_map<std::string, int64_t> orphanSigToCID TESSARON_GUARDED_BY(mu);
  std::unordered_map<std::string, std::vector<int64_t>> deliverableToCIDs TESSARON_GUARDED_BY(mu);
  std::unordered_map<std::string, std::set<int64_t>> plainTokToCIDs TESSARON_GUARDED_BY(mu);

  std::unordered_map<std::string, InFlightEpisode> inFlight TESSARON_GUARDED_BY(mu);
  StreamStats stats TESSARON_GUARDED_BY(mu);

  // The clusters that the weekly prune and re-evaluation visit in onboarding mode. There a
  // cluster's state decides nothing but the pruning of plain-prose clusters and of clusters
  // left without live members, so the passes need not walk every cluster each week.
  std::unordered_set<int64_t> plainProseCIDs TESSARON_GUARDED_BY(mu);
  std::unordered_set<int64_t> emptiedCIDs TESSARON_GUARDED_BY(mu);
  // The clusters in state "ACTIVE", which in-flight work is opened for; every state change goes
  // through setClusterStateLocked so that an input is not compared with every cluster.
  std::set<int64_t> activeCIDs TESSARON_GUARDED_BY(mu);
  void setClusterStateLocked(TaskCluster& c, const TaskState& state) TESSARON_REQUIRES(mu);

  // Event intake. Events arrive in non-decreasing time order; each event's own time is the
  // engine's clock. A dropped event only counts.
  void ingestLocked(const RawEvent& raw) TESSARON_REQUIRES(mu);
  // The same for an event already normalised for this engine's user.
  void ingestNormalizedLocked(EventRef v) TESSARON_REQUIRES(mu);
  void handleRoleInLocked(core::Time t, const EventRef& v) TESSARON_REQUIRES(mu);
  void handleRoleStepLocked(core::Time t, const EventRef& v) TESSARON_REQUIRES(mu);
  void handleRoleOutLocked(core::Time t, const EventRef& v) TESSARON_REQUIRES(mu);
  // A download or saved file: coalesced into the newest local entry within the window whose
  // ids do not conflict, else pending on its own.
  void enqueueLocalOutLocked(core::Time t, const EventRef& v) TESSARON_REQUIRES(mu);
  // A message, push or write: merged into an earlier output of its thread or id, or pending as
  // a new episode that takes in the local outputs before it.
  void handlePrimaryOutLocked(core::Time t, const EventRef& v) TESSARON_REQUIRES(mu);
  void absorbLocalIntoEpisodeLocked(InternalEpisode& n, const InternalEpisode& l)
      TESSARON_REQUIRES(mu);
  void appendShortWindowLocked(const EventRef& v) TESSARON_REQUIRES(mu);

  // Episodes.
  // A new episode anchored on the output a at time t, with its fact-linked input and steps and
  // the steps just before it; cal and link name a followed-up meeting, or are empty.
  EpisodeRef buildEpisodeLocked(core::Time t, const EventRef& a, const EventRef& cal,
                                const CalendarLinkKind& link) TESSARON_REQUIRES(mu);
  // The same without the features, for a primary output: it takes in local outputs or is
  // merged away before its features can be read, and they are computed once it is pending.
  EpisodeRef linkEpisodeLocked(core::Time t, const EventRef& a, const EventRef& cal,
                               const CalendarLinkKind& link) TESSARON_REQUIRES(mu);
  // Vectors, token count, counterparty, anchor kind and signature, from the episode as it is.
  void finalizeEpisodeFeaturesLocked(InternalEpisode& e) TESSARON_REQUIRES(mu);
  void rebuildEpisodeVectorsLocked(InternalEpisode& e) TESSARON_REQUIRES(mu);
  std::string episodeCounterpartyLocked(const InternalEpisode& e) const TESSARON_REQUIRES(mu);
  // The user's own domain, a free-mail domain, or one on more than the hub share of messages.
  bool isHubDomainLocked(std::string_view domain) const TESSARON_REQUIRES(mu);
  // Emits the pending outputs whose window has passed, or all of them when forced.
  void flushPendingOutsLocked(core::Time t, bool force) TESSARON_REQUIRES(mu);
  // Whether one of the episode's ids ties it to an orphan input that has steps.
  bool belongsToOrphanLocked(const InternalEpisode& e) const TESSARON_REQUIRES(mu);
  void emitFinalizedEpisodeLocked(const EpisodeRef& e) TESSARON_REQUIRES(mu);

  // Calendar events and orphan inputs.
  // Remembers the meeting for follow-ups and turns the newest output sent to its attendees in
  // the hours before it into its preparation.
  void handleRoleCalendarLocked(core::Time t, const EventRef& k) TESSARON_REQUIRES(mu);
  void makePrepEpisodeLocked(const EpisodeRef& o, const CalEntry& k, const std::string& series,
                             const std::string& rrule) TESSARON_REQUIRES(mu);
  // The orphan window, in both modes.
  std::chrono::nanoseconds orphanFlushDuration() const;
  void openPendingOrphanLocked(const EventRef& v) TESSARON_REQUIRES(mu);
  void attachReactiveStepToOrphanLocked(core::Time t, const EventRef& r) TESSARON_REQUIRES(mu);
  void cancelOrRetractOrphansLocked(const std::set<std::string>& ids) TESSARON_REQUIRES(mu);
  // Turns the pending inputs older than the orphan window (all when forced) that collected
  // steps and met no output into orphan-input episodes.
  void flushPendingOrphansLocked(core::Time t, bool force) TESSARON_REQUIRES(mu);

  // Task clusters.
  // Puts a finished episode into the cluster of its kind and signature or its most similar
  // one, or into a new cluster; a plain message too short to compare stays out.
  void assignEpisodeToClusterLocked(const EpisodeRef& e) TESSARON_REQUIRES(mu);
  // Takes an episode's counts and similarities back out of its cluster; it stays listed.
  void retractEpisodeLocked(const EpisodeRef& e) TESSARON_REQUIRES(mu);

  // Working sets, pruning and cluster deletion.
  void evictShortWindowLocked(core::Time now) TESSARON_REQUIRES(mu);
  void evictFactIndexLocked(core::Time now) TESSARON_REQUIRES(mu);
  void evictRecentCalsLocked(core::Time now) TESSARON_REQUIRES(mu);
  void evictRecentOutEpsLocked(core::Time now) TESSARON_REQUIRES(mu);
  void registerFactIndexLocked(const EventRef& v) TESSARON_REQUIRES(mu);
  // Drops stale candidate clusters, forgotten orphan episodes and overdue in-flight work.
  void pruneStaleStateLocked(core::Time now) TESSARON_REQUIRES(mu);
  // Removes the cluster and every index entry that still points to it.
  void deleteClusterLocked(int64_t cid) TESSARON_REQUIRES(mu);

  // Discovered tasks.
  // The task of a cluster with live episodes; nullopt when it has none. Changes nothing.
  std::optional<DiscoveredTask> buildDiscoveredTaskLocked(const TaskCluster& c, bool onboard) const
      TESSARON_REQUIRES(mu);
  // The same, from the cluster's live episodes and promoted steps the caller has already worked
  // out (as liveEpisodesOf and computePromotedStepsLocked give them).
  std::optional<DiscoveredTask> buildDiscoveredTaskLocked(const TaskCluster& c, bool onboard,
                                                          const std::vector<EpisodeRef>& live,
                                                          const PromotedSteps& promoted) const
      TESSARON_REQUIRES(mu);
  // Copies of the newest 256 episodes with only their characteristic steps.
  std::vector<Episode> filterEpisodesStepsLocked(const TaskCluster& c,
                                                 const std::vector<EpisodeRef>& episodes,
                                                 bool onboard) const TESSARON_REQUIRES(mu);

  // Shared statistics.
  // Distinct active hours, raised to 6 per day of the observed span, and at least 12.
  double effectiveTotalHoursLocked() const TESSARON_REQUIRES(mu);
  // A step template active in more than the ambient share of all active hours; never before 24
  // distinct active hours have been seen.
  bool isAmbientStepLocked(std::string_view tmpl) const TESSARON_REQUIRES(mu);
  // Whether a fact may link events: hub organisations and people, the user and free-mail
  // domains never do.
  bool isLinkableFactLocked(std::string_view type, std::string_view value) const
      TESSARON_REQUIRES(mu);
  // The episode's step templates that are neither inputs, calendar entries nor ambient, sorted.
  std::vector<std::string> specificStepsForEpisodeLocked(const InternalEpisode& e) const
      TESSARON_REQUIRES(mu);
  // The least similarity to join a cluster, by mode.
  double clusterSimThresh() const;
  // The least text affinity of a plain-prose match.
  double plainAssignThresh() const;
  // Whether orphan inputs are tracked, by mode.
  bool orphanEnabled() const;

  // Promoted steps, causal rate and in-flight work.
  // The step templates that occur in the cluster's live episodes clearly more often than in the
  // user's activity at large; onboard selects the onboarding knobs instead of the stream knobs.
  PromotedSteps computePromotedStepsLocked(const TaskCluster& c,
                                           const std::vector<EpisodeRef>& live, bool onboard) const
      TESSARON_REQUIRES(mu);
  // The median delay from input (or the end of a followed-up meeting) to output, at least
  // 30 minutes; 24 hours when nothing can be measured.
  std::chrono::nanoseconds expectedSLALocked(const TaskCluster& c) const TESSARON_REQUIRES(mu);
  // Opens an in-flight item when an input looks like the start of an established task. The
  // in-flight operations serve streaming mode; the event handlers call them only there.
  void tryOpenInFlightFromInLocked(core::Time t, const NormalizedEvent& v) TESSARON_REQUIRES(mu);
  // Opens an in-flight item for the follow-up task of a calendar event's audience; t is the
  // event's end.
  void tryOpenInFlightFromCalendarLocked(core::Time t, const NormalizedEvent& v)
      TESSARON_REQUIRES(mu);
  // Closes at most one open item that the episode, just joined to c, completes.
  void tryCloseInFlightLocked(const TaskCluster& c, const InternalEpisode& e) TESSARON_REQUIRES(mu);

  // Life states.
  // The step templates in at least 35% of the members of an established regular cluster.
  std::set<std::string> commonStepSetLocked() const TESSARON_REQUIRES(mu);
  // Decides the cluster's state afresh as of now; common may be null, and is then built.
  void evaluateClusterStateLocked(TaskCluster& c, core::Time now,
                                  const std::set<std::string>* common) TESSARON_REQUIRES(mu);
  void reevaluateAllClustersLocked(core::Time now) TESSARON_REQUIRES(mu);

 private:
  friend std::unique_ptr<StreamEngine> newStreamEngineInternal(std::string_view, bool,
                                                               const Policy&);
  StreamEngine() = default;
};

// A new engine for the user's address, in onboarding mode (the onboarding run fills the text
// model itself and opens no in-flight work) or streaming mode. Never fails.
std::unique_ptr<StreamEngine> newStreamEngineInternal(std::string_view userEmail, bool onboardMode,
                                                      const Policy& pol);

// The cluster's non-retracted members, oldest first (ties by episode number) when members
// arrived out of order; the cluster's own list is not reordered.
std::vector<EpisodeRef> liveEpisodesOf(const TaskCluster& c);

// The share of episodes explained by an input or meeting, a write or push that carries ids, an
// attachment with ids, or a promoted step; 0 for no episodes.
double computeCausalRate(const std::vector<EpisodeRef>& live,
                         const std::set<std::string>& promoted);

// Whether the output episode counts as preparation for a meeting with these attendees: two of
// its recipients attend, or its only recipient does and the meeting recurs and the episode
// brings an attachment or steps.
bool matchesCalPrepAttendees(const InternalEpisode& e, const std::set<std::string>& attendees,
                             std::string_view rrule);

// A task's title: the commonest meeting title (prefixed by the calendar link), else the first
// subject, else the first address template, else the deliverable template.
std::string deriveTitleHint(const TaskCluster& c, const std::map<std::string, int64_t>& titles,
                            const std::vector<std::string>& subjects,
                            const std::vector<std::string>& urlTemplates);

// Whether at least two subject tokens each recur in enough of the episodes' anchors.
bool hasSubjectTopicSupport(const std::vector<EpisodeRef>& episodes);

// Whether some fact of a of one of the types has an equal fact (type and value) in b.
bool sharesFactOfTypes(const std::vector<Fact>& a, const std::vector<Fact>& b,
                       const std::vector<std::string_view>& types);

// JSON forms.
core::Json ToJson(const StreamStats& s);
core::Json ToJson(const Episode& e);
core::Json ToJson(const InFlightEpisode& f);
core::Json ToJson(const DiscoveredTask& t);

}  // namespace tessaron::discovery
