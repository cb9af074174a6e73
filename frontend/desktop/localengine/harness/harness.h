// The workspace harness: what a discovery run reads of the user's workspace and what it makes of
// the people and the work in it. The spreadsheets worth a look and what their previews say; the
// git repositories of the granted folders and the code folders of the home, with their open
// issues and pull requests on GitHub; the people, company and user harness; the thread
// correlation and the job profile; the behavioural signals and the mendable workflow
// specifications they back. Pure functions of a run's evidence, but for the bounded reads of
// workbooks, repositories and the GitHub API.
//
// Who calls what: the analysis calls all of it; the onboarding tour reads people, document codes
// and correlated threads; the bridge into discovery and the model synthesis attach workflow
// specifications; other packages may call the repositories, their issues and the workflow
// specifications (the pilot's tools and mend, the tool radar).
//
// Thread-safety: every function may be called from any number of threads at once; the word
// tables and patterns are built once, on first use, and only read afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/localfs/localfs.h"

namespace tessaron::localengine {

// ---- Spreadsheets (sheets.cpp) ------------------------------------------------------------------

// Every document code in an upper-cased text, in order.
std::vector<std::string> documentCodes(std::string_view upper);
// At most five workbooks of the sanitised scan: suggestions first, then its spreadsheets. Only
// metadata is read (links not followed) before a file is chosen; each chosen file is parsed to
// 40 preview rows. A record's Candidate points into scan, which must outlive the list.
SheetList peekTopSpreadsheets(const core::Context& ctx, const localfs::ScanResult& scan);

// ---- Local repositories and their open issues (repos.cpp, github.cpp) ---------------------------
//
// Read-only and bounded: a repository is recognised from its .git entry and a few small files
// read directly (never through a link, never past their size limits); git runs for the recent
// commits only, as "git log" with the repository's hooks to external programs switched off,
// no transport allowed and a 2 s limit for its whole process group. Neither function fails:
// what cannot be read is left empty.

// The repositories in the roots and in the home folder's code folders (code, projects, repos,
// dev, src, workspace), walked two levels deep: at most 24, those with a staging branch first,
// then by name. A blank home means the user's own ($HOME, else the password database) except
// in a test build.
std::vector<LocalRepoInfo> DiscoverLocalRepos(const std::vector<std::string>& roots,
                                              std::string_view home);
// The same search reading the folders of a scan's catalogue (may be null) instead of listing
// them, for the roots the catalogue covers: only a folder whose listing held a ".git" entry is
// read, so the search costs next to nothing beyond its repositories.
std::vector<LocalRepoInfo> DiscoverLocalRepos(const std::vector<std::string>& roots,
                                              std::string_view home,
                                              const localfs::CatalogueView* catalogue);

// Appends the open issues and pull requests of the user's GitHub repositories (the first 20 by
// push) that match a local repository by name, for at most four of them, within 5 s in all.
// An empty base means the public API; an empty token means $GITHUB_TOKEN, and without one
// nothing is asked. The token goes only into the Authorization header of these requests. A
// null client means NewHTTPClient's.
void EnrichReposWithGitHubIssues(const core::Context& ctx, std::vector<LocalRepoInfo>* repos,
                                 std::string_view baseURL, std::string_view token,
                                 std::shared_ptr<HTTPClient> client);

// The client over libcurl: http and https only, each request bounded by timeout.
std::shared_ptr<HTTPClient> NewHTTPClient(std::chrono::milliseconds timeout);

// ---- People, company and user harness (harness.cpp) ---------------------------------------------

// One sender, recipient or participant text read as a person; every field lower case except
// raw and display.
struct PersonIdentity {
  std::string raw;      // the cleaned text
  std::string display;  // the name around the address, or the whole text without one
  std::string email;
  std::string domain;
  std::string local;
  std::string name;   // display lower-cased, white space collapsed
  std::string first;  // empty when only one byte long
};
// Nothing for a browser's window label, a text outside 2 to 96 bytes, a bare address over 64
// bytes or a name outside 2 to 56 bytes.
std::optional<PersonIdentity> parsePersonIdentity(std::string_view text);
bool isSelfIdentity(std::string_view userName, std::string_view userEmail,
                    const PersonIdentity& person);

// The part of the role evidence that comes from the scan's suggestions and spreadsheet names.
RoleCounts scoreScanRoleDimensions(const localfs::ScanResult& scan);

struct WorkplaceHarness {
  CompanyHarness company;
  UserHarness user;
};
// Both records are new; each holds its own copies of the repositories and tools. A zero
// instant means now.
WorkplaceHarness BuildCompanyAndUserHarness(
    const std::vector<const SheetIntel*>& sheets, const std::vector<LocalRepoInfo>& repos,
    std::string_view userEmail, const localfs::ScanResult& scan, const BrowserSignals& signals,
    std::string_view userName, core::Time instant, const RoleCounts* scanRoles = nullptr);

// ---- Behavioural signals and workflow specifications (signals.cpp) ------------------------------

// At most 48 signals from meetings, e-mails, chats, workbooks and repositories, in that rank,
// each rank by falling confidence.
std::vector<ExtractedSignal> ExtractBehavioralSignals(const std::vector<const SheetIntel*>& sheets,
                                                      const std::vector<LocalRepoInfo>& repos,
                                                      const BrowserSignals& signals);

// The open questions of a workflow producing the artefact ("reply_draft", "live_dashboard",
// "codebase_ticket_pr_to_staging", anything else as "action_item_draft"), with their proposed
// answers drawn from the repositories, workbooks and meetings; none is resolved. Every slot
// carries the evidence identifiers given.
std::vector<OpenSlot> BuildOpenSlots(std::string_view artifact,
                                     const std::vector<LocalRepoInfo>& repos,
                                     const std::vector<const SheetIntel*>& sheets,
                                     const BrowserSignals& harvested,
                                     const std::vector<std::string>& evidenceIDs);

// Gives the proposal its workflow specification and signal breakdown, replacing earlier ones:
// the artefact (derived from the proposal's kind when empty), at most three supporting signals,
// the sources from its receipts, steps, rules, open slots and maturity. A null proposal is left
// alone.
void AttachMendableSpec(WorkProposal* proposal, std::string_view artifact,
                        const std::vector<ExtractedSignal>& signals,
                        const std::vector<LocalRepoInfo>& repos,
                        const std::vector<const SheetIntel*>& sheets,
                        const BrowserSignals& harvested);

// ---- Thread correlation and job profile (threads.cpp) -------------------------------------------

// Each e-mail and chat tied to the sheet it is plainly about, and urgent threads with no sheet
// at a fixed score; best first. The matches point into sheets and signals.
std::vector<ThreadMatch> correlateThreads(const std::vector<const SheetIntel*>& sheets,
                                          const BrowserSignals& signals);
// The scan's part of the job profile's score: its suggestions and spreadsheets.
JobFamilyScore scoreScanForJobProfile(const localfs::ScanResult& scan);
// Either harness may be null. scanScore, when given, is scoreScanForJobProfile(scan), made
// beforehand.
JobProfile inferJobProfile(const std::vector<const SheetIntel*>& sheets,
                           const CompanyHarness* company, const UserHarness* user,
                           core::Time instant, const localfs::ScanResult& scan,
                           const BrowserSignals& signals,
                           const JobFamilyScore* scanScore = nullptr);

}  // namespace tessaron::localengine
