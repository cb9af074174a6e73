// tessaron-localfs watch ROOT...
//
// Watches the roots as the program does and prints one JSON line after every Sync
// ({"kind":"sync","watched_dirs":N,"cap_hit":B}, with "error" when it failed) and after every
// batch ({"kind":"batch","paths":[…],"folder_changed":B,"watched_dirs":N,"cap_hit":B}); a batch
// whose folder-change flag is set is followed by a Sync. Runs until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/json.h"
#include "frontend/desktop/localfs/localfs.h"

namespace tessaron::localfs_tool {

namespace {

std::mutex outMu;

void PrintLine(const core::Json& line) {
  std::string text = core::WriteJsonOrNull(line);
  text.push_back('\n');
  std::lock_guard<std::mutex> lock(outMu);
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int Watch(const std::vector<std::string>& roots) {
  // Blocked before any thread starts, so every thread inherits the mask and sigwait takes them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  core::Context ctx;
  std::mutex stateMu;  // serialises a Sync with the line that reports it
  bool capHit = false;
  localfs::FolderWatcher* watcher = nullptr;

  auto sync = [&] {
    localfs::WatchSyncResult r = watcher->Sync(ctx, roots, {}, {});
    capHit = r.CapHit;
    core::Json line = core::Json::object();
    line["kind"] = "sync";
    line["watched_dirs"] = watcher->WatchedDirCount();
    line["cap_hit"] = r.CapHit;
    if (r.Err) line["error"] = r.Err.text();
    PrintLine(line);
  };
  auto w =
      localfs::NewFolderWatcher(localfs::kDefaultWatchQuietPeriod,
                                [&](const std::vector<std::string>& paths, bool folderChanged) {
                                  std::lock_guard<std::mutex> lock(stateMu);
                                  core::Json line = core::Json::object();
                                  line["kind"] = "batch";
                                  line["paths"] = paths;
                                  line["folder_changed"] = folderChanged;
                                  line["watched_dirs"] = watcher->WatchedDirCount();
                                  line["cap_hit"] = capHit;
                                  PrintLine(line);
                                  if (folderChanged) sync();
                                });
  if (!w.ok()) {
    std::fprintf(stderr, "tessaron-localfs: %s\n", w.error().text().c_str());
    return 1;
  }
  {
    std::lock_guard<std::mutex> lock(stateMu);
    watcher = w->get();
    sync();
  }
  int sig = 0;
  sigwait(&stop, &sig);
  if (core::Error err = (*w)->Close()) {
    std::fprintf(stderr, "tessaron-localfs: %s\n", err.text().c_str());
    return 1;
  }
  return 0;
}

}  // namespace tessaron::localfs_tool
