// Approved meeting tickets in App: what the executor takes of App (the granted folders, the latest
// brief's repositories, the build's test switch), and the mock road, where a ticket approved in
// the simulated Inbox runs on a task App owns and its outcome goes into the simulated run. The
// executor itself is frontend/desktop/pilottools (ticket_exec.h).
//
// Lock order: the mock state's lock is taken alone, and the event goes out after it is released.
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/buildinfo.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/time.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/mockpilot/mockpilot.h"

namespace tessaron::desktop {
namespace {

// A whole run: the gate, the issue and the worktree, each command within its own limit.
constexpr std::chrono::seconds kTicketRunLimit{50};
// How long the shut-down waits for the runs still going, all together. Their commands are
// killed when App's lifetime ends, so a run ends soon after.
constexpr std::chrono::milliseconds kTicketRunsStopBound{3000};

}  // namespace

pilottools::TicketExecDeps App::ticketExecDeps() {
  pilottools::TicketExecDeps t;
  t.runner = pilotTicketExecRunner_;
  t.testBuild = core::build::TestFlag() == "1";
  pilottools::CommandFolders folders = pilotCommandFolders();
  t.grantedFolders = folders.grantedFolders;
  t.latestBriefRepoPaths = [repos = folders.latestBriefRepos] {
    std::vector<std::string> paths;
    for (const localengine::LocalRepoInfo& repo : repos()) paths.push_back(repo.Path);
    return paths;
  };
  return t;
}

void App::launchApprovedMeetingTicket(const std::string& taskID, const std::string& runID,
                                      const std::string& taskTitle, const core::Json& payload) {
  auto task = std::make_unique<core::Task>();
  // Under App's lifetime rather than a context of its own, so that the shut-down, which ends
  // the lifetime first, kills the run's commands instead of waiting out their limits.
  task->Start(lifetime_, "meeting-ticket-run",
              [this, taskID, runID, taskTitle, payload](const core::Context& ctx) {
                executeApprovedMeetingTicket(ctx, taskID, runID, taskTitle, payload);
              });
  core::MutexLock lock(ticketRunsMu_);
  std::erase_if(ticketRuns_, [](const std::unique_ptr<core::Task>& t) { return !t->Running(); });
  ticketRuns_.push_back(std::move(task));
}

void App::executeApprovedMeetingTicket(const core::Context& ctx, const std::string& taskID,
                                       const std::string& runID, const std::string& taskTitle,
                                       const core::Json& payload) {
  auto [limited, cancel] = core::Context::WithTimeout(ctx, kTicketRunLimit);
  pilotchat::MeetingTicketResult r;
  try {
    r = pilottools::executeApprovedMeetingTicketCore(limited, ticketExecDeps(), taskID, taskTitle,
                                                     payload);
  } catch (const std::exception& e) {
    // Nothing else is on this task to end it: a throw would end the program.
    cancel();
    core::Logf("pilot: meeting ticket run %s ended without an outcome: %s", runID, e.what());
    return;
  }
  cancel();
  finishMeetingTicketRun(runID, r.outcome, r.steps,
                         core::Json{{"state", r.outcome}, {"value", r.result}});
}

void App::finishMeetingTicketRun(const std::string& runID, const std::string& state,
                                 const std::vector<core::Json>& steps, const core::Json& result) {
  {
    mockpilot::LocalMockPilotState& mock = mockPilot();
    core::MutexLock lock(mock.mu);
    for (core::Json& run : mock.runs) {
      auto id = run.find("id");
      if (!run.is_object() || id == run.end() || !id->is_string() || *id != runID) continue;
      run["state"] = state;
      run["updated_at"] = mockpilot::localRFC3339(core::SystemClock().Now());
      auto revision = run.find("revision");
      if (revision != run.end() && revision->is_number_integer()) {
        *revision = revision->get<int64_t>() + 1;
      }
      run["steps"] = core::Json(steps);
      run["result"] = result;
      break;
    }
  }
  emitMockPilotEvent("work:changed");
}

void App::addTicketRunSteps() {
  transitions().shutdown.AddAfter("stopWorkRunner", "stopTicketRuns",
                                  [this](lifecycle::Run&) { stopTicketRuns(); });
}

void App::stopTicketRuns() {
  std::vector<std::unique_ptr<core::Task>> runs;
  {
    core::MutexLock lock(ticketRunsMu_);
    runs.swap(ticketRuns_);
  }
  const auto deadline = std::chrono::steady_clock::now() + kTicketRunsStopBound;
  for (const std::unique_ptr<core::Task>& run : runs) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Past the bound each run is still cancelled; its thread is joined at exit.
    (void)run->Stop(std::max(left, std::chrono::milliseconds(0)));
  }
}

}  // namespace tessaron::desktop
