// Reads stay inside the granted folders: the opens beneath a folder's descriptor on both roads,
// a folder swapped for a link to an outside folder over and over while the indexer runs, and
// folders that cannot be read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/crypto.h"
#include "core/files.h"
#include "frontend/desktop/localsearch/indexer_test_util.h"
#include "frontend/desktop/localsearch/internal.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::localsearch {
namespace {

using namespace testing;
namespace fs = std::filesystem;
const core::Context kBg;

std::string canon(const fs::path& p) { return fs::weakly_canonical(p).string(); }

TEST(OpenBeneath, RefusesLinksOnBothRoads) {
  TempHome home;
  const fs::path root = home.path("home/root");
  writeFile(root / "a/b/file.txt", "inside");
  writeFile(home.path("home/outside/file.txt"), "outside");
  fs::create_directory_symlink(home.path("home/outside"), root / "a/linked");
  fs::create_symlink(root / "a/b/file.txt", root / "a/b/alias.txt");
  auto granted = GrantedRoot::open(root.string());
  ASSERT_TRUE(granted.ok()) << granted.error().text();

  struct Case {
    std::string rel;
    core::Error sentinel;  // empty: the open succeeds
  };
  const std::vector<Case> cases = {
      {"a/b/file.txt", {}},
      {"", {}},
      {"a/linked/file.txt", ErrPathDenied},  // a folder on the way is a link
      {"a/b/alias.txt", ErrPathDenied},      // the file itself is a link
      {"a/../a/b/file.txt", ErrPathDenied},
      {"/etc/passwd", ErrPathDenied},
      {"a/b/missing.txt", core::ErrNotExist},
  };
  using Open = std::function<core::Result<OwnedFd>(int, std::string_view, int)>;
  for (const Open& open : std::vector<Open>{openBeneath, openBeneathByComponents}) {
    for (const Case& c : cases) {
      auto fd = open((*granted)->fd(), c.rel, O_RDONLY);
      if (!c.sentinel) {
        EXPECT_TRUE(fd.ok()) << c.rel << ": " << fd.error().text();
      } else {
        ASSERT_FALSE(fd.ok()) << c.rel;
        EXPECT_TRUE(core::Is(fd.error(), c.sentinel)) << c.rel << ": " << fd.error().text();
      }
    }
  }
}

// A child that swaps a real folder and a link to an outside folder, atomically, until it is
// killed: at any moment the name inside the granted folder is one or the other.
pid_t startSwapping(const fs::path& a, const fs::path& b) {
  pid_t pid = ::fork();
  if (pid == 0) {
    for (;;) ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  }
  return pid;
}

void stop(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(PathRace, FolderSwappedForALinkNeverReadsOutside) {
  IndexWorld w;
  const fs::path outside = w.home.path("home/outside");
  constexpr int kFiles = 12;
  std::vector<std::string> outsideHashes;
  for (int i = 0; i < kFiles; ++i) {
    std::string n = std::to_string(i);
    w.write("inside/f" + n + ".txt", "inside text " + n + "\n");
    std::string secret = "OUTSIDESECRET number " + n + " with a longer body to differ in size\n";
    writeFile(outside / ("f" + n + ".txt"), secret);
    outsideHashes.push_back(core::Sha256Hex(secret));
    // Links to the files inside are followed by the walk: their targets are the ones a swap of
    // the folder between the check and the read would redirect.
    fs::create_directories(w.at("links"));
    fs::create_symlink(w.at("inside/f" + n + ".txt"), w.at("links/l" + n + ".txt"));
  }
  fs::create_directory_symlink(outside, w.at("swap"));

  auto ix = NewIndexer({.Store = w.store, .Roots = {w.work.string()}});
  ASSERT_TRUE(ix.ok()) << ix.error().text();
  const std::string work = canon(w.work);

  pid_t swapper = startSwapping(w.at("inside"), w.at("swap"));
  ASSERT_GT(swapper, 0);
  int64_t indexed = 0;
  for (int run = 0; run < 100; ++run) {
    IndexReport report;
    core::Error err = (*ix)->IndexRoots(kBg, {}, &report);
    EXPECT_FALSE(err) << err.text();
    indexed += report.Indexed;
    for (int i = 0; i < 3; ++i) {
      (void)(*ix)->IndexFile(kBg, work + "/inside/f" + std::to_string((run + i) % kFiles) + ".txt");
    }
  }
  stop(swapper);
  EXPECT_GT(indexed, 0);

  RawDB db(w.dbPath);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM search_chunks WHERE body LIKE '%OUTSIDESECRET%'"), 0);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM search_documents WHERE entity_tokens LIKE "
                     "'%OUTSIDESECRET%'"),
            0);
  for (const std::string& h : outsideHashes) {
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM search_blobs WHERE sha256 = '" + h + "'"), 0);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM search_documents WHERE blob_sha256 = '" + h + "'"), 0);
  }
}

// Takes away the current thread's power to read past permissions, for as long as it lives, so
// a folder without permissions is unreadable also when the tests run as root. Capabilities are
// per thread; the indexer runs on the calling one.
class noPermissionOverride {
 public:
  noPermissionOverride() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~noPermissionOverride() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

TEST(IndexRoots, UnreadableFolderKeepsItsDocumentsAndGoneFolderLosesThem) {
  IndexWorld w;
  w.write("locked/a.txt", "alpha notes\n");
  w.write("locked/deeper/b.txt", "beta notes\n");
  w.write("open/c.txt", "gamma notes\n");
  auto ix = NewIndexer({.Store = w.store, .Roots = {w.work.string()}});
  ASSERT_TRUE(ix.ok()) << ix.error().text();
  IndexReport first;
  ASSERT_FALSE((*ix)->IndexRoots(kBg, {}, &first));
  ASSERT_EQ(first.Indexed, 3);

  fs::permissions(w.at("locked"), fs::perms::none);
  IndexReport second;
  core::Error err;
  {
    noPermissionOverride lowered;
    err = (*ix)->IndexRoots(kBg, {}, &second);
  }
  fs::permissions(w.at("locked"), fs::perms::owner_all);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(second.Tombstoned, 0);
  EXPECT_EQ(second.UnreadableFolders, 1);
  ASSERT_EQ(second.Errors.size(), 1u);
  EXPECT_NE(second.Errors[0].find(canon(w.at("locked"))), std::string::npos) << second.Errors[0];
  EXPECT_NE(second.Errors[0].find("permission denied"), std::string::npos) << second.Errors[0];
  EXPECT_EQ(ToJson(second).value("unreadable_folders", 0), 1);
  EXPECT_EQ(w.active(), 3);

  fs::remove_all(w.at("locked"));
  IndexReport third;
  ASSERT_FALSE((*ix)->IndexRoots(kBg, {}, &third));
  EXPECT_EQ(third.Tombstoned, 2);
  EXPECT_EQ(third.UnreadableFolders, 0);
  EXPECT_EQ(w.active(), 1);
}

}  // namespace
}  // namespace tessaron::localsearch
