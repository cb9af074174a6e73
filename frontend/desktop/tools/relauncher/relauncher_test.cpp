// The /proc readers, and the program itself as root: a private system bus with dbusmock's logind,
// a copy of sleep at the test build's shell path running as nobody, and a target that records
// who it runs as.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "frontend/desktop/tools/relauncher/proc.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/dbusmock/dbusmock.h"

extern char** environ;

namespace relauncher {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(ProcTest, ParsesStatus) {
  auto id = ParseStatus(
      "Name:\tsleep\nUid:\t1000\t1001\t1002\t1003\nGid:\t5\t6\t7\t8\nGroups:\t27 4 27 100 \n"
      "CapInh:\t0000000000000000\nCapPrm:\t0000000000000001\nCapEff:\t000001ffffffffff\n");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->uid[0], 1000u);
  EXPECT_EQ(id->uid[3], 1003u);
  EXPECT_EQ(id->gid[2], 7u);
  EXPECT_EQ(id->groups, (std::vector<gid_t>{4, 27, 100}));
  EXPECT_EQ(id->cap_prm, 1u);
  EXPECT_EQ(id->cap_eff, 0x1ffffffffffu);
  const char* full = "Uid:\t1\t1\t1\t1\nGid:\t1\t1\t1\t1\nGroups:\t\nCapEff:\t0\nCapPrm:\t0\n";
  ASSERT_TRUE(ParseStatus(full).has_value());
  EXPECT_TRUE(ParseStatus(full)->groups.empty());
  for (const char* bad : {
           "Gid:\t1\t1\t1\t1\nGroups:\t\nCapEff:\t0\nCapPrm:\t0\n",                 // no Uid
           "Uid:\t1\t1\t1\nGid:\t1\t1\t1\t1\nGroups:\t\nCapEff:\t0\nCapPrm:\t0\n",  // three uids
           "Uid:\t1\t1\t1\t-1\nGid:\t1\t1\t1\t1\nGroups:\t\nCapEff:\t0\nCapPrm:\t0\n",
           "Uid:\t1\t1\t1\t1\nUid:\t0\t0\t0\t0\nGid:\t1\t1\t1\t1\nGroups:\t\nCapEff:\t0\nCapPrm:"
           "\t0\n",
           "Uid:\t1\t1\t1\t99999999999\nGid:\t1\t1\t1\t1\nGroups:\t\nCapEff:\t0\nCapPrm:\t0\n",
           "Uid:\t1\t1\t1\t1\nGid:\t1\t1\t1\t1\nGroups:\tx\nCapEff:\t0\nCapPrm:\t0\n",
           "Uid:\t1\t1\t1\t1\nGid:\t1\t1\t1\t1\nGroups:\t\nCapEff:\tzz\nCapPrm:\t0\n",
           "Uid:\t1\t1\t1\t1\nGid:\t1\t1\t1\t1\nGroups:\t\nCapEff:\t0\n",  // no CapPrm
       }) {
    EXPECT_FALSE(ParseStatus(bad).has_value()) << bad;
  }
}

TEST(ProcTest, ParsesEnviron) {
  using namespace std::string_literals;
  auto env = ParseEnviron("DISPLAY=:0\0=x\0noeq\0DISPLAY=:1\0A=b=c\0E="s);
  EXPECT_EQ(env, (std::map<std::string, std::string>{{"DISPLAY", ":0"}, {"A", "b=c"}, {"E", ""}}));
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, a[0], nullptr, nullptr, a.data(), e.data()) != 0) return -1;
  return pid;
}

int waitStatus(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  waitStatus(pid);
}

constexpr const char* kTarget = R"sh(#!/bin/sh
out="$(dirname "$0")/out/record"
{ echo "uid=$(id -u) gid=$(id -g) groups=$(id -G)"
  grep -E '^Cap(Eff|Prm)' /proc/self/status
  echo "cwd=$(pwd)"
  env | sort
} > "$out.tmp" && mv "$out.tmp" "$out"
)sh";

class RelauncherTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the relauncher's run needs root";
    // The test build's shell path is one for all: cases in other processes wait their turn.
    lock_ = ::open("/tmp/tessaron-relauncher-test.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                   0600);
    ASSERT_GE(lock_, 0);
    ASSERT_EQ(::flock(lock_, LOCK_EX), 0);
    auto bus = tessaron::testing::MockBus::Start("system");
    ASSERT_TRUE(bus.ok()) << bus.error().text();
    bus_ = std::move(*bus);
    ASSERT_FALSE(bus_->AddTemplate("logind", "org.freedesktop.login1"));
    for (const char* s : {"c1", "c2"}) {
      auto r = bus_->Call("org.freedesktop.login1", "/org/freedesktop/login1",
                          "org.freedesktop.DBus.Mock", "AddSession",
                          g_variant_new("(ssusb)", s, "seat0", 65534u, "nobody", TRUE));
      ASSERT_TRUE(r.ok()) << r.error().text();
      g_variant_unref(*r);
    }
    SetSession("c1", "Type", g_variant_new_string("x11"));
    SetSession("c2", "Type", g_variant_new_string("x11"));
    MapSessions(0, "c1");

    char tmpl[] = "/tmp/tsrl-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::permissions(dir_, fs::perms(0755));
    fs::copy_file(RELAUNCHER_TEST_PROGRAM, dir_ / "relauncher");
    WriteTarget();
    fs::create_directory(dir_ / "out");
    fs::permissions(dir_ / "out", fs::perms(0777));

    shell_path_ = RELAUNCHER_TEST_SHELL;
    std::error_code ec;
    fs::remove_all(shell_path_.parent_path(), ec);
    ASSERT_TRUE(fs::create_directory(shell_path_.parent_path()));
    fs::permissions(shell_path_.parent_path(), fs::perms(0755));
    fs::copy_file("/bin/sleep", shell_path_);
  }
  void TearDown() override {
    stop(shell_);
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
    if (!shell_path_.empty()) fs::remove_all(shell_path_.parent_path(), ec);
    shell_ = -1;
    if (lock_ >= 0) ::close(lock_);
    lock_ = -1;
  }

  void WriteTarget() {
    std::ofstream(dir_ / "Tessaron") << kTarget;
    fs::permissions(dir_ / "Tessaron", fs::perms(0755));
  }
  void SetSession(const std::string& s, const char* name, GVariant* value) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", name, value);
    auto r = bus_->Call("org.freedesktop.login1", "/org/freedesktop/login1/session/" + s,
                        "org.freedesktop.DBus.Mock", "UpdateProperties",
                        g_variant_new("(sa{sv})", "org.freedesktop.login1.Session", &b));
    ASSERT_TRUE(r.ok()) << r.error().text();
    g_variant_unref(*r);
  }
  // Every process is in c1, but pid (when not 0) is in session s.
  void MapSessions(pid_t pid, const std::string& s) {
    std::string code = "p = '/org/freedesktop/login1/session/'\nret = p + ({" +
                       std::to_string(pid) + ": '" + s + "'}.get(args[0], 'c1'))";
    auto r = bus_->Call("org.freedesktop.login1", "/org/freedesktop/login1",
                        "org.freedesktop.DBus.Mock", "AddMethod",
                        g_variant_new("(sssss)", "org.freedesktop.login1.Manager",
                                      "GetSessionByPID", "u", "o", code.c_str()));
    ASSERT_TRUE(r.ok()) << r.error().text();
    g_variant_unref(*r);
  }
  // The shell: the copy of sleep, as nobody unless told otherwise, with desktop variables.
  void StartShell(bool as_root = false, const std::string& path = "") {
    const std::string exe = path.empty() ? shell_path_.string() : path;
    std::vector<std::string> env = {
        "DISPLAY=:42", "WAYLAND_DISPLAY=wayland-7", "XDG_RUNTIME_DIR=/run/user/65534",
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/65534/bus", "SHELLONLY=kept-out"};
    if (as_root) {
      shell_ = spawn({exe, "600"}, env);
    } else {
      shell_ = spawn({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--init-groups",
                      "--inh-caps=-all", exe, "600"},
                     env);
    }
    ASSERT_GT(shell_, 0);
    // Running the copy (setpriv has exec'd it).
    for (int i = 0; i < 500; ++i) {
      std::error_code ec;
      if (fs::read_symlink("/proc/" + std::to_string(shell_) + "/exe", ec) == exe) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "the shell did not start";
  }
  int Run(std::vector<std::string> args = {}, std::vector<std::string> extra_env = {}) {
    std::vector<std::string> argv = {(dir_ / "relauncher").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {"DBUS_SYSTEM_BUS_ADDRESS=" + bus_->address(),
                                    "DISPLAY=:relauncher", "RELAUNCHER_SECRET=x",
                                    "PATH=/usr/bin:/bin", "HOME=/root"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    pid_t pid = spawn(argv, env);
    return pid > 0 ? waitStatus(pid) : -1;
  }
  std::string Record(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
      if (fs::exists(dir_ / "out" / "record")) {
        std::ifstream in(dir_ / "out" / "record");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }

  std::unique_ptr<tessaron::testing::MockBus> bus_;
  fs::path dir_, shell_path_;
  pid_t shell_ = -1;
  int lock_ = -1;
};

TEST_F(RelauncherTest, StartsTheTargetAsTheShellsUser) {
  StartShell();
  ASSERT_EQ(Run(), 0);
  const std::string rec = Record();
  EXPECT_THAT(rec, HasSubstr("uid=65534 gid=65534 groups=65534\n"));
  EXPECT_THAT(rec, HasSubstr("CapPrm:\t0000000000000000\nCapEff:\t0000000000000000\n"));
  EXPECT_THAT(rec, HasSubstr("cwd=" + dir_.string() + "\n"));
  EXPECT_THAT(rec, HasSubstr("\nDISPLAY=:42\n"));
  EXPECT_THAT(rec, HasSubstr("\nWAYLAND_DISPLAY=wayland-7\n"));
  EXPECT_THAT(rec, HasSubstr("\nXDG_RUNTIME_DIR=/run/user/65534\n"));
  EXPECT_THAT(rec, HasSubstr("\nDBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/65534/bus\n"));
  EXPECT_THAT(rec, HasSubstr("\nUSER=nobody\n"));
  EXPECT_THAT(rec, HasSubstr("\nLOGNAME=nobody\n"));
  EXPECT_THAT(rec, HasSubstr("\nPATH=/usr/local/bin:/usr/bin:/bin\n"));
  EXPECT_THAT(rec, Not(HasSubstr("RELAUNCHER_SECRET")));
  EXPECT_THAT(rec, Not(HasSubstr("SHELLONLY")));
  EXPECT_THAT(rec, Not(HasSubstr("DBUS_SYSTEM_BUS_ADDRESS")));
  EXPECT_THAT(rec, Not(HasSubstr(":relauncher")));
}

TEST_F(RelauncherTest, RefusesAndRunsNothing) {
  struct Case {
    const char* name;
    std::function<void(RelauncherTest&)> setup;
    std::vector<std::string> args;
    std::vector<std::string> env;
  };
  const std::string other_shell = "/tmp/tessaron-relauncher-test/other";
  const Case cases[] = {
      {"an argument", [](RelauncherTest& t) { t.StartShell(); }, {"x"}, {}},
      {"a missing target",
       [](RelauncherTest& t) {
         t.StartShell();
         fs::remove(t.dir_ / "Tessaron");
       },
       {},
       {}},
      {"a folder",
       [](RelauncherTest& t) {
         t.StartShell();
         fs::remove(t.dir_ / "Tessaron");
         fs::create_directory(t.dir_ / "Tessaron");
       },
       {},
       {}},
      {"a link",
       [](RelauncherTest& t) {
         t.StartShell();
         fs::rename(t.dir_ / "Tessaron", t.dir_ / "real");
         fs::create_symlink(t.dir_ / "real", t.dir_ / "Tessaron");
       },
       {},
       {}},
      {"a shell running as root", [](RelauncherTest& t) { t.StartShell(true); }, {}, {}},
      {"a shell at another path",
       [other_shell](RelauncherTest& t) {
         fs::copy_file("/bin/sleep", other_shell);
         t.StartShell(false, other_shell);
       },
       {},
       {}},
      {"a shell in another session",
       [](RelauncherTest& t) {
         t.StartShell();
         t.MapSessions(t.shell_, "c2");
       },
       {},
       {}},
      {"an inactive session",
       [](RelauncherTest& t) {
         t.StartShell();
         t.SetSession("c1", "Active", g_variant_new_boolean(FALSE));
       },
       {},
       {}},
      {"a remote session",
       [](RelauncherTest& t) {
         t.StartShell();
         t.SetSession("c1", "Remote", g_variant_new_boolean(TRUE));
       },
       {},
       {}},
      {"a text session",
       [](RelauncherTest& t) {
         t.StartShell();
         t.SetSession("c1", "Type", g_variant_new_string("tty"));
       },
       {},
       {}},
      {"a child changed between fork and check",
       [](RelauncherTest& t) { t.StartShell(); },
       {},
       {"RELAUNCHER_TEST_CHILD_UID=65533"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.setup(*this);
    EXPECT_EQ(Run(c.args, c.env), 1);
    EXPECT_EQ(Record(std::chrono::milliseconds(300)), "");
  }
}

}  // namespace
}  // namespace relauncher
