// PilotOpenResult: the notices of approved tasks open their worktree, draft or email link here.
#include "frontend/desktop/app/pilot_open.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/filepath.h"
#include "core/files.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/app/operations.h"

namespace tessaron::desktop {

namespace fs = std::filesystem;

const core::Error ErrPilotOpenRefused = core::Error::New(
    "Only a feature worktree, a saved reply draft or an email link can be opened from here.");

namespace {

// How long opening waits for the opener to say it failed, as opening a granted file does.
constexpr auto kOpenerStatusWait = std::chrono::seconds(2);

const core::Error ErrPilotOpenGone =
    core::Error::New("It can't be opened: it is no longer on this computer.");

bool isMailto(std::string_view target) {
  return target.size() > 7 && core::ToLower(target.substr(0, 7)) == "mailto:";
}

// A line break or other control character has no place in a link; a mail program handed one
// could read it as the start of another header.
bool hasControl(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool within(const std::string& path, const std::string& root) {
  return path == root || core::HasPrefix(path, root + "/");
}

// The places a notice may open, each as written (to tell a missing path under one) and in its
// canonical form (empty when the folder does not exist yet: nothing can be inside it).
struct Place {
  std::string written;
  std::string canonical;
};

std::vector<Place> openablePlaces() {
  std::vector<Place> out;
  auto add = [&](const core::Result<fs::path>& base, const char* sub) {
    if (!base.ok()) return;
    Place p{.written = core::filepath::Clean((*base / sub).string())};
    std::error_code ec;
    fs::path canonical = fs::canonical(p.written, ec);
    if (!ec) p.canonical = canonical.string();
    out.push_back(std::move(p));
  };
  add(core::AppStateDir(), "worktrees");
  add(core::AppCacheDir(), "approved-drafts");
  return out;
}

core::Error openChecked(const core::Context& ctx, const std::string& target,
                        opener::Opener& opener) {
  core::Error err = opener.OpenChecked(ctx, target, kOpenerStatusWait);
  if (!err) return {};
  if (core::Is(err, opener::ErrNoApplication)) {
    return core::Error::WithCause("No application on this computer is set to open it.", err);
  }
  return core::Error::WithCause("It could not be opened on this computer.", err);
}

}  // namespace

core::Error PilotOpenResult(const core::Context& ctx, std::string_view target,
                            opener::Opener& opener) {
  std::string_view given = core::TrimSpace(target);
  if (isMailto(given)) {
    if (hasControl(given)) return ErrPilotOpenRefused;
    return openChecked(ctx, std::string(given), opener);
  }
  // A relative path would be read against whatever folder this program runs in, and anything
  // else ("file:", "https:") is a link the desktop would follow wherever it leads.
  if (!core::filepath::IsAbs(given)) return ErrPilotOpenRefused;

  const std::vector<Place> places = openablePlaces();
  std::error_code ec;
  const fs::path resolved = fs::canonical(std::string(given), ec);
  if (ec) {
    const std::string cleaned = core::filepath::Clean(given);
    for (const Place& p : places) {
      if (ec.value() == ENOENT && within(cleaned, p.written)) return ErrPilotOpenGone;
    }
    return ErrPilotOpenRefused;
  }
  const std::string path = resolved.string();
  bool inside = false;
  for (const Place& p : places)
    inside = inside || (!p.canonical.empty() && within(path, p.canonical));
  if (!inside) return ErrPilotOpenRefused;
  // A device or a socket in there is nothing a notice shows.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return ErrPilotOpenGone;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return ErrPilotOpenRefused;
  return openChecked(ctx, path, opener);
}

void registerPilotOpenOperations(App& /*app*/, window::Bindings& b) {
  // One opener for the process: its reapers collect every program it started.
  static opener::Opener shared;
  b.Add("PilotOpenResult",
        [](const core::Context& ctx, const core::Json& args) -> core::Result<core::Json> {
          auto target = stringArg(args, 0);
          if (!target.ok()) return target.error();
          if (core::Error err = PilotOpenResult(ctx, *target, shared)) return err;
          return core::Json(nullptr);
        });
}

}  // namespace tessaron::desktop
