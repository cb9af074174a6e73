/*
 * Tests how the default work folders are found, on a real temporary home folder. The fixture
 * points HOME and XDG_CONFIG_HOME into that home and puts the old values back afterwards, so the
 * cases build folders and links there and compare the discovered roots with full paths. Further
 * tests cover the parsing of the user-dirs text, the scan that starts from the discovered roots,
 * and the provider name rules. The case without a home folder needs another user and an empty
 * environment, so it runs a helper program in a child process.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/strings.h"
#include "frontend/desktop/localfs/internal.h"
#include "frontend/desktop/localfs/localfs.h"

namespace tessaron::localfs {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// A temporary home folder, with HOME and XDG_CONFIG_HOME pointing into it while the test runs.
class DefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/localfs-home-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // Discovery returns canonical paths, so the home must be canonical too, or the expected paths
    // would differ wherever /tmp is a link.
    home_ = fs::canonical(tmpl).string();
    // The old values must be saved before the two setenv calls below replace them.
    Save("HOME");
    Save("XDG_CONFIG_HOME");
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ + "/.config").c_str(), 1);
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      // An empty optional means the variable was not set at all. It is removed again, since an
      // empty value is not the same as none.
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    fs::remove_all(home_);
  }
  void Save(const std::string& name) {
    saved_.emplace_back(name, core::HasEnv(name.c_str())
                                  ? std::optional<std::string>(core::GetEnv(name.c_str()))
                                  : std::nullopt);
  }
  std::string At(const std::string& rel) const { return home_ + "/" + rel; }
  void Dirs(const Strings& rels) {
    for (const auto& r : rels) fs::create_directories(At(r));
  }
  Strings All(const Strings& rels) const {
    Strings out;
    for (const auto& r : rels) out.push_back(At(r));
    return out;
  }

  std::string home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Each case lists folders in an order unlike the expected one where order matters, so a pass shows
// that the result follows the tables and the sorting, not the order of creation.
TEST_F(DefaultsTest, CandidatesInOrder) {
  struct Case {
    const char* name;
    Strings dirs;
    std::vector<std::pair<std::string, std::string>> links;  // target, link (under the home)
    Strings want;
  };
  const Case cases[] = {
      {"the standard folders and a OneDrive folder",
       {"Documents", "Desktop", "OneDrive - Company"},
       {},
       {"Documents", "Desktop", "OneDrive - Company"}},
      {"every folder in table order",
       {"Reports", "Box", "Work", "Downloads", "Google Drive", "Spreadsheets", "Dropbox",
        "Library/Mobile Documents/com~apple~CloudDocs"},
       {},
       {"Downloads", "Work", "Spreadsheets", "Reports", "Dropbox", "Google Drive", "Box",
        "Library/Mobile Documents/com~apple~CloudDocs"}},
      {"OneDrive folders sorted, look-alikes left out",
       {"OneDrive-Personal", "OneDrive", "OneDriveTemp", "onedrive_work"},
       {},
       {"OneDrive", "OneDrive-Personal", "onedrive_work"}},
      {"cloud-storage providers",
       {"Library/CloudStorage/GoogleDrive-Personal", "Library/CloudStorage/Dropbox",
        "Library/CloudStorage/Box-Box", "Library/CloudStorage/.DS_Store",
        "Library/CloudStorage/iCloudDrive"},
       {},
       {"Library/CloudStorage/Box-Box", "Library/CloudStorage/Dropbox",
        "Library/CloudStorage/GoogleDrive-Personal"}},
      {"a Documents link into OneDrive is nested and goes",
       {"OneDrive/Documents", "Desktop"},
       {{"OneDrive/Documents", "Documents"}},
       {"Desktop", "OneDrive"}},
      {"two candidates that are one folder give one entry",
       {"Documents"},
       {{"Documents", "Reports"}},
       {"Documents"}},
      {"letter case makes two folders", {"Work", "work"}, {}, {"Work"}},
      {"a denied folder and missing folders drop out", {".ssh"}, {{".ssh", "Work"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one home, so what the previous case left must go before the next folders are
    // made.
    for (const auto& entry : fs::directory_iterator(home_)) fs::remove_all(entry.path());
    // Folders come before links, because some links point at folders made here and a link without
    // a target would drop out.
    Dirs(c.dirs);
    for (const auto& [target, link] : c.links) {
      ASSERT_EQ(::symlink(At(target).c_str(), At(link).c_str()), 0);
    }
    // A file whose name merely begins like a standard folder; it must not turn up in any case's
    // result.
    std::ofstream(At("Downloads.txt")) << "x";
    EXPECT_EQ(DiscoverUserWorkRoots(), All(c.want));
    // The same home passed as text, with spaces to trim, takes the branch for a given home and
    // must give the same roots.
    EXPECT_EQ(DiscoverUserWorkRoots("  " + home_ + " "), All(c.want));
  }
  // A file where a folder is expected drops out as well.
  for (const auto& entry : fs::directory_iterator(home_)) fs::remove_all(entry.path());
  Dirs({"Work"});
  // The path exists, so this shows that a candidate must be a folder and not merely be present.
  std::ofstream(At("Documents")) << "x";
  EXPECT_EQ(DiscoverUserWorkRoots(), All({"Work"}));
}

// The first half goes through the file on disk, the second calls the parser directly. Documents
// and Dokumente both exist, so the expected list also proves that the entry replaces the English
// name. Its place in the order stays that of the table.
TEST_F(DefaultsTest, LocalisedFoldersFromTheUserDirsFile) {
  Dirs({"Documents", "Dokumente", "Desktop", "Schreibtisch", ".config", "Daten/Downloads"});
  std::ofstream(At(".config/user-dirs.dirs")) << "# written by xdg-user-dirs-update\n"
                                                 "XDG_DESKTOP_DIR=\"$HOME/\"\n"
                                                 "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                                                 "XDG_DOWNLOAD_DIR=\"" +
                                                     At("Daten/Downloads") + "\"\n";
  // Desktop is switched off (the home itself), so its English name stands.
  EXPECT_EQ(DiscoverUserWorkRoots(), All({"Dokumente", "Desktop", "Daten/Downloads"}));

  const std::string home = "/home/ana";
  // Two entries survive of the seven lines. The others fail in turn for a relative path, a name
  // that is not among the keys, a key that does not end in _DIR, a comment sign and missing
  // quotes. The surviving Desktop path shows the cleaning: /srv/desk/../Desk becomes /srv/Desk.
  EXPECT_EQ(parseUserDirs("XDG_DOCUMENTS_DIR=\"$HOME/Dok \\\"1\\\"\"\n"
                          "  XDG_DESKTOP_DIR = \"/srv/desk/../Desk\"  \n"
                          "XDG_DOWNLOAD_DIR=\"Downloads\"\n"
                          "XDG_MUSIC_DIR=\"$HOME/Musik\"\n"
                          "XDG_DOCUMENTS_DIRX=\"$HOME/x\"\n"
                          "#XDG_DOWNLOAD_DIR=\"$HOME/y\"\n"
                          "XDG_DOWNLOAD_DIR=$HOME/unquoted\n",
                          home),
            (std::map<std::string, std::string>{{"DESKTOP", "/srv/Desk"},
                                                {"DOCUMENTS", "/home/ana/Dok \"1\""}}));
  EXPECT_TRUE(parseUserDirs("", home).empty());
}

TEST_F(DefaultsTest, ScanHomeAutoWithoutFolders) {
  Service svc;
  ScanResult r;
  // The home is still empty here, so discovery returns no roots and the scan reports that as an
  // error.
  EXPECT_TRUE(core::Is(svc.ScanHomeAuto(core::Context::Background(), {}, &r), ErrNoRoots));
  Dirs({"Reports"});
  std::ofstream(At("Reports/q.csv")) << "a,b\n";
  // An Error tests true when it holds a failure, so ASSERT_FALSE demands success.
  ASSERT_FALSE(svc.ScanHomeAuto(core::Context::Background(), {}, &r));
  EXPECT_EQ(r.Roots, All({"Reports"}));
  EXPECT_EQ(r.TotalFiles, 1);
}

// With neither HOME nor a password entry for the user id there is nothing to take a home from.
// Changing the user can't be undone in the test process itself, hence the fork.
TEST_F(DefaultsTest, NoHomeFolderGivesNothing) {
  constexpr uid_t kNoSuchUser = 54321;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  if (::getpwuid(kNoSuchUser) != nullptr) GTEST_SKIP() << "uid 54321 exists here";
  const std::string probe = At("probe");
  // The probe is copied into the temporary home because the other user must be able to reach and
  // run it. mkdtemp makes the folder with mode 0700, so both modes are opened below.
  fs::copy_file(LOCALFS_WALK_PROBE, probe);
  ::chmod(probe.c_str(), 0755);
  ::chmod(home_.c_str(), 0755);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    // The order matters: groups and group id can be changed only while the process is still root,
    // so setuid comes last. Exit code 3 tells a failure here from 127, a failed execve.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNoSuchUser) != 0 || ::setuid(kNoSuchUser) != 0)
      ::_exit(3);
    char* argv[] = {const_cast<char*>(probe.c_str()), const_cast<char*>("default-roots"), nullptr};
    // An empty environment, so that neither HOME nor XDG_CONFIG_HOME reaches the probe.
    char* envp[] = {nullptr};
    ::execve(probe.c_str(), argv, envp);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[512];
  // Reads to the end of the pipe before waiting for the child, which could otherwise block on a
  // full pipe. The end arrives only because the parent has closed its own writing end.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(text, "[]\n");
}

TEST(DefaultNames, ProviderFolders) {
  for (const char* yes :
       {"OneDrive", " onedrive ", "OneDrive - Contoso", "OneDrive-Personal", "onedrive_x"}) {
    EXPECT_TRUE(isOneDriveFolderName(yes)) << yes;
  }
  for (const char* no : {"OneDriveTemp", "My OneDrive", ""}) {
    EXPECT_FALSE(isOneDriveFolderName(no)) << no;
  }
  for (const char* yes :
       {"OneDrive-Contoso", "Dropbox", "dropbox-team", "Dropbox (Old)",
        "GoogleDrive-ana@example.com", "Google Drive", "Box", "Box-Box", "box sync"}) {
    EXPECT_TRUE(isCloudStorageProviderDir(yes)) << yes;
  }
  // Each name misses by one rule: empty, a leading dot, no known prefix, or, as in "Boxes" and
  // "DropboxOld", no separator after the provider's name.
  for (const char* no : {"", ".Dropbox", ".DS_Store", "iCloudDrive", "Boxes", "DropboxOld"}) {
    EXPECT_FALSE(isCloudStorageProviderDir(no)) << no;
  }
}

}  // namespace
}  // namespace tessaron::localfs
