// Walking the records of one dataset collection page by page with QueryRecords.
//
// The first request carries an empty cursor; each further one carries the previous page's
// next_after with the same dataset, collection, limit and filter; an empty next_after ends the
// walk. A page must hold at most the requested limit, and its cursor must move on: a page over
// the limit, or a next_after that repeats a cursor already sent (the backend would loop), is
// refused and ends the walk.
//
// A RecordPager belongs to one caller at a time (not thread-safe). It keeps nothing of the
// client between calls.
#pragma once

#include <google/protobuf/timestamp.pb.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "backend/services/datasets/api/client.h"
#include "core/context.h"
#include "core/json.h"
#include "core/result.h"

namespace tessaron::datasets::v1 {

// The page sizes the desktop asks for: lists, and the grid view (also the largest accepted).
inline constexpr int32_t kRecordPageSize = 50;
inline constexpr int32_t kGridPageSize = 500;

extern const core::Error ErrPageLimit;         // "datasets: page limit must be 1 to 500"
extern const core::Error ErrPageTooLarge;      // "datasets: page holds more records than asked"
extern const core::Error ErrCursorRepeated;    // "datasets: page cursor repeats"
extern const core::Error ErrRecordsMalformed;  // "datasets: malformed records"
extern const core::Error ErrPagerDone;         // "datasets: no more pages"
extern const core::Error ErrQueryFailed;       // "datasets: QueryRecords failed"

struct RecordPage {
  std::vector<core::Json> records;  // as the backend sent them
  std::string next_after;           // empty on the last page
  std::optional<google::protobuf::Timestamp> fresh_at;
};

// Decodes a page's records_json: a JSON array of objects, at most limit of them. An empty text
// is an empty page.
core::Result<std::vector<core::Json>> DecodeRecords(std::string_view records_json, int32_t limit);

// A record's field values: its "data" member when that is an object, otherwise the record.
const core::Json& RecordFields(const core::Json& record);

class RecordPager {
 public:
  // first names the dataset, collection, limit (1 to kGridPageSize) and filter_json; its after
  // must be empty.
  static core::Result<RecordPager> New(QueryRecordsRequest first);

  // True once the last page was returned or the walk was refused.
  bool done() const { return done_; }

  // Fetches the next page. A failed call leaves the pager where it was, so the same page can
  // be asked for again; a refused page ends the walk with that error.
  core::Result<RecordPage> Next(const core::Context& ctx, DatasetsServiceClient& client);

  // Checks one answer against the request it answers and, when sound, moves on. Next uses it;
  // it is public so the rules can be held to any response.
  core::Result<RecordPage> Accept(const QueryRecordsResponse& response);

 private:
  explicit RecordPager(QueryRecordsRequest first) : request_(std::move(first)) {}
  QueryRecordsRequest request_;
  std::set<std::string> sent_;  // every cursor sent so far, the empty first one included
  bool done_ = false;
  core::Error refused_;
};

}  // namespace tessaron::datasets::v1
