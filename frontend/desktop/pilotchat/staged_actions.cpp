// The staged in-chat actions: the record's payload hash and JSON forms, staging and listing over
// the production store (or the mock pilot's), and the approval's checks, which run with the
// store locked from the lookup to the change to "executed" so one action can run only once.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/crypto.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

namespace tessaron::pilotchat {
namespace {

using core::Json;

// Used when neither the action nor its turn names a conversation. The record then has a real id,
// so a caller that names another conversation does not match it.
constexpr char kDefaultConversation[] = "local-pilot-chat";
// Sent with the status "needs_chat_approval". The action itself stays pending, so the same
// approval can succeed on a later turn.
constexpr char kSameTurn[] =
    "Cannot self-approve in the same turn. Ask the user in chat to confirm first, then call "
    "approve_and_run_chat_action on their next turn.";

Json refusal(std::string error) { return Json{{"error", std::move(error)}}; }

// For an action that was found but whose hash check failed. "blocked" is only the answer's status;
// the stored record is not changed by it.
Json blocked(const PendingChatAction& a, std::string error) {
  return Json{
      {"ok", false}, {"status", "blocked"}, {"action_id", a.actionID}, {"error", std::move(error)}};
}

// An empty id on either side matches anything. An action of "c1" is seen by a caller of "c1" or of
// no conversation, but not by one of "c2".
bool inConversation(const PendingChatAction& a, std::string_view conversationID) {
  return conversationID.empty() || a.conversationID.empty() || a.conversationID == conversationID;
}

// Narrower than shownFor: these are the candidates for an approval without an id, so a refused
// action must not be among them.
bool listedFor(const PendingChatAction& a, std::string_view conversationID) {
  return a.status == "pending" && inConversation(a, conversationID);
}

// What the interface lists: the actions waiting on an answer, and those refused when proposed.
bool shownFor(const PendingChatAction& a, std::string_view conversationID) {
  return (a.status == "pending" || a.status == "refused") && inConversation(a, conversationID);
}

// Whether the approving turn is the one that staged the action. A turn is known by its request
// id, or by its serial when either side has no request id; a call without turn metadata has
// serial 0 and could be the staging turn itself, so it counts as the same turn.
bool sameTurn(const PendingChatAction& a, const PilotChatTurnMeta& turn) {
  if (turn.turnSerial == 0) return true;
  // Equal serials settle it before the request ids are looked at, even if the ids differ.
  if (a.proposedByTurnSerial != 0 && a.proposedByTurnSerial == turn.turnSerial) return true;
  // Two missing ids must not count as equal. An action staged in turn 7 without a request id can
  // therefore be approved in turn 8 without one.
  return !turn.requestID.empty() && turn.requestID == a.proposedByRequestID;
}

// A missing key or a value of another type reads as empty. Calling get on a value that is not a
// string would throw, so one bad record could otherwise stop a whole read.
std::string text(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Looks for the exact key first, so if "Act-1" and "act-1" both exist, each is reached by its own
// spelling; only then does it scan, ignoring case, and take the first match in map order. The
// pointer leads into the map, so it may be used only while the store is locked and the entry
// exists. Null means not found.
template <typename Map>
auto findIn(Map& store, std::string_view id) -> decltype(&store.begin()->second) {
  auto exact = store.find(std::string(id));
  if (exact != store.end()) return &exact->second;
  for (auto& [key, value] : store) {
    if (core::EqualFold(key, id)) return &value;
  }
  return nullptr;
}

}  // namespace

// Covers the fields that say what would be done, and is computed at staging and again at approval.
// The summary, purpose, status and ids are left out, so changing them does not void an approval,
// while a changed command or cwd does. Adding or renaming a key here changes every hash, and
// records staged earlier would then be blocked.
std::string computePendingChatActionHash(const PendingChatAction& a) {
  Json payload{{"kind", a.kind},     {"command", a.command}, {"cwd", a.cwd},
               {"origin", a.origin}, {"url", a.url},         {"field", a.field},
               {"label", a.label},   {"text", a.text},       {"submit", a.submit}};
  // The writer replaces invalid UTF-8 rather than refusing it, and the payload holds no number,
  // so the text always exists.
  return core::Sha256Hex(core::WriteJsonOrNull(payload));
}

// The form without the staging turn's request id and serial. Optional fields are left out when
// empty, which loses nothing, since the reader turns a missing field back into an empty one.
Json pendingChatActionJson(const PendingChatAction& a) {
  Json j{{"action_id", a.actionID},
         {"conversation_id", a.conversationID},
         {"payload_hash", a.payloadHash},
         {"kind", a.kind},
         {"summary", a.summary},
         {"status", a.status},
         {"created_at", core::FormatRFC3339(a.createdAt)}};
  core::PutOmitEmpty(j, "command", a.command);
  core::PutOmitEmpty(j, "cwd", a.cwd);
  core::PutOmitEmpty(j, "purpose", a.purpose);
  core::PutOmitEmpty(j, "origin", a.origin);
  core::PutOmitEmpty(j, "url", a.url);
  core::PutOmitEmpty(j, "field", a.field);
  core::PutOmitEmpty(j, "label", a.label);
  core::PutOmitEmpty(j, "text", a.text);
  core::PutOmitEmpty(j, "submit", a.submit);
  // A null result means that none has been recorded yet; the recording functions rely on the same
  // test.
  if (!a.result.is_null()) j["result"] = a.result;
  return j;
}

// Adds the staging turn, which the same-turn check needs after a record has been read back.
Json pendingChatActionStoreJson(const PendingChatAction& a) {
  Json j = pendingChatActionJson(a);
  // Nanoseconds, so a record read back is the record stored.
  j["created_at"] = core::FormatRFC3339Nano(a.createdAt);
  j["proposed_by_request_id"] = a.proposedByRequestID;
  j["proposed_by_turn_serial"] = a.proposedByTurnSerial;
  return j;
}

// Reads what it can and reports no error. An object without a status gets an empty one, which is
// not "pending", so it can be neither approved nor rejected.
PendingChatAction pendingChatActionFromStoreJson(const Json& j) {
  PendingChatAction a;
  if (!j.is_object()) return a;
  a.actionID = text(j, "action_id");
  a.conversationID = text(j, "conversation_id");
  a.kind = text(j, "kind");
  a.summary = text(j, "summary");
  a.command = text(j, "command");
  a.cwd = text(j, "cwd");
  a.status = text(j, "status");
  a.proposedByRequestID = text(j, "proposed_by_request_id");
  auto serial = j.find("proposed_by_turn_serial");
  // A negative, fractional or text serial is passed over and leaves the field at its default.
  if (serial != j.end() && serial->is_number_unsigned()) {
    a.proposedByTurnSerial = serial->get<uint64_t>();
  }
  a.payloadHash = text(j, "payload_hash");
  // A time that cannot be parsed does not reject the record; createdAt just keeps its default.
  if (auto t = core::ParseRFC3339(text(j, "created_at")); t.ok()) a.createdAt = *t;
  a.purpose = text(j, "purpose");
  a.origin = text(j, "origin");
  a.url = text(j, "url");
  a.field = text(j, "field");
  a.label = text(j, "label");
  a.text = text(j, "text");
  auto submit = j.find("submit");
  // The type is tested before get, so a "submit" that is not a boolean reads as false instead of
  // throwing.
  a.submit = submit != j.end() && submit->is_boolean() && submit->get<bool>();
  if (auto result = j.find("result"); result != j.end()) a.result = *result;
  return a;
}

// Returns either the action to run with a null answer, or no action with the answer explaining
// why. The checks go from lookup to status, conversation, turn, integrity and the caller's hash,
// and the store changes only after the last one. A refused approval therefore leaves a pending
// action pending. The caller must keep the store locked throughout.
ChatActionApprovalDecision decidePendingChatActionApproval(
    std::map<std::string, PendingChatAction>& store, const ChatActionApprovalRequest& req) {
  PendingChatAction* found = nullptr;
  if (!req.actionID.empty()) {
    found = findIn(store, req.actionID);
    // An id that names nothing is a mistake, never a request for whatever else is pending.
    if (!found)
      return {{}, refusal(core::Format("pending chat action %q not found", req.actionID))};
  } else {
    // Pointers into the map are enough, as nothing is inserted or erased before the function
    // returns.
    std::vector<PendingChatAction*> pending;
    for (auto& [id, a] : store) {
      if (listedFor(a, req.turn.conversationID)) pending.push_back(&a);
    }
    if (pending.empty()) return {{}, refusal("no pending chat action found in this conversation")};
    // With act-1 and act-2 both pending, picking one would be a guess. The ids are given in the
    // message and again as an array, sorted as text, so act-10 comes before act-2.
    if (pending.size() > 1) {
      std::vector<std::string> ids;
      for (const PendingChatAction* a : pending) ids.push_back(a->actionID);
      std::sort(ids.begin(), ids.end());
      Json answer = refusal(core::Format(
          "multiple pending chat actions exist (%s); pass the exact action_id to approve",
          core::Join(ids, ", ")));
      answer["pending_actions"] = ids;
      return {{}, std::move(answer)};
    }
    found = pending.front();
  }
  PendingChatAction& a = *found;
  // This is what stops a second run: after one approval the status is "executed", and a repeat is
  // told so.
  if (a.status != "pending") {
    return {{}, refusal(core::Format("chat action %q was already %s", a.actionID, a.status))};
  }
  // Needed for the lookup by id, which searches the store across conversations; the search without
  // an id has already filtered by conversation.
  if (!req.turn.conversationID.empty() && !a.conversationID.empty() &&
      req.turn.conversationID != a.conversationID) {
    return {{}, refusal("action belongs to a different conversation")};
  }
  // The answer carries the id and the hash, so the next turn has both at hand for its approval.
  if (sameTurn(a, req.turn)) {
    return {{},
            Json{{"status", "needs_chat_approval"},
                 {"approval_surface", "chat"},
                 {"action_id", a.actionID},
                 {"payload_hash", a.payloadHash},
                 {"error", kSameTurn}}};
  }
  // Catches a record whose payload fields changed after staging: the hash kept with it no longer
  // equals one computed now. An empty hash is blocked as well.
  if (a.payloadHash.empty() || a.payloadHash != computePendingChatActionHash(a)) {
    return {{},
            blocked(a, "staged action integrity mismatch; restage the action for confirmation")};
  }
  // Without an id the hash is what names the action, so it must be given.
  bool hashNames = !req.payloadHash.empty() && core::EqualFold(req.payloadHash, a.payloadHash);
  // An id alone passes, and an id with a wrong hash is blocked. Without an id a missing hash is
  // blocked too, even if just one action is pending. Case is ignored, so an upper-case hash
  // matches.
  if ((!req.payloadHash.empty() || req.actionID.empty()) && !hashNames) {
    return {{},
            blocked(a,
                    "payload_hash does not match the staged action; restage and confirm the "
                    "exact action")};
  }
  // Marked before the action is run, not after, so a second approval arriving meanwhile is
  // refused. The returned copy is made after the change and already says "executed".
  a.status = "executed";
  return {a, Json()};
}

// Runs the same decision for a store of JSON records: all are parsed into a temporary map, decided
// on there, and only the approved one is written back. A refusal leaves the JSON untouched.
ChatActionApprovalDecision decidePendingChatActionApproval(std::map<std::string, Json>& store,
                                                           const ChatActionApprovalRequest& req) {
  std::map<std::string, PendingChatAction> records;
  for (const auto& [id, j] : store) {
    PendingChatAction a = pendingChatActionFromStoreJson(j);
    // A record without its own id takes its key, so that messages can name it and the write-back
    // below can find it.
    if (a.actionID.empty()) a.actionID = id;
    records.emplace(id, std::move(a));
  }
  ChatActionApprovalDecision d = decidePendingChatActionApproval(records, req);
  if (d.run) {
    for (const auto& [id, a] : records) {
      if (a.actionID == d.run->actionID) store[id] = pendingChatActionStoreJson(a);
    }
  }
  return d;
}

// Takes only an id, with no turn, conversation or hash, since rejecting runs nothing. Only a
// pending action can be rejected, so one already executed, refused or rejected keeps its status
// and gives an error.
core::Result<PendingChatAction> rejectPendingChatActionIn(
    std::map<std::string, PendingChatAction>& store, std::string_view actionID) {
  PendingChatAction* a = findIn(store, actionID);
  if (!a) return core::Errorf("pending chat action %q not found", actionID);
  if (a->status != "pending") {
    return core::Errorf("chat action %q was already %s", a->actionID, a->status);
  }
  a->status = "rejected";
  return *a;
}

core::Result<PendingChatAction> rejectPendingChatActionIn(std::map<std::string, Json>& store,
                                                          std::string_view actionID) {
  Json* j = findIn(store, actionID);
  if (!j) return core::Errorf("pending chat action %q not found", actionID);
  // A parsed copy, so the change has to be written back through j. The entry is rebuilt from the
  // known fields, and other keys in it are not kept.
  PendingChatAction a = pendingChatActionFromStoreJson(*j);
  if (a.status != "pending") {
    return core::Errorf("chat action %q was already %s", a.actionID, a.status);
  }
  a.status = "rejected";
  *j = pendingChatActionStoreJson(a);
  return a;
}

// Accepts a result only for an executed action that has none, so the first one stays. The id must
// match exactly here, unlike in approval and rejection. Recording null returns true but leaves the
// place open for a later result.
bool recordPendingChatActionResultIn(std::map<std::string, PendingChatAction>& store,
                                     std::string_view actionID, const Json& result) {
  auto it = store.find(std::string(actionID));
  if (it == store.end() || it->second.status != "executed" || !it->second.result.is_null()) {
    return false;
  }
  it->second.result = result;
  return true;
}

bool recordPendingChatActionResultIn(std::map<std::string, Json>& store, std::string_view actionID,
                                     const Json& result) {
  auto it = store.find(std::string(actionID));
  if (it == store.end()) return false;
  // Parsed so that the same two conditions can be tested; the entry is replaced only when both
  // hold.
  PendingChatAction a = pendingChatActionFromStoreJson(it->second);
  if (a.status != "executed" || !a.result.is_null()) return false;
  a.result = result;
  it->second = pendingChatActionStoreJson(a);
  return true;
}

std::string PilotChat::stagePendingChatAction(const core::Context& ctx, PendingChatAction& action) {
  return storeChatAction(ctx, action, "pending");
}

// Takes the same path as staging, so the interface can list the action, but its status is never
// "pending" and an approval by id answers that it was already refused.
std::string PilotChat::recordRefusedChatAction(const core::Context& ctx,
                                               PendingChatAction& action) {
  return storeChatAction(ctx, action, "refused");
}

// Completes the caller's action in place and stores a copy, so after the call the caller also sees
// the id, hash, time and status.
std::string PilotChat::storeChatAction(const core::Context& ctx, PendingChatAction& action,
                                       std::string_view status) {
  PilotChatTurnMeta turn = pilotChatTurnMetaFromCtx(ctx);
  // The action's own conversation comes first, then the turn's, then the default. A conversation
  // of only spaces in a turn of "c1" becomes "c1".
  std::string conv(core::TrimSpace(action.conversationID));
  if (conv.empty()) conv = turn.conversationID;
  action.conversationID = conv.empty() ? kDefaultConversation : conv;
  // Staging details already set by the caller are kept; only gaps are filled from the turn. The
  // same-turn check later depends on these two values.
  if (action.proposedByRequestID.empty()) action.proposedByRequestID = turn.requestID;
  if (action.proposedByTurnSerial == 0) action.proposedByTurnSerial = turn.turnSerial;
  action.status = std::string(status);
  action.createdAt = prodNow();
  action.payloadHash = computePendingChatActionHash(action);
  // The mock pilot hands out its own id, and the production sequence does not advance.
  if (mockMode() && deps_.mockStagePendingAction) {
    action.actionID = deps_.mockStagePendingAction(action);
    return action.actionID;
  }
  core::MutexLock lock(prodDojoMu_);
  // The sequence is raised under the lock, so two stagings at once cannot get the same id: after 4
  // comes act-5. The id is set before the copy, so the stored record knows its own key.
  action.actionID = core::Format("act-%d", ++prod_.actionSeq);
  prod_.pendingActions[action.actionID] = action;
  return action.actionID;
}

// Returns copies, which stay valid after the lock is released. Production actions come in the text
// order of their ids, not by age: act-10 precedes act-2.
std::vector<PendingChatAction> PilotChat::listPendingChatActions(
    std::string_view conversationID) const {
  std::vector<PendingChatAction> out;
  if (mockMode()) {
    // The mock pilot stages its own actions; the production state plays no part there.
    if (deps_.mockPendingActions) {
      for (PendingChatAction& a : deps_.mockPendingActions()) {
        if (shownFor(a, conversationID)) out.push_back(std::move(a));
      }
    }
    return out;
  }
  core::MutexLock lock(prodDojoMu_);
  for (const auto& [id, a] : prod_.pendingActions) {
    if (shownFor(a, conversationID)) out.push_back(a);
  }
  return out;
}

ChatActionApprovalDecision PilotChat::approvePendingChatAction(
    const ChatActionApprovalRequest& req) {
  // The mock's hook is called before prodDojoMu_ is taken, so it does not run under that lock.
  if (mockMode() && deps_.mockApprovePendingAction) return deps_.mockApprovePendingAction(req);
  core::MutexLock lock(prodDojoMu_);
  return decidePendingChatActionApproval(prod_.pendingActions, req);
}

std::optional<PendingChatAction> PilotChat::findPendingChatAction(std::string_view actionID) const {
  if (mockMode() && deps_.mockPendingActions) {
    std::map<std::string, PendingChatAction> all;
    // Keyed by id so that findIn gives the same exact-then-caseless lookup as in production. If
    // the mock lists an id twice, the later entry wins.
    for (PendingChatAction& a : deps_.mockPendingActions()) all[a.actionID] = std::move(a);
    const PendingChatAction* a = findIn(all, actionID);
    return a ? std::optional<PendingChatAction>(*a) : std::nullopt;
  }
  core::MutexLock lock(prodDojoMu_);
  // The pointer is good only under the lock, hence the copy in the return.
  const PendingChatAction* a = findIn(prod_.pendingActions, actionID);
  return a ? std::optional<PendingChatAction>(*a) : std::nullopt;
}

core::Result<PendingChatAction> PilotChat::rejectPendingChatAction(std::string_view actionID) {
  if (mockMode() && deps_.mockRejectPendingAction) return deps_.mockRejectPendingAction(actionID);
  // Lookup and change happen under one lock, so an approval and a rejection of the same action
  // cannot both succeed.
  core::MutexLock lock(prodDojoMu_);
  return rejectPendingChatActionIn(prod_.pendingActions, actionID);
}

// To be called after an approval has marked the action executed; before that it returns false and
// stores nothing.
bool PilotChat::recordPendingChatActionResult(std::string_view actionID, const Json& result) {
  if (mockMode() && deps_.mockRecordPendingActionResult) {
    return deps_.mockRecordPendingActionResult(actionID, result);
  }
  core::MutexLock lock(prodDojoMu_);
  return recordPendingChatActionResultIn(prod_.pendingActions, actionID, result);
}

}  // namespace tessaron::pilotchat
