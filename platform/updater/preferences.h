// The updater's preferences in the program's settings file, under the key path the program
// passes ("Software\Tessaron\Updates\<channel>"): the user's own file first, then the
// machine-wide files of the same form, which are only read. A value that cannot be read counts
// as missing here (the updater then uses its default); the program itself treats it as set.
#pragma once

#include <memory>
#include <string>

#include "platform/updater/engine.h"

namespace tessaron::updater {

std::unique_ptr<Preferences> openSettingsPreferences(const std::string& key_path);

}  // namespace tessaron::updater
