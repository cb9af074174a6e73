/*
 * Drives the meeting ticket tool over a real chat action store and checks both sides of each call:
 * the JSON answer and the records left behind. The fixture's callbacks read its repositories and
 * meetings when called, so a test sets those members first and then calls run(). Queued entries
 * are looked up again by action id, and their command lines are split into words and classified a
 * second time, so the answer is not taken at its word. The tests without the fixture cover the
 * review payload's reader and writer, and the text helpers that clean up ticket fields.
 */
#include "frontend/desktop/pilottools/tickets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/files.h"
#include "frontend/desktop/pilotchat/pilotchat.h"
#include "frontend/desktop/pilotchat/workbridge.h"
#include "frontend/desktop/pilottools/classifier.h"
#include "frontend/desktop/pilottools/executor.h"
#include "platform/process/process.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::pilottools {
namespace {

namespace fs = std::filesystem;
using core::Json;
using localengine::LocalRepoInfo;
using localengine::MeetingSignal;
using Strings = std::vector<std::string>;

// Counts copies of the given text, not bytes: 84 copies of a two-byte character make 168 bytes.
// Zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Leaves out the meeting title, quote and acceptance criteria, so a body built from this ticket
// shows what the tool puts in their place.
Json ticket(std::string title, std::string scope) {
  return Json{{"title", std::move(title)}, {"scope", std::move(scope)}};
}

// The list is built by push_back because a braced Json with a single element may be read as a copy
// of that element instead of an array around it.
Json one(Json item) {
  Json list = Json::array();
  list.push_back(std::move(item));
  return list;
}

// Without items the meeting has only its transcript to offer, which is how a case reaches the
// single follow-up ticket.
MeetingSignal meeting(std::string title, std::string transcript, Strings items = {}) {
  return MeetingSignal{.Title = std::move(title),
                       .Transcript = std::move(transcript),
                       .ActionItems = std::move(items)};
}

// The tool over the chat engine's real store, an empty temporary home (so discovery finds
// nothing unless a test puts a repository there), and the brief's repositories and the synced
// meetings a test sets.
class MeetingTicketsTest : public ::testing::Test {
 protected:
  // The callbacks capture the fixture, not copies of its members, so a test can change the
  // repositories or meetings between two runs and the second run sees the change.
  void SetUp() override {
    // With no granted folder, the temporary home is the one place a discovery can look, and the
    // machine's own repositories stay out of the results.
    deps_.folders.grantedFolders = [] { return Strings{}; };
    deps_.folders.homeFolder = [this] { return home_.home().string(); };
    deps_.folders.latestBriefRepos = [this] { return briefRepos_; };
    deps_.signalsSnapshot = [this] {
      localengine::BrowserSignals s;
      s.Meetings = meetings_;
      return s;
    };
    // Staging and refusing go to the same store, so one listing shows both the tickets waiting for
    // approval and those turned down.
    deps_.stage = [this](const core::Context& ctx, pilotchat::PendingChatAction& a) {
      return chat_.stagePendingChatAction(ctx, a);
    };
    deps_.refuse = [this](const core::Context& ctx, pilotchat::PendingChatAction& a) {
      chat_.recordRefusedChatAction(ctx, a);
    };
  }

  // The store's listing by status, in id order.
  Strings listedStatuses() {
    // The empty filter brings back refused records as well as pending ones; the refusal test
    // counts on seeing both.
    std::vector<pilotchat::PendingChatAction> listed = chat_.listPendingChatActions("");
    // An action id ends in a dash and a number. Compared as text, 10 would sort before 9, so the
    // part after the last dash is read as an integer.
    auto number = [](const pilotchat::PendingChatAction& a) {
      return std::stoi(a.actionID.substr(a.actionID.rfind('-') + 1));
    };
    std::sort(listed.begin(), listed.end(),
              [&](const auto& a, const auto& b) { return number(a) < number(b); });
    Strings out;
    for (const auto& a : listed) out.push_back(a.status);
    return out;
  }

  // The tool takes raw text, so the arguments are serialised first. A case whose arguments are {}
  // holds a null Json, arrives as the text null and counts as an empty object.
  Json run(const Json& args) { return toolProposeMeetingTickets(turn_, deps_, args.dump()); }

  // The staged record behind a queued entry, checked against what the entry says.
  pilotchat::PendingChatAction stagedFor(const Json& entry) {
    // An entry without an action id looks up the empty id. A failed lookup is reported here and an
    // empty record returned, since an ASSERT macro cannot be used in a function that returns a
    // value; the test goes on without reading an empty optional.
    auto found = chat_.findPendingChatAction(entry.value("action_id", ""));
    EXPECT_TRUE(found.has_value()) << entry.dump();
    if (!found) return {};
    EXPECT_EQ(found->status, "pending");
    EXPECT_EQ(found->kind, "terminal");
    EXPECT_EQ(found->command, entry["proposed_command"]);
    EXPECT_EQ(found->payloadHash, entry["payload_hash"]);
    // The conversation comes from turn_, so this shows that the tool hands its context on to the
    // store.
    EXPECT_EQ(found->conversationID, "c");
    return *found;
  }

  testing::TempHome home_;
  std::vector<LocalRepoInfo> briefRepos_;
  std::vector<MeetingSignal> meetings_;
  pilotchat::PilotChat chat_{pilotchat::PilotChatDeps{}};
  MeetingTicketDeps deps_;
  // Runs in a test share this one turn: conversation "c", request "r1". Approving a staged action
  // needs a later turn, which a test has to describe itself.
  core::Context turn_ = pilotchat::withPilotChatTurnMeta(core::Context::Background(), "c", "r1");
};

// Each row replaces both the repositories and the meetings, so nothing carries over from the row
// before except the store's records. Those do no harm, because entries are looked up by id and the
// store is not counted here.
TEST_F(MeetingTicketsTest, WhichTicketsWhereAndOnWhichBranch) {
  // The padding around the path and branch is deliberate: the rows expect "/src/app" and
  // "develop", so both must be trimmed. The second repository has neither name nor branch, which
  // brings out the fallbacks "primary-repo" and "staging".
  const LocalRepoInfo app{.Name = "App", .Path = " /src/app ", .StagingBranch = " develop "};
  const LocalRepoInfo lib{.Name = "", .Path = "/src/lib"};
  // One hundred characters of two bytes each. The expected title has 84 characters, or 168 bytes;
  // a cut at 84 bytes would leave only 42, so the row tells the two ways of counting apart.
  const std::string longItem = repeat("\u00e9", 100);
  struct Case {
    std::string name;
    Json args;
    std::vector<LocalRepoInfo> repos;
    std::vector<MeetingSignal> meetings;
    // Expected titles in queue order; their number is also the expected "count".
    Strings titles;
    std::string repo, branch, cwd;
    std::string bodyHas;  // a text the first body holds, when set
  };
  // One usable given ticket is enough to leave the meetings unread; if all are blank, the meetings
  // are used. The branch comes from the argument, else from the chosen repository, else it is
  // "staging". Only a whole name of main or master, in any case, is replaced: "MAIN" becomes
  // "staging", while "origin/main" passes. A target that matches no repository takes none of the
  // known one's settings: "Other" becomes both the name and the folder, with branch "staging"
  // although App has "develop".
  const std::vector<Case> cases = {
      {"six given tickets: the first five",
       {{"tickets",
         {ticket("T1", "s"), ticket("T2", "s"), ticket("T3", "s"), ticket("T4", "s"),
          ticket("T5", "s"), ticket("T6", "s")}}},
       {app},
       {meeting("Sync", "", {"not used"})},
       {"T1", "T2", "T3", "T4", "T5"},
       "App",
       "develop",
       "/src/app"},
      {"a ticket with only a scope or only a title; blank ones skipped",
       {{"tickets",
         {ticket("  ", " "), ticket("", "Only scope"), ticket(" Only title ", ""),
          "not an object"}}},
       {app},
       {},
       {"Meeting codebase ticket", "Only title"},
       "App",
       "develop",
       "/src/app",
       "Scope:\nOnly scope\n"},
      {"every given ticket blank: the meetings instead",
       {{"tickets", {ticket(" ", ""), ticket("", "\t")}}},
       {app},
       {meeting("Sync", "We said things", {"Fix login"})},
       {"Fix login"},
       "App",
       "develop",
       "/src/app",
       "Quote: \"We said things\"\n"},
      {"six action items: four tickets, the next meeting adds none",
       {},
       {app},
       {meeting("Plan", "t", {"i1", "i2", "i3", "i4", "i5", "i6"}), meeting("More", "", {"j1"})},
       {"i1", "i2", "i3", "i4"},
       "App",
       "develop",
       "/src/app"},
      {"an item of 100 characters: a title of 84, the whole item as scope",
       {},
       {app},
       {meeting("Plan", "", {longItem})},
       {repeat("\u00e9", 84)},
       "App",
       "develop",
       "/src/app",
       "Scope:\n" + longItem + "\n"},
      {"a transcript without items: one follow-up ticket",
       {},
       {app},
       {meeting(" ", ""), meeting(" Weekly sync ", "Ship the export " + repeat("x", 300))},
       {"Implement follow-up from Weekly sync"},
       "App",
       "develop",
       "/src/app",
       "- Address scope discussed in \"Weekly sync\"\n- Tests pass and PR targets develop in App "
       "(main protected)"},
      {"the query in any case",
       {{"meeting_query", " Sprint "}},
       {app},
       {meeting("Planning", "", {"p1"}), meeting("sprint review", "", {"s1"})},
       {"s1"},
       "App",
       "develop",
       "/src/app"},
      {"MAIN is replaced",
       {{"staging_branch", "MAIN"}, {"tickets", one(ticket("T", ""))}},
       {app},
       {},
       {"T"},
       "App",
       "staging",
       "/src/app"},
      {"origin/main passes",
       {{"staging_branch", " origin/main "}, {"tickets", one(ticket("T", ""))}},
       {app},
       {},
       {"T"},
       "App",
       "origin/main",
       "/src/app"},
      {"a repository's main staging branch is replaced too",
       {{"tickets", one(ticket("T", ""))}},
       {LocalRepoInfo{.Name = "R", .Path = "/r", .StagingBranch = "Master"}},
       {},
       {"T"},
       "R",
       "staging",
       "/r"},
      {"no repository at all",
       {{"tickets", one(ticket("T", ""))}},
       {},
       {},
       {"T"},
       "primary-repo",
       "staging",
       "primary-repo"},
      {"a repository without a name",
       {{"tickets", one(ticket("T", ""))}},
       {lib, app},
       {},
       {"T"},
       "primary-repo",
       "staging",
       "/src/lib"},
      {"the target named in any case",
       {{"target_repo", " app "}, {"tickets", one(ticket("T", ""))}},
       {lib, app},
       {},
       {"T"},
       "App",
       "develop",
       "/src/app"},
      {"a target no repository has: its name as the folder",
       {{"target_repo", "Other"}, {"tickets", one(ticket("T", ""))}},
       {app},
       {},
       {"T"},
       "Other",
       "staging",
       "Other"},
      {"members of the wrong type are ignored",
       {{"target_repo", 7}, {"staging_branch", false}, {"tickets", one(ticket("T", ""))}},
       {app},
       {},
       {"T"},
       "App",
       "develop",
       "/src/app"},
  };
  for (const Case& c : cases) {
    briefRepos_ = c.repos;
    meetings_ = c.meetings;
    Json got = run(c.args);
    // An answer that is not ok ends the whole test, because the lines below index into members
    // that an error answer lacks. The rows after a failing one are then not run.
    ASSERT_EQ(got["ok"], true) << c.name << ": " << got.dump();
    EXPECT_EQ(got["status"], "needs_chat_approval") << c.name;
    EXPECT_EQ(got["approval_gated"], true) << c.name;
    EXPECT_EQ(got["main_protected"], true) << c.name;
    EXPECT_EQ(got["approval_surface"], "chat") << c.name;
    EXPECT_EQ(got["target_repo"], c.repo) << c.name;
    EXPECT_EQ(got["staging_branch"], c.branch) << c.name;
    EXPECT_EQ(got["count"], c.titles.size()) << c.name;
    // Compared word for word because this text instructs the model: it keeps the tickets in the
    // chat and names the tool that approves them.
    EXPECT_EQ(got["next_step"],
              "Show the drafted ticket(s) and gh issue create command(s) right here in chat for "
              "quick confirmation (do NOT send to Inbox). Once the user confirms, call "
              "approve_and_run_chat_action with each action_id.")
        << c.name;
    Strings titles;
    for (const Json& entry : got["queued_tickets"]) {
      titles.push_back(entry["title"].get<std::string>());
      EXPECT_EQ(entry["status"], "needs_chat_approval") << c.name;
      EXPECT_EQ(entry["approval_surface"], "chat") << c.name;
      EXPECT_EQ(entry["target_repo"], c.repo) << c.name;
      EXPECT_EQ(entry["staging_branch"], c.branch) << c.name;
      // The folder is not checked against the answer but against the staged record, since that is
      // where the command would run.
      pilotchat::PendingChatAction a = stagedFor(entry);
      EXPECT_EQ(a.cwd, c.cwd) << c.name;
      // For the first row this reads "Create GitHub issue in App (staging: develop): T1".
      EXPECT_EQ(a.summary, "Create GitHub issue in " + c.repo + " (staging: " + c.branch +
                               "): " + entry["title"].get<std::string>())
          << c.name;
    }
    EXPECT_EQ(titles, c.titles) << c.name;
    if (!c.bodyHas.empty() && !got["queued_tickets"].empty()) {
      // The body is the last word of the command. Splitting the line first undoes its quoting, so
      // the expected text can be written as gh would receive it.
      auto words =
          splitCommandArgs(got["queued_tickets"][0]["proposed_command"].get<std::string>());
      ASSERT_TRUE(words.ok()) << c.name;
      EXPECT_NE(words->back().find(c.bodyHas), std::string::npos) << c.name << "\n"
                                                                  << words->back();
    }
  }
}

// Different ways to end up without a ticket must give the same answer, and none may leave a record
// in the store.
TEST_F(MeetingTicketsTest, NothingToProposeIsAnError) {
  const Json none{{"ok", false},
                  {"error",
                   "no synced meeting transcripts found matching query; connect Fireflies or "
                   "provide ticket details"}};
  EXPECT_EQ(run(Json::object()), none);
  EXPECT_EQ(toolProposeMeetingTickets(turn_, deps_, "not json {"), none);
  // With the query "sprint" neither meeting matches. "Blank" would add nothing in any case, having
  // no items and only spaces for a transcript.
  meetings_ = {meeting("Retro", "", {"r1"}), meeting("Blank", "  ")};
  EXPECT_EQ(run({{"meeting_query", "sprint"}}), none);
  // A missing snapshot callback counts as no synced meetings. The given ticket below is blank, so
  // the tool does fall through to the meetings and meets the empty callback.
  deps_.signalsSnapshot = nullptr;
  EXPECT_EQ(run({{"tickets", {ticket(" ", " ")}}}), none);
  EXPECT_TRUE(chat_.listPendingChatActions("").empty());
}

TEST_F(MeetingTicketsTest, TheBriefsRepositoriesElseTheDiscoveredOnes) {
  // Discovery is tested on a real repository made by git init, so the test cannot do its work
  // without git.
  if (!process::LookPath("git", "/usr/bin:/bin").ok()) {
    TESSARON_SKIP_UNLESS_CI("git is not installed");
  }
  // The home is resolved first because a temporary folder may lie behind a symbolic link, and the
  // staged folder is compared as plain text. The last folder name, "Proj", is what the answer must
  // give as the repository's name.
  const std::string repo = (fs::canonical(home_.home()) / "code" / "Proj").string();
  fs::create_directories(repo);
  // Naming the first branch keeps the result independent of the machine's git configuration.
  Json init = executeDirectCommand(core::Context(), "git", {"init", "-q", "-b", "main"},
                                   kApprovedTimeout, repo, CommandApproval::kApproved);
  ASSERT_EQ(init["ok"], true) << init.dump();

  const Json args{{"tickets", one(ticket("T", ""))}};
  // The brief lists nothing yet, so this run has to discover the repository on disk.
  Json got = run(args);
  EXPECT_EQ(got["target_repo"], "Proj");
  EXPECT_EQ(stagedFor(got["queued_tickets"][0]).cwd, repo);

  // The discovered repository is still there, yet the brief's entry must win outright. Its folder
  // "/b" is not created by the test; staging records the path all the same.
  briefRepos_ = {LocalRepoInfo{.Name = "FromBrief", .Path = "/b"}};
  got = run(args);
  EXPECT_EQ(got["target_repo"], "FromBrief");
  EXPECT_EQ(stagedFor(got["queued_tickets"][0]).cwd, "/b");
}

// Every staged line must split back into exactly the words gh is to receive: a quote or
// backslash in a text must not end its word early or start another, and a line break stays.
TEST_F(MeetingTicketsTest, EachCommandSplitsBackIntoTheIssuesWords) {
  briefRepos_ = {LocalRepoInfo{.Name = "App", .Path = "/src/app", .StagingBranch = "develop"}};
  Json tickets = Json::array();
  // Title, meeting title and quote lose their outer spaces. The quote is printed in escaped form,
  // so its line break becomes a backslash and an n, while the scope keeps its real line break. The
  // empty criterion in the middle stays as a bare bullet.
  tickets.push_back(Json{{"title", " Say \"hi\" \\ to 'all' "},
                         {"meeting_title", " Sprint \"review\" "},
                         {"meeting_quote", " She said \"ship it\"\nthen left \\o/ "},
                         {"scope", "Line one\nLine two with $HOME and a \\\" pair"},
                         {"acceptance_criteria", {"First", "", "Last \"one\""}}});
  // A title that looks like an option must still arrive as the value of --title. With no other
  // members given, the body names "Synced meeting", has no quote line, and gets two criteria: the
  // scope itself and a check on tests and the target branch.
  tickets.push_back(Json{{"title", "--help"}, {"scope", "Plain"}});
  Json got = run({{"tickets", tickets}});
  ASSERT_EQ(got["count"], 2) << got.dump();

  // Each pair is a title and a body as gh should receive them, after the shell-style quoting has
  // been taken off.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Say \"hi\" \\ to 'all'",
       "Meeting: Sprint \"review\"\n"
       "Quote: \"She said \\\"ship it\\\"\\nthen left \\\\o/\"\n"
       "Target staging branch: develop (main protected)\n\n"
       "Scope:\nLine one\nLine two with $HOME and a \\\" pair\n\n"
       "Acceptance Criteria:\n- First\n- \n- Last \"one\""},
      {"--help",
       "Meeting: Synced meeting\n"
       "Target staging branch: develop (main protected)\n\n"
       "Scope:\nPlain\n\n"
       "Acceptance Criteria:\n- Plain\n"
       "- Verify tests pass and open PR targeting develop (main protected)"},
  };
  for (size_t i = 0; i < want.size(); ++i) {
    const Json& entry = got["queued_tickets"][i];
    const std::string line = entry["proposed_command"].get<std::string>();
    auto words = splitCommandArgs(line);
    ASSERT_TRUE(words.ok()) << line;
    // The whole list is compared, so a text that broke into an extra word or swallowed the next
    // option would fail here.
    EXPECT_EQ(*words, (Strings{"gh", "issue", "create", "--title", want[i].first, "--body",
                               want[i].second}));
    // Quotes, backslashes, line breaks and $HOME inside a quoted text do not get the line refused;
    // it still waits for approval.
    EXPECT_EQ(classifyLocalCommand(line).Outcome, CommandOutcome::NeedsApproval) << line;
    // The meeting title's own quotes are escaped inside the purpose, as they are not in the body's
    // meeting line.
    EXPECT_EQ(stagedFor(entry).purpose, i == 0
                                            ? "Create GitHub ticket from \"Sprint \\\"review\\\"\""
                                            : "Create GitHub ticket from \"Synced meeting\"");
  }
}

// A line the classifier refuses can never run, so it is never offered as ready to approve.
TEST_F(MeetingTicketsTest, ARefusedCommandIsNotStaged) {
  // Putting a title inside quotes does not hide it from the classifier: a command substitution, a
  // mention of credentials and backticks each get their line blocked. The plain fourth ticket
  // shows that one refusal does not stop the others.
  Json got = run({{"tickets",
                   {ticket("Drop $(rm -rf ~)", "x"), ticket("Rotate the credentials", "x"),
                    ticket("Print `id`", "x"), ticket("Fine", "x")}}});
  EXPECT_EQ(got["ok"], true) << got.dump();
  EXPECT_EQ(got["status"], "needs_chat_approval");
  // Only staged tickets are counted, while the list keeps all four in the order given, so the two
  // numbers differ.
  EXPECT_EQ(got["count"], 1);
  ASSERT_EQ(got["queued_tickets"].size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    const Json& entry = got["queued_tickets"][i];
    EXPECT_EQ(entry["status"], "blocked") << entry.dump();
    // Without an id and a hash the entry gives the model nothing it could pass on for approval.
    EXPECT_FALSE(entry.contains("action_id")) << entry.dump();
    EXPECT_FALSE(entry.contains("payload_hash")) << entry.dump();
    CommandClassification c = classifyLocalCommand(entry["proposed_command"].get<std::string>());
    EXPECT_EQ(c.Outcome, CommandOutcome::Blocked);
    EXPECT_FALSE(c.Reason.empty());
    // The reason is the classifier's own wording, passed on unchanged.
    EXPECT_EQ(entry.value("reason", ""), c.Reason);
  }
  EXPECT_EQ(got["queued_tickets"][3]["status"], "needs_chat_approval");
  EXPECT_EQ(got["queued_tickets"][3]["title"], "Fine");
  stagedFor(got["queued_tickets"][3]);
  // The refused ones are kept, so the conversation can show them, but no approval runs them.
  EXPECT_EQ(listedStatuses(), (Strings{"refused", "refused", "refused", "pending"}));
  for (const auto& a : chat_.listPendingChatActions("")) {
    if (a.status != "refused") continue;
    EXPECT_EQ(classifyLocalCommand(a.command).Outcome, CommandOutcome::Blocked) << a.command;
    // The request carries the right hash and a turn after the proposing one, so the refused status
    // is left as the ground for turning it down.
    pilotchat::ChatActionApprovalRequest req;
    req.actionID = a.actionID;
    req.payloadHash = a.payloadHash;
    req.turn = pilotchat::PilotChatTurnMeta{.conversationID = a.conversationID,
                                            .requestID = "a later turn",
                                            .turnSerial = a.proposedByTurnSerial + 1};
    pilotchat::ChatActionApprovalDecision d = chat_.approvePendingChatAction(req);
    // No command is handed back to run; the answer only says that the action was refused earlier.
    EXPECT_FALSE(d.run.has_value());
    EXPECT_NE(d.answer.dump().find("was already refused"), std::string::npos) << d.answer.dump();
  }

  // Nothing stageable: a refusal, and the store is left as it was.
  Json none =
      run({{"tickets",
            {Json{{"title", "A"}, {"scope", "keep $(whoami) out"}},
             Json{{"title", "B"}, {"scope", "b"}, {"acceptance_criteria", one("no .env")}}}}});
  EXPECT_EQ(none["ok"], false) << none.dump();
  EXPECT_EQ(none["status"], "blocked");
  EXPECT_EQ(none["count"], 0);
  EXPECT_FALSE(none.contains("next_step"));
  // The overall error repeats the reason of the first blocked entry, not a list of them all.
  EXPECT_EQ(none["error"],
            "no ticket could be staged: " + none["queued_tickets"][0].value("reason", "?"));
  ASSERT_EQ(none["queued_tickets"].size(), 2u);
  // The forbidden text of the second ticket stands only in an acceptance criterion, so the body is
  // classified along with the title.
  EXPECT_NE(none["queued_tickets"][1].value("reason", "").find(".env"), std::string::npos);
  // Both new tickets add a refused record after the four earlier ones, and the pending ticket
  // stays pending.
  EXPECT_EQ(listedStatuses(),
            (Strings{"refused", "refused", "refused", "pending", "refused", "refused"}));
}

// Covers the strict reader: what ToJson writes must come back unchanged, gaps are tolerated, and a
// wrong type is an error instead of an empty value.
TEST(MeetingTicketReviewPayload, ReadsWhatItWritesAndRefusesWrongTypes) {
  MeetingTicketReviewPayload p{.Kind = "meeting_ticket",
                               .MeetingTitle = "Sync",
                               .MeetingOrThread = "Sync",
                               .MeetingQuote = "q",
                               .VerbatimQuote = "q",
                               .TargetRepo = "app",
                               .TargetRepoPath = "/src/app",
                               .StagingBranch = "develop",
                               .Scope = "s",
                               .ScopeOrDraft = "s",
                               .AcceptanceCriteria = {"a", "b"},
                               .OnApprove = "Create"};
  Json j = ToJson(p);
  // One key for each of the record's members, empty or not. A new member has to be added here as
  // well as to the reader and writer.
  EXPECT_EQ(j.size(), 12u);
  auto back = meetingTicketReviewPayloadFromJson(j);
  ASSERT_TRUE(back.ok());
  // Compared as JSON, which covers all the members at once without needing an equality operator on
  // the record.
  EXPECT_EQ(ToJson(*back), j);

  auto sparse = parseMeetingTicketReviewPayload(
      R"({"kind":"meeting_ticket","local_exec":true,"scope":null,"target_repo":"app"})");
  // "local_exec" is not a member of the record and is passed over; the null scope reads like a
  // missing one.
  ASSERT_TRUE(sparse.ok());
  EXPECT_EQ(sparse->TargetRepo, "app");
  EXPECT_EQ(sparse->Scope, "");
  EXPECT_TRUE(sparse->AcceptanceCriteria.empty());
  // A default record writes an empty list, not null, so a consumer can loop over the criteria
  // without a check.
  EXPECT_EQ(ToJson(MeetingTicketReviewPayload{})["acceptance_criteria"], Json::array());

  // In order: a number for a text, a list with one entry that is not a text, a text for a list,
  // JSON that is not an object, and text that is not JSON.
  for (const char* bad : {R"({"scope":3})", R"({"acceptance_criteria":["a",1]})",
                          R"({"acceptance_criteria":"a"})", "[]", "{"}) {
    EXPECT_FALSE(parseMeetingTicketReviewPayload(bad).ok()) << bad;
  }
}

// The ticket texts the Inbox road and this tool share.
TEST(MeetingTicketText, RedundancyCleanerAndBody) {
  struct Redundant {
    std::string a, b;
    bool want;
  };
  // Its first 30 characters stop inside the word "report", so a shared beginning counts even when
  // it does not end at a word.
  const std::string longScope = "Add the export button to the report page and its tests";
  // Letter case, runs of white space and closing punctuation make no difference: the second row's
  // texts both come down to "fix the login flow". A text with nothing left after that is not
  // redundant, even against another empty one. The check works in both directions, so either text
  // may be the shorter.
  for (const Redundant& r : std::vector<Redundant>{
           {"Fix the login flow.", "fix the login flow", true},
           {"  Fix   the\tlogin flow\u2026 ", "fix the login flow!?", true},
           {"", "", false},
           {"...", "x", false},
           {longScope.substr(0, 30), longScope, true},  // 30 characters that begin the other
           {longScope, longScope.substr(0, 30), true},
           {longScope.substr(0, 10), longScope, false},  // too short to count
           {"Fix login", "Fix logout", false},
       }) {
    EXPECT_EQ(pilotchat::isRedundantTicketText(r.a, r.b), r.want) << r.a << " | " << r.b;
  }

  // The empty scope is filled from "Add tests". The criteria are then held against the new scope,
  // so both spellings go, the blank one too, and the list ends up empty.
  auto [q, s, c] = pilotchat::sanitizeMeetingTicketFields("Fix the login flow.", "",
                                                          {"Add tests", "add tests", ""});
  EXPECT_EQ(s, "Add tests");  // the scope taken from the first criterion
  EXPECT_EQ(c, Strings{});
  EXPECT_EQ(q, "Fix the login flow.");
  // Here the scope is given, so no criterion moves. The quote repeats it apart from case and the
  // full stop and is dropped; of the two equal criteria the first spelling stays.
  std::tie(q, s, c) = pilotchat::sanitizeMeetingTicketFields(
      "Fix the login flow.", "fix the login flow", {"Add tests", "add tests", ""});
  EXPECT_EQ(q, "");  // the scope says it already
  EXPECT_EQ(c, Strings{"Add tests"});
  // The 30-character beginning repeats the scope and goes, while the 10-character one is too short
  // to be judged a repeat and stays.
  std::tie(q, s, c) = pilotchat::sanitizeMeetingTicketFields(
      "", longScope, {longScope.substr(0, 30), longScope.substr(0, 10), "Docs"});
  EXPECT_EQ(c, (Strings{longScope.substr(0, 10), "Docs"}));

  // Spaces alone count as no text, so the body falls back to one sentence instead of empty
  // headings.
  EXPECT_EQ(pilotchat::formatMeetingTicketBody("Sync", "   ", "app", "develop", ""),
            "Scoped from \"Sync\" for app (develop).");
}

}  // namespace
}  // namespace tessaron::pilottools
