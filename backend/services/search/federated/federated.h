// Fuses the local search index's hits and the cloud's hits for one query into one ranked list
// (weighted reciprocal-rank fusion with cohesion and recency boosts), and recognises searches
// that look back in time. Pure computations: no state, safe from any number of threads.
// Merge never changes the caller's lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"

namespace tessaron::federated {

using Origin = std::string;  // "local" or "cloud"
inline const Origin kLocal = "local";
inline const Origin kCloud = "cloud";

struct Candidate {
  federated::Origin Origin;
  std::string Provider;
  std::string ExternalUID;
  std::string DocID;
  std::string ChunkID;
  std::string SourceID;
  std::string DocKind;
  std::string Title;
  std::string Snippet;
  double BaseScore = 0;
  std::optional<core::Time> OccurredAt;  // empty: unknown
  std::vector<std::string> Participants;
  std::string VisibilityScope;
  std::string ParentDocID;
  std::string ThreadKey;
  std::string ParentSummary;
  std::string URIOrPath;
  std::string LocatorJSON;
  bool IsAttachment = false;
};

struct MergedHit : Candidate {
  double FusedScore = 0;
  std::vector<std::string> Origins;
  std::vector<std::string> BoostReasons;
};

struct MergeConfig {
  double RRFK = 0;
  double LocalWeight = 0;
  double CloudWeight = 0;
  double ParentAttachmentBoost = 0;
  double ThreadGroupBoost = 0;
  bool DisableRecency = false;
  double RecencyBoost = 0;
  double RecencyHalfLifeDays = 0;
  std::optional<core::Time> Now;  // empty: the current time
  int64_t Limit = 0;
};

MergeConfig DefaultConfig();

std::vector<MergedHit> Merge(const std::vector<Candidate>& local,
                             const std::vector<Candidate>& cloud, MergeConfig config);

bool DetectHistoricalIntent(std::string_view query, std::optional<core::Time> lower,
                            std::optional<core::Time> upper, std::optional<core::Time> reference);

// Exposed for tests of the identity rules.
std::string dedupKey(const Candidate& c);
std::string normalizeLocator(std::string_view locator);
std::string stricterVisibility(const std::string& first, const std::string& incoming);

}  // namespace tessaron::federated
