#include "frontend/desktop/pilottools/executor.h"

#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "core/filepath.h"
#include "core/files.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localdata/localdata.h"
#include "frontend/desktop/localengine/harness/harness.h"
#include "frontend/desktop/localfs/localfs.h"
#include "frontend/desktop/pilottools/classifier.h"
#include "frontend/desktop/synctext/synctext.h"
#include "platform/process/process.h"

namespace tessaron::pilottools {
namespace {

using localengine::LocalRepoInfo;

const core::Error ErrNoHome = core::Error::New("pilottools: the home folder cannot be told");

core::Json startFailure(const core::Error& err) {
  return core::Json{{"ok", false}, {"status", "error"}, {"error", err.text()}};
}

std::string currentFolder() {
  std::vector<char> buf(4096);
  return ::getcwd(buf.data(), buf.size()) != nullptr ? std::string(buf.data()) : std::string();
}

std::string userHome(std::string_view override) {
  std::string home(core::TrimSpace(override));
  return home.empty() ? core::UserHomeDir() : home;
}

// Where the first credential of either pattern starts at or after `from`, or npos. Neither
// pattern matches only by what lies before a line's start, so no line below this position can
// hold one on its own.
size_t firstCredentialAt(std::string_view text, size_t from) {
  re2::StringPiece in(text.data(), text.size());
  size_t first = std::string_view::npos;
  for (const re2::RE2* re :
       {&synctext::observedSecretPattern(), &synctext::syncStrictSecretPattern()}) {
    re2::StringPiece m;
    size_t end = first == std::string_view::npos ? text.size() : first;
    if (re->Match(in, from, end, re2::RE2::UNANCHORED, &m, 1)) {
      first = static_cast<size_t>(m.data() - text.data());
    }
  }
  return first;
}

}  // namespace

std::string cleanCommandOutput(std::string_view raw) {
  std::string text;
  text.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    text.push_back(raw[i]);
  }
  // Only the lines where a search of the whole rest finds a credential are tested one by one.
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    size_t hit = firstCredentialAt(text, at);
    if (hit == std::string_view::npos) {
      out.append(text, at, std::string::npos);
      break;
    }
    size_t start = hit > at ? text.rfind('\n', hit - 1) : std::string::npos;
    start = start == std::string::npos || start < at ? at : start + 1;
    size_t end = text.find('\n', hit);
    if (end == std::string::npos) end = text.size();
    out.append(text, at, start - at);
    std::string_view line = std::string_view(text).substr(start, end - start);
    if (synctext::holdsSyncSecret(line)) {
      out.append(kRedactedLine);
    } else {
      out.append(line);
    }
    if (end == text.size()) break;
    out.push_back('\n');
    at = end + 1;
  }
  return std::string(core::TrimSpace(out));
}

core::Json executeDirectCommand(const core::Context& ctx, std::string_view program,
                                const std::vector<std::string>& args,
                                std::chrono::milliseconds timeout, std::string_view cwd,
                                CommandApproval approval) {
  if (timeout.count() <= 0) timeout = kRunNowTimeout;
  // The name the classifier judged the program by, so the guard and the tokens follow its rules.
  std::string name = commandProgramName(program);
  bool github = name == "git" || name == "gh";
  std::vector<std::string> env =
      process::ChildEnvironment(github ? githubTokenEnvironment() : std::vector<std::string>{});
  std::vector<std::string> words = args;
  if (name == "git" && approval == CommandApproval::kRunNow) {
    env = process::GitGuardedEnvironment(env);
    // A diff shown by diff, log or show would start the external diff or text conversion
    // program a repository's configuration names; no setting turns those off for every
    // command, so the words do.
    GitSubcommand sub = gitSubcommand(words);
    if (sub.Name == "diff" || sub.Name == "log" || sub.Name == "show") {
      auto at = words.begin() + static_cast<std::ptrdiff_t>(words.size() - sub.Args.size());
      words.insert(at, {"--no-ext-diff", "--no-textconv"});
    }
  }
  process::Command cmd{.program = std::string(program),
                       .args = std::move(words),
                       .env = std::move(env),
                       .timeout = timeout,
                       .maxOutput = kStdoutLimit,
                       .dir = std::string(cwd),
                       .captureStderr = true,
                       .maxStderr = kStderrLimit};
  auto [runCtx, cancel] = core::Context::WithTimeout(ctx, timeout);
  core::Result<process::Output> out = process::RunKeepingOutput(runCtx, cmd);
  cancel();
  if (!out.ok()) return startFailure(out.error());

  int64_t exitCode = out->exitCode;
  if (out->signal != 0) exitCode = 128 + out->signal;
  if (out->stopped && out->signal == 0 && out->exitCode == 0) exitCode = 128 + SIGKILL;
  return core::Json{
      {"ok", exitCode == 0},
      {"status", "ok"},
      {"exit_code",
       exitCode < 0 ? exitCode : static_cast<int64_t>(static_cast<uint32_t>(exitCode))},
      {"cwd", cwd.empty() ? currentFolder() : std::string(cwd)},
      {"stdout", cleanCommandOutput(out->stdoutText)},
      {"stderr", cleanCommandOutput(out->stderrText)},
      {"truncated", out->truncated || out->stderrTruncated},
  };
}

std::vector<LocalRepoInfo> discoveredLocalReposForCwd(const CommandFolders& folders) {
  if (folders.latestBriefRepos) {
    std::vector<LocalRepoInfo> repos = folders.latestBriefRepos();
    if (!repos.empty()) return repos;
  }
  std::vector<std::string> granted =
      folders.grantedFolders ? folders.grantedFolders() : std::vector<std::string>{};
  std::string home = folders.homeFolder ? folders.homeFolder() : std::string();
  return localengine::DiscoverLocalRepos(granted, home);
}

core::Result<std::string> resolveSafeCommandCwd(const CommandFolders& folders,
                                                std::string_view requested) {
  std::vector<std::string> allowed =
      folders.grantedFolders ? folders.grantedFolders() : std::vector<std::string>{};
  std::string homeOverride = folders.homeFolder ? folders.homeFolder() : std::string();
  std::vector<LocalRepoInfo> repos = discoveredLocalReposForCwd(folders);
  for (const LocalRepoInfo& repo : repos) {
    if (!core::TrimSpace(repo.Path).empty()) allowed.push_back(repo.Path);
  }
  if (allowed.empty()) {
    allowed = localdata::filterReadableLocalRoots(localfs::DiscoverUserWorkRoots(homeOverride));
  }

  std::string folder(core::TrimSpace(requested));
  if (!folder.empty()) {
    std::string name = folder;
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    if (name.starts_with("./")) name.erase(0, 2);
    for (const LocalRepoInfo& repo : repos) {
      if (core::TrimSpace(repo.Name).empty() || core::TrimSpace(repo.Path).empty()) continue;
      if (core::EqualFold(name, repo.Name)) {
        folder = repo.Path;
        break;
      }
      if (name.size() > repo.Name.size() && name[repo.Name.size()] == '/' &&
          core::EqualFold(std::string_view(name).substr(0, repo.Name.size()), repo.Name)) {
        folder =
            core::filepath::Join({repo.Path, std::string_view(name).substr(repo.Name.size() + 1)});
        break;
      }
    }
  }

  if (!folder.empty()) {
    if (localfs::IsDeniedPath(folder)) return localfs::ErrDeniedPath;
    if (allowed.empty()) return localfs::CanonicalRoot(folder);
    return localfs::ValidateContainedPath(allowed, folder);
  }
  if (!allowed.empty()) return allowed.front();
  std::string home = userHome(homeOverride);
  if (home.empty()) return ErrNoHome;
  return home;
}

std::vector<std::string> githubTokenEnvironment() {
  std::vector<std::string> extra;
  for (const char* name : {"GITHUB_TOKEN", "GH_TOKEN"}) {
    if (const char* value = ::getenv(name); value != nullptr) {
      extra.push_back(std::string(name) + "=" + value);
    }
  }
  return extra;
}

}  // namespace tessaron::pilottools
