/*
 * Exercises the capture manager's on-disk queue end to end: real files under a temporary home,
 * with a recording remote in place of the upload. The tests drive enqueue and flush through
 * ManagerTestPeer, then compare the queue and rejected directories, the manager's State() and the
 * uploads that arrived. The fixture's directory and remote are shared by every manager it makes,
 * so a second one works on the first one's files. An error converts to true when set, so
 * ASSERT_FALSE on enqueue means it succeeded.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/files.h"
#include "core/strings.h"
#include "frontend/desktop/networkcapture/test_support.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::networkcapture {
namespace {

namespace fs = std::filesystem;

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "capture";
    fs::create_directories(dir_ / "queue");
    remote_ = std::make_shared<RecordingRemote>();
    manager_ = makeManager(testSource());
  }
  std::unique_ptr<Manager> makeManager(const Source& source, std::string key = "key-1") {
    Config cfg;
    cfg.Directory = dir_.string();
    cfg.Key = std::move(key);
    cfg.Source = source;
    cfg.Remote = remote_;
    cfg.ProtectedHosts = {"protected.example.com"};
    return std::make_unique<Manager>(cfg, nullptr, nullptr, nullptr);
  }
  // Sorted because directory iteration has no set order. With the error_code overload a missing
  // directory gives an empty list, so a check on "rejected" works even if it was never created.
  std::vector<std::string> files(const fs::path& d) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(d, ec)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  testing::TempHome home_;
  fs::path dir_;
  std::shared_ptr<RecordingRemote> remote_;
  // Declared last and so destroyed first, while the remote and the home still exist.
  std::unique_ptr<Manager> manager_;
};

TEST_F(QueueTest, RefusesWholeBatches) {
  ManagerTestPeer peer(*manager_);
  std::string many = "[";
  // The IDs e0 to e64 are distinct, so this batch's refusal cannot come from a repeated ID.
  for (int i = 0; i < 65; ++i) many += (i ? "," : "") + exchangeText("e" + std::to_string(i));
  many += "]";
  // In order: 65 exchanges, a repeated ID, policy version 0 against the source's 1, a protected
  // host, an empty array, and a second JSON value after the first.
  for (const std::string& body :
       {many, "[" + exchangeText("a") + "," + exchangeText("a") + "]", exchangeText("old", 0),
        exchangeText("p", 1, "protected.example.com"), std::string("[]"),
        exchangeText("x") + " {}"}) {
    EXPECT_TRUE(core::Is(peer.enqueue(body), capturepolicy::ErrInvalidData)) << body.substr(0, 60);
  }
  EXPECT_TRUE(files(dir_ / "queue").empty());

  ASSERT_FALSE(peer.enqueue("[" + exchangeText("a") + "," + exchangeText("b") + "]"));
  auto state = manager_->State();
  // Recorded counts exchanges and Pending counts batch files, so two exchanges in one batch give 2
  // and 1.
  EXPECT_EQ(state.Recorded, 2);
  EXPECT_EQ(state.Pending, 1);
  auto names = files(dir_ / "queue");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(core::HasSuffix(names[0], ".bin"));
  EXPECT_EQ(fs::status(dir_ / "queue" / names[0]).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(QueueTest, FullQueue) {
  ManagerTestPeer peer(*manager_);
  // The placeholders hold no batch, yet they are expected to count towards the limit on the number
  // of files.
  for (int i = 0; i < 1024; ++i) {
    std::ofstream(dir_ / "queue" / ("f" + std::to_string(i))) << "x";
  }
  EXPECT_TRUE(core::Is(peer.enqueue(exchangeText("a")), ErrQueueFull));
  EXPECT_EQ(manager_->State().LastError,
            "Capture upload queue is full; some observations were not recorded.");
  for (int i = 0; i < 1024; ++i) fs::remove(dir_ / "queue" / ("f" + std::to_string(i)));

  // A sparse file one byte short of the quota: the next batch would pass it.
  fs::resize_file((std::ofstream(dir_ / "queue" / "big"), dir_ / "queue" / "big"), 134217728 - 10);
  // With 10 bytes left below 134217728 and a single file present, this refusal comes from the
  // total size, not from the file count.
  EXPECT_TRUE(core::Is(peer.enqueue(exchangeText("b")), ErrQueueFull));
  fs::remove(dir_ / "queue" / "big");
  // The same manager accepts a batch once there is room again, so a refusal must not stick.
  EXPECT_FALSE(peer.enqueue(exchangeText("c")));
}

TEST_F(QueueTest, ForeignEntriesAndLeftovers) {
  ManagerTestPeer peer(*manager_);
  // Stands for a write that was cut short; the next enqueue is expected to clear it away and still
  // succeed.
  std::ofstream(dir_ / "queue" / ".capture-123.tmp") << "half";
  ASSERT_FALSE(peer.enqueue(exchangeText("a")));
  EXPECT_FALSE(fs::exists(dir_ / "queue" / ".capture-123.tmp"));
  fs::create_directory(dir_ / "queue" / "sub");
  EXPECT_TRUE(core::Is(peer.enqueue(exchangeText("b")), ErrUnexpectedEntry));
  // Asked twice because the refusal must last as long as the directory is there.
  EXPECT_TRUE(core::Is(peer.enqueue(exchangeText("c")), ErrUnexpectedEntry));
}

TEST_F(QueueTest, UploadsOldestFirstInPassesOf32) {
  ManagerTestPeer peer(*manager_);
  for (int i = 0; i < 100; ++i) {
    ASSERT_FALSE(peer.enqueue(exchangeText(core::Format("e%03d", i))));
  }
  // 100 one-exchange batches go out as 32 + 32 + 32 + 4; the short last pass also reports success.
  for (size_t expected : {32u, 64u, 96u, 100u}) {
    EXPECT_TRUE(peer.flush());
    EXPECT_EQ(remote_->uploads().size(), expected);
  }
  auto uploads = remote_->uploads();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(uploads[i].firstID, core::Format("e%03d", i));
  EXPECT_EQ(manager_->State().Pending, 0);
  EXPECT_TRUE(files(dir_ / "queue").empty());
}

TEST_F(QueueTest, DamagedFileSetAsideWhileNewerGoOut) {
  ManagerTestPeer peer(*manager_);
  ASSERT_FALSE(peer.enqueue(exchangeText("first")));
  ASSERT_FALSE(peer.enqueue(exchangeText("second")));
  // Relies on file names sorting in the order of enqueueing, so index 0 is the batch with "first".
  std::string oldest = files(dir_ / "queue")[0];
  std::fstream f(dir_ / "queue" / oldest, std::ios::in | std::ios::out | std::ios::binary);
  // Flips the lowest bit of the last byte. The get() moves the position on, so a second seek is
  // needed to write over the same byte; the length stays the same and only a check of the content
  // can notice.
  f.seekg(-1, std::ios::end);
  char last = static_cast<char>(f.get());
  f.seekp(-1, std::ios::end);
  f.put(static_cast<char>(last ^ 1));
  // Closing writes the changed byte out before flush reads the file.
  f.close();

  // One damaged batch makes the pass report failure, but the batch behind it must still be sent.
  EXPECT_FALSE(peer.flush());
  EXPECT_EQ(manager_->State().LastError, "Capture queue integrity check failed.");
  auto uploads = remote_->uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].firstID, "second");
  EXPECT_EQ(files(dir_ / "rejected"), std::vector<std::string>{oldest});
  EXPECT_TRUE(files(dir_ / "queue").empty());
  EXPECT_EQ(manager_->State().Pending, 0);
}

TEST_F(QueueTest, OtherDatasetAndOldPolicy) {
  ManagerTestPeer peer(*manager_);
  ASSERT_FALSE(peer.enqueue(exchangeText("a")));
  // Another dataset cannot open it.
  Source other = testSource();
  other.ID = "dataset-2";
  // Same directory, key and remote; only the source ID differs, so that alone must make the batch
  // unreadable to this manager.
  auto foreign = makeManager(other);
  EXPECT_FALSE(ManagerTestPeer(*foreign).flush());
  EXPECT_TRUE(remote_->uploads().empty());
  EXPECT_EQ(files(dir_ / "rejected").size(), 1u);

  // A batch recorded under an older policy version is dropped unsent.
  ASSERT_FALSE(peer.enqueue(exchangeText("b")));
  Source next = testSource();
  next.Version = 2;
  peer.setSource(next);
  // Dropping an outdated batch counts as a successful pass, unlike the rejected one above.
  EXPECT_TRUE(peer.flush());
  EXPECT_TRUE(remote_->uploads().empty());
  EXPECT_EQ(manager_->State().Dropped, 1);

  // A failing remote keeps the file for the next pass.
  peer.setSource(testSource());
  // The source is back at version 1, which exchangeText uses by default, so this batch is current
  // and only the remote can hold it up.
  ASSERT_FALSE(peer.enqueue(exchangeText("c")));
  remote_->setFail(true);
  EXPECT_FALSE(peer.flush());
  EXPECT_EQ(manager_->State().LastError, "Captured traffic is queued; upload will retry.");
  remote_->setFail(false);
  EXPECT_TRUE(peer.flush());
  EXPECT_EQ(remote_->uploads().size(), 1u);
}

// Killed at any point of a durable write, the queue holds whole batches only.
TEST_F(QueueTest, KilledDuringEnqueueLeavesNoPartialBatch) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ManagerTestPeer peer(*manager_);
    // A 16 KB body lengthens each write, which gives the kill more chance to land inside one.
    std::string body(16384, 'b');
    for (int i = 0;; ++i)
      (void)peer.enqueue(exchangeText("k" + std::to_string(i), 1, "a.com", body));
  }
  ::usleep(300 * 1000);
  ::kill(child, SIGKILL);
  // SIGKILL leaves the child no chance to clean up, and waiting for it makes sure that nothing
  // writes to the queue while it is checked.
  int status = 0;
  ::waitpid(child, &status, 0);
  ManagerTestPeer peer(*manager_);
  // The child counted its batches in its own copy of the manager, so this one must recount from
  // disk before Pending can steer the loop.
  ASSERT_FALSE(peer.loadQueueSize());
  while (manager_->State().Pending > 0) {
    if (!peer.flush()) break;
  }
  EXPECT_TRUE(files(dir_ / "rejected").empty());
  // Without at least one upload the other checks would also pass on a queue the child never wrote
  // to.
  EXPECT_GT(remote_->uploads().size(), 0u);
  EXPECT_TRUE(files(dir_ / "queue").empty());
}

}  // namespace
}  // namespace tessaron::networkcapture
