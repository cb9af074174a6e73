// The programs of this computer: running processes from /proc, installed programs from the
// program folders and the desktop entries of the XDG data folders.
#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "core/files.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/toolradar/internal.h"
#include "frontend/desktop/toolradar/toolradar.h"

namespace tessaron::toolradar {

namespace fs = std::filesystem;

namespace {

// Names in the order found, each once by its lower-case form, blanks and denied names dropped.
class Intake {
 public:
  // The vector stays the caller's and must outlive the Intake.
  explicit Intake(std::vector<std::string>* out) : out_(out) {}
  // The denylist is checked before the name is stored anywhere, so a denied name enters neither
  // the output nor the set of seen names.
  void Add(std::string_view raw) {
    std::string name(core::TrimSpace(raw));
    if (name.empty() || IsHardDenied(name).denied) return;
    if (!seen_.insert(core::ToLower(name)).second) return;
    out_->push_back(std::move(name));
  }

 private:
  std::vector<std::string>* out_;
  std::set<std::string> seen_;
};

// A failed read looks the same as an empty file. A process that ends while /proc is being read
// therefore just yields "", which Intake drops.
std::string readSmall(const fs::path& p, size_t limit) {
  auto text = core::ReadFileBounded(p, limit);
  return text.ok() ? *text : std::string();
}

// Offers two names for each process, since the kernel cuts comm to 15 bytes while the exe link
// holds the full file name. When both are equal, Intake keeps one.
void enumerateProcesses(std::vector<std::string>* out) {
  Intake intake(out);
  std::error_code ec;
  // The error_code forms do not throw; an error while stepping ends the loop and the names found
  // so far are kept.
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::string pid = it->path().filename().string();
    // Only folders whose name is all digits are processes; /proc also holds entries such as
    // "meminfo" and "self".
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string comm = readSmall(it->path() / "comm", 256);
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    intake.Add(comm);
    std::error_code linkErr;
    // The link cannot be read for kernel threads or, without the rights, for other users'
    // processes; these are then known by comm alone.
    fs::path exe = fs::read_symlink(it->path() / "exe", linkErr);
    if (!linkErr) {
      std::string base = exe.filename().string();
      // A replaced program's link ends in " (deleted)"; the program's name is before it.
      if (core::HasSuffix(base, " (deleted)")) base.resize(base.size() - 10);
      intake.Add(base);
    }
  }
}

// The Name= of a desktop entry's [Desktop Entry] group, or "".
std::string desktopEntryName(const fs::path& p) {
  std::string text = readSmall(p, 256 << 10);
  bool inEntry = false;
  for (std::string_view line : core::Split(text, '\n')) {
    line = core::TrimSpace(line);
    // Other groups, such as the desktop actions, have a Name= of their own, so each header
    // switches reading on or off.
    if (!line.empty() && line.front() == '[') {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    // Translated keys such as "Name[de]=" do not start with "Name=" and are passed over.
    if (inEntry && core::HasPrefix(line, "Name=")) return std::string(line.substr(5));
  }
  return "";
}

// Reads the folder and two levels below it (depths 0, 1 and 2). The limit also ends the recursion
// when a linked folder leads back to its parent.
void scanApplicationEntries(const fs::path& dir, int depth, Intake& intake) {
  if (depth > 2) return;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code typeErr;
    if (it->is_directory(typeErr)) {
      scanApplicationEntries(it->path(), depth + 1, intake);
      continue;
    }
    std::string name = it->path().filename().string();
    if (!core::HasSuffix(core::ToLower(name), ".desktop")) continue;
    // Both the shown name and the file name without its ending are offered, as either may be the
    // one the catalogue knows: "org.example.Tool.desktop" adds "org.example.Tool". An entry
    // without a Name= adds only the latter.
    intake.Add(desktopEntryName(it->path()));
    intake.Add(name.substr(0, name.rfind('.')));
  }
}

// One Intake serves all the folders, so a program found in /opt and again as a desktop entry is
// listed once, in the spelling met first. Folders that are absent or unreadable are passed over.
void enumerateInstalledApps(std::vector<std::string>* out) {
  Intake intake(out);
  std::string home = core::UserHomeDir();
  std::vector<fs::path> programDirs = {"/opt"};
  if (!home.empty()) programDirs.push_back(fs::path(home) / ".local" / "opt");
  for (const auto& dir : programDirs) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code typeErr;
      if (it->is_directory(typeErr)) intake.Add(it->path().filename().string());
    }
  }
  std::vector<fs::path> appDirs;
  std::string dataHome(core::TrimSpace(core::GetEnv("XDG_DATA_HOME")));
  // An unset or blank variable falls back to the XDG default, here and for the data folders below.
  if (dataHome.empty() && !home.empty()) dataHome = (fs::path(home) / ".local" / "share").string();
  if (!dataHome.empty()) appDirs.push_back(fs::path(dataHome) / "applications");
  std::string dataDirs(core::TrimSpace(core::GetEnv("XDG_DATA_DIRS")));
  if (dataDirs.empty()) dataDirs = "/usr/local/share:/usr/share";
  for (std::string_view d : core::Split(dataDirs, ':')) {
    d = core::TrimSpace(d);
    // An empty part, as in "/a::/b", would become the relative path "applications" and read from
    // the current folder.
    if (!d.empty()) appDirs.push_back(fs::path(std::string(d)) / "applications");
  }
  for (const auto& dir : appDirs) scanApplicationEntries(dir, 0, intake);
}

class PlatformAppEnumerator final : public AppEnumerator {
 public:
  // Reports no error of its own: what cannot be read is left out of the lists. Each list has its
  // own Intake, so a program may be in both.
  core::Result<OSAppSnapshot> Enumerate(const core::Context&) override {
    OSAppSnapshot s;
    enumerateProcesses(&s.RunningProcesses);
    enumerateInstalledApps(&s.InstalledApps);
    return s;
  }
};

}  // namespace

std::shared_ptr<AppEnumerator> platformAppEnumerator() {
  static const std::shared_ptr<AppEnumerator> e = std::make_shared<PlatformAppEnumerator>();
  return e;
}

}  // namespace tessaron::toolradar
