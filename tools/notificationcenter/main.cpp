// tessaron-notify: the desktop's live updates and notification state against a backend, for
// checks by hand and scripts. It keeps the realtime watch stream open and the notification
// manager refreshing, as the program does after sign-in, and prints one JSON line for each
// realtime state, each published notification state and each badge number:
//
//   tessaron-notify --backend ADDR --org ORG [--token-file FILE] [--seconds N]
//
//   {"realtime":{"epoch":…,"status":"live"}}
//   {"notifications":{"epoch":…,"count":3,"items":[…]}}
//   {"badge":3}
//
// It runs until the stream reports "access_lost" or "disabled", or for N seconds when given.
// No banner is shown: this driver has no desktop side, so banners count as not allowed.
//
// The backend token comes from TESSARON_BACKEND_TOKEN or from the first line of --token-file,
// never from the command line, where every user of this computer could read it. It is pinned on
// every call's context, so no other credential is ever sent, and it is never printed. --org names
// the company the token was issued for; the backend scopes each call by the token itself.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "backend/services/dashboards/api/v2/views_client.h"
#include "backend/services/memory/api/memory_client.h"
#include "backend/services/notifications/api/notifications_client.h"
#include "backend/services/quends/api/quends_client.h"
#include "backend/services/realtime/api/realtime_client.h"
#include "backend/services/work/api/client.h"
#include "core/crypto.h"
#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/connection/backend_client.h"
#include "frontend/desktop/notificationcenter/manager.h"
#include "frontend/desktop/notificationcenter/realtime.h"
#include "frontend/desktop/notificationcenter/state.h"
#include "tools/common/backend_driver.h"

using namespace tessaron;
namespace nc = tessaron::notificationcenter;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: tessaron-notify --backend ADDR --org ORG [--token-file FILE] "
               "[--seconds N]\n");
  return 2;
}

// Lines from several tasks, one whole line at a time.
std::mutex g_outMu;
void printLine(const char* key, const core::Json& value) {
  core::Json j = {{key, value}};
  std::lock_guard lock(g_outMu);
  std::cout << core::WriteJsonOrNull(j) << std::endl;
}

// The end the stream reported, for main to wait on.
struct Ending {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  void end() {
    {
      std::lock_guard lock(mu);
      ended = true;
    }
    cv.notify_all();
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string backendAddr, org, tokenFile;
  int64_t seconds = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    if (a == "--backend") {
      if (!value(&backendAddr)) return usage();
    } else if (a == "--org") {
      if (!value(&org)) return usage();
    } else if (a == "--token-file") {
      if (!value(&tokenFile)) return usage();
    } else if (a == "--seconds") {
      std::string n;
      if (!value(&n)) return usage();
      try {
        seconds = std::stoll(n);
      } catch (...) {
        return usage();
      }
      if (seconds <= 0) return usage();
    } else if (a == "--token") {
      std::fprintf(stderr, "tessaron-notify: %s\n", tools::kNoTokenArgument);
      return 2;
    } else {
      return usage();
    }
  }
  if (backendAddr.empty() || org.empty()) return usage();

  auto token = tools::backendToken(tokenFile);
  if (!token.ok()) {
    std::fprintf(stderr, "tessaron-notify: %s\n", token.error().text().c_str());
    return 2;
  }

  auto backend = tools::driverBackend(backendAddr);
  if (!backend.ok()) {
    printLine("error", backend.error().text());
    return 1;
  }
  std::shared_ptr<connection::BackendClient> conn = std::move(*backend);
  auto [ctx, cancel] = core::Context::WithCancel(
      connection::WithPinnedBackendCredential(core::Context::Background(), *token));

  nc::AttentionClients clients;
  clients.notifications = conn->client<notifications::v1::NotificationsService>();
  clients.quends = conn->client<quends::v1::QuendsService>();
  clients.work = conn->client<workv1::pb::WorkService>();
  clients.views = conn->client<dashboards::v2::ViewsService>();
  clients.memory = conn->client<memory::v1::MemoryService>();

  nc::StateSinks sinks;
  sinks.windowReady = [] { return true; };
  sinks.applyBadge = [](int64_t n) {
    printLine("badge", n);
    return core::Error();
  };
  sinks.emitChanged = [](const nc::NotificationState& s) {
    auto json = nc::NotificationStateJSON(s);
    printLine("notifications", json.ok() ? *json : core::Json(nullptr));
  };
  nc::NotificationStore store(std::move(sinks));

  nc::NotificationManager::Options mo;
  mo.client = clients.notifications;
  mo.hooks.allowed = [] { return false; };
  mo.hooks.refreshDomain = [&](const core::Context& c, const std::string& e, nc::RefreshMask m) {
    return store.refreshAttentionDomains(c, e, m, clients);
  };
  std::optional<nc::NotificationManager> manager;
  if (mo.client != nullptr) manager.emplace(std::move(mo));

  Ending ending;
  nc::RealtimeManager::Options ro;
  ro.client = conn->client<realtime::v2::RealtimeService>();
  ro.signedIn = [] { return true; };
  ro.emit = [&](const nc::RealtimeState& s) {
    if (manager) {
      if (s.Status == "live") manager->setStreamLive(true);
      if (s.Status == "connecting" || s.Status == "reconnecting" || s.Status == "disabled") {
        manager->setStreamLive(false);
      }
      if (s.Status == "invalidate") {
        if (s.SyncAll || s.Domains.empty()) {
          manager->wakeAll(s.Epoch);
        } else {
          manager->wakeDomains(s.Epoch, s.Domains);
        }
      }
    }
    printLine("realtime", nc::RealtimeStateJSON(s));
    if (s.Status == "access_lost" || s.Status == "disabled") ending.end();
  };
  if (ro.client == nullptr) {
    printLine("error", "realtime backend unavailable");
    return 1;
  }
  nc::RealtimeManager realtime(std::move(ro));

  const std::string epoch = core::NewUuidV4().String();
  store.resetNotificationState(epoch);
  if (manager) manager->start(ctx, epoch);
  realtime.start(ctx, epoch);
  {
    std::unique_lock lock(ending.mu);
    if (seconds > 0) {
      ending.cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return ending.ended; });
    } else {
      ending.cv.wait(lock, [&] { return ending.ended; });
    }
  }
  realtime.stop();
  if (manager) manager->stop();
  cancel();
  conn->Close();
  return 0;
}
