#include "frontend/desktop/networkcapture/native.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/crypto.h"
#include "core/format.h"
#include "core/strings.h"
#include "platform/credstore/test_keyring.h"
#include "testing/temp_home/temp_home.h"

extern char** environ;

namespace tessaron::networkcapture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A running copy of sleep under a name of the test's choosing; killed when it goes.
class Child {
 public:
  explicit Child(const fs::path& program) {
    std::string p = program.string();
    std::string arg = "600";
    char* argv[] = {p.data(), arg.data(), nullptr};
    posix_spawn(&pid_, p.c_str(), nullptr, nullptr, argv, environ);
    // Until the exec has happened, /proc names the test program.
    for (int i = 0; i < 200; ++i) {
      std::error_code ec;
      if (fs::read_symlink(core::Format("/proc/%d/exe", static_cast<int64_t>(pid_)), ec) ==
          program) {
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
  }
  ~Child() { end(); }
  void end() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  pid_t pid() const { return pid_; }
  bool alive() const {
    int status;
    return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  pid_t pid_ = -1;
};

class MemorySession : public NativeSessionStore {
 public:
  core::Error Clear() override {
    record.reset();
    text.reset();
    return core::Error();
  }
  core::Result<std::optional<NativeSessionRecord>> Load() override {
    if (text) {
      auto r = decodeControl(*text);
      if (!r.ok()) return r.error();
      return std::optional<NativeSessionRecord>(r.value());
    }
    return record;
  }
  core::Error Save(const NativeSessionRecord& r) override {
    record = r;
    return core::Error();
  }
  std::optional<NativeSessionRecord> record;
  std::optional<std::string> text;
};

class NativeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = home_.root() / "bin";
    fs::create_directories(bin_);
    helperName_ = "tcr-" + core::HexEncode(core::RandomBytes(4));
    fs::copy_file("/bin/sleep", bin_ / "engine");
    fs::copy_file("/bin/sleep", bin_ / helperName_);
    root_ = home_.config() / "Tessaron" / "network-capture";
    session_ = std::make_shared<MemorySession>();
  }
  std::unique_ptr<NativeTracking> tracker(std::shared_ptr<NativeSessionStore> store = nullptr) {
    return std::make_unique<NativeTracking>(root_.string(), (bin_ / "engine").string(),
                                            store ? store : session_, helperName_);
  }
  NativeIdentity identity(const fs::path& program, pid_t pid) {
    return NativeIdentity{static_cast<uint32_t>(pid), identifyProcess(pid).value().Created,
                          imageHash(program.string()).value()};
  }

  testing::TempHome home_;
  fs::path bin_, root_;
  std::string helperName_;
  std::shared_ptr<MemorySession> session_;
};

TEST_F(NativeTest, ImageHash) {
  fs::create_symlink(bin_ / "engine", bin_ / "link");
  EXPECT_EQ(imageHash((bin_ / "link").string()).value(),
            imageHash((bin_ / "engine").string()).value());
  EXPECT_EQ(imageHash((bin_ / "." / "engine").string()).value(),
            core::Sha256Hex((bin_ / "engine").string()));
  EXPECT_TRUE(core::Is(imageHash("bin/engine").error(), ErrNativeCheck));
  EXPECT_TRUE(core::Is(imageHash((bin_ / "missing").string()).error(), ErrNativeCheck));
}

TEST_F(NativeTest, RegisterBindConnectedAndStopInTheKeyring) {
  if (core::Error err = credstore::testing::UsePrivateKeyring()) GTEST_SKIP() << err.text();
  auto store = CredentialNativeState(credstore::NewSecretServiceStore());
  ASSERT_FALSE(store->Clear());
  Child engine(bin_ / "engine");
  Child helper(bin_ / helperName_);
  auto t = tracker(store);
  ASSERT_FALSE(t->Prepare(core::Context::Background()));
  EXPECT_TRUE(t->Register(core::Context::Background(),
                          {(bin_ / "other-name").string(), static_cast<uint32_t>(engine.pid())}));
  ASSERT_FALSE(t->Register(core::Context::Background(),
                           {(bin_ / helperName_).string(), static_cast<uint32_t>(engine.pid())}));
  NativeIdentity h = identity(bin_ / helperName_, helper.pid());
  EXPECT_TRUE(
      t->Bind(core::Context::Background(), {h.PID, h.Created + 1, (bin_ / helperName_).string()}));
  ASSERT_FALSE(
      t->Bind(core::Context::Background(), {h.PID, h.Created, (bin_ / helperName_).string()}));
  ASSERT_FALSE(t->Connected(core::Context::Background()));
  auto stored = store->Load();
  ASSERT_TRUE(stored.ok() && stored.value());
  EXPECT_EQ(stored.value()->Helper, h);

  // The helper stays: the stop kills the engine, waits its 5 s for the helper, keeps the record.
  auto before = std::chrono::steady_clock::now();
  core::Error err = t->Stop(core::Context::Background());
  EXPECT_EQ(err.text(), "helper exit: " + ErrNativeCheck.text());
  EXPECT_TRUE(core::Is(err, ErrNativeCheck));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 6s);
  EXPECT_FALSE(engine.alive());
  EXPECT_TRUE(store->Load().value().has_value());

  // A later verification works from the stored session alone.
  helper.end();
  EXPECT_FALSE(tracker(store)->Stop(core::Context::Background()));
  EXPECT_FALSE(store->Load().value().has_value());
}

TEST_F(NativeTest, StopWithoutSession) {
  EXPECT_FALSE(tracker()->Stop(core::Context::Background()));
  EXPECT_TRUE(fs::exists(root_ / "native-capture.lock"));
  Child helper(bin_ / helperName_);
  EXPECT_EQ(tracker()->Stop(core::Context::Background()).text(),
            "unowned helper inventory: " + ErrNativeCheck.text());
}

TEST_F(NativeTest, RecordedPIDOfAnotherProgramIsLeftAlone) {
  Child other(bin_ / "engine");
  NativeIdentity id = identity(bin_ / "engine", other.pid());
  id.Created += 1;  // the recorded engine started at another time
  session_->record =
      NativeSessionRecord{1, id, imageHash((bin_ / helperName_).string()).value(), {}};
  EXPECT_FALSE(tracker()->Stop(core::Context::Background()));
  EXPECT_TRUE(other.alive());
  EXPECT_FALSE(session_->record.has_value());
}

TEST_F(NativeTest, UnreadableSessionIsRecoveryStorage) {
  std::string image(64, 'a');
  std::vector<std::string> texts = {
      "{", R"({"version":1,"other":1})", std::string(5000, ' '),
      core::Format(R"({"version":2,"engine":{"pid":5,"created":1,"image":%q},"helper_image":%q})",
                   image, image),
      core::Format(R"({"version":1,"engine":{"pid":5,"created":1,"image":%q},"helper_image":%q,)"
                   R"("helper":{"pid":6,"created":1,"image":%q}})",
                   image, image, std::string(64, 'b'))};
  for (const std::string& text : texts) {
    auto memory = std::make_shared<credstore::MemoryStore>();
    ASSERT_FALSE(memory->Set(kNativeService, kNativeAccount, text.substr(0, 2500)));
    if (text.size() > 2500) {
      EXPECT_TRUE(core::Is(decodeControl(text).error(), ErrNativeCheck));
      continue;
    }
    EXPECT_EQ(tracker(CredentialNativeState(memory))->Stop(core::Context::Background()).text(),
              "recovery storage: " + ErrNativeCheck.text())
        << text;
  }
}

TEST_F(NativeTest, LeaseRefusesLinksAndASecondHolder) {
  fs::create_directories(root_);
  auto holder = tracker();
  ASSERT_FALSE(holder->Prepare(core::Context::Background()));
  EXPECT_EQ(tracker()->Stop(core::Context::Background()).text(),
            "capture lease: " + ErrNativeCheck.text());
  holder.reset();
  EXPECT_FALSE(tracker()->Stop(core::Context::Background()));

  fs::create_hard_link(root_ / "native-capture.lock", home_.root() / "second-name");
  EXPECT_EQ(tracker()->Stop(core::Context::Background()).text(),
            "capture lease: " + ErrNativeCheck.text());
  fs::remove(home_.root() / "second-name");
  fs::remove(root_ / "native-capture.lock");
  std::ofstream(home_.root() / "target") << "";
  fs::create_symlink(home_.root() / "target", root_ / "native-capture.lock");
  EXPECT_EQ(tracker()->Stop(core::Context::Background()).text(),
            "capture lease: " + ErrNativeCheck.text());
}

TEST(CertificateTrustedTest, UntrustedOrMissing) {
  testing::TempHome home;
  std::ofstream(home.root() / "none.pem") << "not a certificate";
  EXPECT_FALSE(
      CertificateTrusted(core::Context::Background(), (home.root() / "none.pem").string()));
  EXPECT_FALSE(CertificateTrusted(core::Context::Background(), (home.root() / "missing").string()));
  // A certificate of the system store is trusted.
  for (const auto& e : fs::directory_iterator("/etc/ssl/certs")) {
    if (e.path().extension() == ".pem") {
      EXPECT_TRUE(CertificateTrusted(core::Context::Background(), e.path().string()));
      break;
    }
  }
}

}  // namespace
}  // namespace tessaron::networkcapture
