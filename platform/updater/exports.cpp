// The shared library: one engine per process behind the C entry points. The library is linked
// to stay loaded after dlclose (-z nodelete), so the start of a new build it arranged at cleanup
// still runs when the program exits.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/buildinfo.h"
#include "core/files.h"
#include "core/strings.h"
#include "platform/updater/engine.h"
#include "platform/updater/gtk_window.h"
#include "platform/updater/preferences.h"
#include "platform/updater/updater.h"

extern char** environ;

namespace tessaron::updater {
namespace {

std::string text(const char* s) { return s != nullptr ? s : ""; }

EngineDeps defaultDeps() {
  EngineDeps d;
  d.make_window = makeGtkUpdateWindow;
  d.open_preferences = openSettingsPreferences;
  std::error_code ec;
  d.executable = std::filesystem::canonical("/proc/self/exe", ec);
  if (auto cache = core::AppCacheDir(); cache.ok()) d.cache_dir = *cache / "updates";
  // Test builds only: the loopback feed's authority, named by the test that starts the program.
  if (core::build::TestFlag() == "1") d.fetch.ca_file = core::GetEnv("TESSARON_UPDATER_TEST_CA");
  return d;
}

std::mutex g_mu;
Engine* g_engine = nullptr;

Engine& engine() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_engine == nullptr) g_engine = new Engine(defaultDeps());
  return *g_engine;
}

// The new build and the arguments the program was started with, for the start at exit.
std::string g_next;
std::vector<std::string> g_args;

void startNextBuild() {
  std::vector<char*> argv;
  argv.push_back(g_next.data());
  for (size_t i = 1; i < g_args.size(); ++i) argv.push_back(g_args[i].data());
  argv.push_back(nullptr);
  ::execve(g_next.c_str(), argv.data(), environ);
  // The switch is done; when the start fails the user starts the new build as usual.
}

std::vector<std::string> ownArguments() {
  std::vector<std::string> out;
  auto raw = core::ReadFile("/proc/self/cmdline", 1 << 20);
  if (!raw.ok()) return out;
  std::string cur;
  for (char c : *raw) {
    if (c == 0) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

}  // namespace
}  // namespace tessaron::updater

using tessaron::updater::Engine;
using tessaron::updater::engine;

extern "C" {

void tessaron_updater_init(void) { engine().init(); }

void tessaron_updater_cleanup(void) {
  std::optional<std::filesystem::path> next = engine().cleanup();
  if (!next) return;
  tessaron::updater::g_next = next->string();
  tessaron::updater::g_args = tessaron::updater::ownArguments();
  ::atexit(tessaron::updater::startNextBuild);
}

void tessaron_updater_set_appcast_url(const char* url) {
  engine().setFeed(tessaron::updater::text(url));
}
int tessaron_updater_set_eddsa_public_key(const char* key) {
  return engine().setPublicKey(tessaron::updater::text(key)) ? 1 : 0;
}
void tessaron_updater_set_app_details(const char* company, const char* app, const char* version) {
  engine().setDetails(tessaron::updater::text(company), tessaron::updater::text(app),
                      tessaron::updater::text(version));
}
void tessaron_updater_set_app_build_version(const char* build) {
  engine().setBuild(tessaron::updater::text(build));
}
void tessaron_updater_set_registry_path(const char* path) {
  engine().setRegistryPath(tessaron::updater::text(path));
}
void tessaron_updater_set_automatic_check_for_updates(int on) { engine().setAutomatic(on != 0); }
int tessaron_updater_get_automatic_check_for_updates(void) { return engine().automatic() ? 1 : 0; }
void tessaron_updater_set_update_check_interval(int seconds) {
  engine().setInterval(seconds > 0 ? static_cast<uint64_t>(seconds) : 0);
}
int tessaron_updater_get_update_check_interval(void) {
  return static_cast<int>(std::min<uint64_t>(engine().interval(), INT32_MAX));
}
int64_t tessaron_updater_get_last_check_time(void) { return engine().lastCheckTime(); }
void tessaron_updater_check_update_with_ui(void) { engine().checkWithWindow(); }
void tessaron_updater_set_error_callback(tessaron_updater_callback cb) {
  engine().setCallback(Engine::Event::kError, cb);
}
void tessaron_updater_set_can_shutdown_callback(tessaron_updater_callback cb) {
  engine().setCallback(Engine::Event::kCanShutdown, cb);
}
void tessaron_updater_set_shutdown_request_callback(tessaron_updater_callback cb) {
  engine().setCallback(Engine::Event::kShutdownRequest, cb);
}
void tessaron_updater_set_did_find_update_callback(tessaron_updater_callback cb) {
  engine().setCallback(Engine::Event::kFound, cb);
}
void tessaron_updater_set_did_not_find_update_callback(tessaron_updater_callback cb) {
  engine().setCallback(Engine::Event::kNotFound, cb);
}
void tessaron_updater_set_update_cancelled_callback(tessaron_updater_callback cb) {
  engine().setCallback(Engine::Event::kCancelled, cb);
}

}  // extern "C"
