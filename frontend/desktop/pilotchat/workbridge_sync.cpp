// The brief sync: the first five inbox approval items of a finished discovery brief become
// review tasks of the work service, under request ids that a later run over the same material
// repeats, so the backend's ALREADY_EXISTS keeps a task from being made twice.
#include <string>
#include <utility>
#include <vector>

#include "backend/grpccall/grpccall.h"
#include "core/crypto.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/pilotchat/pilotchat.h"
#include "frontend/desktop/pilotchat/workbridge.h"
#include "frontend/desktop/synctext/synctext.h"

namespace tessaron::pilotchat {
namespace {

constexpr char kInboxApproval[] = "Inbox approval";
// Stands in for a branch that is missing or protected; its wording also reaches the default
// criteria and the default on_approve text.
constexpr char kStagingToConfirm[] = "staging (to confirm)";
constexpr char kReplyOnApprove[] =
    "Approve draft for 1-click review and manual send (Tessaron never auto-sends)";

std::string lowerTrim(std::string_view s) { return core::ToLower(core::TrimSpace(s)); }

// The item title: at most 200 characters, then at most 240 bytes, never empty.
std::string itemTitle(std::string_view title) {
  std::string t = core::nonEmptyString(title, kInboxApproval);
  // Both limits matter: 300 two-byte letters are first cut to 200 characters, or 400 bytes, and
  // then to 240 bytes; 300 plain ASCII letters stop at 200.
  if (core::RuneCount(t) > 200) t = core::FirstRunes(t, 200);
  t = clipUTF8Bytes(t, 240);
  return t.empty() ? std::string(kInboxApproval) : t;
}

// Cancels the time-out context when another context ends, for as long as it lives.
class EndTie {
 public:
  EndTie(const core::Context& other, core::CancelFunc cancel)
      : other_(other), id_(other.OnDone(std::move(cancel))) {}
  // Takes the callback back, so the other context no longer holds a cancel for a sync that has
  // ended. Copying is deleted because two owners would remove the same id.
  ~EndTie() { other_.RemoveOnDone(id_); }
  EndTie(const EndTie&) = delete;
  EndTie& operator=(const EndTie&) = delete;

 private:
  core::Context other_;
  uint64_t id_;
};

}  // namespace

// The same four parts give the same id after trimming and, except for the organization,
// lowercasing: "Org-A" and "org-a" stay different. Changing the prefix, the order or this clean-up
// would give known material new ids, and a rerun would create its tasks again.
std::string deterministicOnboardingTaskRequestID(std::string_view organizationID,
                                                 std::string_view kind,
                                                 std::string_view destination,
                                                 std::string_view title) {
  std::string name = "tessaron.onboarding.inbox.v1";
  for (const std::string& part : {std::string(core::TrimSpace(organizationID)), lowerTrim(kind),
                                  lowerTrim(destination), lowerTrim(title)}) {
    // The NUL keeps the parts apart; without it "ab" and "c" would give the same name as "a" and
    // "bc".
    name += '\0';
    name += part;
  }
  return core::NewUuidV5(core::kNamespaceOID, name).String();
}

// Returns nullopt for a kind other than the two handled here. Some payload keys carry the same
// text twice, and the destination is the clipped value, so the request id is based on what is
// sent.
std::optional<OnboardingReviewTask> buildOnboardingReviewTask(
    const localengine::InboxApprovalItem& item) {
  OnboardingReviewTask t;
  t.kind = lowerTrim(item.Kind);
  t.title = itemTitle(item.Title);
  if (t.kind == "inbound_reply") {
    std::string recipient =
        clipUTF8Bytes(core::nonEmptyString(item.Recipient, "Inbox review"), 240);
    std::string subject = clipUTF8Bytes(core::nonEmptyString(item.MeetingOrThread, t.title), 240);
    std::string draft = clipUTF8Bytes(core::nonEmptyString(item.ScopeOrDraft, t.title), 15000);
    t.payload = core::Json::object();
    t.payload["kind"] = "inbound_reply";
    t.payload["local_exec"] = true;
    t.payload["recipient"] = recipient;
    t.payload["destination"] = recipient;
    t.payload["subject"] = subject;
    t.payload["meeting_or_thread"] = subject;
    t.payload["verbatim_quote"] = clipUTF8Bytes(item.VerbatimQuote, 800);
    t.payload["content"] = draft;
    t.payload["scope_or_draft"] = draft;
    t.payload["on_approve"] =
        clipUTF8Bytes(core::nonEmptyString(item.OnApprove, kReplyOnApprove), 400);
    t.body = draft;
    t.destination = recipient;
  } else if (t.kind == "meeting_ticket") {
    std::string repo = clipUTF8Bytes(core::nonEmptyString(item.TargetRepo, "local repo"), 200);
    std::string branch =
        clipUTF8Bytes(core::nonEmptyString(item.StagingBranch, kStagingToConfirm), 120);
    // Checked after the fallback and the clipping, so the name tested is the one that would be
    // used; "main" or "origin/main" turns into the placeholder.
    if (isProtectedMainBranchName(branch)) branch = kStagingToConfirm;
    std::string meeting = clipUTF8Bytes(
        core::nonEmptyString(synctext::stripSyncMarkdown(item.MeetingOrThread), t.title), 240);
    auto [q, s, c] =
        sanitizeMeetingTicketFields(item.VerbatimQuote, item.ScopeOrDraft, item.AcceptanceCriteria);
    core::Json criteria = core::Json::array();
    for (const std::string& one : c) {
      std::string clipped = clipUTF8Bytes(one, 400);
      if (!clipped.empty()) criteria.push_back(clipped);
    }
    // These defaults name the repo and the branch, so both must be settled first.
    if (criteria.empty()) {
      criteria.push_back(
          core::Format("Implement scoped changes in %s without touching main", repo));
      criteria.push_back(
          core::Format("Verify automated tests pass and target %s for PR review", branch));
    }
    std::string scope = clipUTF8Bytes(core::nonEmptyString(s, t.title), 12000);
    std::string quote = clipUTF8Bytes(q, 800);
    std::string onApprove = clipUTF8Bytes(
        core::nonEmptyString(
            synctext::stripSyncMarkdown(item.OnApprove),
            core::Format(
                "Create GitHub issue and isolated feature worktree targeting %s (main protected)",
                branch)),
        400);
    t.payload = core::Json::object();
    t.payload["kind"] = "meeting_ticket";
    t.payload["local_exec"] = true;
    t.payload["meeting_title"] = meeting;
    t.payload["meeting_or_thread"] = meeting;
    t.payload["meeting_quote"] = quote;
    t.payload["verbatim_quote"] = quote;
    t.payload["target_repo"] = repo;
    t.payload["target_repo_path"] = clipUTF8Bytes(item.TargetRepoPath, 1024);
    t.payload["staging_branch"] = branch;
    t.payload["scope"] = scope;
    t.payload["scope_or_draft"] = scope;
    t.payload["acceptance_criteria"] = criteria;
    t.payload["on_approve"] = onApprove;
    // The parts are already cut: 12,000 + 240 + 200 + 120 gives at most 12,560 bytes, so the body
    // limit leaves room for the words around them.
    t.body = clipUTF8Bytes(formatMeetingTicketBody(meeting, "", repo, branch, scope), 15000);
    t.destination = repo;
  } else {
    return std::nullopt;
  }
  // Sorting makes the encoded text independent of the order of the assignments above.
  t.payload = sortedKeys(t.payload);
  return t;
}

void PilotChat::syncDiscoveryBriefIntoBackend(const core::Context* parent,
                                              const core::Context* fence,
                                              std::string_view organizationID,
                                              const localengine::DiscoveryBrief& brief) {
  const WorkBridgeDeps& wb = deps_.workBridge;
  if (mockMode()) return;
  if (!deps_.signedIn || !deps_.signedIn()) return;
  if (fence && fence->Done()) return;
  // Runs before the checks for items and for an earlier sync, so a brief without approval items
  // still gets this refresh. The callee receives the address of a copy, which leaves the caller's
  // brief unchanged.
  if (wb.refreshToolRadarAndHarness) {
    localengine::DiscoveryBrief copy = localengine::CloneBrief(brief);
    wb.refreshToolRadarAndHarness(parent ? *parent : core::Context::Background(), &copy);
  }
  if (brief.RunID.empty() || brief.InboxApprovalItems.empty()) return;
  std::shared_ptr<WorkStub> client = wb.workClient ? wb.workClient() : nullptr;
  if (!client) return;
  {
    // Held only for the look-up, not across the network calls.
    core::MutexLock lock(prodDojoMu_);
    if (prod_.syncedBriefID == brief.RunID) return;
  }
  // The 20 seconds cover the whole batch, including the identity look-up, not each task.
  auto [ctx, cancel] = core::Context::WithTimeout(parent ? *parent : core::Context::Background(),
                                                  std::chrono::seconds(20));
  // Declared before the ties, so on every later return they are released first and the cancel runs
  // last.
  struct CancelOnExit {
    core::CancelFunc f;
    ~CancelOnExit() { f(); }
  } cancelOnExit{cancel};
  std::optional<EndTie> fenceTie;
  if (fence) {
    fenceTie.emplace(*fence, cancel);
    // Asked again after tying, since the fence may have ended between the first check and the tie.
    if (fence->Done()) return;
  }
  std::optional<EndTie> connectionTie;
  if (wb.fence) {
    if (std::optional<OrgFenceState> state = wb.fence()) {
      if (state->paused || state->ctx.Done()) return;
      connectionTie.emplace(state->ctx, cancel);
      if (state->ctx.Done()) return;
    }
  }
  std::string org(core::TrimSpace(organizationID));
  if (org.empty()) org = resolveSignedInIdentity(ctx).organizationID;

  bool failed = false;
  bool created = false;
  // The five places are counted before kinds are looked at, so an item of another kind uses one
  // up.
  const size_t n = std::min<size_t>(5, brief.InboxApprovalItems.size());
  for (size_t i = 0; i < n; ++i) {
    if (ctx.Done()) {
      failed = true;
      break;
    }
    std::optional<OnboardingReviewTask> task =
        buildOnboardingReviewTask(brief.InboxApprovalItems[i]);
    if (!task) continue;
    auto encoded = core::WriteJson(task->payload);
    if (!encoded.ok()) continue;
    work::v1::CreateTaskRequest req;
    req.set_request_id(
        deterministicOnboardingTaskRequestID(org, task->kind, task->destination, task->title));
    req.set_kind(work::v1::TASK_KIND_REVIEW);
    req.set_title(task->title);
    req.set_body(task->body);
    req.set_review_payload_json(*encoded);
    auto res = grpccall::Unary(*client, &WorkStub::CreateTask, ctx, req, std::nullopt);
    if (res.ok()) {
      created = true;
      continue;
    }
    grpc::StatusCode code = grpccall::StatusCodeOf(res.error());
    // These codes settle the item without a log line or a failure, so the brief can still be
    // marked as synced. Another code is logged and leaves the brief open for the next run, while
    // the loop goes on with the next item.
    if (code == grpc::StatusCode::INVALID_ARGUMENT || code == grpc::StatusCode::ALREADY_EXISTS ||
        code == grpc::StatusCode::RESOURCE_EXHAUSTED) {
      continue;
    }
    workBridgeLog(core::Format("production_dojo: create onboarding review task skipped (%s): %v",
                               grpccall::CodeName(code), res.error().text()));
    failed = true;
  }
  // After a failure or an ended fence the run id is not stored; the next run then repeats the
  // items, and their fixed request ids keep finished ones single.
  if (!failed && !(fence && fence->Done())) {
    core::MutexLock lock(prodDojoMu_);
    prod_.syncedBriefID = brief.RunID;
  }
  // One notice covers the batch, even when some items failed.
  if (created) emitProductionWorkChanged();
}

void PilotChat::workBridgeLog(const std::string& line) const {
  if (deps_.workBridge.log) {
    deps_.workBridge.log(line);
  } else {
    core::LogLine(line);
  }
}

}  // namespace tessaron::pilotchat
