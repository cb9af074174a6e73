// The entry points of libtessaron-updater.so, the update library the program loads at run time
// from its own folder (dlopen, then dlsym of each name). Every name is the prefix
// "tessaron_updater_" and one of the 19 below; the shared library exports nothing else.
//
//   set_appcast_url, set_eddsa_public_key (1 when the key is a canonical Base64 Ed25519 key),
//   set_app_details, set_app_build_version, set_registry_path (the settings key path), the six
//   callback setters, then init; check_update_with_ui for a check the user asked for; cleanup at
//   the program's stop, before dlclose.
//
// Texts are zero-terminated UTF-8. Callbacks take nothing and return a machine word; they run
// on the library's own threads. The can-shutdown callback answers 1 to let the install close the
// program; after the shutdown request the program stops as usual, and cleanup switches the
// install to the new build, which starts when the program has exited.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TESSARON_UPDATER_EXPORT __attribute__((visibility("default")))

typedef intptr_t (*tessaron_updater_callback)(void);

TESSARON_UPDATER_EXPORT void tessaron_updater_init(void);
TESSARON_UPDATER_EXPORT void tessaron_updater_cleanup(void);
TESSARON_UPDATER_EXPORT void tessaron_updater_set_appcast_url(const char* url);
TESSARON_UPDATER_EXPORT int tessaron_updater_set_eddsa_public_key(const char* key);
TESSARON_UPDATER_EXPORT void tessaron_updater_set_app_details(const char* company, const char* app,
                                                              const char* version);
TESSARON_UPDATER_EXPORT void tessaron_updater_set_app_build_version(const char* build);
TESSARON_UPDATER_EXPORT void tessaron_updater_set_registry_path(const char* path);
TESSARON_UPDATER_EXPORT void tessaron_updater_set_automatic_check_for_updates(int on);
TESSARON_UPDATER_EXPORT int tessaron_updater_get_automatic_check_for_updates(void);
TESSARON_UPDATER_EXPORT void tessaron_updater_set_update_check_interval(int seconds);
TESSARON_UPDATER_EXPORT int tessaron_updater_get_update_check_interval(void);
TESSARON_UPDATER_EXPORT int64_t tessaron_updater_get_last_check_time(void);
TESSARON_UPDATER_EXPORT void tessaron_updater_check_update_with_ui(void);
TESSARON_UPDATER_EXPORT void tessaron_updater_set_error_callback(tessaron_updater_callback cb);
TESSARON_UPDATER_EXPORT void tessaron_updater_set_can_shutdown_callback(
    tessaron_updater_callback cb);
TESSARON_UPDATER_EXPORT void tessaron_updater_set_shutdown_request_callback(
    tessaron_updater_callback cb);
TESSARON_UPDATER_EXPORT void tessaron_updater_set_did_find_update_callback(
    tessaron_updater_callback cb);
TESSARON_UPDATER_EXPORT void tessaron_updater_set_did_not_find_update_callback(
    tessaron_updater_callback cb);
TESSARON_UPDATER_EXPORT void tessaron_updater_set_update_cancelled_callback(
    tessaron_updater_callback cb);

#ifdef __cplusplus
}
#endif
