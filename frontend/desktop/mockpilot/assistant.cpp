// The canned assistant, the work-chat catalogue and the Quends directory of the simulated
// backend.
#include "frontend/desktop/mockpilot/assistant.h"

#include <algorithm>

#include "backend/apijson/apijson.h"
#include "backend/grpccall/grpccall.h"
#include "backend/services/quends/api/quends.pb.h"
#include "core/filepath.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/assistantbridge/quends.h"
#include "frontend/desktop/pilottools/draft_task.h"

namespace tessaron::mockpilot {
namespace {

namespace av1 = assistant::v1;
using core::Json;
using localengine::WorkProposal;

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Plain substring tests without word boundaries or case folding, so callers pass text that is
// already lower case.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (contains(text, w)) return true;
  }
  return false;
}

std::string lower(std::string_view s) { return core::ToLower(s); }

// The scan resumes after each match in the source text, so inserted text is not searched again;
// replacing "\n" with "\n> " therefore ends. The searched string must not be empty, since the
// position would then never advance.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  size_t at = 0;
  for (size_t hit; (hit = text.find(from, at)) != std::string_view::npos; at = hit + from.size()) {
    out.append(text.substr(at, hit - at));
    out.append(to);
  }
  out.append(text.substr(at));
  return out;
}

// Without a newline, find returns npos and substr yields the whole text.
std::string firstLine(std::string_view text) {
  return std::string(text.substr(0, text.find('\n')));
}

// Gives nothing both when no record was stored and when the stored JSON does not parse, so the
// caller treats the two alike. FromJson returns an error, hence true means failure.
std::optional<WorkProposal> proposalOf(const std::optional<Json>& record) {
  if (!record) return std::nullopt;
  WorkProposal p;
  if (localengine::FromJson(*record, &p)) return std::nullopt;
  return p;
}

// The reply that talks about a discovery proposal.
AssistantReply proposalReply(const WorkProposal& p, bool enabling, const ReplySources& sources) {
  // Sections are added only when their data exists. The returned subject is the signal that
  // matters to messageTurn: filled in when enabling, it causes a review task to be queued; left
  // empty, the reply is only text.
  std::string out = core::Format("I checked your real workspace signals for **%s**", p.Title);
  if (!p.PrimaryFile.empty()) out += core::Format(" (`%s`)", core::filepath::Base(p.PrimaryFile));
  out += ".\n\n";
  if (!p.Summary.empty()) out += p.Summary + "\n\n";
  if (!p.PrimaryFile.empty() && sources.kpis) {
    // The reader may be unset, return nothing or return an empty list; the heading is written only
    // once there is at least one card, and at most three are shown.
    if (auto cards = sources.kpis(p.PrimaryFile); cards && !cards->empty()) {
      out += "**Live numbers read locally:**\n";
      for (size_t i = 0; i < cards->size() && i < 3; ++i) {
        out += core::Format("- **%s:** %s\n", (*cards)[i].Label, (*cards)[i].Value);
      }
      out += "\n";
    }
  }
  if (!p.Receipts.empty()) {
    out += "**Sources verified locally:**\n";
    for (const localengine::Receipt& r : p.Receipts) {
      out += core::Format("- **%s** (%s) — %s\n", r.Title, r.Kind, r.Detail);
    }
    out += "\n";
  }
  if (!p.DraftPreview.empty()) {
    // Every line of the draft needs its own quote mark: "a\nb" becomes "> a\n> b", otherwise the
    // Markdown quote would depend on how the lines continue.
    out += "**Ready-to-approve draft:**\n> " + replaceAll(p.DraftPreview, "\n", "\n> ") + "\n\n";
  }
  if (!enabling) {
    out +=
        "Say **\"turn it on\"** if you want me to watch this automatically and queue drafts in "
        "**Inbox** for your approval.";
    // The empty subject tells messageTurn that nothing is to be queued.
    return {out, "", ""};
  }
  out +=
      "I turned this workflow on and queued the first review draft in **Inbox** for your "
      "sign-off. Nothing sends without your approval.";
  // A draft preview that is blank after trimming gives way to the summary as the body of the
  // review task.
  return {out, p.Title, core::TrimSpace(p.DraftPreview).empty() ? p.Summary : p.DraftPreview};
}

core::Error invalidAction() {
  return grpccall::StatusError(
      grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "invalid assistant action"));
}

// Flooring, not truncating, keeps the nanoseconds non-negative for times before the epoch, as the
// Timestamp format requires: -0.25 s becomes seconds -1 and nanos 750000000.
void stamp(google::protobuf::Timestamp* ts, core::Time t) {
  const auto since = t.time_since_epoch();
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  ts->set_seconds(secs.count());
  ts->set_nanos(static_cast<int32_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count()));
}

// The inverse of stamp, down to the resolution of core::Time; workChatCatalog uses it to compare
// update times.
core::Time timeOf(const google::protobuf::Timestamp& ts) {
  return core::Time(std::chrono::duration_cast<core::Time::duration>(
      std::chrono::seconds(ts.seconds()) + std::chrono::nanoseconds(ts.nanos())));
}

// Runs one chat turn: copy the history, ask the agent or build the canned reply, queue a draft if
// the reply has a subject, record the episode, store the turn and stream the text. The mutex is
// taken in short separate blocks, so callbacks run without it and other calls may change the state
// in between.
core::Result<std::string> messageTurn(LocalMockPilotState& state,
                                      const pilotchat::AssistantRequest& request,
                                      const AssistantDeps& deps) {
  const core::Time started = deps.clock->Now();
  pilotchat::AssistantRequest req = request;
  // Turns without a conversation id share this one key, for reading the history as well as for
  // storing the new turn.
  if (req.conversationID.empty()) req.conversationID = "local-pilot-chat";
  std::vector<av1::Turn> history;
  {
    core::MutexLock lock(state.mu);
    auto it = state.turns.find(req.conversationID);
    // A copy, so the agent can work on it after the lock is released.
    if (it != state.turns.end()) history = it->second;
  }
  pilotchat::PilotChatRunTrace trace;
  if (deps.runAgent) trace = deps.runAgent(history, req);
  AssistantReply reply;
  if (trace.usedLLM) {
    reply.text = trace.answer;
  } else {
    // Called with no lock held, because this function takes state.mu itself to read or store the
    // last proposal.
    reply = buildMockPilotAssistantReply(state, req.message, req.visibleText, deps.sources);
  }
  // Only the canned reply sets a subject, so an answer from the agent never queues a task here.
  const bool draft = !reply.subject.empty();
  if (draft) {
    trace.artifacts.push_back("draft_task");
    const core::Time now = deps.clock->Now();
    {
      core::MutexLock lock(state.mu);
      // One number ties the records together: if nextSeq was 4, this gives "task-enabled-5",
      // "run-task-enabled-5" and "digest-enabled-5". workChatCatalog draws chat ids from the same
      // counter, so task numbers may have gaps.
      const int64_t n = ++state.nextSeq;
      const std::string taskID = core::Format("task-enabled-%d", n);
      const std::string runID = "run-" + taskID;
      // Run and task are added under the same lock, so a reader holding the mutex cannot find one
      // without the other.
      state.runs.push_back(pilottools::buildPilotDraftRun(runID, taskID, reply.subject,
                                                          kDemoTeamAddress, utcRFC3339(now)));
      work::v1::HumanTask task;
      task.set_id(taskID);
      task.set_kind(work::v1::TASK_KIND_REVIEW);
      task.set_state(work::v1::TASK_STATE_OPEN);
      task.set_revision(1);
      task.set_title(core::Format("Review first draft: %s", reply.subject));
      task.set_body(reply.content);
      task.set_run_id(runID);
      // Repeats the subject and body as JSON along with the destination; change it together with
      // the title and body above, which carry the same text.
      task.set_review_payload_json(
          core::WriteJsonOrNull(Json{{"content", reply.content},
                                     {"destination", std::string(kDemoTeamAddress)},
                                     {"subject", reply.subject}}));
      task.set_review_digest(core::Format("digest-enabled-%d", n));
      task.set_notification_reason("review_requested");
      stamp(task.mutable_created_at(), now);
      *task.mutable_updated_at() = task.created_at();
      state.tasks.push_back(std::move(task));
    }
    // Sent after the lock is released and the task is stored, so a listener that reads the state
    // in response can take the mutex and find the new task.
    if (deps.emit) deps.emit("work:changed");
  }
  av1::Reply out;
  out.set_intent("chat");
  out.set_message(reply.text);
  out.set_page(req.page);
  out.set_document_id(req.documentID);
  // Taken after the draft is queued, so the recorded latency covers the agent call, the reply and
  // the task.
  const core::Time finished = deps.clock->Now();
  if (deps.recordTurn) {
    chatdojo::TurnEpisode e;
    e.RequestID = req.requestID;
    e.ConversationID = req.conversationID;
    e.Page = req.page;
    e.StartedAt = started;
    e.FinishedAt = finished;
    e.LatencyMs = std::chrono::duration_cast<std::chrono::milliseconds>(finished - started).count();
    e.PolicyID = trace.policyID;
    e.PolicyVersion = trace.policyVersion;
    e.FirstSignalMs = trace.firstSignalMs;
    e.UsedLLM = trace.usedLLM;
    e.Provider = trace.provider;
    e.Model = trace.model;
    e.Rounds = trace.rounds;
    e.Tools = trace.tools;
    e.Artifacts = trace.artifacts;
    // Any one of three things is enough: a queued draft, a tool that ran, or an answer from the
    // model.
    e.Grounded = draft || !trace.tools.empty() || trace.usedLLM;
    // An error counts as a fallback only if the model's answer was not used; a run that had an
    // error but still produced the answer is "resolved".
    e.Outcome = !trace.usedLLM && trace.hadError ? "fallback" : "resolved";
    deps.recordTurn(std::move(e));
  }
  {
    av1::Turn turn;
    turn.set_request_id(req.requestID);
    turn.set_message(req.message);
    turn.set_document_id(req.documentID);
    *turn.mutable_reply() = out;
    // Both times of the stored turn are the finish time, not the moment the request came in; that
    // start time goes only into the episode.
    stamp(turn.mutable_created_at(), finished);
    *turn.mutable_replied_at() = turn.created_at();
    core::MutexLock lock(state.mu);
    // Creates the conversation on its first turn. Two messages running at once in one conversation
    // are stored in the order they reach this point, not the order they started.
    state.turns[req.conversationID].push_back(std::move(turn));
  }
  // The whole text goes out as a single event once the turn is stored. Without a request id there
  // is nothing to tie the event to, so it is skipped.
  if (deps.stream && !req.requestID.empty()) {
    deps.stream(Json{{"request_id", req.requestID}, {"text", reply.text}});
  }
  return apijson::Marshal(out, apijson::kAssistant);
}

}  // namespace

// Expects lower-case text, since the phrases are compared as they stand. A phrase may sit anywhere
// in the message, so "please turn it on now" confirms too.
bool isWorkflowEnableConfirm(std::string_view lowered) {
  return containsAny(
      lowered, {"turn it on", "turn on", "enable it", "enable this", "enable workflow", "activate",
                "yes, start", "start watching", "set it up", "approve and enable"});
}

// Tries ever looser rules and returns the first hit: the proposal's own words, then tool names,
// then dashboard words, then general questions. L must already be lower case. Within a rule, the
// order of the proposals in the brief settles ties.
std::optional<WorkProposal> matchDiscoveryProposal(std::string_view L,
                                                   const localengine::DiscoveryBrief& brief) {
  if (brief.Proposals.empty()) return std::nullopt;
  for (const WorkProposal& p : brief.Proposals) {
    const std::string A = lower(core::TrimSpace(p.ActionPrompt));
    const std::string T = lower(core::TrimSpace(p.Title));
    const std::string B = p.PrimaryFile.empty() ? "" : lower(core::filepath::Base(p.PrimaryFile));
    std::string S = B;
    // Strips the extension, "q3_sales.xlsx" to "q3_sales", but only if no path separator follows
    // the last dot. A name without a dot is kept whole.
    if (size_t dot = B.rfind('.');
        dot != std::string::npos && B.find_first_of("/\\", dot) == std::string::npos) {
      S = B.substr(0, dot);
    }
    // A message that is merely part of the action prompt must have at least 12 bytes, so short
    // replies such as "yes" do not match by accident. The file stem needs at least 4 and is
    // compared with underscores as spaces: "q3_sales" is found in "show q3 sales".
    bool match = (!A.empty() && (L == A || contains(L, A) || (L.size() > 11 && contains(A, L)))) ||
                 (!T.empty() && contains(L, T)) || (!B.empty() && contains(L, B)) ||
                 (S.size() > 3 && contains(L, replaceAll(S, "_", " ")));
    // Receipt titles are a second chance within the same proposal, tried only if its own fields
    // failed, and titles of three bytes or fewer are ignored.
    for (const localengine::Receipt& r : p.Receipts) {
      if (match) break;
      const std::string title = lower(r.Title);
      match = title.size() > 3 && contains(L, title);
    }
    if (match) return p;
  }
  static constexpr std::string_view kToolWords[] = {
      "fireflies",       "fathom",     "zoom",      "otter",      "gong",
      "notion",          "grain",      "read.ai",   "loom",       "google meet",
      "meeting",         "transcript", "recording", "outlook",    "gmail",
      "microsoft teams", "teams",      "slack",     "google chat"};
  // A word counts only if it occurs both in the message and in a proposal's text. Words form the
  // outer loop, so the table order outranks the proposal order: for "zoom meeting", "zoom" is
  // tried on every proposal before "meeting" is tried on any.
  for (std::string_view word : kToolWords) {
    if (!contains(L, word)) continue;
    for (const WorkProposal& p : brief.Proposals) {
      std::string hay = lower(p.Title + " " + p.Summary + " " + p.WhySpotted);
      for (const localengine::Receipt& r : p.Receipts) {
        hay += " " + lower(r.Title + " " + r.Location + " " + r.Detail);
      }
      if (contains(hay, word)) return p;
    }
  }
  // If the brief has no live dashboard, control falls through to the general questions below.
  if (containsAny(L, {"dashboard", "live", "excel", "kpi", "what moved"})) {
    for (const WorkProposal& p : brief.Proposals) {
      if (p.Kind == "live_dashboard") return p;
    }
  }
  if (containsAny(L, {"what did you find", "my files", "my spreadsheets", "discovered",
                      "what needs my reply", "what needs my attention"})) {
    // front() relies on the early return above for an empty list.
    return brief.Proposals.front();
  }
  return std::nullopt;
}

// Works down a ladder and returns at the first rung that fits: a matched or remembered proposal,
// the list of local files, a generic enable, the open item on screen, and last a general offer of
// help. Only the enabling paths fill in a subject, which is what makes messageTurn queue a task.
AssistantReply buildMockPilotAssistantReply(LocalMockPilotState& state, std::string_view message,
                                            std::string_view visibleText,
                                            const ReplySources& sources) {
  const std::string trimmed(core::TrimSpace(message));
  const std::string L = lower(trimmed);
  const bool enabling = isWorkflowEnableConfirm(L);
  std::optional<localengine::DiscoveryBrief> brief;
  if (sources.latestBrief) brief = sources.latestBrief();
  if (brief && !brief->Proposals.empty()) {
    std::optional<WorkProposal> p = matchDiscoveryProposal(L, *brief);
    // A bare "turn it on" names no proposal, and its 10 bytes are too short for the partial prompt
    // match, so it refers to the proposal discussed last. This is tried only while the current
    // brief has proposals.
    if (!p && enabling) {
      core::MutexLock lock(state.mu);
      p = proposalOf(state.lastProposal);
    }
    if (p) {
      {
        core::MutexLock lock(state.mu);
        // Remembered whether or not this message enables anything, so that a later "turn it on"
        // finds the proposal just talked about. It is stored as JSON, which proposalOf reads back.
        state.lastProposal = localengine::ToJson(*p);
      }
      return proposalReply(*p, enabling, sources);
    }
  }
  // With proposals in the brief, these same phrases already select the first one, so this rung is
  // reached only when there is no brief or it is empty.
  if (containsAny(L, {"what did you find", "my files", "my spreadsheets", "discovered"}) &&
      sources.files) {
    if (auto files = sources.files(); files && !files->empty()) {
      std::string out = core::Format("I found **%d real local files** on your machine:\n\n",
                                     static_cast<int64_t>(files->size()));
      for (const localfs::FileEntry& f : *files) {
        // Without a cluster name the parent directory's own name is shown: a file in
        // "/data/reports" is listed under "reports".
        std::string folder = core::TrimSpace(f.DirCluster).empty()
                                 ? core::filepath::Base(core::filepath::Dir(f.Path))
                                 : f.DirCluster;
        out += core::Format("- **%s** (`%s`)\n", f.Name, folder);
      }
      out +=
          "\nAsk me about any of these files or say **\"turn it on\"** to watch a spreadsheet "
          "and queue review drafts in **Inbox**.";
      return {out, "", ""};
    }
  }
  // Enabling without any proposal to go by. The subject comes from the first visible line, or a
  // fixed title if nothing is visible, so that a draft can still be queued.
  if (enabling) {
    AssistantReply r;
    r.content = core::Format(
        "Workflow enabled from your local workspace request (%s). Waiting for your sign-off in "
        "Inbox before anything is sent or pushed.",
        core::clipString(trimmed, 100));
    const std::string visible = pilotchat::scrubPilotVisibleText(visibleText, 180);
    if (!visible.empty()) {
      const std::string first = firstLine(visible);
      // Only the subject is clipped here; the body below quotes the first line in full.
      r.subject = core::clipString(first, 84);
      r.content = core::Format(
          "Prepared ready-to-review draft for %s. Tessaron stays approval-gated until you sign "
          "off in Inbox.",
          first);
    } else {
      r.subject = "Review workflow draft";
    }
    r.text = core::Format(
        "Done — **%s** is now active.\n\nI queued the draft in **Inbox** for your sign-off. "
        "Tessaron never sends external messages or pushes code without your approval.",
        r.subject);
    return r;
  }
  // From here on nothing is enabled, so both remaining replies leave subject and content empty and
  // no task results.
  const std::string visible = pilotchat::scrubPilotVisibleText(visibleText, 420);
  if (!visible.empty()) {
    return {core::Format("I reviewed the open item (**%s**).\n\nI can help verify the facts "
                         "against your local files, repos, meetings, and emails, revise the "
                         "draft, or queue next steps — tell me what you'd like to adjust or say "
                         "**\"turn it on\"** to save an updated draft in **Inbox**.",
                         core::clipString(firstLine(visible), 120)),
            "", ""};
  }
  return {core::Format("I'm ready to help with your local files, git repositories, meetings, and "
                       "work messages (re: %q).\n\nConnect your meetings, inbox, or local folders "
                       "(or ask me to inspect a spreadsheet, repo, or meeting transcript) and "
                       "I'll ground every answer and approval-gated draft in your real "
                       "workspace data.",
                       core::clipString(trimmed, 80)),
          "", ""};
}

// Dispatches on the action name. State is read or changed under the mutex, while callbacks and
// marshalling run after it is released.
core::Result<std::string> assistant(LocalMockPilotState& state,
                                    const pilotchat::AssistantRequest& req,
                                    const AssistantDeps& deps) {
  const std::string& a = req.action;
  // The three actions share one answer: all stored turns, oldest first. An unknown conversation
  // gives an empty list, not an error.
  if (a == "list" || a == "history" || a == "restore") {
    av1::ListTurnsResponse out;
    {
      core::MutexLock lock(state.mu);
      auto it = state.turns.find(req.conversationID);
      if (it != state.turns.end()) {
        for (const av1::Turn& t : it->second) *out.add_turns() = t;
      }
    }
    return apijson::Marshal(out, apijson::kAssistant);
  }
  if (a == "rate") {
    {
      core::MutexLock lock(state.mu);
      auto it = state.turns.find(req.conversationID);
      if (it != state.turns.end()) {
        // Iterates by reference so that the rating lands in the stored turn; only the first turn
        // with this request id is rated.
        for (av1::Turn& t : it->second) {
          if (t.request_id() == req.requestID) {
            t.set_rating(req.rating);
            break;
          }
        }
      }
    }
    // Called even if no turn matched. It receives the trimmed length of the note in bytes, not its
    // text.
    if (deps.markRated) {
      deps.markRated(req.requestID, req.rating,
                     static_cast<int64_t>(core::TrimSpace(req.note).size()));
    }
    return apijson::Marshal(av1::RateTurnResponse(), apijson::kAssistant);
  }
  // Drops the named turn and everything after it. With turns r1 to r4, truncating at r2 keeps r1
  // and reports 3 hidden; an id that is not found removes nothing and leaves the count at zero.
  if (a == "truncate") {
    av1::TruncateConversationResponse out;
    std::vector<std::string> removed;
    {
      core::MutexLock lock(state.mu);
      auto it = state.turns.find(req.conversationID);
      // An empty id must not reach the search, where it would match the first turn stored without
      // one and cut the conversation there.
      if (!req.requestID.empty() && it != state.turns.end()) {
        std::vector<av1::Turn>& turns = it->second;
        auto at = std::find_if(turns.begin(), turns.end(),
                               [&](const av1::Turn& t) { return t.request_id() == req.requestID; });
        if (at != turns.end()) {
          // The ids have to be collected before the erase below destroys the turns. Turns without
          // an id are left out here but still counted as hidden, so the two numbers can differ.
          for (auto t = at; t != turns.end(); ++t) {
            if (!t->request_id().empty()) removed.push_back(t->request_id());
          }
          out.set_hidden(static_cast<int32_t>(turns.end() - at));
          turns.erase(at, turns.end());
        }
      }
    }
    // Skipped when no id was collected, and called from the copied ids after the lock is gone.
    if (!removed.empty() && deps.markRewound) {
      deps.markRewound(removed, "User rewound a chat turn to retry.");
    }
    return apijson::Marshal(out, apijson::kAssistant);
  }
  if (a == "message") return messageTurn(state, req, deps);
  // This and the other review actions below answer with empty messages and leave the state
  // untouched.
  if (a == "prepare-reply" || a == "resume-review-run") {
    return apijson::Marshal(av1::PrepareReplyResponse(), apijson::kAssistant);
  }
  if (a == "get-review-run")
    return apijson::Marshal(av1::GetReviewRunResponse(), apijson::kAssistant);
  if (a == "list-review-runs") {
    return apijson::Marshal(av1::ListReviewRunsResponse(), apijson::kAssistant);
  }
  if (a == "decide-review-task") {
    return apijson::Marshal(av1::DecideReviewTaskResponse(), apijson::kAssistant);
  }
  return invalidAction();
}

assistantbridge::WorkChatCatalogResult workChatCatalog(LocalMockPilotState& state,
                                                       std::string_view action,
                                                       std::string_view payload,
                                                       core::Clock& clock) {
  using grpc::StatusCode;
  // Held for the whole call, because the list branch keeps pointers to stored conversations and
  // the save branch edits one through a reference.
  core::MutexLock lock(state.mu);
  auto answer = [](const google::protobuf::Message& m) {
    auto data = apijson::Marshal(m, apijson::kWorkChatCatalog);
    if (!data.ok()) return assistantbridge::WorkChatCatalogFailure(StatusCode::INTERNAL);
    return assistantbridge::WorkChatCatalogResult{std::move(data).value(), "", ""};
  };
  if (action == "list") {
    av1::ListConversationsRequest req;
    std::string_view text = core::TrimSpace(payload);
    // A blank payload is a valid request with default values: no archived chats and no work-item
    // filter. Unmarshal returns an error, so true means the payload was rejected.
    if (!text.empty() && apijson::Unmarshal(text, &req, apijson::kWorkChatCatalog)) {
      return assistantbridge::WorkChatCatalogFailure(StatusCode::INVALID_ARGUMENT);
    }
    std::vector<const av1::ConversationMetadata*> kept;
    for (const auto& [id, c] : state.conversations) {
      if (c.archived() && !req.include_archived()) continue;
      // With a filter set, a chat must carry a work item equal in both kind and id; chats without
      // one are left out.
      if (req.has_work_item() &&
          (!c.has_work_item() || c.work_item().kind() != req.work_item().kind() ||
           c.work_item().id() != req.work_item().id())) {
        continue;
      }
      kept.push_back(&c);
    }
    // Most recently updated first; the stable sort leaves chats with equal times in the order the
    // container gave them.
    std::stable_sort(kept.begin(), kept.end(), [](const auto* a, const auto* b) {
      return timeOf(a->updated_at()) > timeOf(b->updated_at());
    });
    av1::ListConversationsResponse out;
    for (const auto* c : kept) *out.add_conversations() = *c;
    return answer(out);
  }
  if (action == "save") {
    av1::SaveConversationMetadataRequest req;
    // Unlike listing, saving needs a payload.
    if (payload.empty() || apijson::Unmarshal(payload, &req, apijson::kWorkChatCatalog)) {
      return assistantbridge::WorkChatCatalogFailure(StatusCode::INVALID_ARGUMENT);
    }
    std::string id(core::TrimSpace(req.conversation_id()));
    // A save without an id starts a new chat; the number comes from the counter shared with the
    // draft tasks.
    if (id.empty()) id = core::Format("local-chat-%d", ++state.nextSeq);
    // Creates or updates in one step: an existing entry is left as it is, and "made" tells whether
    // the defaults below are needed.
    auto [it, made] = state.conversations.try_emplace(id);
    av1::ConversationMetadata& c = it->second;
    if (made) {
      c.set_conversation_id(id);
      c.set_title("New chat");
      c.set_version(0);
    }
    // Only fields present in the request are applied, so an absent pinned flag keeps the old value
    // while an explicit false clears it.
    if (req.has_title()) c.set_title(req.title());
    if (req.has_pinned()) c.set_pinned(req.pinned());
    if (req.has_archived()) c.set_archived(req.archived());
    // The work item is set once: a later save naming another one succeeds but leaves the first in
    // place.
    if (req.has_work_item() && !c.has_work_item()) *c.mutable_work_item() = req.work_item();
    // Grows by one on every save, even if no field changed; a new chat starts at 0 and is
    // therefore returned with version 1.
    c.set_version(c.version() + 1);
    stamp(c.mutable_updated_at(), clock.Now());
    av1::SaveConversationMetadataResponse out;
    *out.mutable_conversation() = c;
    return answer(out);
  }
  return assistantbridge::WorkChatCatalogFailure(StatusCode::INVALID_ARGUMENT);
}

assistantbridge::QuendsResult quends(LocalMockPilotState& state, std::string_view method) {
  namespace qv1 = quends::v1;
  Identity who = identityOf(state);
  const std::string name =
      core::TrimSpace(who.name).empty() ? std::string(kDemoFirstName) : who.name;
  const std::string email =
      core::TrimSpace(who.email).empty() ? std::string(kDemoAddress) : who.email;
  auto answer = [](const google::protobuf::Message& m) {
    auto data = apijson::Marshal(m, apijson::kQuends);
    // A marshalling failure becomes an empty object here, where workChatCatalog reports INTERNAL
    // instead.
    return assistantbridge::QuendsResult{data.ok() ? std::move(data).value() : "{}", "", ""};
  };
  if (method == "ListPeople") {
    qv1::ListPeopleResponse out;
    auto add = [&](std::string_view subject, std::string_view n, std::string_view e) {
      qv1::Person* p = out.add_people();
      p->set_subject_id(std::string(subject));
      p->set_name(std::string(n));
      p->set_email(std::string(e));
    };
    // The current user comes first, with the demo name and address standing in for blank ones.
    add(who.subjectID, name, email);
    const std::string_view contacts[][3] = {
        {"local-pilot-quend-hq", "Tessaron HQ Support", kDemoSupportAddress},
        {"local-pilot-quend-ops", kDemoOpsName, kDemoOpsAddress},
        {"local-pilot-quend-eng", kDemoEngName, kDemoEngAddress}};
    for (const auto& c : contacts) {
      // A contact whose address equals the user's, ignoring case, is skipped so that the same
      // address is not listed twice.
      if (!core::EqualFold(c[2], email)) add(c[0], c[1], c[2]);
    }
    return answer(out);
  }
  if (method == "ListTyping") return answer(qv1::ListTypingResponse());
  if (method == "ListMessages") return answer(qv1::ListMessagesResponse());
  if (method == "ListSupportCases") return answer(qv1::ListSupportCasesResponse());
  if (method == "ListConversations") return answer(qv1::ListConversationsResponse());
  if (method == "ListSupportMessages") return answer(qv1::ListSupportMessagesResponse());
  // An unknown method gets an empty object in the same form as a normal answer, not a failure.
  return {"{}", "", ""};
}

}  // namespace tessaron::mockpilot
