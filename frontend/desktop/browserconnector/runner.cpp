#include "frontend/desktop/browserconnector/runner.h"

#include "backend/grpccall/grpccall.h"
#include "backend/services/browser/api/commands.h"

namespace tessaron::browserconnector {

namespace {

constexpr auto kStepTimeout = std::chrono::seconds(20);
constexpr auto kTaskTimeout = std::chrono::seconds(70);
constexpr auto kCallTimeout = std::chrono::seconds(60);

}  // namespace

void runBrowserCommand(const core::Context& ctx, browser::v1::BrowserService::StubInterface* client,
                       const CommandCaller& call, const std::string& ownerScope,
                       const CommandTarget& target) {
  if (client == nullptr) return;
  browser::v1::NextCommandRequest fetch;
  fetch.set_source_id(target.SourceID);
  fetch.set_device_id(target.DeviceID);
  fetch.set_browser_instance_id(target.grant.Instance);
  fetch.set_grant_id(target.grant.ID);
  browser::v1::NextCommandResponse command;
  {
    grpccall::CallContext rpc(ctx);
    if (browserapi::PrepareBrowserCall(rpc, "NextCommand", target.DeviceAuthorization)) return;
    auto answer = grpccall::UnaryOn(
        rpc, *client, &browser::v1::BrowserService::StubInterface::NextCommand, fetch);
    if (!answer.ok()) return;
    command = std::move(*answer);
  }
  auto pending = browserapi::PendingCommandId(command);
  if (!pending.ok() || !pending->has_value()) return;

  auto [callCtx, cancel] = core::Context::WithTimeout(ctx, kCallTimeout);
  auto result = call(callCtx, target.SourceID, ownerScope, command.command_json());
  cancel();
  if (!result.ok() || ctx.Done()) return;

  grpccall::CallContext rpc(ctx);
  if (browserapi::PrepareBrowserCall(rpc, "CompleteCommand", target.DeviceAuthorization)) return;
  (void)grpccall::UnaryOn(rpc, *client,
                          &browser::v1::BrowserService::StubInterface::CompleteCommand,
                          browserapi::NewCompleteCommandRequest(fetch, command, *result));
}

void CommandTasks::start(const core::Context& loop, std::string name,
                         std::function<void(const core::Context&)> fn) {
  std::vector<core::Task> finished;
  core::MutexLock lock(mu_);
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->Running()) {
      ++it;
    } else {
      finished.push_back(std::move(*it));
      it = tasks_.erase(it);
    }
  }
  tasks_.emplace_back().Start(loop, std::move(name), std::move(fn));
  // The finished tasks' threads are joined outside the lock, as `finished` goes.
  lock.Unlock();
}

bool CommandTasks::stop(std::chrono::steady_clock::time_point deadline) {
  std::vector<core::Task> tasks;
  {
    core::MutexLock lock(mu_);
    tasks.swap(tasks_);
  }
  bool all = true;
  for (core::Task& task : tasks) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!task.Stop(std::max(left, std::chrono::milliseconds(0)))) all = false;
  }
  return all;
}

void browserRunnerStep(const Services& services, const core::Context& loop,
                       const std::shared_ptr<Broker>& broker, CommandTasks& tasks) {
  if (services.pilotActive() || !broker || !broker->HasActive()) return;
  auto scope = browserContext(services, loop, kStepTimeout);
  if (!scope.ok()) return;
  auto owner = browserOwner(services, (*scope)->ctx());
  if (!owner.ok()) return;
  auto device = browserDevice(services);
  if (!device.ok()) return;
  for (const ActiveSession& session : broker->Active(*owner)) {
    const std::string& source = session.registration.SourceID;
    if (!services.connector->browserSourceClaim(source)) continue;
    CommandTarget target{source, device->DeviceID, device->Authorization, session.grant};
    tasks.start(
        loop, "browser command",
        [services, broker, owner = *owner, target](const core::Context& ctx) {
          if (auto taskScope = browserContext(services, ctx, kTaskTimeout); taskScope.ok()) {
            CommandCaller call = [broker](const core::Context& c, const std::string& id,
                                          const std::string& scopeOf, std::string_view command) {
              return broker->Call(c, id, scopeOf, command);
            };
            runBrowserCommand((*taskScope)->ctx(),
                              services.backend->client<browser::v1::BrowserService>(), call, owner,
                              target);
          }
          services.connector->browserSourceRelease(target.SourceID);
        });
  }
}

}  // namespace tessaron::browserconnector
