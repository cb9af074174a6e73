/*
 * Checks, in temporary home folders, the rules for private files and folders and then what an
 * install or refresh leaves on disk. The private-folder tests cover the folder derived from an
 * executable, the marker file, and the mode, type, owner and access list a private file must have.
 * The install tests prepare browser folders first, run Install, and read back the manifests, modes
 * and copied files. The refresh tests damage or age an installed copy and look for signs of a
 * rewrite.
 */
#include "frontend/desktop/browserconnector/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

#include "core/files.h"
#include "core/json.h"
#include "frontend/desktop/browserconnector/distribution.h"
#include "frontend/desktop/browserconnector/embedded.h"
#include "frontend/desktop/browserconnector/privatefolder.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::browserconnector {
namespace {

namespace fs = std::filesystem;

core::Json readJson(const fs::path& p) {
  auto text = core::ReadFile(p);
  EXPECT_TRUE(text.ok()) << p;
  // The failure is already recorded, so a null value lets the calling test carry on and report its
  // other checks.
  if (!text.ok()) return nullptr;
  auto j = core::ParseJson(*text);
  EXPECT_TRUE(j.ok()) << p;
  return j.ok() ? *j : core::Json();
}

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  // lstat looks at a link itself rather than at its target. The mask below drops the file type and
  // keeps the permission, setuid, setgid and sticky bits.
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A POSIX access list with one named-user entry, in the kernel's extended-attribute form.
std::string aclWithNamedUser() {
  // Ends up as a 4-byte header and five entries of 8 bytes each, 44 bytes in all.
  std::string blob;
  auto put16 = [&](uint16_t v) { blob.append(reinterpret_cast<const char*>(&v), 2); };
  auto put32 = [&](uint32_t v) { blob.append(reinterpret_cast<const char*>(&v), 4); };
  // One entry: the kind, the permission bits (4 read, 2 write, 1 execute) and a user id. Kinds
  // that name nobody carry UINT32_MAX as the id.
  auto entry = [&](uint16_t tag, uint16_t perm, uint32_t id) {
    put16(tag);
    put16(perm);
    put32(id);
  };
  // The version number of the format. The entries after it must stay in ascending order of tag, or
  // the kernel rejects the list.
  put32(2);
  entry(0x01, 6, UINT32_MAX);  // owner rw
  entry(0x02, 4, 65534);       // nobody r
  entry(0x04, 0, UINT32_MAX);  // group
  // A list with a named user must have a mask. It takes the place of the group bits in the file's
  // mode, so stat shows 0640 afterwards.
  entry(0x10, 4, UINT32_MAX);  // mask
  entry(0x20, 0, UINT32_MAX);  // others
  return blob;
}

fs::path writeFile(const fs::path& p, mode_t mode) {
  EXPECT_FALSE(core::WriteFileAtomic(p, "{}", mode));
  // Sets the mode outright, so that the umask has no say in what the tests start from.
  EXPECT_EQ(::chmod(p.c_str(), mode), 0);
  return p;
}

TEST(PrivateFolderTest, DirectoryIsPerExecutable) {
  testing::TempHome home;
  fs::path a = home.work() / "a" / "tessaron";
  fs::path b = home.work() / "b" / "tessaron";
  fs::path link = home.work() / "link";
  // Both executables have the same file name, so the differing results below must come from their
  // folders.
  for (const fs::path& p : {a, b}) {
    fs::create_directories(p.parent_path());
    writeFile(p, 0700);
  }
  fs::create_symlink(a, link);
  auto da = DirectoryFor(a);
  ASSERT_TRUE(da.ok());
  EXPECT_EQ(da->parent_path(), home.cache() / "Tessaron" / "browser");
  EXPECT_EQ(da->filename().string().size(), 32u);
  EXPECT_EQ(da->filename().string().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(*DirectoryFor(a), *da);
  // The link leads to a, so a program started through a link finds the same private folder.
  EXPECT_EQ(*DirectoryFor(link), *da);
  EXPECT_NE(*DirectoryFor(b), *da);
  EXPECT_FALSE(DirectoryFor(home.work() / "missing").ok());
  // DirectoryFor only works out the path; creating the folder is left to others.
  EXPECT_FALSE(fs::exists(*da));
  ASSERT_TRUE(Directory().ok());
}

TEST(PrivateFolderTest, ExtensionSeenMarker) {
  testing::TempHome home;
  EXPECT_FALSE(ExtensionSeen(home.work()));
  noteExtension(home.work());
  EXPECT_TRUE(ExtensionSeen(home.work()));
  EXPECT_EQ(modeOf(home.work() / "extension-seen"), 0600u);
  // There is no folder to put the marker in; the call must simply return.
  noteExtension(home.work() / "missing");  // ignored
}

TEST(PrivateFolderTest, PrivateCapability) {
  testing::TempHome home;
  fs::path w = home.work();
  EXPECT_TRUE(privateCapability(writeFile(w / "good", 0600)));
  EXPECT_FALSE(privateCapability(writeFile(w / "wide", 0640)));
  // 0700 gives nobody but the owner access, yet it is refused: a private file needs the mode 0600.
  EXPECT_FALSE(privateCapability(writeFile(w / "exec", 0700)));
  EXPECT_FALSE(privateCapability(w / "missing"));
  fs::create_symlink(w / "good", w / "link");
  // The target passes on its own, so it is the link that is refused.
  EXPECT_FALSE(privateCapability(w / "link"));
  // The directory gets mode 0600 next, so its type is the only thing left to refuse it for.
  fs::create_directory(w / "dir");
  ::chmod((w / "dir").c_str(), 0600);
  EXPECT_FALSE(privateCapability(w / "dir"));

  fs::path acl = writeFile(w / "acl", 0600);
  std::string blob = aclWithNamedUser();
  // Needs a file system with POSIX access lists. Where there is none, the test fails here with the
  // message below rather than passing without having checked anything.
  ASSERT_EQ(::setxattr(acl.c_str(), "system.posix_acl_access", blob.data(), blob.size(), 0), 0)
      << "this file system must carry access lists";
  EXPECT_FALSE(privateCapability(acl));
  // Applying the file form removes the extra entry.
  ASSERT_FALSE(protectCapability(acl));
  EXPECT_TRUE(privateCapability(acl));

  // A file that inherited a folder's 0700 is not in the file form until it is applied.
  fs::path inherited = writeFile(w / "inherited", 0700);
  EXPECT_FALSE(privateCapability(inherited));
  // The second argument selects the form: false for a file, true for a directory, which gets 0700
  // as checked further down.
  ASSERT_FALSE(restrictCapability(inherited, false));
  EXPECT_TRUE(privateCapability(inherited));

  ASSERT_FALSE(restrictCapability(w / "dir", true));
  EXPECT_EQ(modeOf(w / "dir"), 0700u);
  // A true value is an error here: the permissions must not be applied through a link.
  EXPECT_TRUE(restrictCapability(w / "link", false));
}

TEST(PrivateFolderTest, OtherOwnerIsNotPrivate) {
  if (::geteuid() != 0) TESSARON_SKIP_UNLESS_CI("changing a file's owner needs root");
  testing::TempHome home;
  fs::path p = writeFile(home.work() / "theirs", 0600);
  // The mode stays 0600, so ownership is all that sets this file apart from a private one.
  ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(privateCapability(p));
}

TEST(InstallTest, DevelopmentInstallWritesManifestsAndCopy) {
  testing::TempHome home;
  // These two folders switch on the optional targets: Chrome's beta folder and the Flatpak
  // Chromium. Edge's dev folder is left out on purpose and must still be missing after the
  // install.
  fs::create_directories(home.config() / "google-chrome-beta");
  fs::create_directories(home.home() / ".var" / "app" / "org.chromium.Chromium");
  auto folder = Directory();
  ASSERT_TRUE(folder.ok());
  Distribution dist = DevelopmentDistribution();
  auto copy = Install(core::Context::Background(), *folder, dist);
  ASSERT_TRUE(copy.ok()) << copy.error().text();
  EXPECT_EQ(*copy, *folder / "extension");

  // The manifests name the resolved path, so the expected one is resolved in the same way.
  std::string exe = fs::canonical(core::ExecutablePath()).string();
  std::vector<fs::path> manifests = {
      *folder / "native" / "com.tessaronapp.browser.json",
      home.config() / "google-chrome" / "NativeMessagingHosts" / "com.tessaronapp.browser.json",
      home.config() / "google-chrome-beta" / "NativeMessagingHosts" /
          "com.tessaronapp.browser.json",
      home.config() / "chromium" / "NativeMessagingHosts" / "com.tessaronapp.browser.json",
      home.config() / "microsoft-edge" / "NativeMessagingHosts" / "com.tessaronapp.browser.json",
      home.home() / ".var" / "app" / "org.chromium.Chromium" / "config" / "chromium" /
          "NativeMessagingHosts" / "com.tessaronapp.browser.json",
  };
  // Each place gets the same manifest, whether it is the private folder or a browser's.
  for (const fs::path& m : manifests) {
    core::Json j = readJson(m);
    EXPECT_EQ(j["allowed_origins"], core::Json(dist.origins())) << m;
    EXPECT_EQ(j["path"], exe) << m;
    EXPECT_EQ(j["name"], "com.tessaronapp.browser");
    EXPECT_EQ(j["type"], "stdio");
  }
  EXPECT_FALSE(fs::exists(home.config() / "microsoft-edge-dev"));
  EXPECT_EQ(modeOf(*folder / "native"), 0700u);
  EXPECT_EQ(modeOf(manifests[0]), 0600u);
  auto text = core::ReadFile(manifests[0]);
  // The opening brace, the line break and two spaces come before the first key, which puts its
  // quote at offset 4. A different indent or key order would move it.
  EXPECT_EQ(text->find("\"allowed_origins\""), 4u) << "keys in byte order, two-space indent";

  core::Json m = readJson(*copy / "manifest.json");
  EXPECT_EQ(m["icons"], core::Json::parse(R"({"128": "icons/128.png", "16": "icons/16.png",
                                              "32": "icons/32.png", "48": "icons/48.png"})"));
  EXPECT_EQ(m["version"], *extensionVersion());
  for (const char* icon : {"16.png", "32.png", "48.png", "128.png"}) {
    EXPECT_EQ(modeOf(*copy / "icons" / icon), 0600u) << icon;
  }
}

TEST(InstallTest, StoreDistributionWritesNoCopy) {
  testing::TempHome home;
  // An extension id is 32 letters from a to p; this one is that range written twice.
  auto dist = StoreDistribution("abcdefghijklmnopabcdefghijklmnop", "");
  ASSERT_TRUE(dist.ok());
  auto copy = Install(core::Context::Background(), home.work() / "private", *dist);
  ASSERT_TRUE(copy.ok());
  // An empty path is success here: this distribution has no copy to write.
  EXPECT_TRUE(copy->empty());
  // The host manifest is written all the same, since the extension from the store needs the host
  // too.
  EXPECT_TRUE(fs::exists(home.work() / "private" / "native" / "com.tessaronapp.browser.json"));

  // Built directly, without StoreDistribution and its Result. The id "bad" yields no origin, which
  // the install refuses before writing anything.
  auto none = Install(core::Context::Background(), home.work() / "p2", Distribution{"bad", ""});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "browser marketplace identities are not configured");
}

TEST(InstallTest, RegistrationFailureIsReported) {
  testing::TempHome home;
  // A file where the browser's folder should be: the host folder cannot be made.
  ASSERT_FALSE(core::WriteFileAtomic(home.config() / "google-chrome", "x"));
  auto copy =
      Install(core::Context::Background(), home.work() / "private", DevelopmentDistribution());
  ASSERT_FALSE(copy.ok());
  EXPECT_EQ(copy.error().text(), "browser native host registration failed");
  // Chrome comes first in the list of browsers and its failure ends the loop, so Edge is never
  // reached.
  EXPECT_FALSE(fs::exists(home.config() / "microsoft-edge" / "NativeMessagingHosts"));
}

TEST(InstallTest, RefreshRewritesOnlyAnInstalledCopyOfAnotherVersion) {
  testing::TempHome home;
  fs::path folder = home.work() / "private";
  Distribution dist = DevelopmentDistribution();
  // Nothing was installed, so the refresh succeeds and creates no folder.
  ASSERT_FALSE(RefreshExtension(folder, dist));
  EXPECT_FALSE(fs::exists(folder / "extension"));

  ASSERT_TRUE(Install(core::Context::Background(), folder, dist).ok());
  fs::path manifest = folder / "extension" / "manifest.json";
  // One version below the embedded one and one above: any difference causes a rewrite, in either
  // direction.
  for (const char* version : {"0.0.1", "99.0.0"}) {
    core::Json m = readJson(manifest);
    m["version"] = version;
    ASSERT_FALSE(core::WriteFileAtomic(manifest, m.dump()));
    ASSERT_FALSE(RefreshExtension(folder, dist));
    EXPECT_EQ(readJson(manifest)["version"], *extensionVersion()) << version;
  }
  // A manifest that does not parse counts as outdated and is not reported as an error.
  ASSERT_FALSE(core::WriteFileAtomic(manifest, "not json"));
  ASSERT_FALSE(RefreshExtension(folder, dist));
  EXPECT_EQ(readJson(manifest)["version"], *extensionVersion());

  // Equal versions: left exactly as it is.
  ASSERT_FALSE(core::WriteFileAtomic(manifest, "{\"version\":\"" + *extensionVersion() + "\"}"));
  ASSERT_FALSE(RefreshExtension(folder, dist));
  // The hand-written manifest has no icons and a rewrite would have added them, so their absence
  // shows that the copy was left alone.
  EXPECT_FALSE(readJson(manifest).contains("icons"));

  // A store distribution has no copy to refresh.
  ASSERT_FALSE(RefreshExtension(folder, Distribution{"abcdefghijklmnopabcdefghijklmnop", ""}));
}

// The self-install distribution writes the whole extension, as embedded, with its own key, and
// rewrites a copy that an older program left.
TEST(InstallTest, SelfInstallWritesTheWholeExtensionAndRefreshesAnOlderCopy) {
  testing::TempHome home;
  fs::path folder = home.work() / "private";
  // Development is not set, so it is the id alone that makes this the self-install distribution.
  Distribution dist{std::string(kSelfInstallExtensionID), ""};
  ASSERT_TRUE(dist.selfInstall());
  auto copy = Install(core::Context::Background(), folder, dist);
  ASSERT_TRUE(copy.ok()) << copy.error().text();
  ASSERT_TRUE(selfInstallFolder().ok());
  EXPECT_EQ(*copy, *selfInstallFolder());
  for (const char* name : {"worker.js", "page.js", "popup.html", "popup.js"}) {
    const EmbeddedFile* file = nullptr;
    for (const EmbeddedFile& f : extensionFiles()) {
      if (f.name == name) file = &f;
    }
    ASSERT_NE(file, nullptr) << name;
    auto written = core::ReadFile(*copy / name);
    ASSERT_TRUE(written.ok()) << name;
    // The scripts and the popup must be byte for byte the embedded ones; only the manifest is
    // changed on the way.
    EXPECT_EQ(*written, file->data) << name;
  }
  core::Json m = readJson(*copy / "manifest.json");
  EXPECT_EQ(m["key"], std::string(kSelfInstallKey));
  EXPECT_EQ(m["optional_host_permissions"], core::Json::array({"<all_urls>"}));
  EXPECT_EQ(m["background"]["service_worker"], "worker.js");
  EXPECT_TRUE(m.contains("icons"));
  // Self-install registers the host with the browsers just as a development install does.
  EXPECT_TRUE(fs::exists(home.config() / "chromium" / "NativeMessagingHosts" /
                         "com.tessaronapp.browser.json"));

  // Ages the copy in two places: the version, which triggers the refresh, and the worker, which
  // shows whether the other files are replaced along with the manifest.
  m["version"] = "0.6.11";
  ASSERT_FALSE(core::WriteFileAtomic(*copy / "manifest.json", m.dump()));
  ASSERT_FALSE(core::WriteFileAtomic(*copy / "worker.js", "// an older worker"));
  ASSERT_FALSE(RefreshExtension(folder, dist));
  EXPECT_EQ(readJson(*copy / "manifest.json")["version"], *extensionVersion());
  auto worker = core::ReadFile(*copy / "worker.js");
  ASSERT_TRUE(worker.ok());
  EXPECT_NE(worker->find("stop_browser"), std::string::npos);
}

}  // namespace
}  // namespace tessaron::browserconnector
