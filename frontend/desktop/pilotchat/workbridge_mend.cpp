// The mend of a saved workflow: the pilot's answer to an open question or a standing rule goes
// into the definition's "mend" object, the maturity follows, and the definition is saved against
// the revision that was read. The definition stays a generic JSON object, so keys this code
// does not know survive.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "backend/grpccall/grpccall.h"
#include "core/crypto.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/pilotchat/pilotchat.h"
#include "frontend/desktop/pilotchat/workbridge.h"

namespace tessaron::pilotchat {
namespace {

// Filled by decodeWorkflow from either a single answer or a list entry. Absent fields keep these
// defaults, so a record without a revision is saved against 0.
struct WireWorkflow {
  std::string id;
  std::string title;
  int64_t revision = 0;
  core::Json definition;  // null when the record holds none
};

core::Json errorResult(std::string message) { return {{"error", std::move(message)}}; }

// The status's own message, or the error's text for an error without status.
std::string statusMessage(const core::Error& err) {
  if (std::optional<grpc::Status> st = grpccall::StatusOf(err)) return st->error_message();
  return err.text();
}

// Refuses the whole record rather than half reading it: an id, title or revision of the wrong type
// gives nullopt, while an absent or null one keeps its default. A revision of null reads as 0, but
// "4" as a string is refused, since the later save depends on that number.
std::optional<WireWorkflow> decodeWorkflow(const core::Json& j) {
  if (!j.is_object()) return std::nullopt;
  WireWorkflow w;
  auto str = [&](const char* key, std::string* out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    *out = it->get<std::string>();
    return true;
  };
  if (!str("id", &w.id) || !str("title", &w.title)) return std::nullopt;
  if (auto it = j.find("revision"); it != j.end() && !it->is_null()) {
    if (it->is_number_integer()) {
      w.revision = it->get<int64_t>();
    } else {
      return std::nullopt;
    }
  }
  if (auto it = j.find("definition"); it != j.end()) {
    // The definition may arrive as JSON text inside a string or as a plain nested value, and both
    // end up as the same parsed Json. Text that does not parse refuses the record.
    if (it->is_string()) {
      auto parsed = core::ParseJson(it->get<std::string>());
      if (!parsed.ok()) return std::nullopt;
      w.definition = std::move(*parsed);
    } else {
      w.definition = *it;
    }
  }
  return w;
}

// An empty object counts as no definition, but an array such as [1,2] counts as one here and is
// turned away later by the object check in mendBackendWorkflow.
bool hasDefinition(const WireWorkflow& w) {
  return !w.definition.is_null() && !(w.definition.is_object() && w.definition.empty());
}

// The pointer aims into the caller's definition, so it holds only while that object is neither
// moved nor changed. A "mend" that is text or a number gives null, the same as none.
const core::Json* mendOf(const core::Json& definition) {
  if (!definition.is_object()) return nullptr;
  auto it = definition.find("mend");
  return it != definition.end() && it->is_object() ? &*it : nullptr;
}

// Compares ids exactly, case included, and does not look at the status, so a slot already resolved
// still leads to its workflow.
bool listsSlot(const core::Json& definition, std::string_view slotID) {
  const core::Json* mend = mendOf(definition);
  if (!mend) return false;
  auto slots = mend->find("open_slots");
  if (slots == mend->end() || !slots->is_array()) return false;
  for (const core::Json& s : *slots) {
    if (s.is_object() && s.contains("id") && s["id"].is_string() &&
        s["id"].get<std::string>() == slotID) {
      return true;
    }
  }
  return false;
}

bool nonBlankString(const core::Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() && !core::TrimSpace(it->get<std::string>()).empty();
}

// Guards only the creation of a slot; one already in the definition can be resolved whatever its
// id looks like. The limit is 64 bytes of ASCII letters, digits, '_' and '-', so "approval
// threshold" fails on its space.
bool validSlotID(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (unsigned char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-')) {
      return false;
    }
  }
  return true;
}

// The count after one more mend, saturating at 1,000; a value far out of any integer's range
// stays as it is rather than being cast.
core::Json nextMendCount(const core::Json& mend) {
  auto it = mend.find("mend_count");
  if (it == mend.end() || !it->is_number()) return 1;
  // Unsigned counts are read in their own type, so one beyond int64_t is not squeezed through it.
  // 999 becomes 1000, 1000 stays, and an earlier 5000 is not brought down.
  if (it->is_number_unsigned()) {
    uint64_t n = it->get<uint64_t>();
    return n < 1000 ? core::Json(n + 1) : core::Json(n);
  }
  if (it->is_number_integer()) {
    int64_t n = it->get<int64_t>();
    return n < 1000 ? core::Json(n + 1) : core::Json(n);
  }
  double d = std::trunc(it->get<double>());
  if (!std::isfinite(d)) return *it;
  if (d >= 1000) {
    // 9.0e18 lies just under the largest int64_t, about 9.22e18, which keeps the cast defined.
    // 1500.5 is stored as 1500, while 1e300 is returned as it came.
    if (d < 9.0e18) return core::Json(static_cast<int64_t>(d));
    return *it;
  }
  if (d > -9.0e18) return core::Json(static_cast<int64_t>(d) + 1);
  return core::Json(d + 1);
}

}  // namespace

// Works in three stages: choose a workflow, change its definition in memory, then save it. The
// stream event and the change notice come only after a successful save, so an error result means
// neither was sent.
core::Json PilotChat::mendBackendWorkflow(const core::Context& ctx, std::string_view reference,
                                          std::string_view slotID, std::string_view value,
                                          std::string_view rule, std::string_view note) const {
  std::shared_ptr<WorkStub> client =
      deps_.workBridge.workClient ? deps_.workBridge.workClient() : nullptr;
  if (!client) return errorResult("work service is unavailable");
  const std::string ref(reference);
  const std::string slot(slotID);

  auto load = [&](const std::string& id) -> core::Result<WireWorkflow> {
    work::v1::GetWorkflowRequest req;
    req.set_id(id);
    auto res = grpccall::Unary(*client, &WorkStub::GetWorkflow, ctx, req, std::nullopt);
    if (!res.ok()) return res.error();
    auto parsed = core::ParseJson(res->workflow_json());
    std::optional<WireWorkflow> w;
    if (parsed.ok()) w = decodeWorkflow(*parsed);
    if (!w) return core::Error::New("could not decode workflow definition");
    return std::move(*w);
  };

  std::optional<WireWorkflow> chosen;
  if (!ref.empty() && core::Uuid::Parse(ref).ok()) {
    auto loaded = load(ref);
    if (loaded.ok()) {
      chosen = std::move(*loaded);
    } else {
      grpc::StatusCode code = grpccall::StatusCodeOf(loaded.error());
      // These two codes are taken to mean that the reference is not a usable id, so the search
      // goes on through the list. Another code, such as UNAVAILABLE, ends the mend instead of
      // risking a different workflow.
      if (code != grpc::StatusCode::NOT_FOUND && code != grpc::StatusCode::INVALID_ARGUMENT) {
        return errorResult(
            core::Format("could not load workflow %q: %v", ref, statusMessage(loaded.error())));
      }
    }
  }
  if (!chosen) {
    work::v1::FindWorkflowsRequest req;
    req.set_limit(25);
    auto listed = grpccall::Unary(*client, &WorkStub::FindWorkflows, ctx, req, std::nullopt);
    if (!listed.ok()) {
      return errorResult(
          core::Format("could not list workflows: %v", statusMessage(listed.error())));
    }
    auto parsed = core::ParseJson(listed->workflows_json());
    std::vector<WireWorkflow> all;
    if (parsed.ok() && parsed->is_array()) {
      for (const core::Json& j : *parsed) {
        if (std::optional<WireWorkflow> w = decodeWorkflow(j)) {
          all.push_back(std::move(*w));
        } else {
          all.clear();
          break;
        }
      }
    }
    if (all.empty()) return errorResult("no workflows found to mend");
    if (!ref.empty()) {
      const std::string lowerRef = core::ToLower(core::TrimSpace(ref));
      for (const WireWorkflow& w : all) {
        std::string lowerTitle = core::ToLower(w.title);
        // A match inside the title needs at least three bytes: "inv" finds "Invoice chase", "in"
        // does not, though a workflow titled or identified exactly "in" would still match.
        bool match = core::EqualFold(w.id, ref) || core::EqualFold(core::TrimSpace(w.title), ref) ||
                     (lowerRef.size() >= 3 && lowerTitle.find(lowerRef) != std::string::npos);
        if (!match) continue;
        // A list entry that carries its definition is used without a second request, with the
        // revision from the same entry. Otherwise it is loaded, and if that fails the next match
        // gets its turn.
        if (!w.definition.is_null()) {
          chosen = w;
          break;
        }
        auto loaded = load(w.id);
        if (loaded.ok()) {
          chosen = std::move(*loaded);
          break;
        }
      }
      if (!chosen) return errorResult(core::Format("could not load workflow %q", ref));
    } else {
      // With no reference, only the first ten entries are looked at, which also limits the loads
      // to ten. The first that lists the slot wins at once; failing that, the first with a mend
      // object, then the first with a definition.
      std::optional<WireWorkflow> withSlot, withMend, withDefinition;
      for (size_t i = 0; i < all.size() && i < 10; ++i) {
        WireWorkflow w = all[i];
        if (w.definition.is_null()) {
          auto loaded = load(w.id);
          if (!loaded.ok()) continue;
          w = std::move(*loaded);
        }
        if (!hasDefinition(w)) continue;
        if (!slot.empty() && listsSlot(w.definition, slot)) {
          withSlot = std::move(w);
          break;
        }
        // Copied, not moved, because the next line may still need w.
        if (!withMend && mendOf(w.definition)) withMend = w;
        if (!withDefinition) withDefinition = std::move(w);
      }
      chosen = withSlot ? std::move(withSlot) : withMend ? std::move(withMend) : withDefinition;
    }
  }
  if (!chosen || !chosen->definition.is_object()) {
    return errorResult("workflow definition is unavailable");
  }

  core::Json definition = std::move(chosen->definition);
  // The mend is edited as a copy and put back at the end, so its unknown keys are carried along. A
  // "mend" of another type is replaced by this starting object.
  core::Json mend = definition.contains("mend") && definition["mend"].is_object()
                        ? definition["mend"]
                        : core::Json{{"schema_version", "mend.workflow.v1"},
                                     {"maturity", "draft"},
                                     {"autonomy_wall", "APPROVAL_GATED"},
                                     {"known", core::Json::object()}};
  if (!nonBlankString(mend, "schema_version")) mend["schema_version"] = "mend.workflow.v1";
  if (!nonBlankString(mend, "autonomy_wall")) mend["autonomy_wall"] = "APPROVAL_GATED";
  if (!mend.contains("known") || !mend["known"].is_object()) mend["known"] = core::Json::object();
  core::Json slots = mend.contains("open_slots") && mend["open_slots"].is_array()
                         ? mend["open_slots"]
                         : core::Json::array();

  std::string resolvedSlot;
  std::string answer;
  if (!slot.empty()) {
    // The answer is the value, else the rule, else the note, cut to 800 bytes; with all three
    // empty the slot is simply "confirmed".
    answer = clipUTF8Bytes(core::nonEmptyString(value, core::nonEmptyString(rule, note)), 800);
    if (answer.empty()) answer = "confirmed";
    bool found = false;
    for (core::Json& s : slots) {
      if (s.is_object() && s.contains("id") && s["id"].is_string() &&
          s["id"].get<std::string>() == slot) {
        s["status"] = "resolved";
        s["answer"] = answer;
        found = true;
        break;
      }
    }
    // A slot not yet listed is added as already resolved if its id is well formed and fewer than
    // 12 slots exist. Otherwise resolvedSlot stays empty, and the rule, the note and the count are
    // still saved.
    if (found) {
      resolvedSlot = slot;
    } else if (validSlotID(slot) && slots.size() < 12) {
      slots.push_back({{"id", slot},
                       {"kind", "rule"},
                       {"status", "resolved"},
                       {"blocking", false},
                       {"question", clipUTF8Bytes(slot, 400)},
                       {"answer", answer}});
      resolvedSlot = slot;
    }
    mend["open_slots"] = slots;
  }

  std::string r = clipUTF8Bytes(rule, 500);
  if (!r.empty()) {
    // The list is rebuilt without entries that are not text or come out empty, so only usable
    // rules count towards the 32. With 32 kept, the new one is not stored.
    core::Json rules = core::Json::array();
    const core::Json& known = mend["known"];
    if (known.contains("rules") && known["rules"].is_array()) {
      for (const core::Json& e : known["rules"]) {
        if (!e.is_string()) continue;
        std::string kept = clipUTF8Bytes(e.get<std::string>(), 500);
        if (!kept.empty()) rules.push_back(kept);
      }
    }
    if (rules.size() < 32) rules.push_back(r);
    mend["known"]["rules"] = rules;
  }

  core::Json count = nextMendCount(mend);
  mend["mend_count"] = count;

  std::string noteText;
  if (!note.empty()) {
    noteText = std::string(note);
  } else if (!rule.empty()) {
    noteText = "Added rule: " + std::string(rule);
  } else if (!resolvedSlot.empty()) {
    noteText = core::Format("Resolved %s = %s", resolvedSlot, answer);
  }
  if (!noteText.empty()) mend["last_mend_note"] = clipUTF8Bytes(noteText, 1000);

  core::Json remaining = core::Json::array();
  bool blockingOpen = false;
  for (const core::Json& s : slots) {
    if (!s.is_object()) continue;
    std::string status = s.contains("status") && s["status"].is_string()
                             ? s["status"].get<std::string>()
                             : std::string();
    // A slot without a status counts as unresolved, and one without a text id is listed as "" so
    // that the number of entries still tells how many remain.
    if (status != "resolved") {
      remaining.push_back(s.contains("id") && s["id"].is_string() ? s["id"] : core::Json(""));
    }
    if (s.contains("blocking") && s["blocking"].is_boolean() && s["blocking"].get<bool>() &&
        status == "open") {
      blockingOpen = true;
    }
  }
  // Only an open blocking slot holds the workflow at "draft". With approval_threshold resolved and
  // a non-blocking tone still open it is "ready"; with nothing left it is "active".
  std::string maturity = blockingOpen ? "draft" : !remaining.empty() ? "ready" : "active";
  // Only switches off: resolving the last blocking slot leaves "enabled" as it was found.
  if (blockingOpen) definition["enabled"] = false;
  mend["maturity"] = maturity;
  definition["mend"] = std::move(mend);

  auto encoded = core::WriteJson(definition);
  if (!encoded.ok()) return errorResult("failed to encode mended workflow");
  work::v1::SaveWorkflowRequest save;
  save.set_id(chosen->id);
  save.set_request_id(core::NewUuidV4().String());
  // Ties the save to the state that was read: if another writer saved in between, the backend
  // answers with a revision mismatch, and the mend is reported as failed and not retried.
  save.set_expected_revision(chosen->revision);
  save.set_definition_json(*encoded);
  auto saved = grpccall::Unary(*client, &WorkStub::SaveWorkflow, ctx, save, std::nullopt);
  if (!saved.ok()) {
    return errorResult(
        core::Format("failed to save mended workflow: %v", statusMessage(saved.error())));
  }

  if (deps_.workBridge.recordStreamEvent) {
    chatdojo::StreamEvent e;
    e.Kind = "workflow_mended";
    e.SourceKind = "workflow";
    e.WorkflowID = chosen->id;
    e.TriggerKind = "chat_request";
    e.ApprovalMode = "approval_gated";
    e.Outcome = "ok";
    e.LocalSummary =
        core::Format("Mended workflow %q (%s).", core::nonEmptyString(chosen->title, chosen->id),
                     noteText.empty() ? maturity : noteText);
    deps_.workBridge.recordStreamEvent(std::move(e));
  }
  emitProductionWorkChanged();

  core::Json out = core::Json::object();
  out["ok"] = true;
  out["workflow_id"] = chosen->id;
  out["workflow_title"] = chosen->title;
  out["resolved_slot"] = resolvedSlot;
  std::string trimmedValue(core::TrimSpace(value));
  out["resolved_value"] = !trimmedValue.empty() ? trimmedValue
                          : slot.empty()        ? std::string()
                                                : answer;
  out["rule_added"] = std::string(rule);
  out["maturity"] = maturity;
  out["mend_count"] = count;
  out["remaining_open_slots"] = remaining;
  return out;
}

}  // namespace tessaron::pilotchat
