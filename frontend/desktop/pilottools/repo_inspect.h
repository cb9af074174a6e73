// "inspect_local_repo": the pilot's look inside one discovered local git repository without a
// command, a folder's entries or a text file's numbered lines. It never shows secret folders,
// credential files, the .git folder, dependency folders or anything outside the repository, and
// every line that looks like it holds a credential is shown as a marker instead.
//
//   core::Json got = toolInspectLocalRepo(deps, R"({"repo_name":"api","path":"src/main.go"})");
//
// Read-only and bounded: 60 entries of a folder, 16,385 bytes of a file. No lock of its own.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "frontend/desktop/pilottools/executor.h"

namespace tessaron::pilottools {

struct RepoInspectDeps {
  // Where the repositories come from: the latest brief's, else a discovery over the granted
  // folders and the home folder.
  CommandFolders folders;
  // Called with the checked path just before it is opened; empty in the running program. A test
  // swaps the file here to show that the open still reads only what was checked.
  std::function<void(const std::string& path)> beforeOpen;
};

// True when the target must not be shown: on the local-file deny list, not expressible inside
// root, or with a segment that is a tooling or secret folder (.git, .ssh, .aws, .gnupg,
// node_modules, .venv) or names a secret (.env files; key, keystore, VPN and database
// extensions; the words secret, secrets, credential, credentials, password, token and private
// key standing as a part of their own between ".", "_" and "-"; SSH key names). Lexical only.
bool isDeniedRepoInspectTarget(std::string_view root, std::string_view target);

// The folder's entries or the file's numbered lines, or {"error"} (with "available_repos" when
// no repository has the name).
core::Json toolInspectLocalRepo(const RepoInspectDeps& deps, std::string_view args);

}  // namespace tessaron::pilottools
