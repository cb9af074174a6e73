/*
 * Builds the broker and its runner loop at start and takes them apart again at stop. Start settles
 * the distribution and the folder, binds the broker's callbacks to the registration functions,
 * then hands broker, notifier and runner to the connector before the loop begins. Stop takes the
 * same objects back out of the connector. Broker and loop share one cancellable context derived
 * from the window's.
 */
#include "frontend/desktop/browserconnector/lifecycle.h"

#include <future>

#include "frontend/desktop/browserconnector/install.h"
#include "frontend/desktop/browserconnector/privatefolder.h"
#include "frontend/desktop/browserconnector/registration.h"
#include "frontend/desktop/browserconnector/runner.h"

namespace tessaron::browserconnector {

void startBrowserConnector(Connector& connector, const core::Context& window,
                           StartOptions options) {
  auto dist = options.distribution ? options.distribution() : browserDistribution();
  if (!dist.ok()) return;
  auto folder = options.folder ? options.folder() : Directory();
  if (!folder.ok()) return;
  (void)RefreshExtension(*folder, *dist);

  auto [ctx, cancel] = core::Context::WithCancel(window);
  std::function<Services()> services = options.services;
  Config conf;
  conf.Directory = *folder;
  // Each callback holds its own copy of the services function and calls it per operation, so no
  // snapshot of the backend outlives one call.
  conf.Register = [services](const core::Context& c, const Grant& g) {
    return registerBrowser(services(), c, g);
  };
  conf.Revoke = [services](const core::Context& c, const Registration& r) {
    return revokeBrowser(services(), c, r);
  };
  conf.CloseSource = [services](const core::Context& c, const Registration& r) {
    return closeBrowserSource(services(), c, r);
  };
  conf.RevokeStopped = [services](const core::Context& c, const std::string& owner,
                                  const std::vector<std::string>& ids) {
    return revokeStoppedBrowser(services(), c, owner, ids);
  };
  conf.Changed = [&connector] { connector.emitChanged(); };
  conf.Owner = [services](const core::Context& c) { return browserControlOwner(services(), c); };
  auto broker = Broker::New(ctx, std::move(conf), options.broker);
  if (!broker.ok()) {
    // Nothing has been put in the connector yet, so a later stop finds neither broker nor runner.
    cancel();
    return;
  }

  auto finished = std::make_shared<std::promise<void>>();
  Runner runner;
  runner.cancel = cancel;
  runner.done = finished->get_future().share();
  runner.tasks = std::make_shared<CommandTasks>();
  runner.loop = std::make_shared<core::Task>();
  connector.setBroker(*broker);
  connector.setNotify(std::move(options.notify));
  connector.setRunner(runner);

  // The loop keeps its own references, so broker and tasks stay alive for a step still running
  // after stop has emptied the connector.
  std::shared_ptr<Broker> held = *broker;
  std::shared_ptr<CommandTasks> tasks = runner.tasks;
  runner.loop->Start(ctx, "browser runner",
                     [services, held, tasks, finished](const core::Context& loop) {
                       while (!loop.Done()) {
                         browserRunnerStep(services(), loop, held, *tasks);
                         // The pause begins when the step returns: a step of 200 ms makes a round
                         // of about 700 ms.
                         if (loop.WaitFor(kRunnerInterval)) break;
                       }
                       finished->set_value();
                     });
}

void stopBrowserConnector(Connector& connector) {
  std::optional<Runner> runner = connector.takeRunner();
  std::shared_ptr<Broker> broker = connector.takeBroker();
  connector.clearNotify();
  if (runner && runner->cancel) runner->cancel();
  if (broker) {
    // The close needs a context of its own, because the one given to the broker was cancelled just
    // above.
    auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), kStopBound);
    (void)broker->Close(ctx);
    cancel();
  }
  if (!runner) return;
  // One deadline serves both the loop and the command tasks: if the loop takes 2 s to finish, the
  // tasks have 1 s left. The broker's close has had its separate 3 s before this.
  const auto deadline = std::chrono::steady_clock::now() + kStopBound;
  if (runner->done.valid()) (void)runner->done.wait_until(deadline);
  // The loop has returned or is abandoned to the task reaper at exit; either way its thread is
  // not joined past the bound.
  if (runner->loop) (void)runner->loop->Stop(std::chrono::milliseconds(0));
  if (runner->tasks) (void)runner->tasks->stop(deadline);
}

}  // namespace tessaron::browserconnector
