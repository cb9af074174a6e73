// The command runner: each step looks at the live site sessions of the signed-in owner scope
// and starts one command task per source that has none running. A task asks the backend for the
// source's next command, has the extension run it through the broker and reports the result.
// Every failure is silent; the next step tries again.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend/services/browser/api/client.h"
#include "core/context.h"
#include "core/mutex.h"
#include "core/result.h"
#include "core/task.h"
#include "frontend/desktop/browserconnector/broker.h"
#include "frontend/desktop/browserconnector/callcontext.h"

namespace tessaron::browserconnector {

// The broker as the runner sees it: hands a command to the live session of a source and owner
// scope and returns the result JSON.
using CommandCaller = std::function<core::Result<std::string>(
    const core::Context&, const std::string& sourceID, const std::string& ownerScope,
    std::string_view command)>;

// The work of one command task.
struct CommandTarget {
  std::string SourceID;
  std::string DeviceID;
  std::string DeviceAuthorization;  // secret
  Grant grant;
};

// One command for the target: fetch, run, complete. Nothing is reported when there is no
// command, the fetch fails, the broker refuses or times out, or ctx ends meanwhile.
void runBrowserCommand(const core::Context& ctx, browser::v1::BrowserService::StubInterface* client,
                       const CommandCaller& call, const std::string& ownerScope,
                       const CommandTarget& target);

// The command tasks the steps started, so the stop can cancel them and wait with a bound.
class CommandTasks {
 public:
  void start(const core::Context& loop, std::string name,
             std::function<void(const core::Context&)> fn);
  // Cancels every task and waits for them until the deadline; true when all have ended.
  bool stop(std::chrono::steady_clock::time_point deadline);

 private:
  core::Mutex mu_;
  std::vector<core::Task> tasks_ TESSARON_GUARDED_BY(mu_);
};

// One runner step under the loop context.
void browserRunnerStep(const Services& services, const core::Context& loop,
                       const std::shared_ptr<Broker>& broker, CommandTasks& tasks);

}  // namespace tessaron::browserconnector
