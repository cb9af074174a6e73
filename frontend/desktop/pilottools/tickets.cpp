/*
 * Turns a tool call's JSON arguments into drafted GitHub issues, each one a shell command that is
 * staged for approval in chat and not run here. One repository and one staging branch are settled
 * first and shared by the whole call. Tickets supplied in the arguments take precedence, and
 * meeting signals are consulted only when those yield nothing usable. Each draft is rendered to a
 * command and classified, then either staged or reported as blocked beside the others. The rest
 * converts a review payload to and from JSON, through a strict and a lenient reader that share one
 * key table.
 */
#include "frontend/desktop/pilottools/tickets.h"

#include <string>
#include <utility>
#include <vector>

#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/pilottools/classifier.h"

namespace tessaron::pilottools {
namespace {

using core::Json;
using localengine::LocalRepoInfo;

// Both ticket limits count drafts that are kept, so skipped entries and unmatched meetings use up
// none of the allowance.
constexpr size_t kMaxGivenTickets = 5;
constexpr size_t kMaxExtractedTickets = 4;
constexpr size_t kGivenQuoteRunes = 240;
constexpr size_t kExtractedQuoteRunes = 220;
// Applied to extracted titles only; a title given in the arguments keeps its full length.
constexpr size_t kTitleRunes = 84;

constexpr char kNoTickets[] =
    "no synced meeting transcripts found matching query; connect Fireflies or provide ticket "
    "details";
constexpr char kNextStep[] =
    "Show the drafted ticket(s) and gh issue create command(s) right here in chat for quick "
    "confirmation (do NOT send to Inbox). Once the user confirms, call "
    "approve_and_run_chat_action with each action_id.";

// Common form for given and extracted tickets, so rendering and staging need not know which source
// a draft came from.
struct ProposedTicket {
  std::string Title;
  std::string MeetingTitle;
  std::string MeetingQuote;
  std::string Scope;
  std::vector<std::string> Criteria;
};

// The path stays empty when the requested name matches no discovered repository.
struct TargetRepo {
  std::string name;
  std::string path;
  std::string stagingBranch;
};

std::string trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }

bool equalFold(std::string_view a, std::string_view b) {
  return core::ToLower(a) == core::ToLower(b);
}

// A text member when it is one; anything else leaves out unchanged.
void readText(const Json& object, const char* key, std::string* out) {
  auto it = object.find(key);
  if (it != object.end() && it->is_string()) *out = it->get<std::string>();
}

// All or nothing: items gather in a local list, and one that is not a string abandons the whole
// read. For example, ["a", 3] leaves out as it was rather than setting it to ["a"].
void readTextList(const Json& object, const char* key, std::vector<std::string>* out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return;
  std::vector<std::string> items;
  for (const Json& item : *it) {
    if (!item.is_string()) return;
    items.push_back(item.get<std::string>());
  }
  *out = std::move(items);
}

// A blank request takes the first discovered repository. A name that matches, ignoring case, takes
// the repository's own spelling, path and branch; an unmatched name is kept as requested, with no
// path and the branch "staging".
TargetRepo pickTargetRepo(const std::vector<LocalRepoInfo>& repos, std::string_view requested) {
  TargetRepo out{.stagingBranch = "staging"};
  std::string want = trimmed(requested);
  const LocalRepoInfo* found = nullptr;
  if (!want.empty()) {
    for (const LocalRepoInfo& r : repos) {
      if (equalFold(r.Name, want)) {
        found = &r;
        break;
      }
    }
    if (!found) out.name = want;
  } else if (!repos.empty()) {
    found = &repos.front();
  }
  // Replaces the whole struct, the "staging" default included, so an empty branch in the
  // repository record comes through here and is filled in by pickStagingBranch.
  if (found) out = TargetRepo{found->Name, found->Path, found->StagingBranch};
  if (out.name.empty()) out.name = "primary-repo";
  return out;
}

// The request wins over the repository's branch, which wins over "staging".
std::string pickStagingBranch(std::string_view requested, const TargetRepo& repo) {
  std::string branch = trimmed(requested);
  if (branch.empty()) branch = core::nonEmptyString(repo.stagingBranch, "staging");
  std::string lower = core::ToLower(branch);
  // Checked after the fallback, so it covers a repository whose configured branch is main as well
  // as a request for it. Only the exact names count: " Main " becomes "staging", while "main-fix"
  // is kept.
  if (lower == "main" || lower == "master") return "staging";
  return branch;
}

std::vector<ProposedTicket> givenTickets(const std::vector<GivenMeetingTicket>& given) {
  std::vector<ProposedTicket> out;
  for (const GivenMeetingTicket& g : given) {
    if (out.size() >= kMaxGivenTickets) break;
    std::string title = trimmed(g.title);
    std::string scope = trimmed(g.scope);
    // Either text is enough to make a ticket. A missing title gets a generic one below and a
    // missing scope borrows the title.
    if (title.empty() && scope.empty()) continue;
    out.push_back(ProposedTicket{
        .Title = core::nonEmptyString(title, "Meeting codebase ticket"),
        .MeetingTitle = core::nonEmptyString(g.meetingTitle, "Synced meeting"),
        .MeetingQuote = core::FirstRunes(core::TrimSpace(g.meetingQuote), kGivenQuoteRunes),
        .Scope = scope.empty() ? g.title : scope,
        .Criteria = g.acceptanceCriteria,
    });
  }
  return out;
}

// Each action item becomes a ticket; a meeting without items yields one ticket from its
// transcript, and a meeting with neither yields none. The result follows the order of the
// meetings.
std::vector<ProposedTicket> extractedTickets(const localengine::BrowserSignals& signals,
                                             std::string_view query, const std::string& branch,
                                             const std::string& repo) {
  std::vector<ProposedTicket> out;
  const std::string q = core::ToLower(core::TrimSpace(query));
  const std::string prCriterion =
      core::Format("Tests pass and PR targets %s in %s (main protected)", branch, repo);
  for (const localengine::MeetingSignal& m : signals.Meetings) {
    if (out.size() >= kMaxExtractedTickets) break;
    if (!q.empty()) {
      std::string text =
          core::ToLower(m.Title + " " + m.Transcript + " " + core::Join(m.ActionItems, " "));
      // The query must occur as one unbroken run of text, so "login bug" does not match "bug in
      // login". The test is per meeting: once it matches, all its action items are candidates,
      // including those that do not contain the query.
      if (text.find(q) == std::string::npos) continue;
    }
    std::string meetingTitle = core::nonEmptyString(m.Title, "Synced meeting");
    std::string_view transcript = core::TrimSpace(m.Transcript);
    if (!m.ActionItems.empty()) {
      for (const std::string& item : m.ActionItems) {
        // The outer check runs only between meetings, so the limit is needed here too. With three
        // items in one meeting and two in the next, the last item is dropped.
        if (out.size() >= kMaxExtractedTickets) break;
        out.push_back(ProposedTicket{
            .Title = core::FirstRunes(item, kTitleRunes),
            .MeetingTitle = meetingTitle,
            .MeetingQuote = core::FirstRunes(
                transcript.empty() ? std::string_view(item) : transcript, kExtractedQuoteRunes),
            .Scope = item,
            .Criteria = {item, prCriterion},
        });
      }
    } else if (!transcript.empty()) {
      // With no action item to state the work, the same excerpt serves as both quote and scope.
      std::string excerpt = core::FirstRunes(m.Transcript, kExtractedQuoteRunes);
      out.push_back(ProposedTicket{
          .Title = core::FirstRunes(
              "Implement follow-up from " + core::nonEmptyString(m.Title, "meeting"), kTitleRunes),
          .MeetingTitle = meetingTitle,
          .MeetingQuote = excerpt,
          .Scope = excerpt,
          .Criteria = {core::Format("Address scope discussed in %q", meetingTitle), prCriterion},
      });
    }
  }
  return out;
}

std::string ticketBody(const ProposedTicket& t, const std::string& branch) {
  std::vector<std::string> criteria = t.Criteria;
  // Only given tickets can arrive without criteria, since extracted ones are built with two.
  if (criteria.empty()) {
    criteria = {t.Scope, core::Format("Verify tests pass and open PR targeting %s (main protected)",
                                      branch)};
  }
  std::string body = core::Format("Meeting: %s\n", t.MeetingTitle);
  if (!t.MeetingQuote.empty()) body += core::Format("Quote: %q\n", t.MeetingQuote);
  body += core::Format(
      "Target staging branch: %s (main protected)\n\nScope:\n%s\n\nAcceptance Criteria:\n", branch,
      t.Scope);
  for (const std::string& c : criteria) body += core::Format("- %s\n", c);
  return trimmed(body);
}

}  // namespace

// Never reports failure: unreadable or non-object input gives default arguments, and a member of
// the wrong type counts as absent. The caller then falls back to the first repository and to an
// unfiltered search of the meetings.
ProposeMeetingTicketsArgs decodeProposeMeetingTicketsArgs(std::string_view raw) {
  ProposeMeetingTicketsArgs out;
  // A key named twice is valid JSON; the model's last word on it counts.
  auto parsed = core::ParseJson(raw, {.refuse_duplicate_keys = false});
  if (!parsed.ok() || !parsed->is_object()) return out;
  const Json& j = *parsed;
  readText(j, "meeting_query", &out.meetingQuery);
  readText(j, "target_repo", &out.targetRepo);
  readText(j, "staging_branch", &out.stagingBranch);
  auto tickets = j.find("tickets");
  if (tickets == j.end() || !tickets->is_array()) return out;
  for (const Json& t : *tickets) {
    if (!t.is_object()) continue;
    GivenMeetingTicket g;
    readText(t, "title", &g.title);
    readText(t, "meeting_title", &g.meetingTitle);
    readText(t, "meeting_quote", &g.meetingQuote);
    readText(t, "scope", &g.scope);
    readTextList(t, "acceptance_criteria", &g.acceptanceCriteria);
    out.tickets.push_back(std::move(g));
  }
  return out;
}

// The signalsSnapshot and refuse callbacks are optional, but stage is called without a check and
// must be set whenever a command can pass the classifier.
Json toolProposeMeetingTickets(const core::Context& ctx, const MeetingTicketDeps& deps,
                               std::string_view args) {
  const ProposeMeetingTicketsArgs in = decodeProposeMeetingTicketsArgs(args);
  const TargetRepo repo = pickTargetRepo(discoveredLocalReposForCwd(deps.folders), in.targetRepo);
  const std::string branch = pickStagingBranch(in.stagingBranch, repo);

  std::vector<ProposedTicket> tickets = givenTickets(in.tickets);
  // Also reached when tickets were given but all had a blank title and scope.
  if (tickets.empty() && deps.signalsSnapshot) {
    tickets = extractedTickets(deps.signalsSnapshot(), in.meetingQuery, branch, repo.name);
  }
  if (tickets.empty()) return Json{{"ok", false}, {"error", kNoTickets}};

  // A repository without a known path is represented by its name here.
  const std::string cwd = core::nonEmptyString(repo.path, repo.name);
  Json queued = Json::array();
  size_t staged = 0;
  std::string firstRefusal;
  for (const ProposedTicket& t : tickets) {
    // Signal texts may hold bytes that are not UTF-8; the command is made of what the executor
    // will receive, so the line shown, the line hashed and the words run are the same text.
    const std::string title = core::ToValidUTF8(t.Title);
    const std::string command = "gh issue create --title " + shellQuoteArg(title) + " --body " +
                                shellQuoteArg(core::ToValidUTF8(ticketBody(t, branch)));
    // The classifier runs again at approval, after the action is already marked executed; a
    // command it refuses must not be offered as ready, since no approval could ever run it.
    pilotchat::PendingChatAction action{
        .kind = "terminal",
        .summary =
            core::Format("Create GitHub issue in %s (staging: %s): %s", repo.name, branch, title),
        .command = command,
        .cwd = cwd,
        .purpose = core::Format("Create GitHub ticket from %q", t.MeetingTitle),
    };
    CommandClassification verdict = classifyLocalCommand(command);
    if (verdict.Outcome == CommandOutcome::Blocked) {
      // Each blocked entry carries its own reason; the first is kept for the overall error when
      // nothing gets staged.
      if (firstRefusal.empty()) firstRefusal = verdict.Reason;
      if (deps.refuse) deps.refuse(ctx, action);
      queued.push_back(Json{{"title", title},
                            {"target_repo", repo.name},
                            {"staging_branch", branch},
                            {"proposed_command", command},
                            {"status", "blocked"},
                            {"reason", verdict.Reason}});
      continue;
    }
    // payloadHash is not set in this function, so the entry below must read it from the action
    // after this call, not before.
    std::string id = deps.stage(ctx, action);
    ++staged;
    queued.push_back(Json{{"action_id", id},
                          {"payload_hash", action.payloadHash},
                          {"title", title},
                          {"target_repo", repo.name},
                          {"staging_branch", branch},
                          {"proposed_command", command},
                          {"approval_surface", "chat"},
                          {"status", "needs_chat_approval"}});
  }

  // One staged ticket is enough for success. The count covers staged tickets only, while
  // queued_tickets lists blocked ones too: three drafts with one blocked give a count of 2, three
  // entries and the status needs_chat_approval.
  Json out{{"ok", staged > 0},
           {"approval_gated", true},
           {"approval_surface", "chat"},
           {"main_protected", true},
           {"status", staged > 0 ? "needs_chat_approval" : "blocked"},
           {"count", staged},
           {"target_repo", repo.name},
           {"staging_branch", branch},
           {"queued_tickets", std::move(queued)}};
  if (staged > 0) {
    out["next_step"] = kNextStep;
  } else {
    // The ticket list was not empty, so getting here means the classifier blocked every draft.
    out["error"] = core::Format("no ticket could be staged: %s", firstRefusal);
  }
  return out;
}

Json ToJson(const MeetingTicketReviewPayload& p) {
  // Starts as an explicit array so that an empty list is written as [] and not null.
  Json criteria = Json::array();
  for (const std::string& c : p.AcceptanceCriteria) criteria.push_back(c);
  return Json{{"kind", p.Kind},
              {"meeting_title", p.MeetingTitle},
              {"meeting_or_thread", p.MeetingOrThread},
              {"meeting_quote", p.MeetingQuote},
              {"verbatim_quote", p.VerbatimQuote},
              {"target_repo", p.TargetRepo},
              {"target_repo_path", p.TargetRepoPath},
              {"staging_branch", p.StagingBranch},
              {"scope", p.Scope},
              {"scope_or_draft", p.ScopeOrDraft},
              {"acceptance_criteria", std::move(criteria)},
              {"on_approve", p.OnApprove}};
}

namespace {

// The record's text members by their keys, for both readers.
std::vector<std::pair<const char*, std::string*>> payloadTexts(MeetingTicketReviewPayload& p) {
  // The pointers refer into p, so the table must not outlive it. A new text member belongs both
  // here and in ToJson; the criteria are a list, which each reader handles separately.
  return {
      {"kind", &p.Kind},
      {"meeting_title", &p.MeetingTitle},
      {"meeting_or_thread", &p.MeetingOrThread},
      {"meeting_quote", &p.MeetingQuote},
      {"verbatim_quote", &p.VerbatimQuote},
      {"target_repo", &p.TargetRepo},
      {"target_repo_path", &p.TargetRepoPath},
      {"staging_branch", &p.StagingBranch},
      {"scope", &p.Scope},
      {"scope_or_draft", &p.ScopeOrDraft},
      {"on_approve", &p.OnApprove},
  };
}

}  // namespace

// Strict reader: the first member that fails to read ends the conversion, and its error is
// returned in place of a partly filled record.
core::Result<MeetingTicketReviewPayload> meetingTicketReviewPayloadFromJson(const Json& j) {
  if (!j.is_object()) return core::Error::New("meeting ticket payload is not a JSON object");
  MeetingTicketReviewPayload p;
  for (const auto& [key, out] : payloadTexts(p)) {
    if (core::Error err = core::ReadString(j, key, out)) return err;
  }
  if (core::Error err = core::ReadStringList(j, "acceptance_criteria", &p.AcceptanceCriteria)) {
    return err;
  }
  return p;
}

// Never fails: a non-object gives a default record, and a text member that is missing or of
// another type keeps its default.
MeetingTicketReviewPayload meetingTicketReviewPayloadLenient(const Json& j) {
  MeetingTicketReviewPayload p;
  if (!j.is_object()) return p;
  for (const auto& [key, out] : payloadTexts(p)) {
    auto it = j.find(key);
    if (it != j.end() && it->is_string()) *out = it->get<std::string>();
  }
  auto criteria = j.find("acceptance_criteria");
  if (criteria != j.end() && criteria->is_array()) {
    for (const Json& c : *criteria) {
      // Unlike readTextList, this drops unsuitable items one by one, so ["a", 3, "b"] gives "a"
      // and "b".
      if (c.is_string()) p.AcceptanceCriteria.push_back(c.get<std::string>());
    }
  }
  return p;
}

// Syntax errors and strict-reader errors reach the caller through the same result. Parsing uses
// the default options here, without the explicit allowance for duplicate keys made for tool
// arguments.
core::Result<MeetingTicketReviewPayload> parseMeetingTicketReviewPayload(std::string_view raw) {
  auto parsed = core::ParseJson(raw);
  if (!parsed.ok()) return parsed.error();
  return meetingTicketReviewPayloadFromJson(*parsed);
}

}  // namespace tessaron::pilottools
