// The JSON documents that BrowserService embeds in its answers, and what the desktop relies on
// in them: the source documents of sources_json and source_json, the confirmation of a
// registration, the readiness of a run's browser steps and the one-trigger workflow plans.
//
// Every function is pure and thread-safe. A document that breaks its rules fails the operation
// as a failed call would: the functions return an error and the caller keeps nothing from it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/services/browser/api/browser.pb.h"
#include "core/json.h"
#include "core/result.h"

namespace tessaron::browserapi {

namespace v1 = ::tessaron::browser::v1;

extern const core::Error ErrSourceDocument;  // "browser: invalid source document"
extern const core::Error
    ErrRegistrationUnconfirmed;                  // "browser: source registration not confirmed"
extern const core::Error ErrRevocation;          // "browser: invalid source revocation"
extern const core::Error ErrWorkflowDefinition;  // "browser: invalid workflow definition"

inline constexpr std::string_view kStateConnected = "connected";
inline constexpr std::string_view kStateRevoked = "revoked";
// The grant observation version from which research (and snapshot extraction) is possible.
inline constexpr uint32_t kResearchObservationVersion = 2;

// One browser source as the desktop reads it. The last three members before replaced_by are
// the desktop's own: the service leaves them out.
struct SourceDocument {
  std::string id;
  std::string origin;
  std::string browser_name;
  std::string device_id;
  std::string browser_instance_id;
  std::string grant_id;
  int64_t revision = 0;
  std::string state;
  std::optional<std::string> last_seen_at;  // RFC 3339 text; absent for null
  bool local = false;
  uint32_t observation_version = 0;
  bool research_ready = false;
  std::string replaced_by;  // left out of the JSON when empty
};

// sources_json: exactly one JSON array of source documents ("[]" for none). An empty text, any
// other JSON value or an element that is not a source document is ErrSourceDocument.
core::Result<std::vector<SourceDocument>> ParseSourcesJson(std::string_view text);
// source_json: one source document. It must be an object with a non-empty "id"; each known key
// has its JSON type ("last_seen_at" RFC 3339 text or null); other keys are ignored.
core::Result<SourceDocument> ParseSourceJson(std::string_view text);

// A ListSources answer as the desktop reads it: the sources and the organisation's two flags,
// which come with every list.
struct SourceList {
  std::vector<SourceDocument> sources;
  bool public_hn_workflows = false;
  bool research_workflows = false;
};
core::Result<SourceList> ReadSourceList(const v1::ListSourcesResponse& response);

// The browser name a registration sends when the extension names none.
inline constexpr std::string_view kDefaultBrowserName = "Chrome";
std::string BrowserNameOrDefault(std::string_view extension_name);

// The document as the desktop hands it to its interface, keys in the table order.
core::Json SourceDocumentJson(const SourceDocument& source);
std::string EncodeSourcesJson(const std::vector<SourceDocument>& sources);

// Marks a source of which this device holds a live session on a grant of the given version.
void MarkLiveSession(SourceDocument& source, uint32_t observation_version);

// The registration is confirmed only by a source with a non-empty "id", "state" "connected" and
// the request's origin, browser instance and grant. Anything else is ErrRegistrationUnconfirmed.
core::Result<SourceDocument> CheckConnectSourceAnswer(const v1::ConnectSourceRequest& request,
                                                      const v1::ConnectSourceResponse& response);

// A revocation names a source and carries the revision last read, which is above 0.
core::Error CheckRevokeSourceRequest(const v1::RevokeSourceRequest& request);

// Readiness of a run's browser steps from the CurrentSources answer for `requested`.
struct Readiness {
  bool ready = false;
  // Ids the requested ids stand for now that this device holds no live session of (each once,
  // in request order): the browser is asked to open their sites again.
  std::vector<std::string> reopen;
  // Requested ids the service did not answer; no site is opened for them.
  std::vector<std::string> unknown;
};
Readiness CheckReadiness(const std::vector<std::string>& requested,
                         const v1::CurrentSourcesResponse& response,
                         const std::function<bool(const std::string&)>& held_live);

// A planning answer. planned == false: nothing was planned and `reason` is the planner's
// message for the user. planned == true: `definition` is the workflow definition object, whose
// "triggers" is an array of exactly one object.
struct PlanOutcome {
  bool planned = false;
  core::Json definition;
  std::string reason;
};
core::Result<PlanOutcome> CheckPlan(std::string_view message, std::string_view definition_json);
core::Result<PlanOutcome> CheckPlan(const v1::PlanPublicWorkflowResponse& response);
core::Result<PlanOutcome> CheckPlan(const v1::PlanResearchResponse& response);

}  // namespace tessaron::browserapi
