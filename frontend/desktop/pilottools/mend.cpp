// The workflow mend tool: the checks, the road, and the simulated mend of the mock pilot's
// workflow records.
#include "frontend/desktop/pilottools/mend.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/format.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"

namespace tessaron::pilottools {
namespace {

using core::Json;
using localengine::MendableWorkflowSpec;
using localengine::OpenSlot;

constexpr char kInvalidArgs[] = "invalid arguments for mend_workflow";
constexpr char kNothingToMend[] = "provide slot_id+value, rule(s), or note to mend the workflow";

Json errorResult(std::string message) { return Json{{"error", std::move(message)}}; }

std::string trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }

// One "mend" value read as a specification; none when it is not one.
std::optional<WorkflowMendSpec> readMend(const Json& mend) {
  if (!mend.is_object()) return std::nullopt;
  WorkflowMendSpec out;
  // A missing version must not pass as the record's default of 1.
  out.spec.SchemaVersion = 0;
  auto version = mend.find("schema_version");
  if (version != mend.end() && version->is_string()) {
    if (version->get_ref<const std::string&>() != kBackendMendSchemaVersion) return std::nullopt;
    Json numbered = mend;
    numbered["schema_version"] = 1;
    if (localengine::FromJson(numbered, &out.spec)) return std::nullopt;
    out.versionForm = MendVersionForm::kBackendText;
  } else if (localengine::FromJson(mend, &out.spec)) {
    return std::nullopt;
  }
  if (out.spec.SchemaVersion <= 0) return std::nullopt;
  return out;
}

// The non-null "mend" of an object, or null.
const Json* mendIn(const Json& holder) {
  if (!holder.is_object()) return nullptr;
  auto it = holder.find("mend");
  return it != holder.end() && !it->is_null() ? &*it : nullptr;
}

// The text under key, or "" when the record holds none there.
std::string textOf(const Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Go's encoding/json field matching: the field named exactly, else the first whose name equals
// the key ignoring letter case; -1 for a key that names none.
template <size_t N>
int fieldOf(const std::array<std::string_view, N>& fields, std::string_view key) {
  for (size_t i = 0; i < N; ++i) {
    if (fields[i] == key) return static_cast<int>(i);
  }
  for (size_t i = 0; i < N; ++i) {
    if (core::EqualFold(fields[i], key)) return static_cast<int>(i);
  }
  return -1;
}

std::string joinRules(const std::vector<std::string>& rules) { return core::Join(rules, "; "); }

Json textList(const std::vector<std::string>& list) {
  Json a = Json::array();
  for (const std::string& s : list) a.push_back(s);
  return a;
}

// The first record (an object; nothing else is a workflow record) that the call names.
Json* chooseWorkflow(std::vector<Json>& workflows, const MendWorkflowArgs& in) {
  if (!in.workflowID.empty()) {
    for (Json& w : workflows) {
      if (!w.is_object()) continue;
      auto id = w.find("id");
      if (id != w.end() && id->is_string() && id->get_ref<const std::string&>() == in.workflowID) {
        return &w;
      }
    }
    for (Json& w : workflows) {
      if (w.is_object() && core::EqualFold(core::TrimSpace(textOf(w, "title")), in.workflowID)) {
        return &w;
      }
    }
    // A part of a title names a workflow only when it names exactly one.
    const std::string needle = core::ToLower(in.workflowID);
    Json* only = nullptr;
    int matches = 0;
    for (Json& w : workflows) {
      if (!w.is_object()) continue;
      if (core::ToLower(textOf(w, "title")).find(needle) != std::string::npos) {
        only = &w;
        ++matches;
      }
    }
    return matches == 1 ? only : nullptr;
  }
  if (!in.slotID.empty()) {
    for (Json& w : workflows) {
      if (!w.is_object()) continue;
      std::optional<WorkflowMendSpec> m = extractWorkflowMendSpec(&w);
      if (!m) continue;
      for (const OpenSlot& s : m->spec.OpenSlots) {
        if (s.ID == in.slotID || core::EqualFold(s.Kind, in.slotID)) return &w;
      }
    }
  }
  for (Json& w : workflows) {
    if (w.is_object()) return &w;
  }
  return nullptr;
}

// The next revision in the kind it was stored in; anything but a whole number stays as it is.
void bumpRevision(Json& record) {
  auto it = record.find("revision");
  if (it == record.end()) return;
  if (it->is_number_unsigned()) {
    uint64_t n = it->get<uint64_t>();
    if (n < std::numeric_limits<uint64_t>::max()) *it = n + 1;
  } else if (it->is_number_integer()) {
    int64_t n = it->get<int64_t>();
    if (n < std::numeric_limits<int64_t>::max()) *it = n + 1;
  } else if (it->is_number_float()) {
    double d = it->get<double>();
    if (std::isfinite(d) && std::floor(d) == d) *it = d + 1;
  }
}

// What the mend collects for the answer and the chat-dojo record while the records are held.
struct SimulatedMend {
  std::string error;
  std::string workflowID;
  std::string workflowTitle;
  std::string resolvedSlot;
  std::string ruleAdded;
  std::vector<std::string> rulesAdded;
  std::vector<std::string> lockedRules;
  std::string maturity;
  int64_t mendCount = 0;
  std::string mendNote;
  std::vector<std::string> remaining;
  std::string approvalMode;
  std::vector<std::string> stepVerbs;
};

void mendRecord(std::vector<Json>& workflows, const MendWorkflowArgs& in, core::Time now,
                SimulatedMend& out) {
  Json* record = chooseWorkflow(workflows, in);
  if (record == nullptr) {
    out.error = core::Format("workflow %q not found", in.workflowID);
    return;
  }
  WorkflowMendSpec mend;
  if (std::optional<WorkflowMendSpec> found = extractWorkflowMendSpec(record)) {
    mend = std::move(*found);
  } else {
    mend.spec.SchemaVersion = 1;
    mend.spec.Maturity = "learning";
    mend.spec.AutonomyWall = "APPROVAL_GATED";
  }
  MendableWorkflowSpec& spec = mend.spec;

  if (!in.slotID.empty()) {
    OpenSlot* slot = nullptr;
    for (OpenSlot& s : spec.OpenSlots) {
      if (s.ID == in.slotID) {
        slot = &s;
        break;
      }
    }
    if (slot == nullptr) {
      // A kind names a slot only when one slot has it.
      int kinds = 0;
      OpenSlot* byKind = nullptr;
      for (OpenSlot& s : spec.OpenSlots) {
        if (core::EqualFold(s.Kind, in.slotID)) {
          byKind = &s;
          ++kinds;
        }
      }
      if (kinds == 1) slot = byKind;
    }
    if (slot != nullptr) {
      slot->Status = "resolved";
      slot->ResolvedValue = in.value;
      out.resolvedSlot = slot->ID;
    } else {
      OpenSlot added;
      added.ID = in.slotID;
      added.Kind = "rule_threshold";
      added.Status = "resolved";
      added.Blocking = false;
      added.Question = in.slotID;
      added.ResolvedValue = in.value;
      spec.OpenSlots.push_back(std::move(added));
      out.resolvedSlot = in.slotID;
    }
  }

  for (const std::string& rule : in.rules) {
    bool known = false;
    for (const std::string& r : spec.Known.Rules) {
      if (core::EqualFold(core::TrimSpace(r), rule)) {
        known = true;
        break;
      }
    }
    if (known) continue;
    spec.Known.Rules.push_back(rule);
    out.rulesAdded.push_back(rule);
  }
  out.ruleAdded = !out.rulesAdded.empty() ? joinRules(out.rulesAdded)
                  : !in.rules.empty()     ? in.rules.front()
                                          : std::string();

  if (spec.MendCount < std::numeric_limits<int64_t>::max()) ++spec.MendCount;

  if (!in.note.empty()) {
    spec.LastMendNote = in.note;
  } else if (!out.rulesAdded.empty()) {
    spec.LastMendNote = "Added rule: " + joinRules(out.rulesAdded);
  } else if (!in.slotID.empty()) {
    spec.LastMendNote = core::Format("Resolved %s = %s", out.resolvedSlot, in.value);
  }

  bool blockingOpen = false;
  for (const OpenSlot& s : spec.OpenSlots) {
    if (s.Status == "resolved") continue;
    out.remaining.push_back(s.ID);
    if (s.Blocking) blockingOpen = true;
  }
  if (out.remaining.empty()) {
    spec.Maturity = "active";
  } else if (!blockingOpen) {
    spec.Maturity = "learning";
  }

  Json written = workflowMendSpecJson(mend);
  auto definition = record->find("definition");
  if (definition == record->end() || !definition->is_object()) {
    auto title = record->find("title");
    (*record)["definition"] =
        Json{{"version", 1}, {"title", title != record->end() ? *title : Json(nullptr)}};
  }
  (*record)["definition"]["mend"] = written;
  (*record)["mend"] = std::move(written);
  bumpRevision(*record);
  (*record)["updated_at"] = core::FormatRFC3339(now);

  out.workflowID = textOf(*record, "id");
  out.workflowTitle = textOf(*record, "title");
  out.maturity = spec.Maturity;
  out.mendCount = spec.MendCount;
  out.lockedRules = spec.Known.Rules;
  out.mendNote = spec.LastMendNote;
  out.approvalMode = core::nonEmptyString(spec.Known.ApprovalMode, "approval_gated");
  for (const localengine::WorkflowStepSpec& step : spec.Known.Steps) {
    std::string verb = trimmed(step.Verb);
    if (!verb.empty()) out.stepVerbs.push_back(std::move(verb));
  }
}

Json simulateMend(const WorkflowMendDeps& deps, const MendWorkflowArgs& in) {
  SimulatedMend m;
  core::Time now = deps.clock ? deps.clock->Now() : core::SystemClock().Now();
  std::vector<Json> none;
  if (deps.withMockWorkflows) {
    deps.withMockWorkflows(
        [&](std::vector<Json>& workflows) { mendRecord(workflows, in, now, m); });
  } else {
    mendRecord(none, in, now, m);
  }
  if (!m.error.empty()) return errorResult(std::move(m.error));

  if (deps.recordStreamEvent) {
    chatdojo::StreamEvent e;
    e.Kind = "workflow_mended";
    e.SourceKind = "workflow";
    e.WorkflowID = m.workflowID;
    e.TriggerKind = "chat_request";
    e.ApprovalMode = m.approvalMode;
    e.StepVerbs = m.stepVerbs;
    e.Outcome = "ok";
    e.LocalSummary = core::Format("Mended workflow %q (%s).",
                                  core::nonEmptyString(m.workflowTitle, m.workflowID),
                                  core::nonEmptyString(m.mendNote, m.maturity));
    deps.recordStreamEvent(std::move(e));
  }
  if (deps.emitMockPilotEvent) deps.emitMockPilotEvent("work:changed", Json(nullptr));

  Json out = Json::object();
  out["ok"] = true;
  out["workflow_id"] = m.workflowID;
  out["workflow_title"] = m.workflowTitle;
  out["resolved_slot"] = m.resolvedSlot;
  out["resolved_value"] = in.value;
  out["rule_added"] = m.ruleAdded;
  out["rules_added"] = m.rulesAdded.empty() ? Json(nullptr) : textList(m.rulesAdded);
  out["locked_rules"] = m.lockedRules.empty() ? Json(nullptr) : textList(m.lockedRules);
  out["maturity"] = m.maturity;
  out["mend_count"] = m.mendCount;
  out["remaining_open_slots"] = textList(m.remaining);
  return out;
}

}  // namespace

std::optional<WorkflowMendSpec> extractWorkflowMendSpec(const core::Json* record) {
  if (record == nullptr || !record->is_object()) return std::nullopt;
  auto definition = record->find("definition");
  if (definition != record->end()) {
    if (const Json* mend = mendIn(*definition)) {
      if (std::optional<WorkflowMendSpec> read = readMend(*mend)) return read;
    }
  }
  if (const Json* mend = mendIn(*record)) return readMend(*mend);
  return std::nullopt;
}

core::Json workflowMendSpecJson(const WorkflowMendSpec& mend) {
  Json j = localengine::ToJson(mend.spec);
  if (mend.versionForm == MendVersionForm::kBackendText) {
    j["schema_version"] = std::string(kBackendMendSchemaVersion);
  }
  return j;
}

core::Result<MendWorkflowArgs> decodeMendWorkflowArgs(std::string_view raw) {
  if (raw.size() > kMaxMendWorkflowArgsBytes) return core::Error::New(kInvalidArgs);
  auto parsed = core::ParseJson(raw);
  if (!parsed.ok() || !parsed->is_object()) return core::Error::New(kInvalidArgs);

  enum Field { kWorkflowID, kSlotID, kValue, kRule, kRules, kNote };
  static constexpr std::array<std::string_view, 6> kFields = {"workflow_id", "slot_id", "value",
                                                              "rule",        "rules",   "note"};
  std::array<std::string, 6> texts;
  std::vector<std::string> rules;
  // Keys in their order, a later one that names the same field replacing an earlier one.
  for (const auto& item : parsed->items()) {
    int field = fieldOf(kFields, item.key());
    if (field < 0) continue;
    const Json& v = item.value();
    if (v.is_null()) continue;
    if (field == kRules) {
      if (!v.is_array()) return core::Error::New(kInvalidArgs);
      rules.clear();
      for (const Json& e : v) {
        if (e.is_null()) {
          rules.emplace_back();
        } else if (e.is_string()) {
          rules.push_back(e.get<std::string>());
        } else {
          return core::Error::New(kInvalidArgs);
        }
      }
      continue;
    }
    if (!v.is_string()) return core::Error::New(kInvalidArgs);
    texts[field] = v.get<std::string>();
  }

  MendWorkflowArgs out;
  out.workflowID = trimmed(texts[kWorkflowID]);
  out.slotID = trimmed(texts[kSlotID]);
  out.value = trimmed(texts[kValue]);
  out.note = trimmed(texts[kNote]);
  if (std::string rule = trimmed(texts[kRule]); !rule.empty()) out.rules.push_back(rule);
  for (const std::string& r : rules) {
    if (std::string rule = trimmed(r); !rule.empty()) out.rules.push_back(std::move(rule));
  }
  return out;
}

core::Json toolMendWorkflowCtx(const core::Context& ctx, const WorkflowMendDeps& deps,
                               std::string_view args) {
  auto decoded = decodeMendWorkflowArgs(args);
  if (!decoded.ok()) return errorResult(decoded.error().text());
  const MendWorkflowArgs& in = *decoded;
  if (in.slotID.empty() && in.rules.empty() && in.note.empty()) return errorResult(kNothingToMend);

  if (core::MockPilotSwitch(deps.buildChannel)) return simulateMend(deps, in);

  if (!deps.mendBackendWorkflow) return errorResult("work service is unavailable");
  // The backend keeps one standing rule per call.
  return deps.mendBackendWorkflow(ctx, in.workflowID, in.slotID, in.value, joinRules(in.rules),
                                  in.note);
}

}  // namespace tessaron::pilottools
