/*
 * Starts the desktop program without a display, asks it to sync one site and follows the sync to
 * its end. The shell runs on a thread of its own while the calling thread polls the events it
 * records, writes the sync events to `out` as JSON lines and remembers the latest stage and batch
 * file. At the end the batch file, if one was named, is copied into the directory to keep.
 * Messages for people go to `err`, apart from the JSON.
 */
#include "tools/onboarding/appsync.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "core/json.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/localenv/localenv.h"
#include "platform/window/window.h"

namespace tessaron::onboarding::driver {

namespace fs = std::filesystem;

// Returns 0 only when the sync ended at "ready", and 1 for a failed start, an error stage or a
// timeout. `limit` counts from the accepted sync request and does not include the wait for the
// page.
int RunAppSiteSync(const std::string& origin, const std::string& keepDir,
                   std::chrono::milliseconds limit, std::ostream& out, std::ostream& err) {
  // The program's own start, without a display. The instance lock is this process's own, so a
  // running Tessaron of the same home is neither reached nor stopped.
  localenv::loadLocalEnv();
  // Declared before the bindings and the shell, so it outlives both: the operations registered
  // below are given a reference to it.
  std::unique_ptr<desktop::App> app = desktop::NewApp();
  window::Bindings bindings;
  desktop::registerOperations(*app, bindings);
  window::AssetTable assets;
  window::Options options = desktop::desktopWindowOptions(
      *app, bindings, assets,
      desktop::singleInstanceID("onboarding-sync", std::to_string(static_cast<long>(::getpid()))),
      {});
  window::Shell shell(std::move(options), window::Shell::Kind::kHeadless);
  std::thread runner([&shell] { (void)shell.Run(); });
  // Every return after the thread starts has to pass through here. Close ends Run so that the join
  // can finish; destroying a thread that is still joinable would terminate the process.
  auto finish = [&](int code) {
    shell.Close();
    runner.join();
    return code;
  };
  if (!shell.WaitPageLoaded(std::chrono::seconds(30))) {
    err << "tessaron-onboarding: the program did not start\n";
    return finish(1);
  }

  auto first = app->LocalFSStartSiteSync(origin);
  if (!first.ok()) {
    err << "tessaron-onboarding: " << first.error().text() << "\n";
    return finish(1);
  }
  // Taken from the origin the program answered with, not from the argument, and lowered on both
  // sides so that case cannot hide a match.
  const std::string key = core::ToLower(first->Origin);
  browserconnector::SiteSyncStatus last = *first;
  // Kept across polls, because each poll reads the event list from its start: after 3 events and
  // then 5, only indexes 3 and 4 are new.
  size_t printed = 0;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    std::vector<window::RecordedEvent> events = shell.Events();
    for (; printed < events.size(); ++printed) {
      const window::RecordedEvent& e = events[printed];
      if (e.name != "localfs:site-sync") continue;
      out << core::WriteJsonOrNull(e.payload) << "\n" << std::flush;
      // Syncs of other origins are printed too, but must not change the stage or end the wait.
      if (!e.payload.is_object() || core::ToLower(e.payload.value("origin", "")) != key) continue;
      last.Stage = e.payload.value("stage", "");
      std::string file = e.payload.value("local_file", "");
      // A later event without a file leaves the known path in place, so the final stage need not
      // repeat it.
      if (!file.empty()) last.LocalFile = file;
      if (last.Stage == "ready" || last.Stage == "error") ended = true;
    }
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!ended) err << "tessaron-onboarding: the sync did not end within the limit\n";

  // Also reached after an error or a timeout, so a batch already named is kept even when the sync
  // did not succeed.
  if (!last.LocalFile.empty()) {
    std::error_code ec;
    // Only the file name is used, which puts the copy directly in `keepDir`, replacing one of the
    // same name.
    fs::path kept = fs::path(keepDir) / fs::path(last.LocalFile).filename();
    fs::copy_file(last.LocalFile, kept, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      err << "tessaron-onboarding: the batch was not kept: " << ec.message() << "\n";
    } else {
      fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write, ec);
      err << "tessaron-onboarding: batch kept as " << kept.string() << "\n";
    }
  }
  // A failed copy is reported above but does not change the exit status.
  return finish(ended && last.Stage == "ready" ? 0 : 1);
}

}  // namespace tessaron::onboarding::driver
