// The tool radar: which of a fixed catalogue of work tools the user seems to use, from what the
// rest of the program already sees (harvested meetings, mail and chats, granted folders, local
// repositories, connected tools), ranked as candidates the interface can offer to connect.
//
//   auto radar = toolradar::New(nullptr, nullptr, false, nullptr, 0);  // in memory only
//   (void)(*radar)->IngestCrossSourceSignals(signals, scan, repos);
//   for (const auto& c : (*radar)->Candidates(false)) ...              // best first
//
// The catalogue, the denylist and the domain rules are fixed tables built once when the package
// starts; they are read-only afterwards, so every free function here may be called from any
// thread. Whatever names a banking, password, sign-in, health or private consumer service, or the
// product's own vault, is never recorded or suggested (IsHardDenied).
//
// Threads and locks: a Radar may be used from many threads. Its lock is held to read or change
// its records and across a save of its state store (the radar's lock before the store's); never
// across the mining of a batch, a tool lookup or a wipe of the store.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/result.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/localfs/localfs.h"

namespace tessaron::toolradar {

// ---- The catalogue ---------------------------------------------------------------------------

struct ToolDefinition {
  std::string ToolID;
  std::string DisplayName;
  std::string Category;
  std::vector<std::string> AppAliases;
  std::vector<std::string> Domains;
  std::vector<std::string> SenderDomains;
  std::vector<std::string> MentionTerms;
  std::vector<std::string> FileExtensions;
};

// The 34 tools, in their fixed order.
const std::vector<ToolDefinition>& ToolCatalog();

// A tool by id, display name or alias ("github", "GitHub", "github desktop").
std::optional<ToolDefinition> LookupTool(std::string_view idOrName);
// A tool by program, process or provider name: ".exe", ".app", ".lnk" and ".desktop" endings,
// version tails and a long alias followed by more words resolve too.
std::optional<ToolDefinition> MatchAppName(std::string_view name);
// A tool by web or e-mail domain, or by the registrable domain of a host.
std::optional<ToolDefinition> MatchDomain(std::string_view domainOrHost);

// ---- The hard denylist -----------------------------------------------------------------------

struct Denial {
  bool denied = false;
  std::string category;  // "" when not denied
};

// Any text: a name, a path, a host or an address.
Denial IsHardDenied(std::string_view text);
// A domain, host, URL or address: its host, then the host's registrable domain.
Denial IsHardDeniedDomain(std::string_view text);

// ---- Domains ---------------------------------------------------------------------------------

// The registrable domain of a host ("a.b.co.uk" -> "b.co.uk"); nullopt for an IP address, a
// single label or a bare public suffix.
std::optional<std::string> stripHostToETLDPlusOne(std::string_view host);
// The registrable domain of a visited URL or host; nullopt for local, IP, dotless or denied hosts
// and for texts holding CR, LF or NUL.
std::optional<std::string> ExtractBareDomain(std::string_view urlOrHost);

// ---- Mining ----------------------------------------------------------------------------------

struct MentionEvidence {
  ToolDefinition Tool;
  int64_t MeetingMentions = 0;
  int64_t EmailMentions = 0;
  int64_t SenderDomainHits = 0;
  int64_t ChatMentions = 0;
  int64_t FilePatternHits = 0;
  std::vector<std::string> MatchedSenderDoms;  // lower case, in order of first sight
};

// How often one batch points at each tool; a tool nothing points at has no entry. Pure.
std::map<std::string, MentionEvidence> MineCrossSourceSignals(
    const localengine::BrowserSignals& signals, const localfs::ScanResult& scan,
    const std::vector<localengine::LocalRepoInfo>& repos);

// The lower-case domain of an address ("Ann <ann@Example.com>" -> "example.com"); "" when it
// has none with a dot.
std::string extractEmailDomainLower(std::string_view address);

// ---- Records and candidates ------------------------------------------------------------------

// "candidate", "connected", "ignored" or "snoozed".
using CandidateStatus = std::string;

struct PersistedToolRecord {
  std::string ToolID;
  CandidateStatus Status = "candidate";
  bool NeverAsk = false;
  std::optional<core::Time> SnoozedUntil;
  bool Installed = false;
  int64_t OpenCount = 0;
  int64_t MeetingMentions = 0;
  int64_t EmailMentions = 0;
  int64_t SenderDomainHits = 0;
  int64_t ChatMentions = 0;
  int64_t FilePatternHits = 0;
  int64_t DomainVisitCount = 0;
  std::vector<std::string> BareDomains;
  core::Time FirstSeenAt{};
  core::Time LastSeenAt{};
};

struct ToolSignal {
  std::string Kind;
  int64_t Count = 0;
  std::string Detail;
};

struct ToolCandidate {
  std::string ToolID;
  std::string DisplayName;
  std::string Category;
  double Confidence = 0;  // 0 to 0.99, two decimals
  std::string EvidenceSummary;
  std::vector<ToolSignal> Signals;
  bool AlreadyConnected = false;
  CandidateStatus Status;
  bool NeverAsk = false;
  std::optional<core::Time> SnoozedUntil;
  int64_t OpenCount = 0;
  int64_t MentionCount = 0;
  int64_t DomainVisitCount = 0;
  core::Time FirstSeenAt{};
  core::Time LastSeenAt{};
};

core::Json ToJson(const PersistedToolRecord& r);
core::Json ToJson(const ToolCandidate& c);
core::Error FromJson(const core::Json& j, PersistedToolRecord* out);

// ---- The state file --------------------------------------------------------------------------

struct PersistedState {
  int64_t Version = 1;
  bool AllowBrowserDomainRadar = false;
  core::Time UpdatedAt{};
  std::map<std::string, PersistedToolRecord> Tools;
};

// 32 lower-case hex digits naming one identity's file.
std::string TenantSubjectHash(std::string_view tenant, std::string_view subject);

// Whether a stored record must be dropped: its key or id is hard-denied, or a bare domain is.
bool isDeniedRecord(std::string_view key, const PersistedToolRecord& record);

// One identity's radar state: <root>/Tessaron/tool-radar/<hash>.json (root: the user's cache
// folder when blank). Holds no open file between calls; its lock serialises its calls.
class StateStore {
 public:
  const std::string& Path() const { return path_; }
  // The default state (and no error) for a missing or empty file.
  core::Result<PersistedState> Load();
  // Through a temporary file in the same folder, flushed and renamed over the old one, so a
  // failure or a kill at any point leaves the previous file whole.
  core::Error Save(const PersistedState& state);
  core::Error WipeOnSignOut();

 private:
  friend core::Result<std::shared_ptr<StateStore>> NewStateStore(std::string_view, std::string_view,
                                                                 std::string_view);
  core::Mutex mu_;
  std::string path_;
  std::string dir_;
};

core::Result<std::shared_ptr<StateStore>> NewStateStore(std::string_view root,
                                                        std::string_view tenantID,
                                                        std::string_view subjectID);

// ---- The operating system's programs ---------------------------------------------------------

struct OSAppSnapshot {
  std::vector<std::string> InstalledApps;
  std::vector<std::string> RunningProcesses;
};

class AppEnumerator {
 public:
  virtual ~AppEnumerator() = default;
  virtual core::Result<OSAppSnapshot> Enumerate(const core::Context& ctx) = 0;
};

// Running processes from /proc, installed programs from /opt, ~/.local/opt and the desktop
// entries of the XDG data folders. Stateless.
std::shared_ptr<AppEnumerator> platformAppEnumerator();

// ---- The radar -------------------------------------------------------------------------------

using RadarClock = std::function<core::Time()>;

class Radar {
 public:
  Radar(const Radar&) = delete;
  Radar& operator=(const Radar&) = delete;

  bool AllowBrowserDomainRadar();
  core::Error SetAllowBrowserDomainRadar(bool allow);
  void SetMinOfferConfidence(double v);

  core::Error IngestCrossSourceSignals(const localengine::BrowserSignals& signals,
                                       const localfs::ScanResult& scan,
                                       const std::vector<localengine::LocalRepoInfo>& repos);
  core::Error SetConnectedTools(const std::vector<std::string>& names);
  core::Error ScanOSApps(const core::Context& ctx);
  core::Error RecordOSAppSnapshot(const OSAppSnapshot& snapshot);

  struct Observed {
    std::string bareDomain;
    bool matched = false;
    core::Error err;
  };
  Observed ObserveBrowserURL(std::string_view url);

  core::Error Ignore(std::string_view toolID, bool neverAsk);
  core::Error Snooze(std::string_view toolID, core::Time until);
  core::Error MarkConnected(std::string_view toolID);

  std::vector<ToolCandidate> Candidates(bool includeAll);
  void RefreshHarnessTools(localengine::CompanyHarness* company, localengine::UserHarness* user);
  core::Error WipeOnSignOut();

 private:
  friend core::Result<std::shared_ptr<Radar>> New(std::shared_ptr<StateStore>,
                                                  std::shared_ptr<AppEnumerator>, bool, RadarClock,
                                                  double);
  Radar() = default;
  core::Time now() const;
  PersistedToolRecord& ensureRecordLocked(const std::string& id, core::Time now)
      TESSARON_REQUIRES(mu_);
  core::Error persistLocked(core::Time now) TESSARON_REQUIRES(mu_);
  ToolCandidate buildCandidateLocked(const PersistedToolRecord& r, const ToolDefinition& def,
                                     core::Time now) TESSARON_REQUIRES_SHARED(mu_);

  core::SharedMutex mu_;
  std::shared_ptr<StateStore> store_ TESSARON_GUARDED_BY(mu_);
  std::shared_ptr<AppEnumerator> enumerator_;
  RadarClock clock_;
  bool allowBrowserDomainRadar_ TESSARON_GUARDED_BY(mu_) = false;
  double minOfferConfidence_ TESSARON_GUARDED_BY(mu_) = 0;
  std::set<std::string> connectedTools_ TESSARON_GUARDED_BY(mu_);
  std::map<std::string, PersistedToolRecord> records_ TESSARON_GUARDED_BY(mu_);
};

// A radar over an optional store (loaded first; its error fails the call), an optional
// enumerator (the platform's when null), the browser-domain opt-in, an optional clock (the
// system's when null) and the lowest confidence offered (clamped to 0..1).
core::Result<std::shared_ptr<Radar>> New(std::shared_ptr<StateStore> store,
                                         std::shared_ptr<AppEnumerator> enumerator,
                                         bool allowBrowserDomainRadar, RadarClock clock,
                                         double minOfferConfidence);

// Existing names then added ones, each trimmed, blanks, denied names and case-insensitive repeats
// dropped.
std::vector<std::string> mergeActiveToolsSafe(const std::vector<std::string>& existing,
                                              const std::vector<std::string>& added);

}  // namespace tessaron::toolradar
