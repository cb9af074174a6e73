/*
 * Turns the backend's QueryRecords answers into checked pages of JSON objects. RecordPager::New
 * vets the first request, Next sends the stored request, and Accept decodes the answer with
 * DecodeRecords, checks its cursor and writes that cursor into the stored request for the
 * following call. The walk's state changes only in Accept, which is why a failed call in Next can
 * simply be repeated.
 */
#include "backend/services/datasets/api/record_pager.h"

#include <utility>

#include "backend/grpccall/grpccall.h"
#include "core/format.h"

namespace tessaron::datasets::v1 {

const core::Error ErrPageLimit = core::Error::New("datasets: page limit must be 1 to 500");
const core::Error ErrPageTooLarge =
    core::Error::New("datasets: page holds more records than asked");
const core::Error ErrCursorRepeated = core::Error::New("datasets: page cursor repeats");
const core::Error ErrRecordsMalformed = core::Error::New("datasets: malformed records");
const core::Error ErrPagerDone = core::Error::New("datasets: no more pages");
const core::Error ErrQueryFailed = core::Error::New("datasets: QueryRecords failed");

core::Result<std::vector<core::Json>> DecodeRecords(std::string_view records_json, int32_t limit) {
  std::vector<core::Json> out;
  if (records_json.empty()) return out;
  auto parsed = core::ParseJson(records_json);
  if (!parsed.ok()) return core::Wrap(ErrRecordsMalformed, parsed.error().text());
  if (!parsed->is_array()) return core::Wrap(ErrRecordsMalformed, "not a JSON array");
  // The limit is raised to at least 0 before the unsigned cast; -1 would otherwise become a huge
  // size_t and let a page of any length through.
  if (parsed->size() > static_cast<size_t>(std::max(limit, 0))) {
    return core::Wrap(ErrPageTooLarge,
                      core::Format("%d records for a limit of %d", parsed->size(), limit));
  }
  out.reserve(parsed->size());
  for (auto& record : *parsed) {
    // out.size() serves as the zero-based index of the bad record, since each earlier one was
    // pushed: [{},1] reports record 1.
    if (!record.is_object()) {
      return core::Wrap(ErrRecordsMalformed,
                        core::Format("record %d is not an object", out.size()));
    }
    out.push_back(std::move(record));
  }
  return out;
}

// The result refers into record, so it must not outlive it.
const core::Json& RecordFields(const core::Json& record) {
  if (record.is_object()) {
    auto it = record.find("data");
    if (it != record.end() && it->is_object()) return *it;
  }
  return record;
}

core::Result<RecordPager> RecordPager::New(QueryRecordsRequest first) {
  if (first.limit() < 1 || first.limit() > kGridPageSize) {
    return core::Wrap(ErrPageLimit, core::Format("%d", first.limit()));
  }
  if (!first.after().empty()) {
    return core::Wrap(ErrCursorRepeated, "the first page carries no cursor");
  }
  return RecordPager(std::move(first));
}

core::Result<RecordPage> RecordPager::Accept(const QueryRecordsResponse& response) {
  // refused_ is unset after a normal end, which gives ErrPagerDone; after a refusal the same error
  // comes back each time.
  if (done_) return refused_ ? refused_ : ErrPagerDone;
  auto refuse = [this](core::Error err) {
    done_ = true;
    refused_ = err;
    return err;
  };
  auto records = DecodeRecords(response.records_json(), request_.limit());
  if (!records.ok()) return refuse(records.error());
  // The cursor just sent goes in before the check, so a request for "c1" answered with next_after
  // "c1" is refused. The empty first cursor is in the set as well, so the check must skip an empty
  // next_after, which means the end.
  sent_.insert(request_.after());
  const std::string& next = response.next_after();
  if (!next.empty() && sent_.count(next) > 0) {
    return refuse(core::Wrap(ErrCursorRepeated, core::Format("%q", next)));
  }
  RecordPage page;
  page.records = std::move(records).value();
  page.next_after = next;
  if (response.has_fresh_at()) page.fresh_at = response.fresh_at();
  if (next.empty()) {
    done_ = true;
  } else {
    request_.set_after(next);
  }
  return page;
}

core::Result<RecordPage> RecordPager::Next(const core::Context& ctx,
                                           DatasetsServiceClient& client) {
  if (done_) return refused_ ? refused_ : ErrPagerDone;
  QueryRecordsResponse response;
  grpccall::CallContext call(ctx);
  // A context that has already ended yields its status here and no request goes out.
  grpc::Status st = call.ContextStatus();
  if (st.ok()) st = client.QueryRecords(call.get(), request_, &response);
  if (!st.ok()) return core::Wrap(ErrQueryFailed, grpccall::StatusText(st));
  return Accept(response);
}

}  // namespace tessaron::datasets::v1
