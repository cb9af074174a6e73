// The rule-based workflow proposals of a discovery run: eight sources, each turning one kind of
// evidence (a repository beside meetings, suggested or scanned workbooks, meetings, threads tied
// to flagged rows, sheets with flagged rows, urgent threads, connected mail and chat tools) into
// proposals with their texts, metrics, receipts, score and confidence. The first proposal with
// a given identifier wins, every kept proposal gets its workflow specification, and the two
// lists are sorted and interleaved into at most six.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localengine/analysis/internal.h"

namespace tessaron::localengine {

namespace {

// Last line of the meeting recap and connected-tool drafts. It is only text inside DraftPreview;
// exception drafts write their own approval line, and the other drafts come from
// buildGroundedDraftPreview.
constexpr std::string_view kDraftOnly =
    "[Draft only \u2014 Tessaron never sends without your approval]";
// Applied when the two lists are interleaved, not while proposals are collected, so the sources
// may gather more than six and the scores decide which ones stay.
constexpr size_t kMaxProposals = 6;
// Counts dashboards that were kept, because the loop tests dashboards_.size(). A suggestion
// dropped for a repeated identifier does not use up a place.
constexpr size_t kMaxDashboards = 3;
constexpr size_t kMaxFallbackDashboards = 2;

// Makes the key used by index_ and coveredSheets_: "C:\Data\Q1.xlsx" becomes "c:/data/q1.xlsx".
// Only separators and case are evened out; ".." parts and links stay as written. Inserts and
// lookups must both go through here, or equal paths will miss each other.
std::string NormalPath(std::string_view path) {
  std::string s(path);
  std::replace(s.begin(), s.end(), '\\', '/');
  return core::ToLower(s);
}

// A delimited text file is saved from whatever edits it, rarely Excel alone: its summaries name
// no program.
bool IsDelimitedText(std::string_view path) {
  size_t dot = path.find_last_of('.');
  size_t sep = path.find_last_of("/\\");
  // A dot before the last separator belongs to a folder, not to an extension. For
  // "/data.v2/report" the dot is at 5 and the separator at 8, so the path has no extension and the
  // answer is false.
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return false;
  std::string ext = core::ToLower(path.substr(dot));
  return ext == ".csv" || ext == ".tsv";
}

// 0.04 above the suggestion's own confidence, held within [0.5, 0.99].
double DashboardConfidence(double suggestion) {
  // A suggestion of 0.80 gives 0.84, one of 0.30 is raised to 0.5, and one of 0.97 would reach
  // 1.01 and is held at 0.99.
  double c = suggestion + 0.04;
  if (c < 0.5) return 0.5;
  if (c > 0.99) return 0.99;
  return c;
}

// Cuts at the last dot only, so a base name of "plan.v2.xlsx" gives "plan.v2". A name without a
// dot comes back whole.
std::string FileNameWithoutExt(std::string_view fileName) {
  std::string base = pathBaseName(fileName);
  size_t dot = base.rfind('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

// buildFileReceipt takes a scan candidate. Workbooks that did not come from a suggestion get a
// minimal one here, with just the path and cadence set and the other fields left at their
// defaults.
localfs::DashboardCandidate CandidateFor(std::string path, std::string cadence = "") {
  localfs::DashboardCandidate c;
  c.PrimaryFile = std::move(path);
  c.Cadence = std::move(cadence);
  return c;
}

// The transcript is used only when there are no action items at all. The result can be empty, for
// example when the meeting has neither, so both callers supply their own fallback text for the
// receipt.
std::string FirstDetail(const MeetingSignal& m, int n) {
  return m.ActionItems.empty() ? clipText(m.Transcript, n) : clipText(m.ActionItems.front(), n);
}

// A mail or chat tool the user is connected to, with the receipt that shows it.
struct ConnectedToolObs {
  // The normalized tool key. It decides whether an earlier proposal covers the tool, removes
  // repeated observations, and forms part of the proposal identifier.
  std::string key;
  // Either "email" or "chat". It becomes the receipt's kind and picks between the two sets of
  // wording in ConnectedToolWatches.
  std::string kind;
  std::string name;
  std::string title;
  std::string location;
  std::string detail;
};

// State for a single run. It keeps references to the caller's inputs, so it must not outlive them,
// and Run moves the collected lists out, so an object is good for one call only.
class ProposalRun {
 public:
  ProposalRun(const std::vector<const SheetIntel*>& sheets, const std::vector<ThreadMatch>& matches,
              const CompanyHarness* company, const UserHarness* user,
              const localfs::ScanResult& scan, const BrowserSignals& signals,
              const std::vector<ExtractedSignal>& behavioural)
      : sheets_(sheets),
        matches_(matches),
        company_(company),
        scan_(scan),
        signals_(signals),
        behavioural_(behavioural),
        builder_(user != nullptr && user->RoleArchetype == "engineering_builder") {
    // Without a company the repository list stays empty, which switches Source 1 off and hands
    // AttachMendableSpec an empty list.
    if (company_ != nullptr) repos_ = company_->LocalRepos;
    // Each sheet pointer must be non-null, as it is dereferenced here. If two sheets have the same
    // normalized path, the later one replaces the earlier in the index.
    for (const SheetIntel* s : sheets_) index_[NormalPath(s->FilePath)] = s;
  }

  // The order of the calls carries meaning. The fallback looks at whether suggestions gave a
  // dashboard, ThreadFollowUps records the sheets that ExceptionFollowUps must skip, and
  // ConnectedToolWatches reads the receipts of all earlier non-dashboard proposals. Since the
  // first proposal with an identifier wins, moving a source can also change which duplicate
  // survives.
  std::vector<WorkProposal> Run() {
    CodebaseLoop();
    SuggestedDashboards();
    if (dashboards_.empty()) FallbackDashboards();
    MeetingFollowUps();
    ThreadFollowUps();
    ExceptionFollowUps();
    UrgentReplyWatches();
    ConnectedToolWatches();
    // Both lists must be complete and sorted before interleaving, which takes from the front of
    // each and discards whatever lies beyond the cap.
    sortProposals(&dashboards_);
    sortProposals(&others_);
    return interleaveProposals(std::move(dashboards_), std::move(others_), builder_);
  }

 private:
  // The single way into the two lists. The proposal must already be complete, identifier included,
  // because the specification is attached to it as it stands and it is then moved away.
  void Add(WorkProposal p, std::string_view artifact, bool dashboard) {
    // One set serves both lists. A later proposal with a known identifier is dropped even if its
    // score is higher, and no specification is built for it.
    if (!seen_.insert(p.ID).second) return;
    AttachMendableSpec(&p, artifact, behavioural_, repos_, sheets_, signals_);
    (dashboard ? dashboards_ : others_).push_back(std::move(p));
  }

  // Returns null when no read workbook has this path. Callers treat that as normal and go on
  // without metrics from the sheet.
  const SheetIntel* Indexed(std::string_view path) const {
    auto it = index_.find(NormalPath(path));
    return it == index_.end() ? nullptr : it->second;
  }

  // Source 1: after each meeting, tickets into the Inbox and, once approved, a pull request
  // against the staging branch; offered only to builders with a local repository.
  void CodebaseLoop() {
    if (!builder_ || repos_.empty()) return;
    // Either kind of evidence is enough. With behavioural signals alone, the title stays
    // "connected meetings", there is no meeting receipt, and the repository is the only receipt.
    if (signals_.Meetings.empty() && behavioural_.empty()) return;
    // Only the first repository is offered, however many the company has; the check above
    // guarantees that there is one.
    const LocalRepoInfo& repo = repos_.front();
    std::string staging = nonEmpty(repo.StagingBranch, "staging");
    std::string meetingTitle = "connected meetings";
    std::string scope;
    WorkProposal p;
    if (!signals_.Meetings.empty()) {
      const MeetingSignal& m = signals_.Meetings.front();
      std::string provider = formatProviderName(m.Provider, "meeting");
      meetingTitle = clipText(nonEmpty(m.Title, provider + " call"), 56);
      scope = FirstDetail(m, 120);
      p.Receipts.push_back(
          {"meeting", meetingTitle, provider, scope.empty() ? "Synced meeting transcript" : scope});
    }
    p.Receipts.push_back({"file", repo.Name, repo.Path,
                          core::Format("Local git repo · active branch %s · staging target %s",
                                       nonEmpty(repo.ActiveBranch, "main"), staging)});
    p.Metrics = {{"Target repo", repo.Name}, {"Staging branch", staging}};
    // A single meeting is already named in the receipt, so the count is shown only from two
    // upwards.
    if (signals_.Meetings.size() > 1) {
      p.Metrics.push_back({"Meetings", std::to_string(signals_.Meetings.size())});
    }
    std::vector<std::string> lines = {
        core::Format("Proposed codebase ticket loop for %s (staging: %s):", repo.Name, staging),
        core::Format("- Trigger: When a meeting finishes (starting with %s)", meetingTitle)};
    if (!scope.empty()) lines.push_back(core::Format("- Sample scope spotted: %s", scope));
    lines.push_back(
        "- Step 1: Extract concrete tickets with scope & acceptance criteria into Inbox");
    lines.push_back(core::Format(
        "- Step 2: Wait for your approval -> create feature branch, open PR, and push to %s (main "
        "always protected)",
        staging));
    lines.push_back(
        "[Approval-gated \u2014 Tessaron never opens a PR or pushes code until you approve]");
    p.DraftPreview = core::Join(lines, "\n");
    p.Kind = "recurring_task";
    // The identifier is built from the kind and the repository name. The meeting title is left
    // out, so a different first meeting in the next run does not turn this into a new proposal.
    p.ID = stableProposalID(p.Kind, "meeting-to-pr-staging|" + repo.Name);
    p.Title = core::Format("Turn meetings into %s tickets and staging PRs", repo.Name);
    p.Summary = core::Format(
        "After each meeting, extracts concrete codebase tickets for %s into Inbox; only after you "
        "approve does it branch, open a PR, and push to %s.",
        repo.Name, staging);
    p.WhySpotted = core::Format("Detected local repo %s + %s (%s)", repo.Name, meetingTitle,
                                nonEmpty(repo.ActiveBranch, "git"));
    p.ActionPrompt = core::Format(
        "Propose codebase tickets from my recent meetings for %s targeting %s", repo.Name, staging);
    p.SourceLabel = clipText(core::Format("%s · %s", repo.Name, staging), 48);
    p.Cadence = "on_meeting_end";
    // Just above the best a meeting follow-up can reach, 89 + 4 + 3 = 96. A thread follow-up can
    // still pass it: at a match score of 45 it gets 88 + 9 = 97 and ties, and above that it sorts
    // first.
    p.Score = 97;
    p.Confidence = 0.95;
    Add(std::move(p), "codebase_ticket_pr_to_staging", false);
  }

  // Source 2: the scan's dashboard suggestions, enriched by the read workbook and by a thread
  // that talks about it.
  void SuggestedDashboards() {
    for (const auto& s : scan_.Suggestions) {
      if (dashboards_.size() >= kMaxDashboards) return;
      const SheetIntel* sheet = Indexed(s.PrimaryFile);
      // A miss on the path as written gets a second try with the path that ValidateContainedPath
      // returns. Without roots there is nothing to check against, so the step is skipped and the
      // sheet stays null.
      if (sheet == nullptr && !scan_.Roots.empty()) {
        // A suggestion outside every granted root is used without a workbook.
        auto resolved = localfs::ValidateContainedPath(scan_.Roots, s.PrimaryFile);
        if (resolved.ok()) sheet = Indexed(*resolved);
      }
      std::string name =
          HumanizeWorkbookTitle(firstNonEmpty({s.Title, pathBaseName(s.PrimaryFile)}));
      std::string cadence = nonEmpty(s.Cadence, "live");
      WorkProposal p;
      p.Kind = "live_dashboard";
      p.Cadence = cadence;
      // The base depends on the suggestion and the evidence adds to it: a confidence of 0.8 gives
      // 70 + 20 = 90, metrics add 8 and a thread adds 10, for 108 in all. Confidence is set
      // separately and does not rise with these additions.
      p.Score = 70 + 25 * s.Confidence;
      p.Confidence = DashboardConfidence(s.Confidence);
      p.Receipts.push_back(buildFileReceipt(sheet, s));
      std::vector<std::string> why;
      if (!s.Reasons.empty() && !s.Reasons.front().empty()) why.push_back(s.Reasons.front());
      // Picks between wording that names Excel and wording that does not, for this summary and for
      // the one that replaces it when metrics are found.
      const bool delimited = IsDelimitedText(s.PrimaryFile);
      p.Summary = core::Format(
          delimited ? "Refresh %s automatically every time you save it \u2014 no rebuilding weekly "
                      "recaps."
                    : "Refresh %s automatically every time you save in Excel \u2014 no rebuilding "
                      "weekly recaps.",
          name);
      if (sheet != nullptr) {
        // Up to three figures become metrics, but the summary quotes at most the first two to keep
        // the sentence short.
        p.Metrics = kpisToMetrics(SelectMeaningfulKPIs(sheet->Snapshot), 3);
        if (!p.Metrics.empty()) {
          std::vector<std::string> tracked;
          for (size_t i = 0; i < p.Metrics.size() && i < 2; ++i) {
            tracked.push_back(core::Format("%s (%s)", p.Metrics[i].Label, p.Metrics[i].Value));
          }
          p.Summary = core::Format(
              delimited
                  ? "Keep %s live as you edit it, tracking %s automatically on every save."
                  : "Keep %s live as you edit in Excel, tracking %s automatically on every save.",
              name, core::Join(tracked, " and "));
          // Only real figures earn the bonus. The plain row count used when there are none leaves
          // the score as it is.
          p.Score += 8;
        } else if (sheet->Snapshot.RowCount > 1) {
          p.Metrics = {{"Rows", std::to_string(sheet->Snapshot.RowCount)}};
        }
        // Looks for the first thread matched to this workbook, comparing paths without regard to
        // case. The break keeps it to one thread receipt and one bonus of 10, however many threads
        // mention the file, so the order of matches_ decides which one is quoted.
        for (const auto& m : matches_) {
          if (m.MatchedSheet == nullptr ||
              !core::EqualFold(m.MatchedSheet->FilePath, sheet->FilePath)) {
            continue;
          }
          p.Receipts.push_back(buildThreadReceipt(m));
          why.push_back(core::Format("also discussed in %s", m.DisplayLoc));
          p.Score += 10;
          break;
        }
      }
      p.WhySpotted = core::Join(why, " · ");
      // Reached when the suggestion gave no usable reason and no thread matched, so that the
      // proposal still explains itself.
      if (p.WhySpotted.empty()) {
        p.WhySpotted =
            core::Format("Active %s workbook in %s", cadence, pathFolderName(s.PrimaryFile));
      }
      p.Title = core::Format("Keep %s live on every save", name);
      p.ActionPrompt = core::Format("Open live dashboard for %s and watch for saves", name);
      p.PrimaryFile = s.PrimaryFile;
      p.SourceLabel = buildCleanSourceLabel(name, sheet);
      // Built from the path alone. New figures, another title or a changed confidence do not alter
      // the identifier.
      p.ID = stableProposalID(p.Kind, s.PrimaryFile);
      Add(std::move(p), "live_dashboard", true);
    }
  }

  // Source 3: scanned workbooks, only when no suggestion gave a dashboard.
  void FallbackDashboards() {
    for (const auto& f : scan_.Spreadsheets) {
      if (dashboards_.size() >= kMaxFallbackDashboards) return;
      // Cloud-only entries and blank paths are passed over without using one of the two places,
      // because the limit counts kept dashboards.
      if (f.CloudOnly || core::TrimSpace(f.Path).empty()) continue;
      std::string name = HumanizeWorkbookTitle(pathBaseName(f.Path));
      const SheetIntel* sheet = Indexed(f.Path);
      WorkProposal p;
      p.Kind = "live_dashboard";
      p.Cadence = "live";
      // Fixed values, as a scanned file brings no suggestion confidence to work from. A workbook
      // that was read gains metrics here, but no score bonus as in Source 2.
      p.Score = 74;
      p.Confidence = 0.82;
      if (sheet != nullptr) p.Metrics = kpisToMetrics(SelectMeaningfulKPIs(sheet->Snapshot), 3);
      p.Title = core::Format("Keep %s live on every save", name);
      p.Summary = core::Format(
          IsDelimitedText(f.Path)
              ? "Refresh %s automatically whenever you save it \u2014 zero copy-pasting."
              : "Refresh %s automatically whenever you save in Excel \u2014 zero copy-pasting.",
          name);
      p.WhySpotted = core::Format("Active local spreadsheet in %s",
                                  nonEmpty(f.DirCluster, pathFolderName(f.Path)));
      p.ActionPrompt = core::Format("Open live dashboard for %s and watch for saves", name);
      p.PrimaryFile = f.Path;
      p.SourceLabel = buildCleanSourceLabel(name, sheet);
      p.Receipts = {buildFileReceipt(sheet, CandidateFor(f.Path, "live"))};
      // Uses the same kind and path inputs as Source 2, so a file keeps its identifier whether a
      // suggestion or the plain scan brought it in.
      p.ID = stableProposalID(p.Kind, f.Path);
      Add(std::move(p), "live_dashboard", true);
    }
  }

  // Source 4: the commitments of the first two meetings, tracked and drafted as follow-ups.
  void MeetingFollowUps() {
    for (size_t pos = 0; pos < signals_.Meetings.size() && pos < 2; ++pos) {
      const MeetingSignal& m = signals_.Meetings[pos];
      std::string provider = formatProviderName(m.Provider, "meeting");
      std::string title = clipText(nonEmpty(m.Title, provider + " meeting"), 48);
      // May be null. A matched workbook adds a receipt, a primary file and 3 points, and changes
      // the label and summary; without one the proposal rests on the meeting alone.
      const SheetIntel* sheet = matchMeetingToSheet(sheets_, m);
      std::string location = provider;
      // An origin that does not start with "http" is treated as a file path, and its base name is
      // shown as the location. Web origins and empty ones show the provider's name instead.
      if (!m.OriginURL.empty() && !core::ToLower(m.OriginURL).starts_with("http")) {
        location = pathBaseName(m.OriginURL);
      }
      std::string detail = FirstDetail(m, 120);
      if (core::TrimSpace(detail).empty()) detail = core::Format("Synced from %s", provider);

      WorkProposal p;
      p.Kind = "recurring_task";
      p.Cadence = "on_meeting_end";
      p.Confidence = 0.93;
      // The first meeting starts at 89 and the second at 87. With action items and a matched
      // workbook the first reaches 96, while a second meeting with neither stays at 87.
      p.Score = 89 - 2.0 * static_cast<double>(pos);
      if (!m.ActionItems.empty()) p.Score += 4;
      if (sheet != nullptr) p.Score += 3;
      p.Receipts.push_back({"meeting", title, location, detail});
      if (sheet != nullptr) {
        p.Receipts.push_back(buildFileReceipt(sheet, CandidateFor(sheet->FilePath)));
        p.PrimaryFile = sheet->FilePath;
        p.SourceLabel =
            clipText(core::Format("%s + %s", provider, HumanizeWorkbookTitle(sheet->FileName)), 48);
      } else {
        p.SourceLabel = clipText(core::Format("%s · %s", provider, title), 48);
      }
      if (!m.ActionItems.empty()) {
        p.Metrics.push_back({"Action items", std::to_string(m.ActionItems.size())});
      }
      if (m.Participants.size() > 1) {
        p.Metrics.push_back({"Participants", std::to_string(m.Participants.size())});
      }
      // The meeting count appears only when neither action items nor several participants gave a
      // metric, so it never crowds out more specific numbers.
      if (p.Metrics.empty() && signals_.Meetings.size() > 1) {
        p.Metrics.push_back({"Meetings", std::to_string(signals_.Meetings.size())});
      }

      std::vector<std::string> lines = {core::Format("Draft recap from %s (%s):", title, provider)};
      if (!m.Participants.empty()) {
        // Greets at most three people. The min keeps the end iterator inside the list when fewer
        // took part.
        std::vector<std::string> firstThree(
            m.Participants.begin(),
            m.Participants.begin() + std::min<size_t>(3, m.Participants.size()));
        lines.push_back(core::Format(
            "Hi %s \u2014 following up on our %s call:", core::Join(firstThree, ", "), title));
      } else {
        lines.push_back(core::Format("Hi team \u2014 following up on %s:", title));
      }
      // Up to three action items are quoted in full. The clipped transcript is used only when
      // there are none, and if both are missing the draft goes from greeting to closing line.
      if (!m.ActionItems.empty()) {
        for (size_t i = 0; i < m.ActionItems.size() && i < 3; ++i) {
          lines.push_back("- " + m.ActionItems[i]);
        }
      } else if (!m.Transcript.empty()) {
        lines.push_back("- " + clipText(m.Transcript, 160));
      }
      lines.push_back(std::string(kDraftOnly));
      p.DraftPreview = core::Join(lines, "\n");

      p.Title = clipText(core::Format("Track follow-ups from %s", title), 76);
      // The most specific summary wins: a matched workbook first, then the number of commitments
      // with the first one quoted, and last a general sentence about the provider.
      if (sheet != nullptr) {
        p.Summary = clipText(
            core::Format("Connects commitments from %s with %s and drafts ready-to-review updates.",
                         title, HumanizeWorkbookTitle(sheet->FileName)),
            240);
      } else if (!m.ActionItems.empty()) {
        p.Summary = clipText(
            core::Format("Tracks %d commitment(s) from %s (starting with %q) and drafts follow-ups "
                         "automatically.",
                         m.ActionItems.size(), title, clipText(m.ActionItems.front(), 72)),
            240);
      } else {
        p.Summary = clipText(
            core::Format("Extracts commitments and next steps from %s transcripts and drafts "
                         "follow-ups for your review.",
                         provider),
            240);
      }
      p.WhySpotted = core::Format("Captured in %s meeting notes (%s)", provider, title);
      p.ActionPrompt =
          core::Format("Turn %s meeting notes into tracked follow-ups and draft replies", title);
      // Uses the clipped title, not the full one. Two meetings from one provider whose titles are
      // equal after clipping share an identifier, and Add keeps just the first.
      p.ID = stableProposalID(p.Kind, "meeting|" + provider + "|" + title);
      Add(std::move(p), "action_item_draft", false);
    }
  }

  // Source 5: threads tied to a workbook's row, identifier or entity.
  void ThreadFollowUps() {
    for (const auto& m : matches_) {
      const SheetIntel* sheet = m.MatchedSheet;
      if (sheet == nullptr) continue;
      // A workbook match alone is too little here: the thread must also point to a row, an
      // identifier or an entity. Such weaker matches can still add a receipt to a dashboard or
      // lead to a reply watch.
      if (m.MatchedRow == nullptr && m.MatchedIDs.empty() && m.MatchedEntity.empty()) continue;
      // Must happen before ExceptionFollowUps runs, which skips the sheets recorded here. The
      // sheet counts as covered even if Add later drops this proposal as a duplicate.
      coveredSheets_.insert(NormalPath(sheet->FilePath));
      const ExceptionRow* row = m.MatchedRow;
      std::string firstID = m.MatchedIDs.empty() ? "" : m.MatchedIDs.front();
      // Takes the first non-empty of matched identifier, entity and file name. The same subject
      // goes into the texts and into the identifier below.
      std::string subject = firstNonEmpty({firstID, m.MatchedEntity, sheet->FileName});
      std::string human = HumanizeWorkbookTitle(sheet->FileName);

      WorkProposal p;
      p.Kind = "recurring_task";
      p.Cadence = "on_change";
      // A match score of 60 gives 88 + 12 = 100. The bonus stops at 20, reached at a match score
      // of 100, so no thread follow-up goes above 108.
      p.Score = 88 + std::min(0.2 * m.Score, 20.0);
      p.Confidence = 0.95;
      // The title that names a row needs both its identifier and its entity. Otherwise the first
      // matched identifier is used, and failing that the subject, which is then the entity or the
      // file name.
      if (row != nullptr && !row->ID.empty() && !row->Entity.empty()) {
        p.Title = core::Format("Follow up on %s (%s \u2014 %s)", row->ID, row->Entity, row->Status);
      } else if (!m.MatchedIDs.empty()) {
        p.Title =
            core::Format("Reconcile %s between %s & %s", firstID, sheet->FileName, m.ProviderLabel);
      } else {
        p.Title = core::Format("Track & draft follow-ups for %s", subject);
      }
      p.Receipts = {buildSheetExceptionReceipt(*sheet, row), buildThreadReceipt(m)};
      if (row != nullptr) {
        p.WhySpotted = core::Format("%s is flagged %q in %s (row %d) and referenced in %s", subject,
                                    row->Status, sheet->FileName, row->RowIndex, m.DisplayLoc);
      } else {
        p.WhySpotted =
            core::Format("Matched %s in %s with %s", subject, sheet->FileName, m.DisplayLoc);
      }
      p.DraftPreview = buildGroundedDraftPreview(sheet, m);
      if (row != nullptr && !row->ID.empty()) {
        p.Metrics.push_back({"Flagged", firstNonEmpty({row->ID, row->Entity})});
      }
      if (row != nullptr && !row->Amount.empty()) p.Metrics.push_back({"Value", row->Amount});
      // Keeps the summary readable when there is no row or its status is blank. A status of "
      // Overdue " is lowered and trimmed to "overdue".
      std::string status = "status";
      if (row != nullptr && !core::TrimSpace(row->Status).empty()) {
        status = std::string(core::TrimSpace(core::ToLower(row->Status)));
      }
      p.Summary = core::Format(
          "Watches %s for %s items and prepares ready-to-review follow-up drafts (never sends "
          "automatically).",
          human, status);
      p.ActionPrompt = core::Format(
          "Watch %s for overdue/late rows and draft follow-up replies for %s", human, subject);
      p.SourceLabel = clipText(core::Format("%s + %s", human, m.ProviderLabel), 48);
      p.PrimaryFile = sheet->FilePath;
      // Workbook, thread title and subject together, so one workbook can have a follow-up for each
      // of several threads, and one thread for each of several workbooks.
      p.ID = stableProposalID(p.Kind, sheet->FilePath + "|" + m.DisplayTitle + "|" + subject);
      Add(std::move(p), "action_item_draft", false);
    }
  }

  // Source 6: workbooks with flagged rows of their own that no thread already covers.
  void ExceptionFollowUps() {
    for (const SheetIntel* sheet : sheets_) {
      // The lookup uses the same normalized path that ThreadFollowUps stored. Skipping sheets
      // without exceptions also ensures that front() below has a row to return.
      if (sheet->Exceptions.empty() || coveredSheets_.count(NormalPath(sheet->FilePath))) continue;
      const ExceptionRow& first = sheet->Exceptions.front();
      size_t n = sheet->Exceptions.size();
      // Prefers the title of the scan candidate when the sheet has one that is not blank, and
      // falls back to the file name.
      std::string name =
          sheet->Candidate != nullptr && !core::TrimSpace(sheet->Candidate->Title).empty()
              ? HumanizeWorkbookTitle(sheet->Candidate->Title)
              : HumanizeWorkbookTitle(sheet->FileName);
      std::string lower = core::ToLower(first.Status);
      std::string label = lower;
      // Raises a plain ASCII letter only, so "overdue" gives the metric label "Overdue items". An
      // empty status is not indexed, and the first byte of a multi-byte UTF-8 character is left
      // alone.
      if (!label.empty() && label[0] >= 'a' && label[0] <= 'z') label[0] = label[0] - 'a' + 'A';

      WorkProposal p;
      p.Kind = "recurring_task";
      p.Cadence = "on_change";
      // Below the 88 at which thread follow-ups start, since these rows have no conversation
      // behind them.
      p.Score = 84;
      p.Confidence = 0.9;
      p.DraftPreview = core::Format(
          "Draft follow-up (from %s):\nHi team \u2014 flagging %d item(s) marked %s in %s, "
          "starting "
          "with %s. Please reply with an updated ETA so we can clear the tracker.\n[Draft only "
          "\u2014 requires your approval before sending]",
          name, n, first.Status, name, first.Summary);
      p.Metrics.push_back({label + " items", std::to_string(n)});
      if (!first.ID.empty()) p.Metrics.push_back({"Top item", first.ID});
      p.Title = core::Format("Chase %s items in %s", lower, name);
      std::vector<std::string> summaries;
      // Quotes at most two rows, while the count in the same sentence covers all of them.
      for (size_t i = 0; i < n && i < 2; ++i) summaries.push_back(sheet->Exceptions[i].Summary);
      p.Summary = core::Format(
          "Spots %d flagged row(s) in %s (%s) and drafts status-check follow-ups automatically on "
          "every save.",
          n, name, core::Join(summaries, "; "));
      p.WhySpotted =
          core::Format("Found %d %s row(s) in %s (%s)", n, first.Status, name, first.Summary);
      p.ActionPrompt =
          core::Format("Monitor %s for %s items and prepare follow-up drafts", name, lower);
      p.SourceLabel = buildCleanSourceLabel(name, sheet);
      p.PrimaryFile = sheet->FilePath;
      p.Receipts = {buildSheetExceptionReceipt(*sheet, &first)};
      // One proposal for the whole workbook, whichever row comes first. The prefix keeps it apart
      // from other recurring tasks built on the same path.
      p.ID = stableProposalID(p.Kind, "file-exceptions|" + sheet->FilePath);
      Add(std::move(p), "action_item_draft", false);
    }
  }

  // Source 7: urgent threads answered with a grounded reply draft.
  void UrgentReplyWatches() {
    for (const auto& m : matches_) {
      if (!m.Urgent) continue;
      WorkProposal p;
      // The kind and its pointer must agree before the message is read. An urgent match that fits
      // neither branch is skipped before anything is added.
      if (m.Kind == "email" && m.Email != nullptr) {
        p.Title = core::Format("Draft reply: %s", clipText(m.Email->Subject, 56));
        p.Summary = core::Format(
            "Prepares a grounded reply draft to %s in %s using your latest local workbook numbers "
            "(draft only \u2014 never auto-sent).",
            nonEmpty(m.Email->Sender, "sender"), m.ProviderLabel);
        p.WhySpotted = core::Format("Unreplied %s thread from %s", m.ProviderLabel,
                                    nonEmpty(m.Email->Sender, "colleague"));
        if (m.Email->HasDeadline) p.WhySpotted += " with an upcoming deadline";
      } else if (m.Kind == "chat" && m.Chat != nullptr) {
        p.Title =
            core::Format("Watch & draft replies in %s", nonEmpty(m.Chat->Channel, m.ProviderLabel));
        p.Summary = core::Format(
            "Monitors %s for requests mentioning you and drafts quick updates grounded in your "
            "spreadsheets.",
            m.DisplayLoc);
        p.WhySpotted = core::Format("Direct ask from %s in %s",
                                    nonEmpty(m.Chat->Sender, "teammate"), m.DisplayLoc);
      } else {
        continue;
      }
      p.Kind = "reply_watch";
      p.Cadence = "continuous";
      // A match score of 60 gives 80 + 9 = 89. The bonus is capped at 16, so a reply watch ends at
      // 96 at most.
      p.Score = 80 + std::min(0.15 * m.Score, 16.0);
      p.Confidence = 0.89;
      // Unlike in Source 5, the sheet may be null here: an urgent thread gets a reply draft even
      // when no workbook matches it.
      p.DraftPreview = buildGroundedDraftPreview(m.MatchedSheet, m);
      p.Receipts = {buildThreadReceipt(m)};
      if (m.MatchedSheet != nullptr) {
        p.Receipts.push_back(
            buildFileReceipt(m.MatchedSheet, CandidateFor(m.MatchedSheet->FilePath)));
        p.PrimaryFile = m.MatchedSheet->FilePath;
      }
      p.ActionPrompt = core::Format("Draft a grounded reply for %s", m.DisplayTitle);
      p.SourceLabel = clipText(m.DisplayLoc, 48);
      // The workbook is not part of the identifier. If the same thread is matched to two
      // workbooks, the first match gives the reply watch and the second is dropped.
      p.ID = stableProposalID(p.Kind, m.DisplayLoc + "|" + m.DisplayTitle);
      Add(std::move(p), "reply_draft", false);
    }
  }

  // Collects the tools that earlier proposals already show in a mail or chat receipt. Only others_
  // is searched, so a tool whose thread merely supports a dashboard can still get a watch of its
  // own.
  std::set<std::string> CoveredTools() const {
    static constexpr std::string_view kNames[] = {"outlook", "gmail", "microsoft teams",
                                                  "teams",   "slack", "google chat"};
    std::set<std::string> covered;
    for (const auto& p : others_) {
      for (const auto& r : p.Receipts) {
        if (r.Kind != "email" && r.Kind != "chat") continue;
        // Names are searched as lower-case substrings of location and title together. Each hit is
        // normalized to the key form that ToolObservations compares with, and the set absorbs
        // repeats.
        std::string text = core::ToLower(r.Location + " " + r.Title);
        for (std::string_view name : kNames) {
          if (text.find(name) != std::string::npos) covered.insert(normalizeCommToolKey(name));
        }
      }
    }
    return covered;
  }

  // Lists the uncovered tools, one entry for each key. Messages come before the bare list of
  // connected tools, so a tool with a real subject or text is shown with that and not with the
  // generic account receipt.
  std::vector<ConnectedToolObs> ToolObservations() const {
    std::set<std::string> covered = CoveredTools();
    std::vector<ConnectedToolObs> out;
    auto add = [&](ConnectedToolObs o) {
      // A tool without a key cannot be checked for repeats or coverage, so it is left out. The
      // scan below is linear to keep the order of arrival, which decides the two tools that get a
      // watch.
      if (o.key.empty() || covered.count(o.key)) return;
      for (const auto& have : out) {
        if (have.key == o.key) return;
      }
      out.push_back(std::move(o));
    };
    // Adds the origin to the tool's name when there is one, else the sender or channel, else
    // leaves the name alone.
    auto located = [](const std::string& name, const std::string& origin, const std::string& alt) {
      if (!origin.empty()) return core::Format("%s · %s", name, origin);
      if (!alt.empty()) return core::Format("%s · %s", name, alt);
      return name;
    };
    for (const auto& e : signals_.Emails) {
      std::string name = formatProviderName(e.Provider, "email");
      add({normalizeCommToolKey(name), "email", name, nonEmpty(e.Subject, name),
           located(name, e.OriginURL, e.Sender),
           clipText(nonEmpty(e.Snippet, core::Format("Connected %s tab", name)), 140)});
    }
    for (const auto& c : signals_.Chats) {
      std::string name = formatProviderName(c.Provider, "chat");
      add({normalizeCommToolKey(name), "chat", name, nonEmpty(c.Channel, name),
           located(name, c.OriginURL, c.Channel),
           clipText(nonEmpty(c.Text, core::Format("Connected %s workspace", name)), 140)});
    }
    for (const auto& tool : signals_.ConnectedTools) {
      std::string name = formatProviderName(tool, "");
      std::string key = normalizeCommToolKey(name);
      // This list carries names only, so the kind is derived from the key. Whatever is not one of
      // the three chat tools is worded as mail.
      bool chat = key == "microsoft teams" || key == "slack" || key == "google chat";
      add({key, chat ? "chat" : "email", name, name, name,
           core::Format("Connected %s account verified during setup", name)});
    }
    return out;
  }

  // Source 8: standing reply watches for connected mail and chat tools that no earlier
  // proposal already covers.
  void ConnectedToolWatches() {
    // Depends on others_ being filled by the earlier sources; called sooner, it would offer
    // watches for tools that those sources go on to cover.
    std::vector<ConnectedToolObs> obs = ToolObservations();
    if (obs.empty()) return;
    const SheetIntel* sheet = nullptr;
    localfs::DashboardCandidate candidate;
    bool haveContext = false;
    // Picks one workbook as background for all the watches: the first suggestion if there is one,
    // even when its file was not read, else the first read sheet.
    if (!scan_.Suggestions.empty()) {
      candidate = scan_.Suggestions.front();
      sheet = Indexed(candidate.PrimaryFile);
      haveContext = true;
    } else if (!sheets_.empty()) {
      sheet = sheets_.front();
      candidate = CandidateFor(sheet->FilePath, "active");
      // A candidate built from a path has no title of its own, so the file name without its
      // extension supplies the workbook name used in the texts below.
      candidate.Title = FileNameWithoutExt(sheet->FileName);
      haveContext = true;
    }
    // Without a path there is no file to show, and the texts that do not mention a workbook are
    // used.
    bool withFile = haveContext && !candidate.PrimaryFile.empty();
    std::string workbook = HumanizeWorkbookTitle(
        firstNonEmpty({candidate.Title, pathBaseName(candidate.PrimaryFile)}));

    for (size_t pos = 0; pos < obs.size() && pos < 2; ++pos) {
      const ConnectedToolObs& o = obs[pos];
      bool email = o.kind == "email";
      WorkProposal p;
      p.Kind = "reply_watch";
      p.Cadence = "continuous";
      // At most two watches, at 78 and 77. With match scores of zero or more, these are the lowest
      // scores any source puts into others_, so standing watches come after proposals with direct
      // evidence.
      p.Score = 78 - static_cast<double>(pos);
      p.Confidence = 0.85;
      p.Receipts.push_back({o.kind, o.title, o.location, o.detail});
      if (withFile) {
        p.Receipts.push_back(buildFileReceipt(sheet, candidate));
        // Stays empty when the sheet was not read or has no meaningful figure. The sentence brings
        // its own leading space, so the draft's heading reads correctly either way.
        std::string latest;
        if (sheet != nullptr) {
          auto kpis = SelectMeaningfulKPIs(sheet->Snapshot);
          if (!kpis.empty()) {
            latest = core::Format(" Latest figure from %s: %s is %s.", workbook, kpis.front().Label,
                                  kpis.front().Value);
          }
          p.Metrics = kpisToMetrics(kpis, 2);
        }
        p.PrimaryFile = candidate.PrimaryFile;
        p.SourceLabel = clipText(core::Format("%s + %s", o.name, workbook), 48);
        p.WhySpotted = core::Format("Connected %s + %s", o.name, workbook);
        if (email) {
          p.Title = core::Format("Draft %s follow-ups from %s", o.name, workbook);
          p.Summary = core::Format(
              "Watches connected %s threads alongside %s and prepares ready-to-review follow-up "
              "drafts (read & draft only \u2014 never sends automatically).",
              o.name, workbook);
          p.ActionPrompt = core::Format(
              "Watch %s threads against %s and draft follow-ups for my approval", o.name, workbook);
          p.DraftPreview = core::Format(
              "Draft %s follow-up (grounded in %s):%s\nHi team \u2014 sharing the current update "
              "from %s so open items stay on schedule.\n%s",
              o.name, workbook, latest, workbook, kDraftOnly);
        } else {
          p.Title = core::Format("Draft %s status replies from %s", o.name, workbook);
          p.Summary = core::Format(
              "Watches connected %s messages alongside %s and drafts quick status replies for "
              "your approval.",
              o.name, workbook);
          p.ActionPrompt =
              core::Format("Watch %s messages against %s and draft status replies for my approval",
                           o.name, workbook);
          p.DraftPreview = core::Format(
              "Draft %s status update (grounded in %s):%s\nQuick update from %s \u2014 latest "
              "numbers are refreshed and ready to share.\n%s",
              o.name, workbook, latest, workbook, kDraftOnly);
        }
      } else {
        p.SourceLabel = clipText(o.name, 48);
        p.WhySpotted = core::Format("Connected %s workspace verified", o.name);
        if (email) {
          p.Title = core::Format("Watch %s inbox & draft replies", o.name);
          p.Summary = core::Format(
              "Monitors your connected %s inbox for action requests and prepares ready-to-review "
              "reply drafts (never auto-sent).",
              o.name);
          p.ActionPrompt =
              core::Format("Watch my connected %s inbox and draft replies for my approval", o.name);
          p.DraftPreview = core::Format(
              "Draft %s reply:\nHi \u2014 received your note and checking the latest numbers now "
              "so I can confirm today.\n%s",
              o.name, kDraftOnly);
        } else {
          p.Title = core::Format("Watch %s asks & draft replies", o.name);
          p.Summary = core::Format(
              "Monitors your connected %s workspace for questions mentioning you and drafts "
              "concise replies for approval.",
              o.name);
          p.ActionPrompt = core::Format(
              "Watch my connected %s messages and draft replies for my approval", o.name);
          p.DraftPreview = core::Format(
              "Draft %s reply:\nOn it \u2014 pulling the current status now and will confirm "
              "shortly.\n%s",
              o.name, kDraftOnly);
        }
      }
      // Needs PrimaryFile to be set already. The same tool beside another workbook gets another
      // identifier; without a workbook the last part is empty, as in "connected-tool|slack|".
      p.ID = stableProposalID(p.Kind, "connected-tool|" + o.key + "|" + p.PrimaryFile);
      Add(std::move(p), "reply_draft", false);
    }
  }

  const std::vector<const SheetIntel*>& sheets_;
  const std::vector<ThreadMatch>& matches_;
  const CompanyHarness* company_;
  const localfs::ScanResult& scan_;
  const BrowserSignals& signals_;
  const std::vector<ExtractedSignal>& behavioural_;
  // Set once from the user's role. It both allows Source 1 and decides which list leads in the
  // final interleaving.
  const bool builder_;
  std::vector<LocalRepoInfo> repos_;
  std::map<std::string, const SheetIntel*> index_;
  // Identifiers used so far, shared by dashboards and all other proposals.
  std::set<std::string> seen_;
  // Normalized paths of workbooks tied to a thread, filled by ThreadFollowUps and read by
  // ExceptionFollowUps.
  std::set<std::string> coveredSheets_;
  std::vector<WorkProposal> dashboards_;
  // Everything that is not a dashboard. CoveredTools reads its receipts while the run is still
  // collecting.
  std::vector<WorkProposal> others_;
};

}  // namespace

// Highest score first, with the identifier deciding ties. Identifiers are unique within a run, so
// the order does not depend on which source added a proposal first.
void sortProposals(std::vector<WorkProposal>* list) {
  std::stable_sort(list->begin(), list->end(), [](const WorkProposal& a, const WorkProposal& b) {
    if (a.Score != b.Score) return a.Score > b.Score;
    return a.ID < b.ID;
  });
}

// Alternates between the lists, starting with the others for builders and with dashboards for
// everyone else. For a non-builder, three dashboards and four others give D1 O1 D2 O2 D3 O3 and
// the fourth is dropped. When one list runs out the other fills the remaining places: one
// dashboard and eight others give D1 and then O1 to O5.
std::vector<WorkProposal> interleaveProposals(std::vector<WorkProposal> dashboards,
                                              std::vector<WorkProposal> others, bool builder) {
  std::vector<WorkProposal>& first = builder ? others : dashboards;
  std::vector<WorkProposal>& second = builder ? dashboards : others;
  std::vector<WorkProposal> out;
  size_t i = 0, j = 0;
  while (out.size() < kMaxProposals && (i < first.size() || j < second.size())) {
    if (i < first.size()) out.push_back(std::move(first[i++]));
    // The size is tested again because the push above may have filled the list, which would matter
    // here if the cap were ever an odd number.
    if (out.size() < kMaxProposals && j < second.size()) out.push_back(std::move(second[j++]));
  }
  return out;
}

std::vector<WorkProposal> synthesizeProposals(
    const std::vector<const SheetIntel*>& sheets, const std::vector<ThreadMatch>& matches,
    const CompanyHarness* company, const UserHarness* user, const localfs::ScanResult& scan,
    const BrowserSignals& signals, const std::vector<ExtractedSignal>& behavioural) {
  // The temporary run lives until the end of this expression, and the caller's arguments outlast
  // it, so the references it holds stay valid throughout Run. Company and user may be null; the
  // sheet pointers may not.
  return ProposalRun(sheets, matches, company, user, scan, signals, behavioural).Run();
}

}  // namespace tessaron::localengine
