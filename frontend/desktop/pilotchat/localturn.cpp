// The production local chat turn: history, the engine, the locally kept turn, the final stream
// event, the chat-dojo episode and the reply in the backend's format; beside it the local turn
// store's history merge, rewind and rating, and the byte clipper of the work bridge.
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/time_util.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "backend/grpccall/grpccall.h"
#include "core/crypto.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

namespace tessaron::pilotchat {
namespace {

using assistant::v1::ListTurnsResponse;
using assistant::v1::Turn;
using core::Json;

// Once a conversation holds more than this, its oldest turns are dropped: storing a 41st turn
// removes the first.
constexpr size_t kLocalTurnsPerConversation = 40;
// The deadline set on the context of the history call. The call is made on the turn's own path, so
// listTurns has to heed that context for the wait to end on time.
constexpr auto kHistoryWait = std::chrono::seconds(3);
constexpr char kRewoundSummary[] = "User edited or rewound a production local Dojo chat turn.";

std::string trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }

// Goes through whole microseconds, so finer digits of the clock are cut off.
google::protobuf::Timestamp timestampOf(core::Time t) {
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  return google::protobuf::util::TimeUtil::MicrosecondsToTimestamp(micros);
}

// Carries a gRPC status inside the error, so a caller can read the code back with
// grpccall::StatusCodeOf.
core::Error invalidArgument(const char* message) {
  return grpccall::StatusError(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, message));
}

}  // namespace

// Returns at most n bytes without splitting a character. The order matters: NULs go first so that
// blanks behind them can be trimmed, and invalid bytes go before the length test so that they
// don't use up the budget.
std::string clipUTF8Bytes(std::string_view text, int64_t n) {
  std::string noNul;
  noNul.reserve(text.size());
  for (char c : text) {
    if (c != '\0') noNul += c;
  }
  std::string s(core::TrimSpace(noNul));
  if (s.empty() || n < 1) return "";
  if (!core::ValidUTF8(s)) {
    std::string valid;
    std::string_view rest = s;
    while (!rest.empty()) {
      size_t len = 0;
      char32_t r = core::DecodeRune(rest, &len);
      // A real U+FFFD is three bytes; a one-byte error is an invalid sequence to drop.
      if (!(r == core::kRuneError && len == 1)) valid.append(rest.substr(0, len));
      rest.remove_prefix(len);
    }
    s = std::move(valid);
  }
  if (static_cast<int64_t>(s.size()) <= n) return s;
  // The text is longer than n here, so s[cut] is in range. Stepping back over continuation bytes
  // lands on the start of a character: for "héllo" and n = 2, s[2] is the second byte of é, cut
  // drops to 1 and the result is "h". With n = 3 the cut already falls on a boundary and gives
  // "hé".
  size_t cut = static_cast<size_t>(n);
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  // The cut may leave a trailing blank: "ab cd" at 3 bytes is "ab ", returned as "ab".
  return std::string(core::TrimSpace(std::string_view(s).substr(0, cut)));
}

// The rating is compared exactly, so "UP" is refused, while an empty one is accepted. The note's
// limit counts characters and not bytes: a thousand é pass although they take 2,000 bytes.
core::Error validateLocalChatRating(std::string_view rating, std::string_view note) {
  if (rating != "up" && rating != "down" && !rating.empty()) {
    return invalidArgument("rating must be up, down or empty");
  }
  if (!core::ValidUTF8(note) || core::RuneCount(note) > 1000 ||
      note.find('\0') != std::string_view::npos) {
    return invalidArgument("note must be at most 1,000 characters");
  }
  return {};
}

// The first match wins. A task id beats any page, so page "work" with a task gives "tasks", and a
// start page beats a document id.
std::string inferProdWorkItemOrigin(const AssistantRequest& req) {
  std::string p = core::ToLower(core::TrimSpace(req.page));
  // Matches the root itself or a path below it: "tasks/42" is under "tasks", "tasksx" is not.
  auto under = [&](std::string_view root) {
    return p == root || core::HasPrefix(p, std::string(root) + "/");
  };
  if (!core::TrimSpace(req.taskID).empty() || under("tasks") || under("inbox")) return "tasks";
  if (under("start") || p == "work/start") return "start";
  if (under("views") || !core::TrimSpace(req.documentID).empty()) return "views";
  // A plain prefix is enough here, so "localfs-x" counts too.
  if (core::HasPrefix(p, "localfs")) return "localfs";
  return "";
}

// One refused dashboard call yields two tags, tool_refused and dashboard_open_failed. Names are
// trimmed and lowercased for the comparison only; the refusal tag keeps the name as recorded.
TurnFailureSignals collectProdTurnFailureSignals(
    const std::vector<chatdojo::ToolCallRecord>& records) {
  TurnFailureSignals out;
  for (const chatdojo::ToolCallRecord& r : records) {
    if (r.Refused) out.tags.push_back("tool_refused:" + r.Name);
    std::string name = core::ToLower(core::TrimSpace(r.Name));
    bool dashboard =
        name == "create_or_edit_dashboard" || name == "views.save" || name == "open_dashboard";
    if (dashboard && (!r.OK || r.Refused)) {
      out.tags.push_back("dashboard_open_failed");
      out.dashboardOpenFailed = true;
    }
  }
  return out;
}

// Gathers the history given to the model. If the backend fails, is late or is not wired, the
// locally stored turns are used alone.
std::vector<Turn> PilotChat::loadProductionPriorTurns(const core::Context& ctx,
                                                      std::string_view conversationID) const {
  if (core::TrimSpace(conversationID).empty()) return {};
  std::optional<ListTurnsResponse> backend;
  if (deps_.listTurns) {
    auto [timed, cancel] = core::Context::WithTimeout(ctx, kHistoryWait);
    auto listed = deps_.listTurns(timed, std::string(conversationID));
    // An answer that comes after the wait counts as none, even if the seam ignored the context.
    if (listed.ok() && !timed.Done()) backend = std::move(*listed);
    // Called after the Done() test above, because a cancelled context would count as done and
    // discard a good answer.
    cancel();
  }
  auto merged = mergeProductionLocalChatHistory(conversationID, backend);
  if (!merged) return {};
  return {merged->turns().begin(), merged->turns().end()};
}

// Backend turns come first and are kept as they are, then the local turns whose ids the backend
// does not have. With nothing stored locally the backend's answer is passed through, nullopt
// included.
std::optional<ListTurnsResponse> PilotChat::mergeProductionLocalChatHistory(
    std::string_view conversationID, const std::optional<ListTurnsResponse>& backend) const {
  std::string id = trimmed(conversationID);
  if (id.empty()) return backend;
  // A copy taken under the lock, so the merge runs without holding it and may move turns out.
  std::vector<Turn> local;
  {
    core::MutexLock lock(prodDojoMu_);
    auto it = prod_.turns.find(id);
    if (it != prod_.turns.end()) local = it->second;
  }
  if (local.empty()) return backend;
  ListTurnsResponse out;
  std::set<std::string> seen;
  if (backend) {
    for (const Turn& t : backend->turns()) {
      *out.add_turns() = t;
      if (std::string r = trimmed(t.request_id()); !r.empty()) seen.insert(r);
    }
  }
  for (Turn& t : local) {
    std::string r = trimmed(t.request_id());
    // insert reports false for an id already seen, which skips the turn. Turns without an id can't
    // be matched and are therefore kept.
    if (!r.empty() && !seen.insert(r).second) continue;
    *out.add_turns() = std::move(t);
  }
  return out;
}

// Only the arguments need trimming, because the store holds ids that were trimmed when the turn
// was saved.
bool PilotChat::hasProdLocalChatTurn(std::string_view conversationID,
                                     std::string_view requestID) const {
  std::string c = trimmed(conversationID);
  std::string r = trimmed(requestID);
  if (c.empty() || r.empty()) return false;
  core::MutexLock lock(prodDojoMu_);
  auto it = prod_.turns.find(c);
  if (it == prod_.turns.end()) return false;
  for (const Turn& t : it->second) {
    if (t.request_id() == r) return true;
  }
  return false;
}

// Removes the named turn and all later ones, and returns how many ids were removed. An unknown id
// changes nothing and returns 0; a blank one clears the conversation.
int32_t PilotChat::truncateProductionLocalChat(std::string_view conversationID,
                                               std::string_view requestID) {
  std::string c = trimmed(conversationID);
  if (c.empty()) return 0;
  std::string r = trimmed(requestID);
  std::vector<std::string> removed;
  {
    core::MutexLock lock(prodDojoMu_);
    auto it = prod_.turns.find(c);
    // Null when the conversation has no stored turns. A blank request id still goes on in that
    // case, to clear the local mark.
    std::vector<Turn>* turns = it == prod_.turns.end() ? nullptr : &it->second;
    size_t from = 0;
    bool found = r.empty();
    if (!r.empty() && turns) {
      for (size_t k = 0; k < turns->size(); ++k) {
        if ((*turns)[k].request_id() == r) {
          from = k;
          found = true;
          break;
        }
      }
    }
    if (found) {
      if (turns) {
        for (size_t k = from; k < turns->size(); ++k) {
          if (std::string id = trimmed((*turns)[k].request_id()); !id.empty()) {
            removed.push_back(id);
          }
        }
      }
      // from is above 0 only if the loop found a turn, so turns is not null here. At 0 nothing
      // would remain, so the entry and the local mark go together.
      if (from > 0) {
        turns->resize(from);
      } else {
        if (turns) prod_.turns.erase(it);
        prod_.localConvs.erase(c);
      }
    }
  }
  // Runs after the lock is released, so the callback can take its time or call into this object
  // again.
  if (!removed.empty() && deps_.markTurnRewound) deps_.markTurnRewound(removed, kRewoundSummary);
  return static_cast<int32_t>(removed.size());
}

// The rating is reported for any non-blank request id, stored here or not. Only the byte length of
// the trimmed note is passed on, not its text.
void PilotChat::rateProductionLocalChat(std::string_view conversationID, std::string_view requestID,
                                        std::string_view rating, std::string_view note) {
  std::string r = trimmed(requestID);
  if (!r.empty() && deps_.markTurnRated) {
    deps_.markTurnRated(r, rating, static_cast<int64_t>(core::TrimSpace(note).size()));
  }
  std::string c = trimmed(conversationID);
  if (c.empty()) return;
  core::MutexLock lock(prodDojoMu_);
  auto it = prod_.turns.find(c);
  if (it == prod_.turns.end()) return;
  for (Turn& t : it->second) {
    // Stored ids are not blank, so a blank request id matches no turn.
    if (t.request_id() == r) {
      t.set_rating(std::string(rating));
      return;
    }
  }
}

// Runs one turn and returns the reply as JSON with true, or an empty string with false when the
// backend is to answer. The identity generation and the reset count are read before the history is
// loaded, so a change at any later point of the turn shows up in the check before storing.
std::pair<std::string, bool> PilotChat::tryProductionLocalDojoChat(const core::Context& ctx,
                                                                   const AssistantRequest& req) {
  std::string c = trimmed(req.conversationID);
  // Without readIdentity the generation stays 0 and only the reset count can reveal a change.
  auto generation = [this] { return deps_.readIdentity ? deps_.readIdentity().generation : 0; };
  const uint64_t startedUnder = generation();
  uint64_t resets = 0;
  {
    core::MutexLock lock(prodDojoMu_);
    resets = prodResets_;
  }
  std::vector<Turn> prior = loadProductionPriorTurns(ctx, c);
  // Taken after the history is loaded, so LatencyMs does not include that wait.
  core::Time started = std::chrono::system_clock::now();
  PilotChatRunTrace trace = runPilotChatAgentWithContext(&ctx, prior, req);

  // Sends the id exactly as the client gave it, since the client matches events by it; the store
  // and the episode use the trimmed form.
  auto emit = [&](const std::string& text) {
    if (!deps_.emitAssistantStream || core::TrimSpace(req.requestID).empty()) return;
    Json payload = Json::object();
    payload["request_id"] = req.requestID;
    payload["text"] = text;
    deps_.emitAssistantStream(payload);
  };
  if (!trace.usedLLM || core::TrimSpace(trace.answer).empty()) {
    // Clear the progress already shown; the backend answers instead.
    if (trace.firstSignalMs > 0) emit("");
    return {"", false};
  }

  assistant::v1::Reply reply;
  reply.set_intent("chat");
  reply.set_message(trace.answer);
  reply.set_page(req.page);
  reply.set_document_id(req.documentID);
  emit(trace.answer);

  Turn turn;
  std::string requestID = trimmed(req.requestID);
  // The new id serves the store and the episode. No event is sent for it, because emit looks at
  // the request's own id.
  if (requestID.empty()) requestID = core::NewUuidV4().String();
  turn.set_request_id(requestID);
  turn.set_message(req.message);
  *turn.mutable_reply() = reply;
  *turn.mutable_created_at() = timestampOf(std::chrono::system_clock::now());
  // A sign-out or company switch while the turn ran has reset the state for the next identity,
  // which must not inherit this turn. The generation is read first: a reset that follows a
  // change of identity then shows in the count under the lock.
  const bool sameIdentity = generation() == startedUnder;
  bool current = false;
  {
    core::MutexLock lock(prodDojoMu_);
    // The check and the store happen under one hold of the lock, so a reset can't slip in between.
    // A blank conversation id skips the store but leaves current true, and its episode is still
    // recorded.
    current = sameIdentity && prodResets_ == resets;
    if (current && !c.empty()) {
      std::vector<Turn>& turns = prod_.turns[c];
      turns.push_back(std::move(turn));
      if (turns.size() > kLocalTurnsPerConversation) {
        turns.erase(turns.begin(), turns.end() - kLocalTurnsPerConversation);
      }
      prod_.localConvs.insert(c);
    }
  }

  core::Time finished = std::chrono::system_clock::now();
  chatdojo::TurnEpisode e;
  e.RequestID = requestID;
  e.ConversationID = c;
  e.PolicyID = trace.policyID;
  e.PolicyVersion = trace.policyVersion;
  e.Page = req.page;
  e.WorkItemOrigin = inferProdWorkItemOrigin(req);
  e.StartedAt = started;
  e.FinishedAt = finished;
  e.LatencyMs = std::chrono::duration_cast<std::chrono::milliseconds>(finished - started).count();
  e.FirstSignalMs = trace.firstSignalMs;
  e.UsedLLM = true;
  e.Provider = trace.provider;
  e.Model = trace.model;
  e.Rounds = trace.rounds;
  e.Tools = trace.tools;
  e.Artifacts = trace.artifacts;
  // True only if at least one tool ran and each one succeeded; an answer given without tools is
  // not grounded.
  e.Grounded = !trace.tools.empty();
  for (const chatdojo::ToolCallRecord& r : trace.tools) e.Grounded = e.Grounded && r.OK;
  e.Outcome = trace.hadError ? "error" : "resolved";
  TurnFailureSignals failures = collectProdTurnFailureSignals(trace.tools);
  e.DashboardOpenFailed = failures.dashboardOpenFailed;
  e.FailureTags = failures.tags;
  e.RedactedPromptPattern = chatdojo::RedactPromptPatternWithTerms(req.message, {});
  if (current && deps_.recordTurn) deps_.recordTurn(std::move(e));

  std::string json;
  google::protobuf::util::JsonPrintOptions options;
  // Keeps names such as document_id; by default protobuf would print documentId.
  options.preserve_proto_field_names = true;
  if (!google::protobuf::util::MessageToJsonString(reply, &json, options).ok()) return {"", false};
  return {json, true};
}

}  // namespace tessaron::pilotchat
