// A stand-in for the update library in the binding's tests: it records every call in a log the
// test reads through fake_log, keeps the callbacks for fake_fire, and can lack an entry point
// (FAKE_LACK_CLEANUP) or refuse the key (FAKE_REFUSE_KEY).
#include <stdint.h>

#include <mutex>
#include <string>

namespace {
std::mutex g_mu;
std::string g_log;
intptr_t (*g_callbacks[6])(void) = {};
int g_automatic = 0;
int64_t g_last = 0;

void note(const std::string& s) {
  std::lock_guard<std::mutex> l(g_mu);
  g_log += s + ";";
}
}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT const char* fake_log() {
  static std::string copy;
  std::lock_guard<std::mutex> l(g_mu);
  copy = g_log;
  return copy.c_str();
}
EXPORT void fake_reset() {
  std::lock_guard<std::mutex> l(g_mu);
  g_log.clear();
}
EXPORT intptr_t fake_fire(int which) { return g_callbacks[which] ? g_callbacks[which]() : -1; }
EXPORT void fake_set_last(int64_t t) { g_last = t; }

EXPORT void tessaron_updater_init(void) { note("init"); }
#ifndef FAKE_LACK_CLEANUP
EXPORT void tessaron_updater_cleanup(void) { note("cleanup"); }
#endif
EXPORT void tessaron_updater_set_appcast_url(const char* u) { note(std::string("url=") + u); }
EXPORT int tessaron_updater_set_eddsa_public_key(const char* k) {
  note(std::string("key=") + k);
#ifdef FAKE_REFUSE_KEY
  return 0;
#else
  return 1;
#endif
}
EXPORT void tessaron_updater_set_app_details(const char* c, const char* a, const char* v) {
  note(std::string("details=") + c + "," + a + "," + v);
}
EXPORT void tessaron_updater_set_app_build_version(const char* b) {
  note(std::string("build=") + b);
}
EXPORT void tessaron_updater_set_registry_path(const char* p) {
  note(std::string("registry=") + p);
}
EXPORT void tessaron_updater_set_automatic_check_for_updates(int on) {
  g_automatic = on;
  note("automatic=" + std::to_string(on));
}
EXPORT int tessaron_updater_get_automatic_check_for_updates(void) { return g_automatic; }
EXPORT void tessaron_updater_set_update_check_interval(int s) {
  note("interval=" + std::to_string(s));
}
EXPORT int tessaron_updater_get_update_check_interval(void) { return 3600; }
EXPORT int64_t tessaron_updater_get_last_check_time(void) { return g_last; }
EXPORT void tessaron_updater_check_update_with_ui(void) { note("check"); }
#define SETTER(name, i) \
  EXPORT void tessaron_updater_set_##name##_callback(intptr_t (*cb)(void)) { g_callbacks[i] = cb; }
SETTER(error, 0)
SETTER(can_shutdown, 1)
SETTER(shutdown_request, 2)
SETTER(did_find_update, 3)
SETTER(did_not_find_update, 4)
SETTER(update_cancelled, 5)
