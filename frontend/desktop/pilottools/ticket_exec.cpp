/*
 * Turns an approved meeting ticket into a GitHub issue and a local git worktree, and builds the
 * record of steps and results it returns. The payload's texts are trimmed first; then a chain of
 * checks on folder and branch either ends the run or lets it go on to gh and git. Neither attempt
 * looks at the other's outcome, and the two are brought together at the end to choose status and
 * next step. Every outside program starts through one function, so an injected runner sees each
 * command. Names come from a slug and a hash, so the same task and title give the same branch and
 * folder.
 */
#include "frontend/desktop/pilottools/ticket_exec.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "core/crypto.h"
#include "core/files.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localfs/localfs.h"
#include "frontend/desktop/pilottools/executor.h"
#include "frontend/desktop/pilottools/tickets.h"
#include "platform/process/process.h"

namespace tessaron::pilottools {
namespace {

namespace fs = std::filesystem;
using pilotchat::MeetingTicketResult;

// Shown wherever the ticket names no branch. It is a label and no git ref, so the choice of a
// start point below has to rule it out.
constexpr std::string_view kStagingToConfirm = "staging (to confirm)";
constexpr std::string_view kBlockedNextStep =
    "Confirm a valid local repository path and non-main staging branch before retrying.";

// The first of the values that is not blank, trimmed; empty when all are.
std::string firstNonBlank(std::initializer_list<std::string_view> values) {
  for (std::string_view v : values) {
    std::string_view t = core::TrimSpace(v);
    if (!t.empty()) return std::string(t);
  }
  return "";
}

// All entries of the steps list are made here, so each carries the same four members, and a failed
// step differs from a completed one only in their values.
core::Json step(std::string_view id, std::string_view title, std::string_view state,
                std::string_view output) {
  return core::Json{{"id", id}, {"title", title}, {"state", state}, {"output", output}};
}

// A repository's top folder holds ".git": a folder, or for a linked worktree or a submodule a
// file naming the real one.
bool isGitWorkTreeTop(const std::string& path) {
  // lstat does not follow links, so a ".git" that is itself a symbolic link counts as neither
  // folder nor file and the path is refused.
  struct stat st {};
  if (::lstat((fs::path(path) / ".git").c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) || S_ISREG(st.st_mode);
}

// The refusal text of the first check the ticket's folder or branch fails; empty when it passes.
std::string safetyRefusal(const TicketExecDeps& deps, const std::string& repoPath,
                          const std::string& branch) {
  // The order of the checks decides which refusal is reported, as the first failure returns. A
  // blank path with branch "main" is reported as an empty path, not as a protected branch.
  if (repoPath.empty()) return "Refused execution: target_repo_path is empty.";
  // Judges the path as written, before the disk is touched. The resolved path gets the same test
  // further down, since a link can carry a harmless name and lead to a denied folder.
  if (localfs::IsDeniedPath(repoPath)) {
    return core::Format("Refused execution: target_repo_path %q is blocked by local safety policy.",
                        repoPath);
  }
  if (pilotchat::isProtectedMainBranchName(branch)) {
    return core::Format(
        "Refused execution: target branch %q is protected (main/master is never modified).",
        branch);
  }
  struct stat st {};
  // stat follows links, so a link to a folder passes here; that is why the real path is worked out
  // next.
  if (::stat(repoPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return core::Format(
        "Refused execution: target repository path %q is not an accessible local directory.",
        repoPath);
  }
  std::error_code ec;
  fs::path real = fs::canonical(repoPath, ec);
  if (!ec && localfs::IsDeniedPath(real.string())) {
    return core::Format(
        "Refused execution: target_repo_path %q resolves to a path blocked by local safety "
        "policy.",
        repoPath);
  }
  // The folder comes from a review payload, and both programs act on what they find there
  // (git runs the repository's hooks); only a place the user gave us may be used.
  std::vector<std::string> granted =
      deps.grantedFolders ? deps.grantedFolders() : std::vector<std::string>{};
  std::vector<std::string> repos =
      deps.latestBriefRepoPaths ? deps.latestBriefRepoPaths() : std::vector<std::string>{};
  // The answer is a complete refusal text passed on unchanged, and an empty one means the place is
  // accepted.
  std::string outside = pilotchat::meetingTicketTargetRefusal(repoPath, granted, repos);
  if (!outside.empty()) return outside;
  if (!isGitWorkTreeTop(repoPath)) {
    return core::Format("Refused execution: target repository path %q is not a git work tree.",
                        repoPath);
  }
  return "";
}

// The prefix is matched in this exact case and dropped only if something follows it: "Ticket: Fix
// login" gives "Fix login", "Ticket:" stays as it is, and "ticket: x" keeps its prefix. The result
// feeds the issue, the slug and the hash, so a change here also changes branch names.
std::string issueTitleOf(std::string_view taskTitle) {
  std::string title(core::TrimSpace(taskTitle));
  if (title.empty()) return "Meeting ticket";
  if (title.starts_with("Ticket:")) {
    std::string rest(core::TrimSpace(std::string_view(title).substr(7)));
    if (!rest.empty()) return rest;
  }
  return title;
}

// The private folder the feature worktrees live in. A shared temporary folder would let another
// user make it first (and so own every worktree placed in it), and is emptied at boot.
core::Result<fs::path> worktreeRoot() {
  auto state = core::AppStateDir();
  if (!state.ok()) return state.error();
  // The parent is made private before the folder inside it, so both levels are closed to other
  // users before git writes anything there.
  if (core::Error err = core::MkdirPrivate(*state)) return err;
  fs::path root = *state / "worktrees";
  if (core::Error err = core::MkdirPrivate(root)) return err;
  return root;
}

bool isASCIISpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

TicketCommandResult runPilotTicketCmd(const core::Context& ctx, const TicketExecDeps& deps,
                                      const std::string& folder, const std::string& program,
                                      const std::vector<std::string>& args) {
  // A runner comes before the test switch, so tests that inject one still get their answers while
  // testBuild is set.
  if (deps.runner) return deps.runner(ctx, folder, program, args);
  if (deps.testBuild) {
    return {"", core::Error::New("external ticket command execution disabled during unit tests "
                                 "without injected runner")};
  }
  std::chrono::milliseconds limit =
      deps.commandTimeout.count() > 0 ? deps.commandTimeout : kTicketCommandTimeout;
  // Only git and gh are given these extra variables; any other program started here runs without
  // them.
  std::vector<std::string> extra =
      program == "git" || program == "gh" ? githubTokenEnvironment() : std::vector<std::string>{};
  // No one sits at a terminal to answer. A prompt would hold the command until its time limit, so
  // both programs are told to fail instead.
  extra.push_back("GIT_TERMINAL_PROMPT=0");
  extra.push_back("GH_PROMPT_DISABLED=1");
  process::Command cmd{.program = program,
                       .args = args,
                       .env = process::ChildEnvironment(extra),
                       .timeout = limit,
                       .maxOutput = kTicketCommandOutputLimit,
                       .dir = folder,
                       .stderrToStdout = true};
  // The command's own limit rather than a derived context, so that its end reads as the time
  // limit and not as the caller's deadline.
  core::Result<process::Output> out = process::RunKeepingOutput(ctx, cmd);
  // Here there is no output to keep, for example when the program is not on the PATH. The endings
  // below keep what was printed, because callers prefer it as the error text.
  if (!out.ok()) return {"", out.error()};
  TicketCommandResult r;
  r.output = std::string(core::TrimSpace(out->stdoutText));
  // Asked before the signal and the exit code, since a run stopped at its limit is killed and
  // would otherwise be reported by the signal that ended it.
  if (out->stopped) {
    r.error = out->stopped;
  } else if (out->signal != 0) {
    r.error = core::Errorf("killed by signal %d", out->signal);
  } else if (out->exitCode != 0) {
    r.error = core::Errorf("exit status %d", out->exitCode);
  }
  return r;
}

MeetingTicketResult executeApprovedMeetingTicketCore(const core::Context& ctx,
                                                     const TicketExecDeps& deps,
                                                     const std::string& taskID,
                                                     const std::string& taskTitle,
                                                     const core::Json& payload) {
  MeetingTicketReviewPayload p = meetingTicketReviewPayloadLenient(payload);
  std::string repoLabel = firstNonBlank({p.TargetRepo});
  if (repoLabel.empty()) repoLabel = "local repo";
  std::string repoPath(core::TrimSpace(p.TargetRepoPath));
  std::string branch(core::TrimSpace(p.StagingBranch));
  // Two forms are kept from here on: branch may be empty and is what git may get, while
  // branchLabel is never empty and is used for texts and the result.
  std::string branchLabel = branch.empty() ? std::string(kStagingToConfirm) : branch;
  std::string meetingLabel =
      firstNonBlank({p.MeetingTitle, p.MeetingOrThread, std::string_view(taskTitle)});

  MeetingTicketResult r;
  r.steps.push_back(step("extract-ticket", "Extract codebase ticket from meeting", "completed",
                         core::Format("Extracted from %q for %s.", meetingLabel, repoLabel)));
  r.steps.push_back(
      step("wait-approval", "Human approval in Inbox", "completed", "Approved by you."));

  // A refusal returns before the first command and before the worktree folder is made, so a
  // blocked ticket leaves nothing behind. The same text goes into the step and into the result's
  // "error".
  if (std::string refusal = safetyRefusal(deps, repoPath, branch); !refusal.empty()) {
    r.outcome = "failed";
    r.status = "blocked_safety";
    r.nextStep = std::string(kBlockedNextStep);
    r.steps.push_back(step("safety-gate", "Repository & branch safety check", "failed", refusal));
    r.result = core::Json{{"status", "blocked_safety"},    {"error", refusal},
                          {"target_repo", repoLabel},      {"target_repo_path", repoPath},
                          {"staging_branch", branchLabel}, {"main_protected", true},
                          {"next_step", r.nextStep}};
    return r;
  }

  std::string issueTitle = issueTitleOf(taskTitle);

  std::string issueURL, issueError;
  // A cheap call that tells a missing or broken gh apart from a failed issue creation. If it
  // fails, no creation is tried, but the worktree part below still runs.
  TicketCommandResult version = runPilotTicketCmd(ctx, deps, repoPath, "gh", {"--version"});
  if (version.error) {
    issueError = "gh CLI unavailable: " + core::clipString(version.error.text(), 180);
  } else {
    TicketCommandResult created =
        runPilotTicketCmd(ctx, deps, repoPath, "gh",
                          {"issue", "create", "--title", issueTitle, "--body",
                           buildMeetingTicketIssueMarkdown(issueTitle, branchLabel, payload)});
    if (created.error) {
      issueError =
          "gh issue create failed: " +
          core::clipString(created.output.empty() ? created.error.text() : created.output, 220);
    } else {
      // Exit status 0 is not enough: without an address in the output the issue counts as not
      // created. The output of a failed call is not searched, because an error message may hold an
      // address too.
      issueURL = extractFirstHTTPSURL(created.output);
      if (issueURL.empty()) issueError = "gh issue create returned without an issue URL";
    }
  }

  std::string slug = slugifyBranchToken(issueTitle);
  // Derived from task and title alone, with no time or random part. Running the same task again
  // therefore asks for the same branch, which git refuses if it still exists, rather than piling
  // up copies.
  std::string id = shortPilotExecID(taskID + "|" + issueTitle);
  std::string featureBranch = core::Format("feat/%s-%s", slug, id);
  std::string worktreePath, worktreeError;
  core::Result<fs::path> root = worktreeRoot();
  if (!root.ok()) {
    worktreeError =
        "failed to prepare worktree directory: " + core::clipString(root.error().text(), 180);
  } else {
    std::string path = (*root / core::Format("%s-%s", slug, id)).string();
    // HEAD is the start point unless the ticket names a branch that passes every test here. For
    // "feature..x" git is never given the name and HEAD is used at once.
    std::string start = "HEAD";
    if (!branch.empty() && !core::EqualFold(branch, kStagingToConfirm) &&
        !pilotchat::isProtectedMainBranchName(branch) && isSafeGitBranchRef(branch)) {
      start = branch;
    }
    // "-b" makes git create the branch and fail if the name is taken. The new branch is checked
    // out in path, so the repository's own folder stays on its branch.
    auto add = [&](const std::string& from) {
      return runPilotTicketCmd(ctx, deps, repoPath, "git",
                               {"worktree", "add", "-b", featureBranch, path, from});
    };
    TicketCommandResult first = add(start);
    std::string output = first.output;
    core::Error err = first.error;
    // A branch that passed the tests may still not exist locally, as "release/2.0" might not, so
    // HEAD gets one try. If the start was HEAD already, a repeat would change nothing; git runs at
    // most twice.
    if (err && start != "HEAD") {
      TicketCommandResult second = add("HEAD");
      // The second run decides success. Its output replaces the first one's unless it is empty, in
      // which case the first output stays as the explanation.
      if (!second.output.empty()) output = second.output;
      err = second.error;
    }
    if (err) {
      worktreeError =
          "git worktree add failed: " + core::clipString(output.empty() ? err.text() : output, 220);
    } else {
      worktreePath = path;
    }
  }
  // The address and the path are set only on success, so their being non-empty is the sole sign of
  // it; the status, steps and result below all rest on these two flags.
  bool haveIssue = !issueURL.empty();
  bool haveWorktree = !worktreePath.empty();

  if (haveIssue && haveWorktree) {
    r.outcome = "completed";
    r.status = "executed_issue_and_worktree";
    r.nextStep =
        core::Format("Isolated branch %s is ready at %s. Open PR targeting %s (main protected).",
                     featureBranch, worktreePath, branchLabel);
  } else if (haveWorktree) {
    // One success out of two still counts as "completed"; the status and the next step say which
    // half is absent. Only a double failure gives "failed".
    r.outcome = "completed";
    r.status = "partial_local_worktree_only";
    r.nextStep = core::Format(
        "Isolated worktree ready at %s on %s. GitHub issue was not created (%s) — run `gh auth "
        "login` or open the issue manually.",
        worktreePath, featureBranch, issueError.empty() ? "gh unavailable" : issueError);
  } else if (haveIssue) {
    r.outcome = "completed";
    r.status = "partial_issue_only";
    r.nextStep = core::Format("GitHub issue created (%s). Local worktree was not created (%s).",
                              issueURL, worktreeError.empty() ? "git error" : worktreeError);
  } else {
    r.outcome = "failed";
    r.status = "execution_failed";
    r.nextStep =
        core::Format("Neither GitHub issue nor local worktree succeeded (gh: %s; git: %s).",
                     issueError.empty() ? "failed" : issueError,
                     worktreeError.empty() ? "failed" : worktreeError);
  }

  if (haveIssue) {
    r.steps.push_back(step("create-github-issue", "Create GitHub issue", "completed",
                           "Created GitHub issue: " + issueURL));
  } else {
    r.steps.push_back(step("create-github-issue", "Create GitHub issue", "failed",
                           issueError.empty() ? "GitHub issue not created." : issueError));
  }
  std::string worktreeTitle =
      core::Format("Create isolated feature worktree (target: %s)", branchLabel);
  if (haveWorktree) {
    r.steps.push_back(
        step("create-git-worktree", worktreeTitle, "completed",
             core::Format("Created isolated worktree %s on branch %s (target: %s; main protected).",
                          worktreePath, featureBranch, branchLabel)));
  } else {
    r.steps.push_back(
        step("create-git-worktree", worktreeTitle, "failed",
             worktreeError.empty() ? "Isolated git worktree not created." : worktreeError));
  }

  r.result = core::Json{{"status", r.status},           {"target_repo", repoLabel},
                        {"target_repo_path", repoPath}, {"staging_branch", branchLabel},
                        {"main_protected", true},       {"next_step", r.nextStep}};
  // Members are added only when they apply, so a reader must test for presence. A full success has
  // no "issue_error" or "worktree_error", and a failed worktree leaves out the branch and path.
  if (haveIssue) r.result["issue_url"] = issueURL;
  if (!issueError.empty()) r.result["issue_error"] = issueError;
  if (haveWorktree) {
    r.result["feature_branch"] = featureBranch;
    r.result["worktree_path"] = worktreePath;
    r.featureBranch = featureBranch;
    r.worktreePath = worktreePath;
  }
  if (!worktreeError.empty()) r.result["worktree_error"] = worktreeError;
  r.issueURL = issueURL;
  return r;
}

std::string buildMeetingTicketIssueMarkdown(std::string_view issueTitle,
                                            std::string_view branchLabel,
                                            const core::Json& payload) {
  MeetingTicketReviewPayload p = meetingTicketReviewPayloadLenient(payload);
  std::string meeting = firstNonBlank({p.MeetingTitle, p.MeetingOrThread, issueTitle});
  std::string quote(core::TrimSpace(p.VerbatimQuote));
  // The fallback is taken as it stands, while the verbatim quote is trimmed: " as said " keeps its
  // outer spaces in the body.
  if (quote.empty()) quote = p.MeetingQuote;
  // The issue title ends the list, so the scope section has text even when the payload holds none.
  std::string scope = firstNonBlank({p.ScopeOrDraft, p.Scope, issueTitle});

  std::string body = "## Scope\n" + scope + "\n\n## Source Meeting\n";
  body += core::Format("- **Meeting:** %s\n", meeting);
  if (!quote.empty()) body += core::Format("- **Verbatim quote:** > %s\n", quote);
  body += core::Format("- **Target branch:** `%s` (`main` protected)\n", branchLabel);
  if (!p.AcceptanceCriteria.empty()) {
    body += "\n## Acceptance Criteria\n";
    for (const std::string& c : p.AcceptanceCriteria) {
      std::string_view item = core::TrimSpace(c);
      if (item.empty()) continue;
      body += "- [ ] ";
      body += item;
      body += "\n";
    }
  }
  body += "\n---\n_Created after explicit human approval in Tessaron._\n";
  return body;
}

std::string extractFirstHTTPSURL(std::string_view text) {
  std::string_view t = core::TrimSpace(text);
  auto ends = [](char c) {
    return isASCIISpace(c) || c == '<' || c == '>' || c == '"' || c == ')' || c == '\'';
  };
  for (size_t at = t.find("https://"); at != std::string_view::npos;
       at = t.find("https://", at + 1)) {
    size_t end = at + 8;
    while (end < t.size() && !ends(t[end])) ++end;
    if (end == at + 8) continue;
    // Sentence marks inside the address stay and only those at its end go: ".../issues/42."
    // becomes ".../issues/42".
    return std::string(core::TrimRight(t.substr(at, end - at), ".,;:)"));
  }
  return "";
}

bool isSafeGitBranchRef(std::string_view name) {
  // The trimmed name is judged, but the caller's own string goes to git. A caller must therefore
  // trim it first, as the executor does.
  std::string_view n = core::TrimSpace(name);
  if (n.empty() || n.size() > 120) return false;
  if (n.front() == '-' || n.front() == '/' || n.back() == '/' || n.back() == '.') return false;
  if (n.find("..") != std::string_view::npos || n.find("@{") != std::string_view::npos ||
      n.find("//") != std::string_view::npos) {
    return false;
  }
  for (char c : n) {
    // Written as ASCII ranges, so the answer does not depend on the locale and each byte of a
    // letter such as "é" is refused.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '/' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string slugifyBranchToken(std::string_view title) {
  std::string lower = core::ToLower(core::TrimSpace(title));
  std::string_view rest = lower;
  // Runs after lower-casing, so "TICKET:" is dropped as well, unlike in the issue title.
  if (rest.starts_with("ticket:")) rest = core::TrimSpace(rest.substr(7));
  std::string slug;
  size_t count = 0;
  // The limit counts hyphens too. With 31 letters and then " tail", the hyphen takes place 32 and
  // is trimmed below, leaving the 31 letters.
  while (!rest.empty() && count < 32) {
    size_t len = 0;
    char32_t r = core::DecodeRune(rest, &len);
    rest.remove_prefix(len);
    if ((r >= 'a' && r <= 'z') || (r >= '0' && r <= '9')) {
      slug.push_back(static_cast<char>(r));
      ++count;
    } else if (!slug.empty() && slug.back() != '-') {
      slug.push_back('-');
      ++count;
    }
  }
  std::string_view trimmed = core::Trim(slug, "-");
  return trimmed.empty() ? "meeting-ticket" : std::string(trimmed);
}

std::string shortPilotExecID(std::string_view text) {
  // Six hexadecimal digits are 24 bits, about 16.7 million values: enough to tell tasks with equal
  // slugs apart, but no guarantee that two never meet.
  return core::Sha256Hex(core::TrimSpace(text)).substr(0, 6);
}

}  // namespace tessaron::pilottools
