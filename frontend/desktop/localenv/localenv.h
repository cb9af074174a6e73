// The local environment file: at start the desktop role loads variables from the first ".env"
// found near the working folder or the executable. It only adds: a variable the environment
// already holds is never replaced. Loading reports nothing; a bad file simply ends it.
//
// Because such a file can redirect where the program sends its tokens, one that another user
// could have written (not owned by us or root, or writable by group or others) is treated as
// absent, the way ssh treats its configuration.
//
// Every variable it sets is the program's configuration, often a token: it records each name with
// process::RecordProgramVariable, so that no program started on the user's behalf inherits it.
//
// Not thread-safe: it changes the process environment, so it runs once, before other threads.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tessaron::localenv {

// Searches and loads; reports nothing.
void loadLocalEnv();

// The folders searched, in order: the working folder and up to 11 of its ancestors, then the
// executable's folder and up to 11 of its ancestors, each folder once.
std::vector<std::filesystem::path> envSearchRoots();
std::vector<std::filesystem::path> envSearchRootsFrom(const std::filesystem::path& working,
                                                      const std::filesystem::path& executable_dir);

// Loads ".env" from the first of the folders where one exists; a missing (or untrusted) file
// moves on to the next folder, anything else ends the search.
void loadFirstEnv(const std::vector<std::filesystem::path>& folders);

// Loads one file into the process environment. A missing (or untrusted) file is
// core::ErrNotExist.
core::Error loadEnvFile(const std::filesystem::path& path);

bool validEnvKey(std::string_view name);
core::Result<std::string> parseEnvValue(std::string_view raw);

}  // namespace tessaron::localenv
