#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/files.h"
#include "frontend/desktop/localdata/localdata.h"

namespace tessaron::localdata {
namespace {

TEST(LocalData, OperationLockIsOnePerServiceUntilDropped) {
  localfs::Service a, b;
  auto held = LockOperation(&a);
  // Another service's lock is free while a's is held.
  { auto other = LockOperation(&b); }
  std::atomic<bool> entered{false};
  std::thread waiter([&] {
    auto l = LockOperation(&a);
    entered = true;
  });
  // The waiter cannot enter while a's lock is held; dropping the entry gives the next caller
  // a fresh mutex, so a lock taken now does not wait for the held one.
  DropOperationLock(&a);
  { auto fresh = LockOperation(&a); }
  held.reset();
  waiter.join();
  EXPECT_TRUE(entered);
  DropOperationLock(&a);
  DropOperationLock(&b);
}

TEST(LocalData, RootsThatCannotOpenNowAreUnavailableOthersAreRefused) {
  char tmpl[] = "/tmp/lfsbridge-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::string file = dir + "/report.csv";
  std::ofstream(file) << "a,b\n";
  struct Case {
    std::string root;
    bool unavailable;
  } cases[] = {
      {dir + "/unplugged-drive", true},
      {dir + "/gone/deeper", true},
      {file, false},           // a file, not a folder
      {dir + "/.ssh", false},  // denied by rule
      {"/etc", false},         // a system folder
  };
  for (const auto& c : cases) {
    auto r = localfs::CanonicalRoot(c.root);
    ASSERT_FALSE(r.ok()) << c.root;
    EXPECT_EQ(RootIsUnavailable(r.error()), c.unavailable) << c.root << ": " << r.error().text();
  }
  ::unlink(file.c_str());
  ::rmdir(dir.c_str());
}

TEST(LocalData, KeysAndContainment) {
  identity::Identity s = identity::SplitPolicyKey(identity::PolicyKey("T", "S"));
  EXPECT_EQ(s.tenant, "T");
  EXPECT_EQ(s.subject, "S");
  s = identity::SplitPolicyKey(std::string(1, '\0'));
  EXPECT_EQ(s.tenant, "");
  EXPECT_EQ(s.subject, "");
  EXPECT_TRUE(LiesUnder("/mnt/d/a/b", "/mnt/d"));
  EXPECT_TRUE(LiesUnder("/mnt/d", "/mnt/d/"));
  EXPECT_FALSE(LiesUnder("/mnt/dd/a", "/mnt/d"));
  EXPECT_FALSE(LiesUnder("/mnt", "/mnt/d"));
}

}  // namespace
}  // namespace tessaron::localdata
