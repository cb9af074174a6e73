// The hand-over between the dashboards service's records and the desktop's web interface.
//
// Towards the interface, records become JSON objects keyed by the fields' own names, with empty
// fields left out. Times are RFC 3339 text in UTC ending in "Z", the fraction of a second to at
// most nine digits with its trailing zeros dropped ("2026-03-01T09:30:00.1Z"), and always
// written: an unset time is the empty text. Fields that hold JSON text (definition_json,
// data_json, view_json) reach the interface unchanged, spliced in as JSON values rather than as
// strings; text that is not one JSON value is refused, since splicing it would corrupt the whole
// reply.
//
// From the interface, its dataset list and chat state become request messages.
//
// Pure functions: safe from any thread.
#pragma once

#include <google/protobuf/timestamp.pb.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "backend/services/dashboards/api/dashboards.pb.h"
#include "core/json.h"
#include "core/result.h"

namespace tessaron::dashboards::v1 {

// The cause of every refused record or interface input.
extern const core::Error ErrHandOver;  // "dashboards: invalid hand-over"

// A time as the interface reads it; the empty text when the time is unset (null). A time
// outside the years 1 to 9999 or with a fraction out of range is refused.
core::Result<std::string> HandOverTime(const google::protobuf::Timestamp* time);

// One saved view; the list as a JSON array in the service's order ("[]" when empty).
core::Result<std::string> SavedViewJson(const SavedView& view);
core::Result<std::string> SavedViewsJson(const ListViewsResponse& response);

// One object per result, in order: "id", "source", "operation", "fresh_at", "data_json" (only
// when not empty) and "failure" ({"kind", "message"}, only when set).
core::Result<std::string> DatasetResultsJson(const ExecuteDatasetsResponse& response);

// {"message", "commands": [{"type", "artifact_id", "view_json"}], "provider", "model",
// "provider_label"}.
core::Result<std::string> ComposeViewJson(const ComposeViewResponse& response);

// "provider · model", or the provider alone when the model is empty.
std::string ProviderLabel(std::string_view provider, std::string_view model);

// The interface's datasets, a JSON array of {"id", "source", "operation", "params"}, as a
// request; params of any JSON type other than null become params_json, otherwise it stays empty.
core::Result<ExecuteDatasetsRequest> DatasetsRequestFromJson(std::string_view json);

// A compose request: current_view is the interface's JSON text of the view on screen; empty text
// and the literal null both mean no view.
core::Result<ComposeViewRequest> NewComposeViewRequest(std::string_view message,
                                                       const std::vector<ChatTurn>& conversation,
                                                       std::string_view current_view);

// A save request; an empty artifact id names a new view "view-<now in Unix milliseconds>".
SaveViewRequest NewSaveViewRequest(std::string_view artifact_id, std::string definition_json,
                                   int64_t now_unix_millis);

}  // namespace tessaron::dashboards::v1
