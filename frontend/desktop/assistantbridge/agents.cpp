/*
 * Relays agent operations to the backend client b_ and turns its protobuf answers into plain
 * structs for the desktop. Each AgentsBridge method takes the same path: stop if there is no
 * client, fill a request, call with a fresh context, pass an error back as it came, and convert
 * the answer with ToDTO. The ToJson overloads then give those structs their JSON form, while
 * FromJson goes the other way for the version a caller wants to save. Apart from b_, the methods
 * share no state, so they can be called in any order.
 */
#include "frontend/desktop/assistantbridge/agents.h"

#include <google/protobuf/timestamp.pb.h>

#include "core/context.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"

namespace tessaron::assistantbridge {

namespace {

// Years 1 to 9999, as RFC 3339 can write them.
constexpr int64_t kMinSeconds = -62135596800;
constexpr int64_t kMaxSeconds = 253402300799;

// Gives an empty string for a time that is absent or outside the range. The flag is needed because
// an unset timestamp reads as second 0 and would show as the start of 1970. Fractions of a second
// are dropped, as only seconds() is used.
std::string TimeText(bool present, const google::protobuf::Timestamp& t) {
  if (!present || t.seconds() < kMinSeconds || t.seconds() > kMaxSeconds) return "";
  return core::FormatRFC3339(core::FromUnixSeconds(t.seconds()));
}
// Joins the field name to both accessors, so the presence test and the value cannot come from
// different fields: TESSARON_TIME(m, created_at) becomes TimeText(m.has_created_at(),
// m.created_at()).
#define TESSARON_TIME(m, f) TimeText(m.has_##f(), m.f())

// The bytes as text. JSON carries only UTF-8, so bytes that are not (never a JSON or text
// payload) have their broken sequences replaced rather than failing the whole answer.
std::string BytesText(const std::string& b) {
  return core::ValidUTF8(b) ? b : core::ToValidUTF8(b);
}

// Converts each item with the ToDTO overload for its type and keeps the order of the answer.
// Callers must name DTO, since it appears only in the return type and cannot be deduced.
template <typename DTO, typename Repeated>
std::vector<DTO> Map(const Repeated& items) {
  std::vector<DTO> out;
  out.reserve(items.size());
  for (const auto& m : items) out.push_back(ToDTO(m));
  return out;
}

core::Error NotConfigured() { return core::Error::New(kAgentsNotConfigured); }

// A background context is not tied to the caller, so a caller that goes away does not cancel the
// request.
core::Context Fresh() { return core::Context::Background(); }

}  // namespace

AgentSummaryDTO ToDTO(const agentspb::AgentSummary& m) {
  // The values are matched to the struct's fields by position, here and in the other conversions.
  // Their order must follow the declaration: two swapped strings would still compile and show up
  // under the wrong names.
  return {m.id(),
          m.name(),
          m.enabled(),
          m.source_kind(),
          m.model(),
          TESSARON_TIME(m, last_run_at),
          m.last_run_status(),
          m.month_to_date_cost_usd()};
}

// Subscription, output schema and actions are bytes in the message, so they pass through BytesText
// before they can go into JSON.
AgentVersionDTO ToDTO(const agentspb::AgentVersion& m) {
  return {m.id(),
          m.agent_id(),
          m.version(),
          m.source_kind(),
          BytesText(m.subscription()),
          m.prompt(),
          m.model(),
          BytesText(m.output_schema()),
          BytesText(m.actions()),
          m.concurrency(),
          m.budget_usd(),
          TESSARON_TIME(m, created_at)};
}

// The version is filled in only when it is asked for and the message has one. AgentGet asks for
// it; AgentCreate and AgentSetEnabled do not.
AgentDetailDTO ToDTO(const agentspb::Agent& m, bool withVersion) {
  AgentDetailDTO d{m.id(), m.name(), m.enabled(), TESSARON_TIME(m, created_at), std::nullopt};
  if (withVersion && m.has_current_version()) d.Version = ToDTO(m.current_version());
  return d;
}

// The three times are independent: a run whose message has started_at but no finished_at gets an
// empty finish time.
AgentRunDTO ToDTO(const agentspb::Run& m) {
  return {m.id(),
          m.agent_id(),
          m.agent_version_id(),
          m.event_id(),
          m.status(),
          BytesText(m.output()),
          m.record_key(),
          m.input_tokens(),
          m.output_tokens(),
          m.cost_usd(),
          m.failure_class(),
          m.dry_run(),
          TESSARON_TIME(m, started_at),
          TESSARON_TIME(m, finished_at),
          TESSARON_TIME(m, created_at)};
}

AgentEventDTO ToDTO(const agentspb::Event& m) {
  return {m.id(), m.source(), m.dedupe_key(), BytesText(m.payload()),
          TESSARON_TIME(m, received_at)};
}

// A proposal without a decision time gets an empty string for it, not a made-up date.
AgentProposalDTO ToDTO(const agentspb::Proposal& m) {
  return {m.id(),
          m.run_id(),
          m.action(),
          BytesText(m.payload()),
          m.status(),
          TESSARON_TIME(m, expires_at),
          m.decided_by(),
          TESSARON_TIME(m, decided_at),
          TESSARON_TIME(m, created_at)};
}

AgentModelDTO ToDTO(const agentspb::ModelInfo& m) {
  return {m.name(), m.pinned_provider(), m.pinned_model()};
}

AgentSourceDTO ToDTO(const agentspb::Source& m) {
  return {m.kind(), m.channel_id(), m.provider(), m.connection_id(), m.display_name()};
}

// The keys are what readers of the JSON depend on, and they do not all match the message:
// month_to_date_cost_usd is written as mtd_cost_usd.
core::Json ToJson(const AgentSummaryDTO& d) {
  return {{"id", d.ID},
          {"name", d.Name},
          {"enabled", d.Enabled},
          {"source_kind", d.SourceKind},
          {"model", d.Model},
          {"last_run_at", d.LastRunAt},
          {"last_run_status", d.LastRunStatus},
          {"mtd_cost_usd", d.MTDCostUSD}};
}

// Subscription, output schema and actions are written as strings holding text, not as nested JSON,
// so a reader has to parse them a second time.
core::Json ToJson(const AgentVersionDTO& d) {
  return {{"id", d.ID},
          {"agent_id", d.AgentID},
          {"version", d.Version},
          {"source_kind", d.SourceKind},
          {"subscription", d.Subscription},
          {"prompt", d.Prompt},
          {"model", d.Model},
          {"output_schema", d.OutputSchema},
          {"actions", d.Actions},
          {"concurrency", d.Concurrency},
          {"budget_usd", d.BudgetUSD},
          {"created_at", d.CreatedAt}};
}

core::Json ToJson(const AgentDetailDTO& d) {
  // The version key is present even without a version, with null as its value, so a reader tests
  // for null and not for a missing key.
  return {{"id", d.ID},
          {"name", d.Name},
          {"enabled", d.Enabled},
          {"created_at", d.CreatedAt},
          {"version", d.Version ? ToJson(*d.Version) : core::Json(nullptr)}};
}

// The message's agent_version_id appears here as version_id.
core::Json ToJson(const AgentRunDTO& d) {
  return {{"id", d.ID},
          {"agent_id", d.AgentID},
          {"version_id", d.VersionID},
          {"event_id", d.EventID},
          {"status", d.Status},
          {"output", d.Output},
          {"record_key", d.RecordKey},
          {"input_tokens", d.InputTokens},
          {"output_tokens", d.OutputTokens},
          {"cost_usd", d.CostUSD},
          {"failure_class", d.FailureClass},
          {"dry_run", d.DryRun},
          {"started_at", d.StartedAt},
          {"finished_at", d.FinishedAt},
          {"created_at", d.CreatedAt}};
}

core::Json ToJson(const AgentEventDTO& d) {
  return {{"id", d.ID},
          {"source", d.Source},
          {"dedupe_key", d.DedupeKey},
          {"payload", d.Payload},
          {"received_at", d.ReceivedAt}};
}

core::Json ToJson(const AgentProposalDTO& d) {
  return {{"id", d.ID},
          {"run_id", d.RunID},
          {"action", d.Action},
          {"payload", d.Payload},
          {"status", d.Status},
          {"expires_at", d.ExpiresAt},
          {"decided_by", d.DecidedBy},
          {"decided_at", d.DecidedAt},
          {"created_at", d.CreatedAt}};
}

core::Json ToJson(const AgentModelDTO& d) {
  return {{"name", d.Name}, {"pinned_provider", d.PinnedProvider}, {"pinned_model", d.PinnedModel}};
}

core::Json ToJson(const AgentSourceDTO& d) {
  return {{"kind", d.Kind},
          {"channel_id", d.ChannelID},
          {"provider", d.Provider},
          {"connection_id", d.ConnectionID},
          {"display_name", d.DisplayName}};
}

// Reads into a local value and moves it to *out only when every field has been accepted, so after
// an error *out is as it was.
core::Error FromJson(const core::Json& j, AgentVersionInput* out) {
  if (!j.is_object()) return core::Errorf("%w: the version is not an object", core::ErrJsonType);
  AgentVersionInput in;
  struct Text {
    const char* key;
    std::string* field;
  };
  // Pairs each key with the field it fills, so a new text field needs one more entry here.
  // Concurrency is among them: it is read as text, not as a number.
  for (const Text& t : {Text{"agent_id", &in.AgentID}, Text{"source_kind", &in.SourceKind},
                        Text{"subscription", &in.Subscription}, Text{"prompt", &in.Prompt},
                        Text{"model", &in.Model}, Text{"output_schema", &in.OutputSchema},
                        Text{"actions", &in.Actions}, Text{"concurrency", &in.Concurrency}}) {
    // Stops at the first field that cannot be read, and the later ones are not looked at.
    if (core::Error err = core::ReadString(j, t.key, t.field)) return err;
  }
  auto budget = j.find("budget_usd");
  // A missing or null budget keeps the struct's default. Whole numbers are accepted, so 5 becomes
  // 5.0, while the string "5" is an error.
  if (budget != j.end() && !budget->is_null()) {
    if (!budget->is_number())
      return core::Errorf("%w: budget_usd is not a number", core::ErrJsonType);
    in.BudgetUSD = budget->get<double>();
  }
  *out = std::move(in);
  return {};
}

// Brings the limit into 0 to max before narrowing it, since a large 64-bit value cast directly
// would not keep its value. With a max of 100, -3 gives 0, 40 stays 40 and 5000000000 gives 100.
// The max must not be negative.
int32_t ClampLimit(int64_t limit, int32_t max) {
  if (limit < 0) return 0;
  if (limit > max) return max;
  return static_cast<int32_t>(limit);
}

core::Result<std::vector<AgentSummaryDTO>> AgentsBridge::AgentsList() {
  // Without a client the call ends here with the shared "not configured" error, and no request is
  // built. The other methods begin with the same test.
  if (b_ == nullptr) return NotConfigured();
  auto r = b_->ListAgents(Fresh(), agentspb::ListAgentsRequest());
  if (!r.ok()) return r.error();
  return Map<AgentSummaryDTO>(r->agents());
}

core::Result<AgentDetailDTO> AgentsBridge::AgentGet(const std::string& agentID) {
  if (b_ == nullptr) return NotConfigured();
  agentspb::GetAgentRequest in;
  // Spaces around the id are removed, so " a1 " is looked up as "a1".
  in.set_id(std::string(core::TrimSpace(agentID)));
  auto r = b_->GetAgent(Fresh(), in);
  if (!r.ok()) return r.error();
  return ToDTO(r->agent(), true);
}

core::Result<AgentDetailDTO> AgentsBridge::AgentCreate(const std::string& name) {
  if (b_ == nullptr) return NotConfigured();
  // Trimming comes before the test, so a name made only of spaces is refused without a request.
  // Otherwise the trimmed name is what gets sent: "  Triage " is created as "Triage".
  std::string trimmed(core::TrimSpace(name));
  if (trimmed.empty()) return core::Error::New("agent name is required");
  agentspb::CreateAgentRequest in;
  in.set_name(trimmed);
  auto r = b_->CreateAgent(Fresh(), in);
  if (!r.ok()) return r.error();
  return ToDTO(r->agent(), false);
}

core::Result<AgentVersionDTO> AgentsBridge::AgentSaveVersion(const AgentVersionInput& v) {
  if (b_ == nullptr) return NotConfigured();
  // A blank id is refused here, before the backend is asked.
  if (core::TrimSpace(v.AgentID).empty()) return core::Error::New("agent_id is required");
  agentspb::CreateVersionRequest in;
  in.set_agent_id(v.AgentID);
  in.set_source_kind(v.SourceKind);
  in.set_subscription(v.Subscription);
  in.set_prompt(v.Prompt);
  in.set_model(v.Model);
  in.set_output_schema(v.OutputSchema);
  in.set_actions(v.Actions);
  in.set_concurrency(v.Concurrency);
  in.set_budget_usd(v.BudgetUSD);
  auto r = b_->CreateVersion(Fresh(), in);
  if (!r.ok()) return r.error();
  // Reading an unset message field gives a default object, so without this test a reply lacking
  // the version would look like a saved version with empty fields.
  if (!r->has_version()) return core::Error::New("save returned no version");
  return ToDTO(r->version());
}

core::Result<AgentDetailDTO> AgentsBridge::AgentSetEnabled(const std::string& agentID,
                                                           bool enabled) {
  if (b_ == nullptr) return NotConfigured();
  agentspb::SetEnabledRequest in;
  in.set_agent_id(agentID);
  in.set_enabled(enabled);
  auto r = b_->SetEnabled(Fresh(), in);
  if (!r.ok()) return r.error();
  // Leaves the version out even if the reply carries one; AgentGet is the call that returns it.
  return ToDTO(r->agent(), false);
}

core::Result<std::optional<std::vector<std::string>>> AgentsBridge::AgentTestVersion(
    const std::string& agentID, const std::string& versionID, int64_t limit) {
  if (b_ == nullptr) return NotConfigured();
  agentspb::TestVersionRequest in;
  in.set_agent_id(agentID);
  in.set_version_id(versionID);
  // Test runs have a bound of their own, separate from the kMaxListLimit used by the listing
  // calls.
  in.set_limit(ClampLimit(limit, kMaxTestRuns));
  auto r = b_->TestVersion(Fresh(), in);
  if (!r.ok()) return r.error();
  // No started runs is given as an empty optional and not as an empty list, so a caller must check
  // for a value before reading the ids.
  if (r->run_ids().empty()) return std::optional<std::vector<std::string>>();
  return std::optional<std::vector<std::string>>(
      std::vector<std::string>(r->run_ids().begin(), r->run_ids().end()));
}

// Returns only the id of the run; its status and output are read with AgentRun.
core::Result<std::string> AgentsBridge::AgentRunVersion(const std::string& agentID,
                                                        const std::string& versionID) {
  if (b_ == nullptr) return NotConfigured();
  agentspb::RunVersionRequest in;
  in.set_agent_id(agentID);
  in.set_version_id(versionID);
  auto r = b_->RunVersion(Fresh(), in);
  if (!r.ok()) return r.error();
  return r->run_id();
}

core::Result<std::vector<AgentRunDTO>> AgentsBridge::AgentRuns(const std::string& agentID,
                                                               const std::string& eventID,
                                                               int64_t limit) {
  if (b_ == nullptr) return NotConfigured();
  agentspb::ListRunsRequest in;
  // Both ids are sent as given, even when empty, so how they narrow the list is left to the
  // service.
  in.set_agent_id(agentID);
  in.set_event_id(eventID);
  in.set_limit(ClampLimit(limit, kMaxListLimit));
  auto r = b_->ListRuns(Fresh(), in);
  if (!r.ok()) return r.error();
  return Map<AgentRunDTO>(r->runs());
}

core::Result<AgentRunDTO> AgentsBridge::AgentRun(const std::string& runID) {
  if (b_ == nullptr) return NotConfigured();
  agentspb::GetRunRequest in;
  in.set_id(runID);
  auto r = b_->GetRun(Fresh(), in);
  if (!r.ok()) return r.error();
  return ToDTO(r->run());
}

core::Result<std::vector<AgentEventDTO>> AgentsBridge::AgentEvents(int64_t limit) {
  if (b_ == nullptr) return NotConfigured();
  agentspb::ListEventsRequest in;
  in.set_limit(ClampLimit(limit, kMaxListLimit));
  auto r = b_->ListEvents(Fresh(), in);
  if (!r.ok()) return r.error();
  return Map<AgentEventDTO>(r->events());
}

core::Result<std::vector<AgentProposalDTO>> AgentsBridge::AgentProposals(const std::string& status,
                                                                         int64_t limit) {
  if (b_ == nullptr) return NotConfigured();
  agentspb::ListProposalsRequest in;
  // The status is passed on unchecked, so an unknown one is for the service to judge.
  in.set_status(status);
  in.set_limit(ClampLimit(limit, kMaxListLimit));
  auto r = b_->ListProposals(Fresh(), in);
  if (!r.ok()) return r.error();
  return Map<AgentProposalDTO>(r->proposals());
}

// One call carries both answers: false is sent as a decision too, not treated as nothing to do.
// The proposal in the reply is returned, so the caller can show its new state without another
// request.
core::Result<AgentProposalDTO> AgentsBridge::AgentDecide(const std::string& proposalID,
                                                         bool approve) {
  if (b_ == nullptr) return NotConfigured();
  agentspb::DecideProposalRequest in;
  in.set_proposal_id(proposalID);
  in.set_approve(approve);
  auto r = b_->DecideProposal(Fresh(), in);
  if (!r.ok()) return r.error();
  return ToDTO(r->proposal());
}

core::Result<std::vector<AgentModelDTO>> AgentsBridge::AgentModels() {
  if (b_ == nullptr) return NotConfigured();
  // The request has no fields to fill, so the choice and order of the models come from the
  // service.
  auto r = b_->ListModels(Fresh(), agentspb::ListModelsRequest());
  if (!r.ok()) return r.error();
  return Map<AgentModelDTO>(r->models());
}

core::Result<std::vector<AgentSourceDTO>> AgentsBridge::AgentSources() {
  if (b_ == nullptr) return NotConfigured();
  auto r = b_->ListSources(Fresh(), agentspb::ListSourcesRequest());
  if (!r.ok()) return r.error();
  // An empty answer gives an empty list and not an error.
  return Map<AgentSourceDTO>(r->sources());
}

}  // namespace tessaron::assistantbridge
