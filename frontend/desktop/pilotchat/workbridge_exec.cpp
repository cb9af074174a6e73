// Approved review tasks run once on this computer: the poll over the Inbox's completed reviews,
// the claim under the production lock, the reply saved as a draft file (never sent) or the
// meeting ticket handed to its executor, the receipt file that keeps a task from running twice
// after a restart, and the interface's notice.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "backend/grpccall/grpccall.h"
#include "core/files.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/localdata/localdata.h"
#include "frontend/desktop/localfs/localfs.h"
#include "frontend/desktop/pilotchat/pilotchat.h"
#include "frontend/desktop/pilotchat/workbridge.h"
#include "frontend/desktop/pilotchat/workbridge_internal.h"

namespace tessaron::pilotchat {
namespace fs = std::filesystem;

namespace workbridge_internal {

// Writes data to a new temporary file in dir, syncs it and renames it over target, so a reader of
// target sees either the old content or the whole new one. dir must exist already and lie on the
// same file system as target, since rename cannot cross file systems. A failure after creation
// removes the temporary file.
core::Error writePrivateFileViaTemp(const fs::path& dir, std::string_view prefix,
                                    const fs::path& target, std::string_view data) {
  // mkstemps replaces the six X in place, so from here on pattern holds the real name for unlink,
  // rename and the error texts. The 4 passed to it is the length of ".tmp".
  std::string pattern = (dir / (std::string(prefix) + "XXXXXX.tmp")).string();
  // mkstemps opens with O_CREAT | O_EXCL and mode 0600.
  int fd = ::mkstemps(pattern.data(), 4);
  if (fd < 0) return core::PathError("create", pattern, errno);
  // The code is passed in by value, so errno is read before close and unlink can change it. Usable
  // only while fd is open; the steps after close clean up by themselves.
  auto fail = [&](std::string_view op, int code) {
    ::close(fd);
    ::unlink(pattern.c_str());
    return core::PathError(op, pattern, code);
  };
  // The umask can take bits away from the mode at creation; this sets exactly 0600 whatever the
  // umask is.
  if (::fchmod(fd, 0600) != 0) return fail("chmod", errno);
  size_t done = 0;
  // write may take fewer bytes than asked, so each round goes on from done. Empty data skips the
  // loop and gives an empty file.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A return of zero sets no errno, so EIO is reported in its place.
    if (n <= 0) return fail("write", n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  // Synced before the rename, so that after a crash the target's name does not stand for content
  // that never reached the disk.
  if (::fsync(fd) != 0) return fail("sync", errno);
  // close can report a late write error. It does not go through fail, which would close the
  // descriptor a second time.
  if (::close(fd) != 0) {
    int code = errno;
    ::unlink(pattern.c_str());
    return core::PathError("close", pattern, code);
  }
  // Replaces an existing file in one step, but fails when target is a folder.
  if (::rename(pattern.c_str(), target.c_str()) != 0) {
    int code = errno;
    ::unlink(pattern.c_str());
    return core::PathError("rename", pattern, code);
  }
  return {};
}

}  // namespace workbridge_internal

namespace {

// Fifteen minutes. The poll compares with a strict greater-than, so an approval exactly 900
// seconds old still runs, and one of 901 seconds does not.
constexpr auto kApprovalWindow = std::chrono::seconds(900);

// A missing, null or non-text member reads as empty text, so types have to be checked beforehand,
// by readEnvelope or textMembers, where the difference matters.
std::string textField(const core::Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Trimmed and lowercased before it is compared, so " MEETING_Ticket " counts as "meeting_ticket".
std::string envelopeKind(const core::Json& payload) {
  return core::ToLower(core::TrimSpace(textField(payload, "kind")));
}

// Only a boolean true counts; a missing or null member means the payload does not ask to run here.
bool localExec(const core::Json& payload) {
  auto it = payload.find("local_exec");
  return it != payload.end() && it->is_boolean() && it->get<bool>();
}

// The payload as an object that carries the envelope ("kind" text, "local_exec" boolean when
// present); no value otherwise.
std::optional<core::Json> readEnvelope(const std::string& bytes) {
  if (bytes.empty()) return std::nullopt;
  auto parsed = core::ParseJson(bytes);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  auto kind = parsed->find("kind");
  // A null kind is refused here, while a null local_exec passes below and is later read as false.
  if (kind != parsed->end() && !kind->is_string()) return std::nullopt;
  auto exec = parsed->find("local_exec");
  if (exec != parsed->end() && !exec->is_boolean() && !exec->is_null()) return std::nullopt;
  return std::move(*parsed);
}

// Every named member that is present must be text, as a reply payload's are.
bool textMembers(const core::Json& payload, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    auto it = payload.find(k);
    if (it != payload.end() && !it->is_string() && !it->is_null()) return false;
  }
  return true;
}

std::string cutRunes(std::string_view text, size_t n) { return core::FirstRunes(text, n); }

// Follows links in the part of the path that exists and normalizes the rest, so the path need not
// exist. If the lookup fails, the path is tidied as text only and links stay unfollowed.
fs::path resolved(std::string_view path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::path(std::string(path)), ec);
  if (ec) return fs::path(std::string(path)).lexically_normal();
  return p;
}

}  // namespace

// The form sent to the interface. Optional texts are left out when empty, while auto_sent is
// present even when false.
core::Json ToJson(const ProdExecReceipt& r) {
  core::Json j = core::Json::object();
  j["task_id"] = r.TaskID;
  j["kind"] = r.Kind;
  j["status"] = r.Status;
  j["executed_at"] = r.ExecutedAt;
  if (!r.IssueURL.empty()) j["issue_url"] = r.IssueURL;
  if (!r.FeatureBranch.empty()) j["feature_branch"] = r.FeatureBranch;
  if (!r.WorktreePath.empty()) j["worktree_path"] = r.WorktreePath;
  if (!r.DraftFile.empty()) j["draft_file"] = r.DraftFile;
  j["auto_sent"] = r.AutoSent;
  if (!r.NextStep.empty()) j["next_step"] = r.NextStep;
  return j;
}

// The form kept on disk, shorter than ToJson: no draft path, links or next step.
// isProdTaskAlreadyExecuted looks only at whether the file exists, not at this text.
std::string receiptFileText(const ProdExecReceipt& r) {
  core::Json j = core::Json::object();
  j["task_id"] = r.TaskID;
  j["kind"] = r.Kind;
  j["status"] = r.Status;
  j["executed_at"] = r.ExecutedAt;
  j["auto_sent"] = r.AutoSent;
  core::JsonWriteOptions o;
  o.indent = 2;
  return core::WriteJsonOrNull(j, o);
}

// Reads decided_at or updated_at as the flag says. No value means unset or out of range, which
// lets the caller fall back from one to the other.
std::optional<core::Time> validTaskTimestamp(const work::v1::HumanTask& task, bool decided) {
  if (decided ? !task.has_decided_at() : !task.has_updated_at()) return std::nullopt;
  const google::protobuf::Timestamp& ts = decided ? task.decided_at() : task.updated_at();
  // 0001-01-01T00:00:00Z and 10000-01-01T00:00:00Z in Unix seconds.
  constexpr int64_t kMinSeconds = -62135596800;
  // The upper bound is exclusive: 253402300799, the last second of the year 9999, is still
  // accepted.
  constexpr int64_t kMaxSeconds = 253402300800;
  if (ts.seconds() < kMinSeconds || ts.seconds() >= kMaxSeconds) return std::nullopt;
  // Nanos must be a fraction of one second, so 1000000000 makes the whole timestamp invalid
  // instead of carrying into the seconds.
  if (ts.nanos() < 0 || ts.nanos() > 999999999) return std::nullopt;
  return core::FromUnixSeconds(ts.seconds()) +
         std::chrono::duration_cast<core::Time::duration>(std::chrono::nanoseconds(ts.nanos()));
}

// An empty result means the target is allowed; otherwise the text is the reason, which
// executeMeetingTicket logs. A path passes by lying within a granted root or by being one of the
// discovered repositories.
std::string meetingTicketTargetRefusal(std::string_view targetRepoPath,
                                       const std::vector<std::string>& roots,
                                       const std::vector<std::string>& repos) {
  std::string path(core::TrimSpace(targetRepoPath));
  if (path.empty()) return "Refused execution: target_repo_path is empty.";
  if (!fs::path(path).is_absolute()) {
    return core::Format("Refused execution: target_repo_path %q is not an absolute path.", path);
  }
  if (localdata::isPathWithinAnyRoot(roots, path)) return "";
  // Repositories are matched by equality with both sides resolved: a link to a listed repository
  // passes, a folder beneath it does not.
  fs::path target = resolved(path);
  for (const std::string& repo : repos) {
    if (!core::TrimSpace(repo).empty() && resolved(repo) == target) return "";
  }
  return core::Format(
      "Refused execution: target_repo_path %q lies outside the granted folders and the "
      "repositories of the latest discovery.",
      path);
}

// An override's root gets a "Tessaron" level added, while the AppCacheDir result is used as it is.
// An override that returns no value falls through to AppCacheDir. The folder is only named here,
// not created.
core::Result<fs::path> PilotChat::prodCacheSubdir(std::string_view name) const {
  if (deps_.workBridge.cacheRootOverride) {
    if (std::optional<fs::path> root = deps_.workBridge.cacheRootOverride()) {
      return *root / "Tessaron" / std::string(name);
    }
  }
  auto dir = core::AppCacheDir();
  if (!dir.ok()) return dir.error();
  return *dir / std::string(name);
}

// Empty when there is no cache folder; the lookup then finds no receipt and the marking writes
// none. taskFileToken turns the id into a file name, for example "task-9" into
// exec-receipt-task-9.json.
std::string PilotChat::prodExecReceiptPath(std::string_view taskID) const {
  auto dir = prodCacheSubdir("local-exec-receipts");
  if (!dir.ok()) return "";
  return (*dir / ("exec-receipt-" + taskFileToken(taskID) + ".json")).string();
}

// Receipts lie in a folder of their own and stay, so wiping the drafts does not make a finished
// task run again. Errors go into ec and are dropped.
void PilotChat::wipeApprovedDraftsDir() const {
  auto dir = prodCacheSubdir("approved-drafts");
  if (!dir.ok()) return;
  std::error_code ec;
  fs::remove_all(*dir, ec);
}

// Asks memory first, then the disk, and copies a receipt found there into memory so the next
// question needs no file access. A blank id counts as executed, which keeps it from being run.
bool PilotChat::isProdTaskAlreadyExecuted(std::string_view taskID) {
  std::string id(core::TrimSpace(taskID));
  if (id.empty()) return true;
  {
    // The lock is let go before the disk is touched, so a slow file system does not hold up other
    // users of prod_. Two threads may then both find the receipt, which is harmless because the
    // insert is idempotent.
    core::MutexLock lock(prodDojoMu_);
    if (prod_.executedTasks.count(id)) return true;
  }
  std::string path = prodExecReceiptPath(id);
  if (path.empty()) return false;
  struct stat st {};
  // lstat does not follow links, so the mere presence of an entry counts. Any failure, not just a
  // missing file, reads as no receipt.
  if (::lstat(path.c_str(), &st) != 0) return false;
  core::MutexLock lock(prodDojoMu_);
  prod_.executedTasks.insert(id);
  return true;
}

// Memory is marked before the file is tried, so the id stays executed here even when the receipt
// cannot be written. For a task claimed earlier the insert changes nothing.
void PilotChat::markProdTaskExecuted(std::string_view taskID, const ProdExecReceipt& receipt) {
  std::string id(core::TrimSpace(taskID));
  {
    core::MutexLock lock(prodDojoMu_);
    prod_.executedTasks.insert(id);
  }
  std::string path = prodExecReceiptPath(id);
  if (path.empty()) return;
  fs::path dir = fs::path(path).parent_path();
  // An error converts to true, so this return is the failure path.
  if (core::MkdirPrivate(dir)) return;
  // A failure is silent: the task still counts as executed in this process.
  (void)workbridge_internal::writePrivateFileViaTemp(dir, ".exec-receipt-", path,
                                                     receiptFileText(receipt));
}

// Replies and tickets share the one event name; the receipt's kind tells them apart. The receipt
// goes out before the general change notice.
void PilotChat::emitExecuted(const ProdExecReceipt& receipt) const {
  if (deps_.workBridge.emitLocalFSEvent) {
    deps_.workBridge.emitLocalFSEvent("localfs:ticket-executed", ToJson(receipt));
  }
  emitProductionWorkChanged();
}

// Returns true when at least one task was executed in this call. The service goes on listing
// finished tasks, so each poll sees them again, and the executed set and the receipts filter them
// out.
bool PilotChat::pollApprovedLocalReviewTasks(const core::Context& ctx) {
  if (mockMode()) return false;
  std::shared_ptr<WorkStub> client =
      deps_.workBridge.workClient ? deps_.workBridge.workClient() : nullptr;
  if (!client || !deps_.signedIn || !deps_.signedIn() || ctx.Done()) return false;
  work::v1::FindTasksRequest req;
  req.set_state(work::v1::TASK_STATE_COMPLETED);
  req.set_kind(work::v1::TASK_KIND_REVIEW);
  // Each poll looks at one page of at most 20 tasks from the start of the list.
  req.set_limit(20);
  req.set_offset(0);
  auto listed = grpccall::Unary(*client, &WorkStub::FindTasks, ctx, req, std::chrono::seconds(10));
  if (!listed.ok() || listed->tasks().empty()) return false;
  // Taken once, so every task in the list is measured against the same moment even if an earlier
  // one takes long to run.
  const core::Time now = prodNow();
  bool any = false;
  core::Json notRun = core::Json::array();
  for (const work::v1::HumanTask& listedTask : listed->tasks()) {
    // Leaves the loop rather than the method, so the not-run notices gathered so far are still
    // sent.
    if (ctx.Done()) break;
    // The receipt check comes last because it may touch the disk.
    if (listedTask.id().empty() ||
        listedTask.decision() != work::v1::TASK_REVIEW_DECISION_APPROVE ||
        isProdTaskAlreadyExecuted(listedTask.id())) {
      continue;
    }
    // The decision time counts first and the last update stands in for it. With neither valid the
    // age is unknown and the task is not held back.
    std::optional<core::Time> decided = validTaskTimestamp(listedTask, true);
    if (!decided) decided = validTaskTimestamp(listedTask, false);
    if (decided && now - *decided > kApprovalWindow) {
      // Past the window it never runs here; the notice says so once, so an approval does not
      // vanish without a word.
      bool fresh = false;
      {
        core::MutexLock lock(prodDojoMu_);
        // The insert tells whether the id is new, so checking and remembering happen in one step
        // under the lock.
        fresh = prod_.notRunNoticed.insert(listedTask.id()).second;
      }
      if (fresh) {
        notRun.push_back({{"task_id", listedTask.id()},
                          {"title", listedTask.title()},
                          {"decided_at", core::FormatRFC3339(*decided)}});
      }
      continue;
    }
    work::v1::HumanTask task = listedTask;
    // The list may come without payloads; the full task is then fetched. If that fails the task is
    // skipped unclaimed, and a later poll can try again.
    if (task.review_payload_json().empty()) {
      work::v1::GetTaskRequest get;
      get.set_id(listedTask.id());
      auto fetched =
          grpccall::Unary(*client, &WorkStub::GetTask, ctx, get, std::chrono::seconds(8));
      if (!fetched.ok() || !fetched->has_task()) continue;
      task = fetched->task();
    }
    // Checked again because a fetched copy may be newer than the listed one.
    if (task.decision() == work::v1::TASK_REVIEW_DECISION_APPROVE &&
        executeProductionApprovedTask(ctx, task)) {
      any = true;
    }
  }
  // One event carries all the tasks gathered in this poll. It does not affect the result, which
  // speaks only of executed tasks.
  if (!notRun.empty() && deps_.workBridge.emitLocalFSEvent) {
    deps_.workBridge.emitLocalFSEvent("localfs:approvals-not-run", {{"tasks", notRun}});
  }
  return any;
}

// Returning false before the claim leaves the id free for later. After the claim, false leaves it
// taken, unless the reply's draft could not be saved. Receipts on disk are not looked at here; the
// poll does that beforehand.
bool PilotChat::executeProductionApprovedTask(const core::Context& ctx,
                                              const work::v1::HumanTask& task) {
  std::optional<core::Json> payload = readEnvelope(task.review_payload_json());
  if (!payload) return false;
  std::string kind = envelopeKind(*payload);
  if (kind != "meeting_ticket" && kind != "inbound_reply") return false;
  // A ticket runs commands in a repository: only a payload that says it executes here, and only
  // in a build that has the executor; otherwise it is left alone, like any other kind.
  if (kind == "meeting_ticket" &&
      (!localExec(*payload) || !deps_.workBridge.executeMeetingTicket)) {
    return false;
  }
  {
    // This insert is the claim. Two polls can both have seen the task as not executed, and only
    // the one whose insert adds the id goes on.
    core::MutexLock lock(prodDojoMu_);
    if (!prod_.executedTasks.insert(task.id()).second) return false;
  }
  if (kind == "inbound_reply") return executeInboundReply(ctx, task, *payload);
  return executeMeetingTicket(ctx, task, *payload);
}

// Runs with the id already claimed. Returns true once the draft is on disk and the receipt has
// been handled; nothing is sent.
bool PilotChat::executeInboundReply(const core::Context& /*ctx*/, const work::v1::HumanTask& task,
                                    const core::Json& payload) {
  // A member of the wrong type ends the run with the claim kept, so this process does not try the
  // same payload again.
  if (!textMembers(payload, {"kind", "recipient", "destination", "subject", "meeting_or_thread",
                             "content", "scope_or_draft", "verbatim_quote", "on_approve"})) {
    return false;
  }
  std::string content = textField(payload, "content");
  std::string draft = textField(payload, "scope_or_draft");
  // Without local_exec, a reply needs text of its own. With it, the body may fall back to the
  // task's body below.
  if (!localExec(payload) && core::TrimSpace(content).empty() && core::TrimSpace(draft).empty()) {
    return false;
  }
  std::string recipient =
      core::nonEmptyString(textField(payload, "recipient"), textField(payload, "destination"));
  std::string subject = core::nonEmptyString(
      textField(payload, "subject"),
      core::nonEmptyString(textField(payload, "meeting_or_thread"), task.title()));
  std::string body = core::nonEmptyString(content, core::nonEmptyString(draft, task.body()));
  // Takes the user's edit out of the store, which is why the failure path has to put it back.
  std::optional<EditedDraft> edited = takeProdEditedDraft(task.id());
  if (edited) {
    // A blank part of the edit leaves the payload's value: an edit of {"", "Edited body"} changes
    // the body and keeps the subject. The body is used untrimmed.
    if (!core::TrimSpace(edited->subject).empty()) subject = core::TrimSpace(edited->subject);
    if (!core::TrimSpace(edited->body).empty()) body = edited->body;
  }
  std::string path = writeApprovedReplyDraftFile(task.id(), recipient, subject, body);
  if (path.empty()) {
    // Nothing is marked done while the approved text is on no disk: the edit goes back and the
    // claim is released, so a later poll inside the window saves it.
    if (edited) putProdEditedDraft(task.id(), std::move(*edited));
    {
      core::MutexLock lock(prodDojoMu_);
      // Released only after the edit is back, so the poll that claims the id next finds it.
      prod_.executedTasks.erase(task.id());
    }
    workBridgeLog(core::Format(
        "production_dojo: approved reply draft for task %q could not be saved; it stays "
        "unexecuted",
        task.id()));
    return false;
  }
  ProdExecReceipt receipt;
  receipt.TaskID = task.id();
  receipt.Kind = "inbound_reply";
  receipt.Status = "approved_draft_saved";
  receipt.ExecutedAt = core::FormatRFC3339(prodNow());
  receipt.DraftFile = path;
  receipt.NextStep = core::Format(
      "Approved draft saved to %s. Review and send manually (Tessaron never auto-sends).", path);
  // The receipt is written before anyone is told, so a crash during the notices does not lose it.
  markProdTaskExecuted(task.id(), receipt);
  // Records the approval only if it was not recorded before. The consume call stands first so that
  // it happens even when no recorder is set.
  if (!consumeProdApprovalRecorded(task.id()) && deps_.workBridge.recordStreamEvent) {
    chatdojo::StreamEvent e;
    e.Kind = "task_approved";
    e.SourceKind = "task";
    e.RequestID = task.id();
    e.TriggerKind = "inbox_approval";
    e.ApprovalMode = "approval_gated";
    e.StepVerbs = {"draft_reply", "inbox_approve", "save_local_draft"};
    e.Outcome = "approved";
    e.LocalSummary =
        cutRunes(core::Format("Saved approved reply draft %q (manual send only)", subject), 160);
    deps_.workBridge.recordStreamEvent(std::move(e));
  }
  emitExecuted(receipt);
  return true;
}

// Returns false only for a payload with wrongly typed members. A refused or failed ticket still
// gets a receipt and its events, and returns true.
bool PilotChat::executeMeetingTicket(const core::Context& ctx, const work::v1::HumanTask& task,
                                     const core::Json& payload) {
  auto criteria = payload.find("acceptance_criteria");
  // Criteria may be missing, null or an empty list; otherwise every entry must be text.
  if (criteria != payload.end() && !criteria->is_null()) {
    if (!criteria->is_array()) return false;
    for (const core::Json& c : *criteria) {
      if (!c.is_string()) return false;
    }
  }
  if (!textMembers(payload, {"meeting_title", "meeting_or_thread", "meeting_quote",
                             "verbatim_quote", "target_repo", "target_repo_path", "staging_branch",
                             "scope", "scope_or_draft", "on_approve"})) {
    return false;
  }
  // A supplier that is not set gives an empty list, so it adds no permitted place.
  std::vector<std::string> roots =
      deps_.authorizedRoots ? deps_.authorizedRoots() : std::vector<std::string>{};
  std::vector<std::string> repos = deps_.workBridge.latestBriefRepoPaths
                                       ? deps_.workBridge.latestBriefRepoPaths()
                                       : std::vector<std::string>{};
  std::string repoPath = textField(payload, "target_repo_path");
  std::string refusal = meetingTicketTargetRefusal(repoPath, roots, repos);
  // Being in a permitted place is not enough; the deny list is asked next and can still refuse.
  if (refusal.empty() && localfs::IsDeniedPath(resolved(repoPath).string())) {
    refusal = core::Format(
        "Refused execution: target_repo_path %q resolves to a path blocked by local safety "
        "policy.",
        repoPath);
  }
  MeetingTicketResult result;
  // A refusal is put in the form of an executor's result, so the receipt, the record and the
  // notice below treat both alike.
  if (!refusal.empty()) {
    result.outcome = "failed";
    result.status = "blocked_safety";
    result.nextStep =
        "Confirm a valid local repository path and non-main staging branch before retrying.";
    workBridgeLog("production_dojo: " + refusal);
  } else {
    // The executor is called directly and the poll waits for it, so it gets a limit of 50 seconds,
    // or less if ctx ends sooner.
    auto [limited, cancel] = core::Context::WithTimeout(ctx, std::chrono::seconds(50));
    result = deps_.workBridge.executeMeetingTicket(limited, task.id(), task.title(), payload);
    cancel();
  }
  ProdExecReceipt receipt;
  receipt.TaskID = task.id();
  receipt.Kind = "meeting_ticket";
  receipt.Status = result.status;
  receipt.ExecutedAt = core::FormatRFC3339(prodNow());
  receipt.IssueURL = result.issueURL;
  receipt.FeatureBranch = result.featureBranch;
  receipt.WorktreePath = result.worktreePath;
  receipt.NextStep = result.nextStep;
  // Marked whatever the outcome, so a later poll does not repeat a ticket that failed or was
  // refused.
  markProdTaskExecuted(task.id(), receipt);
  // Any outcome other than "failed" is recorded as approved; the exact status goes into the
  // receipt and the summary.
  std::string outcome = result.outcome == "failed" ? "error" : "approved";
  bool recorded = consumeProdApprovalRecorded(task.id());
  // A failure is recorded even if the approval already was, since the earlier record could not
  // tell how the run ended.
  if ((!recorded || outcome == "error") && deps_.workBridge.recordStreamEvent) {
    chatdojo::StreamEvent e;
    e.Kind = "task_approved";
    e.SourceKind = "task";
    e.RequestID = task.id();
    e.TriggerKind = "inbox_approval";
    e.ApprovalMode = "approval_gated";
    e.StepVerbs = {"extract_ticket", "inbox_approve", "create_github_issue", "create_git_worktree"};
    e.Outcome = outcome;
    e.LocalSummary = cutRunes(
        core::Format("Executed approved ticket %q (%s)", task.title(), result.status), 160);
    deps_.workBridge.recordStreamEvent(std::move(e));
  }
  emitExecuted(receipt);
  return true;
}

}  // namespace tessaron::pilotchat
