#include "tools/chatdojo/driver.h"

#include <istream>
#include <ostream>

#include "core/files.h"
#include "core/format.h"
#include "core/time.h"

namespace tessaron::chatdojo::driver {
namespace {

constexpr const char* kUsage =
    "usage: tessaron-chatdojo redact | prompt [--policy FILE] [--context TEXT] | record\n";

core::Result<std::string> readAll(std::istream& in) {
  std::string data;
  char buf[1 << 16];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    data.append(buf, static_cast<size_t>(in.gcount()));
    if (data.size() > kMaxInputBytes) {
      return core::Errorf("chatdojo: input exceeds %d bytes", kMaxInputBytes);
    }
  }
  return data;
}

core::Error readTime(const core::Json& j, const char* key, core::Time* out) {
  std::string text;
  if (core::Error err = core::ReadString(j, key, &text)) return err;
  if (text.empty()) return core::Error();
  core::Result<core::Time> t = core::ParseRFC3339(text);
  if (!t.ok()) return t.error();
  *out = *t;
  return core::Error();
}

core::Error readStrings(const core::Json& j,
                        std::initializer_list<std::pair<const char*, std::string*>> fields) {
  for (auto [key, field] : fields) {
    if (core::Error err = core::ReadString(j, key, field)) return err;
  }
  return core::Error();
}

int redact(std::istream& in, std::ostream& out, std::ostream& err) {
  core::Result<std::string> data = readAll(in);
  if (!data.ok()) {
    err << data.error().text() << "\n";
    return 1;
  }
  out << RedactText(*data);
  return 0;
}

int prompt(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string policyFile, context;
  for (size_t i = 1; i < args.size(); ++i) {
    if ((args[i] == "--policy" || args[i] == "--context") && i + 1 < args.size()) {
      (args[i] == "--policy" ? policyFile : context) = args[i + 1];
      ++i;
      continue;
    }
    err << kUsage;
    return 2;
  }
  Policy policy;
  if (policyFile.empty()) {
    LoadedPolicy loaded = LoadPolicyFromEnv();
    if (loaded.error) {
      err << loaded.error.text() << "\n";
      return 1;
    }
    policy = std::move(loaded.policy);
  } else {
    core::Result<std::string> data = core::ReadFileBounded(policyFile, kMaxPolicyFileBytes);
    if (!data.ok()) {
      err << core::Errorf("chatdojo: read policy file: %w", data.error()).text() << "\n";
      return 1;
    }
    core::Result<Policy> parsed = ParsePolicyJSON(*data);
    if (!parsed.ok()) {
      err << parsed.error().text() << "\n";
      return 1;
    }
    policy = std::move(*parsed);
  }
  out << policy.RenderSystemPrompt(context) << "\n";
  return 0;
}

int record(std::istream& in, std::ostream& out, std::ostream& err) {
  std::unique_ptr<Recorder> recorder = NewRecorderFromEnv();
  int status = 0;
  size_t lineNo = 0, total = 0;
  for (std::string line; std::getline(in, line);) {
    ++lineNo;
    total += line.size() + 1;
    if (total > kMaxInputBytes) {
      err << "chatdojo: input exceeds " << kMaxInputBytes << " bytes\n";
      status = 1;
      break;
    }
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    core::Error bad;
    if (line.size() > kMaxLineBytes) {
      bad = core::Errorf("chatdojo: line exceeds %d bytes", kMaxLineBytes);
    } else if (core::Result<core::Json> j = core::ParseJson(line); !j.ok()) {
      bad = j.error();
    } else if (j->is_object() && j->contains("kind")) {
      StreamEvent e;
      bad = EventFromJson(*j, &e);
      if (!bad) recorder->RecordStreamEvent(std::move(e));
    } else {
      TurnEpisode e;
      bad = EpisodeFromJson(*j, &e);
      if (!bad) recorder->RecordTurn(std::move(e));
    }
    if (bad) {
      err << "line " << lineNo << ": " << bad.text() << "\n";
      status = 1;
    }
  }
  for (const TurnEpisode& e : recorder->Episodes()) {
    out << core::WriteJsonOrNull(ToJson(e)) << "\n";
  }
  for (const StreamEvent& e : recorder->Events()) {
    out << core::WriteJsonOrNull(ToJson(e)) << "\n";
  }
  return status;
}

}  // namespace

core::Error EpisodeFromJson(const core::Json& j, TurnEpisode* e) {
  if (!j.is_object()) return core::Error::New("chatdojo: an episode must be a JSON object");
  if (core::Error err = readStrings(j, {{"episode_id", &e->EpisodeID},
                                        {"request_id", &e->RequestID},
                                        {"conversation_id", &e->ConversationID},
                                        {"policy_id", &e->PolicyID},
                                        {"policy_version", &e->PolicyVersion},
                                        {"page", &e->Page},
                                        {"work_item_origin", &e->WorkItemOrigin},
                                        {"provider", &e->Provider},
                                        {"model", &e->Model},
                                        {"outcome", &e->Outcome},
                                        {"rating", &e->Rating},
                                        {"redacted_prompt_pattern", &e->RedactedPromptPattern}})) {
    return err;
  }
  for (auto [key, field] : {std::pair<const char*, int64_t*>{"latency_ms", &e->LatencyMs},
                            {"first_signal_ms", &e->FirstSignalMs},
                            {"rounds", &e->Rounds},
                            {"rating_note_len", &e->RatingNoteLen}}) {
    if (core::Error err = core::ReadInt(j, key, field)) return err;
  }
  for (auto [key, field] : {std::pair<const char*, bool*>{"used_llm", &e->UsedLLM},
                            {"grounded", &e->Grounded},
                            {"rewound", &e->Rewound},
                            {"dashboard_open_failed", &e->DashboardOpenFailed}}) {
    if (core::Error err = core::ReadBool(j, key, field)) return err;
  }
  if (core::Error err = readTime(j, "started_at", &e->StartedAt)) return err;
  if (core::Error err = readTime(j, "finished_at", &e->FinishedAt)) return err;
  if (core::Error err = core::ReadStringList(j, "artifacts", &e->Artifacts)) return err;
  if (core::Error err = core::ReadStringList(j, "failure_tags", &e->FailureTags)) return err;
  auto tools = j.find("tools");
  if (tools != j.end() && !tools->is_null()) {
    if (!tools->is_array()) return core::Error::New("chatdojo: \"tools\" must be a list");
    for (const core::Json& t : *tools) {
      if (!t.is_object()) return core::Error::New("chatdojo: a tool record must be an object");
      ToolCallRecord r;
      if (core::Error err = readStrings(t, {{"name", &r.Name},
                                            {"error_kind", &r.ErrorKind},
                                            {"artifact_kind", &r.ArtifactKind},
                                            {"refusal_reason", &r.RefusalReason}})) {
        return err;
      }
      if (core::Error err = core::ReadInt(t, "duration_ms", &r.DurationMs)) return err;
      if (core::Error err = core::ReadBool(t, "ok", &r.OK)) return err;
      if (core::Error err = core::ReadBool(t, "refused", &r.Refused)) return err;
      e->Tools.push_back(std::move(r));
    }
  }
  return core::Error();
}

core::Error EventFromJson(const core::Json& j, StreamEvent* e) {
  if (!j.is_object()) return core::Error::New("chatdojo: an event must be a JSON object");
  if (core::Error err = readStrings(j, {{"event_id", &e->EventID},
                                        {"kind", &e->Kind},
                                        {"source_kind", &e->SourceKind},
                                        {"workflow_id", &e->WorkflowID},
                                        {"request_id", &e->RequestID},
                                        {"trigger_kind", &e->TriggerKind},
                                        {"approval_mode", &e->ApprovalMode},
                                        {"outcome", &e->Outcome},
                                        {"local_summary", &e->LocalSummary}})) {
    return err;
  }
  if (core::Error err = readTime(j, "timestamp", &e->Timestamp)) return err;
  if (core::Error err = core::ReadStringList(j, "step_verbs", &e->StepVerbs)) return err;
  auto o = j.find("onboarding_telemetry");
  if (o != j.end() && o->is_object()) {
    OnboardingTelemetry t;
    if (core::Error err = readStrings(*o, {{"step", &t.Step},
                                           {"input_mode", &t.InputMode},
                                           {"hosting_choice", &t.HostingChoice},
                                           {"cloud_interest", &t.CloudInterest},
                                           {"personalization_mode", &t.PersonalizationMode},
                                           {"role_mode", &t.RoleMode},
                                           {"session_hash", &t.SessionHash}})) {
      return err;
    }
    if (core::Error err = core::ReadBool(*o, "alerts_opted_in", &t.AlertsOptedIn)) return err;
    if (core::Error err = core::ReadInt(*o, "duration_ms", &t.DurationMs)) return err;
    e->OnboardingTelemetry = std::move(t);
  }
  return core::Error();
}

int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err) {
  if (args.empty()) {
    err << kUsage;
    return 2;
  }
  if (args[0] == "redact" && args.size() == 1) return redact(in, out, err);
  if (args[0] == "prompt") return prompt(args, out, err);
  if (args[0] == "record" && args.size() == 1) return record(in, out, err);
  err << kUsage;
  return 2;
}

}  // namespace tessaron::chatdojo::driver
