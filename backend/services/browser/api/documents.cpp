/*
 * Checks the JSON and the answers that the browser service returns before the desktop acts on
 * them, and writes source documents back out as JSON. Both source parsers go through FromJson, so
 * a list element and a single source obey the same rules; the registration check builds on the
 * single-source parser. Failures are wrapped in one of four base errors according to the
 * operation. The functions share no changing state and need no order of calls.
 */
#include "backend/services/browser/api/documents.h"

#include <set>
#include <utility>

#include "core/format.h"
#include "core/strings.h"
#include "core/time.h"

namespace tessaron::browserapi {

const core::Error ErrSourceDocument = core::Error::New("browser: invalid source document");
const core::Error ErrRegistrationUnconfirmed =
    core::Error::New("browser: source registration not confirmed");
const core::Error ErrRevocation = core::Error::New("browser: invalid source revocation");
const core::Error ErrWorkflowDefinition = core::Error::New("browser: invalid workflow definition");

namespace {

// Keeps the detail in the text but passes ErrSourceDocument as the cause, so the lower-level error
// does not become the one callers match on.
core::Error SourceError(const core::Error& cause) {
  return core::Error::WithCause(ErrSourceDocument.text() + ": " + cause.text(), ErrSourceDocument);
}

// Fills a local document and moves it to the output as the last step, so a failure leaves the
// output as it was.
core::Error FromJson(const core::Json& doc, SourceDocument* out) {
  if (!doc.is_object()) return core::Wrap(ErrSourceDocument, "not a JSON object");
  SourceDocument s;
  core::Error err;
  // The chain stops at the first reader that returns an error, and err then holds that error. The
  // order of the reads therefore decides which fault is reported.
  if ((err = core::ReadString(doc, "id", &s.id)) ||
      (err = core::ReadString(doc, "origin", &s.origin)) ||
      (err = core::ReadString(doc, "browser_name", &s.browser_name)) ||
      (err = core::ReadString(doc, "device_id", &s.device_id)) ||
      (err = core::ReadString(doc, "browser_instance_id", &s.browser_instance_id)) ||
      (err = core::ReadString(doc, "grant_id", &s.grant_id)) ||
      (err = core::ReadInt(doc, "revision", &s.revision)) ||
      (err = core::ReadString(doc, "state", &s.state)) ||
      (err = core::ReadBool(doc, "local", &s.local)) ||
      (err = core::ReadBool(doc, "research_ready", &s.research_ready)) ||
      (err = core::ReadString(doc, "replaced_by", &s.replaced_by))) {
    return SourceError(err);
  }
  int64_t version = 0;
  if ((err = core::ReadInt(doc, "observation_version", &version))) return SourceError(err);
  // Checked before the cast because narrowing would wrap: 4294967298 would become 2 and pass for a
  // version that allows research.
  if (version < 0 || version > static_cast<int64_t>(UINT32_MAX)) {
    return core::Wrap(ErrSourceDocument, "\"observation_version\" out of range");
  }
  s.observation_version = static_cast<uint32_t>(version);
  auto seen = doc.find("last_seen_at");
  if (seen != doc.end() && !seen->is_null()) {
    if (!seen->is_string()) return core::Wrap(ErrSourceDocument, "\"last_seen_at\" is not text");
    std::string text = seen->get<std::string>();
    // Parsing only validates the time. The text itself is stored, so SourceDocumentJson writes it
    // back exactly as it was received.
    auto parsed = core::ParseRFC3339(text);
    if (!parsed.ok()) return SourceError(parsed.error());
    s.last_seen_at = std::move(text);
  }
  if (s.id.empty()) return core::Wrap(ErrSourceDocument, "no \"id\"");
  *out = std::move(s);
  return {};
}

}  // namespace

core::Result<std::vector<SourceDocument>> ParseSourcesJson(std::string_view text) {
  auto parsed = core::ParseJson(text);
  if (!parsed.ok()) return SourceError(parsed.error());
  if (!parsed->is_array()) return core::Wrap(ErrSourceDocument, "sources are not a JSON array");
  std::vector<SourceDocument> out;
  out.reserve(parsed->size());
  for (const auto& element : *parsed) {
    SourceDocument source;
    // One bad element fails the whole list; the sources read before it are dropped.
    if (core::Error err = FromJson(element, &source)) return err;
    out.push_back(std::move(source));
  }
  return out;
}

core::Result<SourceDocument> ParseSourceJson(std::string_view text) {
  auto parsed = core::ParseJson(text);
  if (!parsed.ok()) return SourceError(parsed.error());
  SourceDocument source;
  if (core::Error err = FromJson(*parsed, &source)) return err;
  return source;
}

core::Result<SourceList> ReadSourceList(const v1::ListSourcesResponse& response) {
  auto sources = ParseSourcesJson(response.sources_json());
  // The two flags are lost together with an unreadable list, so a caller never gets flags without
  // sources.
  if (!sources.ok()) return sources.error();
  return SourceList{std::move(sources).value(), response.public_hn_workflows(),
                    response.research_workflows()};
}

std::string BrowserNameOrDefault(std::string_view extension_name) {
  return core::nonEmptyString(extension_name, kDefaultBrowserName);
}

core::Json SourceDocumentJson(const SourceDocument& s) {
  core::Json j = core::Json::object();
  j["id"] = s.id;
  j["origin"] = s.origin;
  j["browser_name"] = s.browser_name;
  j["device_id"] = s.device_id;
  j["browser_instance_id"] = s.browser_instance_id;
  j["grant_id"] = s.grant_id;
  j["revision"] = s.revision;
  j["state"] = s.state;
  // The key is written even without a time, as null, whereas "replaced_by" is left out when empty.
  // Both branches are wrapped in core::Json because a string and nullptr have no common type.
  j["last_seen_at"] = s.last_seen_at ? core::Json(*s.last_seen_at) : core::Json(nullptr);
  j["local"] = s.local;
  j["observation_version"] = s.observation_version;
  j["research_ready"] = s.research_ready;
  if (!s.replaced_by.empty()) j["replaced_by"] = s.replaced_by;
  return j;
}

std::string EncodeSourcesJson(const std::vector<SourceDocument>& sources) {
  // Starting from an explicit array makes an empty vector encode as an empty list.
  core::Json list = core::Json::array();
  for (const auto& s : sources) list.push_back(SourceDocumentJson(s));
  return core::WriteJsonOrNull(list);
}

// Overwrites whatever the parsed document held in these three members. Version 1 leaves research
// off; versions 2 and 3 turn it on.
void MarkLiveSession(SourceDocument& source, uint32_t observation_version) {
  source.local = true;
  source.observation_version = observation_version;
  // Version 2 is the newest grant format; a later one still carries what research needs.
  source.research_ready = observation_version >= kResearchObservationVersion;
}

core::Result<SourceDocument> CheckConnectSourceAnswer(const v1::ConnectSourceRequest& request,
                                                      const v1::ConnectSourceResponse& response) {
  auto source = ParseSourceJson(response.source_json());
  if (!source.ok()) {
    // A malformed document is reported as an unconfirmed registration too, with the parser's text
    // kept, so callers have one error to handle.
    return core::Error::WithCause(ErrRegistrationUnconfirmed.text() + ": " + source.error().text(),
                                  ErrRegistrationUnconfirmed);
  }
  auto mismatch = [](std::string_view what) {
    return core::Wrap(ErrRegistrationUnconfirmed, what);
  };
  // State is compared first, so a revoked source is reported by its state even when its origin or
  // grant differs as well.
  if (source->state != kStateConnected) {
    return mismatch(core::Format("state %q", source->state));
  }
  if (source->origin != request.origin()) return mismatch("another origin");
  if (source->browser_instance_id != request.browser_instance_id()) {
    return mismatch("another browser instance");
  }
  if (source->grant_id != request.grant_id()) return mismatch("another grant");
  return source;
}

core::Error CheckRevokeSourceRequest(const v1::RevokeSourceRequest& request) {
  if (request.id().empty()) return core::Wrap(ErrRevocation, "no source id");
  // An unset protobuf number reads as 0, so a request whose revision was never filled in is
  // stopped here.
  if (request.expected_revision() <= 0) {
    return core::Wrap(ErrRevocation, core::Format("revision %d", request.expected_revision()));
  }
  return core::Error();
}

// Maps each requested id to the id that stands for it now, then asks held_live about that one. For
// example, if a and b both map to x, c maps to empty text and x is not live, reopen is [x],
// unknown is [c] and ready is false.
Readiness CheckReadiness(const std::vector<std::string>& requested,
                         const v1::CurrentSourcesResponse& response,
                         const std::function<bool(const std::string&)>& held_live) {
  Readiness r;
  // The set detects repeats while the vector keeps request order. Unknown ids are not filtered
  // this way, so an id requested twice can appear there twice.
  std::set<std::string> queued;
  bool all_held = true;
  for (const auto& id : requested) {
    auto it = response.current().find(id);
    // An id mapped to empty text counts as unanswered, the same as one that is absent from the
    // map.
    if (it == response.current().end() || it->second.empty()) {
      r.unknown.push_back(id);
      continue;
    }
    const std::string& current = it->second;
    if (held_live(current)) continue;
    all_held = false;
    if (queued.insert(current).second) r.reopen.push_back(current);
  }
  // With nothing requested both conditions hold, so the result is ready.
  r.ready = r.unknown.empty() && all_held;
  return r;
}

core::Result<PlanOutcome> CheckPlan(std::string_view message, std::string_view definition_json) {
  PlanOutcome out;
  // An empty definition is a normal outcome, not an error: the planner declined and its message
  // becomes the reason. When a plan exists the message is not copied and the reason stays empty.
  if (definition_json.empty()) {
    out.reason = std::string(message);
    return out;
  }
  auto parsed = core::ParseJson(definition_json);
  if (!parsed.ok()) {
    return core::Error::WithCause(ErrWorkflowDefinition.text() + ": " + parsed.error().text(),
                                  ErrWorkflowDefinition);
  }
  if (!parsed->is_object()) return core::Wrap(ErrWorkflowDefinition, "not a JSON object");
  auto triggers = parsed->find("triggers");
  if (triggers == parsed->end() || !triggers->is_array()) {
    return core::Wrap(ErrWorkflowDefinition, "\"triggers\" is not an array");
  }
  // This check must precede front() below, which is not defined for an empty array.
  if (triggers->size() != 1) {
    return core::Wrap(ErrWorkflowDefinition,
                      core::Format("%d triggers, want exactly one", triggers->size()));
  }
  if (!triggers->front().is_object()) {
    return core::Wrap(ErrWorkflowDefinition, "the trigger is not an object");
  }
  out.planned = true;
  // Moved only after the last use of the triggers iterator, which points into the parsed document.
  out.definition = std::move(parsed).value();
  return out;
}

// This overload and the next only unpack their response, so both kinds of plan go through the same
// checks.
core::Result<PlanOutcome> CheckPlan(const v1::PlanPublicWorkflowResponse& response) {
  return CheckPlan(response.message(), response.definition_json());
}

core::Result<PlanOutcome> CheckPlan(const v1::PlanResearchResponse& response) {
  return CheckPlan(response.message(), response.definition_json());
}

}  // namespace tessaron::browserapi
