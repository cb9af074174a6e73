#include "frontend/desktop/app/dispatch.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "core/allocator.h"
#include "core/buildinfo.h"
#include "core/crypto.h"
#include "core/log.h"
#include "core/strings.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/app/startup_trace.h"
#include "frontend/desktop/browserconnector/browserconnector.h"
#include "frontend/desktop/connection/backend_client.h"
#include "frontend/desktop/localenv/localenv.h"
#include "platform/window/display.h"

namespace tessaron::desktop {
namespace {

constexpr char kHuddleWindowFlag[] = "--tessaron-huddle-window";
constexpr char kExtensionScheme[] = "chrome-extension://";

// Standard error without the log's date prefix, as the browser shows it.
void writeStderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

int runNativeHost(const std::string& origin) {
  auto folder = browserconnector::browserTransportDirectory();
  core::Error err = folder.ok()
                        ? browserconnector::browserRunNative(core::Context::Background(), *folder,
                                                             origin, STDIN_FILENO, STDOUT_FILENO)
                        : folder.error();
  if (err) {
    writeStderr("Tessaron browser helper unavailable. Open Tessaron and reconnect.\n");
    return 1;
  }
  return 0;
}

std::string workingDir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

int runDesktop(const std::vector<std::string>& args, const window::AssetTable& assets) {
  limitAllocatorArenas();
  // The environment file first: everything App reads from the environment may come from it.
  localenv::loadLocalEnv();
  window::OpenDisplayWithoutGL();
  window::RunPageScriptsWithoutOptimisingCompilers();
  StartupTrace trace;
  std::unique_ptr<App> app = NewApp();
  trace.Reach("App built");
  App* a = app.get();
  setNativeNotificationOpenHandler([a](const std::string& service, const std::string& action,
                                       const std::string& sourceID, const std::string& runID,
                                       const std::string& organizationID) {
    a->receiveNotificationOpen(service, action, sourceID, runID, organizationID);
  });
  // No window yet: recognised links are only recorded as pending.
  for (const std::string& arg : args) app->receiveLink(arg);

  std::string id = singleInstanceID(core::build::Channel(), builtinAPIAddress());
  window::Bindings bindings;
  registerOperations(*app, bindings);
  window::Options options = desktopWindowOptions(*app, bindings, assets, id, args);
  options.on_start_step = [&trace](std::string_view step) { trace.Reach(step); };
  window::Shell shell(std::move(options));
  auto outcome = shell.Run();
  if (!outcome.ok()) {
    core::Logf("%v", outcome.error());
    return 1;
  }
  // The shut-down hook ended App's context first and the shell has waited for its calls, so
  // nothing runs in App any more: it goes with this scope, the shell and bindings before it.
  setNativeNotificationOpenHandler(nullptr);
  return 0;
}

}  // namespace

Role classifyArguments(const std::vector<std::string>& args, std::string* origin) {
  if (args.size() == 1 && args[0] == kHuddleWindowFlag) return Role::kHuddleRefusal;
  if (auto allowed = browserconnector::browserNativeOrigin(args)) {
    if (origin) *origin = *allowed;
    return Role::kNativeHost;
  }
  if (!args.empty() && core::HasPrefix(args[0], kExtensionScheme)) return Role::kExtensionRefusal;
  return Role::kDesktop;
}

std::string builtinAPIAddress() { return connection::backendAddress(); }

std::string singleInstanceID(std::string_view channel, std::string_view address) {
  std::string name = "tessaron:";
  name.append(channel);
  name.push_back(':');
  name.append(address);
  return core::NewUuidV5(core::kNamespaceURL, name).String();
}

window::Options desktopWindowOptions(App& app, const window::Bindings& bindings,
                                     const window::AssetTable& assets, std::string instanceID,
                                     std::vector<std::string> args) {
  App* a = &app;
  window::Options o;
  o.title = "Tessaron";
  o.width = 1440;
  o.height = 920;
  o.min_width = 1040;
  o.min_height = 700;
  o.background = {250, 250, 249, 255};
  o.assets = &assets;
  o.bindings = &bindings;
  o.context = app.context();
  o.on_startup = [a](const window::WindowContext& w) { a->startup(w); };
  o.on_dom_ready = [a](const window::WindowContext& w) { a->updaterReady(w); };
  o.on_shutdown = [a](const window::WindowContext& w) { a->shutdown(w); };
  window::SingleInstanceOptions lock;
  lock.id = std::move(instanceID);
  // The forwarded working folder is not used: links are absolute.
  lock.on_second_launch = [a](const window::LaunchRequest& launch) {
    for (const std::string& arg : launch.args) a->receiveLink(arg);
  };
  o.single_instance = std::move(lock);
  o.launch = {std::move(args), workingDir()};
  return o;
}

// Every page call runs on a thread of its own, and glibc gives threads that allocate at the same
// time heaps of their own, up to eight a core. What a call leaves behind (an answer in the search
// cache, a prepared statement, a connection's pages) then pins free space in each of those heaps,
// and the allocator keeps it: over 500 searches the shell's heaps grew by 20 MB, 15 MB of it
// free. With two heaps the next call reuses that space.
constexpr int kAllocatorArenas = 2;

void limitAllocatorArenas() { core::LimitAllocatorArenas(kAllocatorArenas); }

int runMain(int argc, char** argv, const window::AssetTable& assets) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string origin;
  switch (classifyArguments(args, &origin)) {
    case Role::kHuddleRefusal:
      core::Logf("Tessaron huddle window could not start.");
      return 1;
    case Role::kNativeHost:
      return runNativeHost(origin);
    case Role::kExtensionRefusal:
      writeStderr("Tessaron browser extension identity is not configured.\n");
      return 1;
    case Role::kDesktop:
      break;
  }
  return runDesktop(args, assets);
}

}  // namespace tessaron::desktop
