// Live queries in document content, described for the interface on the way out and stripped of
// those descriptions on the way in, and the live source catalog that names their sources.
//
// Annotation and stripping work on private copies of the bytes and never fail: whatever cannot
// be read comes back as it came. The catalog cache serialises its fetches under its own mutex.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/mutex.h"
#include "core/result.h"

namespace tessaron::views {

inline constexpr size_t kMaxAnnotatedResponseBytes = 8'388'608;
inline constexpr auto kCatalogLifetime = std::chrono::seconds(60);
inline constexpr auto kCatalogFetchLimit = std::chrono::seconds(10);
inline constexpr char kCatalogBackendNotConfigured[] = "backend is not configured";

// Where a live query's rows come from, as the interface shows it.
struct LiveSource {
  std::string Name;
  std::string Connection;
  std::string Kind;
  std::string SyncedAt;  // RFC 3339 in UTC to the second, or empty
  std::string Location;
  std::string DatasetID;
};
// The JSON object: name, connection, kind, location always; synced_at and dataset_id when set.
std::string EncodeLiveSource(const LiveSource& s);

struct LiveDataset {
  std::string ID;
  std::string Name;
  std::string UpdatedAt;
};
struct LiveConnection {
  std::string ID;
  std::string Name;
  std::string Kind;
  std::string SyncedAt;
};
struct LiveSourceCatalog {
  std::map<std::string, LiveDataset> datasets;
  std::map<std::string, LiveConnection> connections;
};
using LiveSourceCatalogPtr = std::shared_ptr<const LiveSourceCatalog>;
// Gives the catalog, or null when there is none (yet).
using LiveCatalogSource = std::function<LiveSourceCatalogPtr()>;

// One live query's members, by key, each value its compact JSON text. Sorted, as the object is
// written again.
using LiveQuery = std::map<std::string, std::string>;

// A response with every live query of its "content" and "saved_content" described; the response
// as it came whenever it holds none or cannot be read. `catalog` is asked at the first query and
// again at later ones while it gives none.
std::string annotateLiveSources(std::string response, const LiveCatalogSource& catalog);
// Content without the "title", "source" and "definition" of its live queries.
std::string stripLiveSourceAnnotations(std::string content);

struct RewrittenContent {
  std::string content;
  bool changed = false;
};
// `change` over each object in content's "live_data" → "queries"; the content re-encoded (keys
// sorted at every level it rewrote) when any query changed, else as it came.
RewrittenContent rewriteLiveQueries(std::string content,
                                    const std::function<bool(LiveQuery&)>& change);
// Adds the title, definition and source a query lacks. Always reports a change.
bool annotateLiveQuery(LiveQuery& query, const LiveSourceCatalog* catalog);

// The catalog of one identity generation, kept for 60 s and while fetches fail.
class LiveSourceCache {
 public:
  using Fetch = std::function<core::Result<LiveSourceCatalog>(const core::Context&)>;
  // `identityGen` is read before the fetch and again before caching: a fetch that straddles an
  // identity change gives none and is not kept. `fallback` is the fetch when none is installed,
  // null without a backend. The fetch runs under kCatalogFetchLimit from ctx.
  LiveSourceCatalogPtr Get(const core::Context& ctx, const std::function<uint64_t()>& identityGen,
                           const Fetch& fallback, core::Clock& clock);
  // Replaces the fetch (tests and the mock pilot); null restores the fallback.
  void SetFetch(Fetch fetch);

 private:
  core::Mutex mu_;
  LiveSourceCatalogPtr catalog_ TESSARON_GUARDED_BY(mu_);
  core::Time fetched_ TESSARON_GUARDED_BY(mu_){};
  uint64_t identityGen_ TESSARON_GUARDED_BY(mu_) = 0;
  Fetch fetch_ TESSARON_GUARDED_BY(mu_);
};

}  // namespace tessaron::views
