/*
 * Runs the CSV upload, the small-file reader and the OAuth URL check against an in-process fake
 * backend, with callbacks standing in for the file dialog, the event sink and the browser. A test
 * creates a file, which also becomes the dialog's next answer, starts an upload and then compares
 * the returned result with the chunks the fake service saw and the events that were emitted. To
 * catch a transfer halfway, the fake service holds one chunk while the upload runs on a second
 * thread, so what the callbacks record is shared under one mutex. The upload registry outlives
 * each test, so the handles handed out are released at the end.
 */
#include "frontend/desktop/views/uploads.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "backend/services/integrations/api/fake_upload_service.h"
#include "core/clock.h"
#include "core/crypto.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::views {
namespace {

namespace is = integrations::v1;
using namespace std::chrono_literals;

// The transfers are expected to cut a file at multiples of this size, with a shorter last chunk
// where the size is not a multiple.
constexpr int64_t kMiB = 1'048'576;

// mu_ guards what the callbacks read and write, because an upload may run on a second thread.
// handles_ has no lock: a test that uploads on another thread joins it before the list is read.
class UploadsTest : public ::testing::Test {
 protected:
  // An Error tests true when it holds a failure, so ASSERT_FALSE here demands that the backend
  // started.
  void SetUp() override {
    backend_.AddService(&fake_);
    backend_.SetMaxMessageSize(8 * 1024 * 1024);
    ASSERT_FALSE(backend_.Start());
  }

  // Each call dials again but passes the same owner address. A handle obtained through one Deps is
  // therefore still found through the next, as the stop and resume tests need.
  DataDeps Deps() {
    DataDeps d;
    d.owner = &owner_;
    d.conn = backend_.Dial();
    d.clock = &clock_;
    d.windowContext = [] { return std::optional<core::Context>(core::Context::Background()); };
    // Answers with the path set last and records the title, so an empty titles_ later proves that
    // this dialog was never opened.
    d.openDialog = [this](const core::Context&,
                          const window::DialogOptions& o) -> core::Result<std::string> {
      std::lock_guard<std::mutex> lock(mu_);
      titles_.push_back(o.title);
      return chosen_;
    };
    // Stores an event as its name, a space and the JSON. Tests that need the handle skip the 12
    // characters of "data:upload " and parse the rest.
    d.emit = [this](std::string_view name, const core::Json& payload) {
      std::lock_guard<std::mutex> lock(mu_);
      events_.push_back(std::string(name) + " " + core::WriteJsonOrNull(payload));
      received_.push_back(payload["received"].get<int64_t>());
    };
    d.openURL = [this](std::string_view url) {
      std::lock_guard<std::mutex> lock(mu_);
      opened_.emplace_back(url);
      return core::Error();
    };
    return d;
  }

  // A file of n bytes whose content depends on seed; the path is also what the picker answers.
  std::string File(const std::string& name, int64_t n, char seed = 'a') {
    std::string path = home_.path(name).string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block(64 * 1024, seed);
    // A different seed shifts every byte, which gives two files of equal name and size different
    // digests.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(seed + i % 13);
    // Writes whole 64 KiB blocks and then the rest: 10 bytes take one short write, 2,621,440 bytes
    // take exactly 40 blocks. A size of zero writes nothing and leaves an empty file.
    for (int64_t left = n; left > 0; left -= static_cast<int64_t>(block.size())) {
      out.write(block.data(), std::min<int64_t>(left, block.size()));
    }
    // Only the path is recorded here; the stream flushes and closes on return, before a caller can
    // upload the file.
    Choose(path);
    return path;
  }
  // An empty path plays the part of a cancelled dialog.
  void Choose(std::string path) {
    std::lock_guard<std::mutex> lock(mu_);
    chosen_ = std::move(path);
  }
  std::vector<int64_t> Received() {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
  }
  // The empty name, zero size and empty digest mark a fresh upload; filling them in turns the
  // request into a resumption.
  static DataUploadRequest Request(std::string requestID = "r1") {
    return {"s1", "7", std::move(requestID), "", 0, ""};
  }
  // The registry is process-wide and keyed by the owner's address, which a later fixture may
  // reuse, so entries left behind could count against that fixture's limit of four. Some tests
  // release a handle themselves, so a second release has to be harmless.
  void TearDown() override {
    for (const std::string& h : handles_) ReleaseDataUpload(Deps(), h);
  }
  // A stopped transfer is still an ok result with a registered handle, so it is remembered too; a
  // cancelled dialog has no handle to release.
  core::Result<DataUploadResult> Upload(const DataUploadRequest& r) {
    auto result = UploadDataFile(Deps(), r);
    if (result.ok() && !result->Handle.empty()) handles_.push_back(result->Handle);
    return result;
  }

  // Declaration order matters: fake_ is built from a path of home_, and backend_ is destroyed
  // before the service it was given.
  tessaron::testing::TempHome home_;
  is::FakeUploadService fake_{home_.work().string()};
  tessaron::testing::FakeBackend backend_;
  core::ManualClock clock_;
  // Only the address is used, as the identity of the owner.
  int owner_ = 0;
  std::mutex mu_;
  std::string chosen_;
  std::vector<std::string> titles_, events_, opened_;
  std::vector<int64_t> received_;
  std::vector<std::string> handles_;
};

// 2,621,440 bytes are 2.5 MiB, so the chunks hold 1,048,576, 1,048,576 and 524,288 bytes. Each
// event carries the running total, not the size of its chunk.
TEST_F(UploadsTest, ThreeChunksAndThreeEvents) {
  std::string path = File("orders.csv", 2'621'440);
  auto result = Upload(Request());
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result->Handle.size(), 48u);
  EXPECT_EQ(result->Error, "");
  EXPECT_EQ(result->Received, 2'621'440);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(result->Request["sha256"], core::Sha256Hex(bytes));
  EXPECT_EQ(result->Request["expectedRevision"], "7");
  EXPECT_EQ(result->Request["totalBytes"], 2'621'440);
  auto chunks = fake_.chunks();
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].offset, 0);
  EXPECT_EQ(chunks[1].offset, kMiB);
  EXPECT_EQ(chunks[2].offset, 2 * kMiB);
  EXPECT_EQ(chunks[2].length, 524'288);
  EXPECT_EQ(Received(), (std::vector<int64_t>{kMiB, 2 * kMiB, 2'621'440}));
  // Taken only after Received() has returned, since that locks the same non-recursive mutex.
  std::lock_guard<std::mutex> lock(mu_);
  EXPECT_EQ(titles_, std::vector<std::string>{"Upload CSV (up to 100 MB)"});
  ASSERT_EQ(events_.size(), 3u);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(events_[0].rfind("data:upload {\"handle\":\"" + result->Handle + "\",\"request\":{", 0),
            0u);
  EXPECT_NE(events_[0].find("\"received\":1048576,\"state\":\"uploading\"}"), std::string::npos);
  EXPECT_EQ(events_[0].find("error"), std::string::npos);
}

TEST_F(UploadsTest, StopKeepsTheAcknowledgedOffsetAndResumesThere) {
  File("orders.csv", 3 * kMiB);
  // The first two chunks are acknowledged and the third waits in the service, which leaves the run
  // blocked at a known point.
  fake_.HoldChunkAt(2 * kMiB);
  core::Result<DataUploadResult> result = core::Error::New("not run");
  std::thread run([&] { result = Upload(Request()); });
  while (fake_.held() == 0) std::this_thread::sleep_for(5ms);
  // The run holds the upload's lock; the stop must get through anyway.
  std::string handle;
  // The lock is taken afresh in each round, so the emit callback can get in between two looks.
  while (handle.empty()) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!events_.empty()) handle = core::ParseJson(events_[0].substr(12))->at("handle");
  }
  StopDataUpload(Deps(), handle);
  run.join();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->Error, kUploadStopped);
  // The held third chunk was sent but not acknowledged, so it does not count.
  EXPECT_EQ(result->Received, 2 * kMiB);
  EXPECT_EQ(result->State, "uploading");

  fake_.ReleaseHeld();
  auto again = ContinueDataUpload(Deps(), handle);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->Error, "");
  EXPECT_EQ(again->Received, 3 * kMiB);
  // The second run sends the held chunk again from its start instead of starting over at 0, and it
  // begins once more with the backend, hence two begins.
  EXPECT_EQ(fake_.chunks().back().offset, 2 * kMiB);
  EXPECT_EQ(fake_.begins(), 2);
}

TEST_F(UploadsTest, AFileSavedAnewStopsEveryLaterRun) {
  std::string path = File("orders.csv", 3 * kMiB);
  fake_.HoldChunkAt(kMiB);
  core::Result<DataUploadResult> result = core::Error::New("not run");
  std::thread run([&] { result = Upload(Request()); });
  while (fake_.held() == 0) std::this_thread::sleep_for(5ms);
  // Leaves the access time alone and sets the modification time to 12,345 s after the epoch. Size
  // and content stay the same, so the changed file time alone has to stop the run.
  struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  fake_.ReleaseHeld();
  run.join();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->Error, kUploadStopped);
  // The new time must not be taken as the baseline for a retry: the same handle keeps failing.
  auto again = ContinueDataUpload(Deps(), result->Handle);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->Error, kUploadStopped);
}

TEST_F(UploadsTest, TheChoiceIsChecked) {
  // The backend already holds everything: a continuation answers at once.
  fake_.ScriptStatus([](const is::GetFileUploadRequest& q, is::GetFileUploadResponse* r) {
    r->set_state("ready");
    r->set_received_bytes(q.total_bytes());
    r->set_total_bytes(q.total_bytes());
    return grpc::Status::OK;
  });
  struct Case {
    std::string name;
    int64_t size;
    std::string want;  // "" for accepted
  } cases[] = {
      {"exact.csv", 100'000'000, ""},
      {"over.csv", 100'000'001, kChooseNonemptyCSV},
      {"empty.csv", 0, kChooseNonemptyCSV},
      {"CAPS.CSV", 10, ""},
      {"orders.csv.txt", 10, kChooseNonemptyCSV},
      {"csv", 10, kChooseNonemptyCSV},
  };
  for (const Case& c : cases) {
    std::string path = home_.path(c.name).string();
    { std::ofstream(path, std::ios::binary) << ""; }
    // Sets the size without writing data, so the 100,000,000-byte case costs little. The limit is
    // decimal and inclusive: one byte more is refused.
    ASSERT_EQ(::truncate(path.c_str(), c.size), 0);
    Choose(path);
    auto result = Upload(Request("r-" + c.name));
    if (c.want.empty()) {
      ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().text();
      EXPECT_EQ(result->State, "ready") << c.name;
      EXPECT_EQ(result->Received, c.size) << c.name;
      ReleaseDataUpload(Deps(), result->Handle);
    } else {
      EXPECT_EQ(result.ok() ? "accepted" : result.error().text(), c.want) << c.name;
    }
  }
  Choose(home_.root().string());
  EXPECT_EQ(Upload(Request()).error().text(), kChooseNonemptyCSV);
  // The name passes as a CSV, so the refusal comes from opening the file and has its own sentence.
  Choose(home_.path("absent.csv").string());
  EXPECT_EQ(Upload(Request()).error().text(), kUploadUnopenable);
  Choose("");
  auto cancelled = Upload(Request());
  ASSERT_TRUE(cancelled.ok());
  EXPECT_EQ(cancelled->Handle, "");
}

TEST_F(UploadsTest, RefusalsBeforeTheDialog) {
  DataDeps none = Deps();
  none.conn = nullptr;
  EXPECT_EQ(UploadDataFile(none, Request()).error().text(), kConnectToUpload);
  // The revision must be a whole positive 64-bit number: "3 " fails on its trailing space, and the
  // twenty nines exceed the 19-digit maximum.
  for (const char* revision : {"0", "-1", "x", "", "3 ", "99999999999999999999"}) {
    DataUploadRequest r = Request();
    r.ExpectedRevision = revision;
    EXPECT_EQ(Upload(r).error().text(), kOpenSourceFirst) << revision;
  }
  DataUploadRequest noID = Request();
  noID.RequestID = "";
  EXPECT_EQ(Upload(noID).error().text(), kOpenSourceFirst);
  DataDeps noWindow = Deps();
  noWindow.windowContext = [] { return std::optional<core::Context>(); };
  EXPECT_EQ(UploadDataFile(noWindow, Request()).error().text(), kOpenToChoose);
  DataDeps broken = Deps();
  broken.openDialog = [](const core::Context&,
                         const window::DialogOptions&) -> core::Result<std::string> {
    return core::Error::New("no portal");
  };
  EXPECT_EQ(UploadDataFile(broken, Request()).error().text(), kPickerFailed);
  std::lock_guard<std::mutex> lock(mu_);
  // None of the earlier refusals reached the recording dialog; the failing one above replaced it
  // and records nothing.
  EXPECT_TRUE(titles_.empty());
}

TEST_F(UploadsTest, FourPerOwnerUnlessOneIsIdleADay) {
  fake_.ScriptStatus([](const is::GetFileUploadRequest& q, is::GetFileUploadResponse* r) {
    r->set_state("queued");
    r->set_received_bytes(q.total_bytes());
    r->set_total_bytes(q.total_bytes());
    return grpc::Status::OK;
  });
  File("a.csv", 10);
  ASSERT_TRUE(Upload(Request("r1")).ok());
  clock_.Advance(13h);
  for (const char* id : {"r2", "r3", "r4"}) ASSERT_TRUE(Upload(Request(id)).ok());
  // At 13 h the first upload is not yet idle long enough to make room.
  EXPECT_EQ(Upload(Request("r5")).error().text(), kFinishExistingUpload);
  EXPECT_EQ(dataUploadCount(&owner_), 4);
  // The first upload has now been idle for 24 h and 1 s, the other three for 11 h and 1 s. The
  // fifth choice thus closes one entry and takes its place, and the count stays at 4.
  clock_.Advance(11h + 1s);  // the first is now idle for over 24 h
  auto fifth = Upload(Request("r5"));
  ASSERT_TRUE(fifth.ok());
  EXPECT_EQ(dataUploadCount(&owner_), 4);
  EXPECT_EQ(ContinueDataUpload(Deps(), handles_[0]).error().text(), kChooseFileAgain);
  // Another owner sees none of them.
  DataDeps other = Deps();
  int stranger = 0;
  other.owner = &stranger;
  // A foreign handle gets the same answer as an unknown one, and the release below by the wrong
  // owner changes nothing.
  EXPECT_EQ(ContinueDataUpload(other, fifth->Handle).error().text(), kChooseFileAgain);
  ReleaseDataUpload(other, fifth->Handle);
  EXPECT_EQ(dataUploadCount(&owner_), 4);
}

TEST_F(UploadsTest, ResumingFromTheCardAfterARestart) {
  std::string path = File("orders.csv", 3 * kMiB);
  fake_.HoldChunkAt(2 * kMiB);
  core::Result<DataUploadResult> first = core::Error::New("not run");
  std::thread run([&] { first = Upload(Request("card-1")); });
  while (fake_.held() == 0) std::this_thread::sleep_for(5ms);
  // The program ends: the run is cut off and the registry forgotten.
  std::string handle;
  {
    std::lock_guard<std::mutex> lock(mu_);
    handle = core::ParseJson(events_.back().substr(12))->at("handle");
  }
  StopDataUpload(Deps(), handle);
  run.join();
  // Dropping the registry entry stands in for the restart; from here only the request in the first
  // result can lead back to the upload.
  ReleaseDataUpload(Deps(), handle);
  fake_.ReleaseHeld();
  ASSERT_TRUE(first.ok());

  DataUploadRequest card;
  ASSERT_FALSE(FromJson(first->Request, &card));
  EXPECT_EQ(card.RequestID, "card-1");
  // Another file of the same name and size is not the original.
  std::string same = home_.path("other").string();
  ::mkdir(same.c_str(), 0700);
  // Name and size match the card, so only the digest can tell this file apart. The call also makes
  // it the dialog's answer, which is why the original path is chosen again below.
  File("other/orders.csv", 3 * kMiB, 'q');
  EXPECT_EQ(Upload(card).error().text(), kChooseOriginalCSV);

  Choose(path);
  // The digest compares without regard to case.
  for (char& c : card.SHA256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto resumed = Upload(card);
  ASSERT_TRUE(resumed.ok()) << resumed.error().text();
  EXPECT_NE(resumed->Handle, handle);
  EXPECT_EQ(resumed->Received, 3 * kMiB);
  // The upload has a new handle but keeps its request ID, and the backend's acknowledged 2 MiB are
  // not sent again.
  EXPECT_EQ(fake_.chunks().back().offset, 2 * kMiB);
  EXPECT_EQ(fake_.chunks().back().request_id, "card-1");
}

// Host and path are checked as a pair, so GitHub's path on Box's host is refused. An explicit port
// fails even when it is the default 443, percent-encoded letters are not decoded into a match, and
// a good "state" or "response_type" does not make up for a bad one before it. Only the scheme may
// differ in case, and it comes back in lower case.
TEST(AuthorizationURL, OnlyTheTwoEndpoints) {
  const std::string gh = "https://github.com/login/oauth/authorize";
  const std::string box = "https://account.box.com/api/oauth2/authorize";
  struct Case {
    std::string url;
    std::string want;  // the URL opened; "" for refused
  } cases[] = {
      {gh + "?client_id=c&state=s", gh + "?client_id=c&state=s"},
      {box + "?client_id=c&state=s&response_type=code",
       box + "?client_id=c&state=s&response_type=code"},
      {"HTTPS://github.com/login/oauth/authorize?client_id=c&state=s", gh + "?client_id=c&state=s"},
      {"http://github.com/login/oauth/authorize?client_id=c&state=s", ""},
      {"https://github.com:443/login/oauth/authorize?client_id=c&state=s", ""},
      {"https://u:p@github.com/login/oauth/authorize?client_id=c&state=s", ""},
      {"https://u@github.com/login/oauth/authorize?client_id=c&state=s", ""},
      {gh + "?client_id=c&state=s#x", ""},
      {gh + "?client_id=c&state=", ""},
      {gh + "?client_id=c&state=&state=s", ""},
      {gh + "?state=s", ""},
      {"https://GitHub.com/login/oauth/authorize?client_id=c&state=s", ""},
      {"https://evil.github.com/login/oauth/authorize?client_id=c&state=s", ""},
      {"https://github.com.evil/login/oauth/authorize?client_id=c&state=s", ""},
      {"https://git%68ub.com/login/oauth/authorize?client_id=c&state=s", ""},
      {"https://github.com/login/oauth/%61uthorize?client_id=c&state=s", ""},
      {"https://github.com/login/oauth/authorize/?client_id=c&state=s", ""},
      {"https://github.com\\login/oauth/authorize?client_id=c&state=s", ""},
      {"https://github.com/login\\oauth\\authorize?client_id=c&state=s", ""},
      {"https://evil.com\\@github.com/login/oauth/authorize?client_id=c&state=s", ""},
      {box + "?client_id=c&state=s", ""},
      {box + "?client_id=c&state=s&response_type=token&response_type=code", ""},
      {box + "?client_id=c&state=s&response_type=Code", ""},
      {gh + "/../authorize?client_id=c&state=s", ""},
      {"https://account.box.com/login/oauth/authorize?client_id=c&state=s", ""},
      {"github.com/login/oauth/authorize?client_id=c&state=s", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto got = checkAuthorizationURL(c.url);
    EXPECT_EQ(got.ok() ? *got : "", c.want) << c.url;
    if (!got.ok()) {
      EXPECT_EQ(got.error().text(), kInvalidAuthorizationURL);
    }
  }
}

TEST_F(UploadsTest, AuthorizationReachesTheBrowserReserialised) {
  DataDeps d = Deps();
  EXPECT_EQ(OpenDataAuthorization(d, "http://github.com/login/oauth/authorize?client_id=c&state=s")
                .text(),
            kInvalidAuthorizationURL);
  EXPECT_FALSE(
      OpenDataAuthorization(d, "HTTPS://github.com/login/oauth/authorize?client_id=c&state=s"));
  // The URL is a valid one here, so the refusal can come only from the absent window.
  d.windowContext = [] { return std::optional<core::Context>(); };
  EXPECT_EQ(OpenDataAuthorization(d, "https://github.com/login/oauth/authorize?client_id=c&state=s")
                .text(),
            kOpenToAuthorize);
  std::lock_guard<std::mutex> lock(mu_);
  // Exactly one URL was opened, with its scheme in lower case: neither the refused address nor the
  // call without a window reached the browser.
  EXPECT_EQ(opened_, std::vector<std::string>{
                         "https://github.com/login/oauth/authorize?client_id=c&state=s"});
}

// 4,194,304 bytes are still accepted and one more is refused. The format is the extension in lower
// case, and a bare "json" without a dot has none. The content is not parsed: "abc" passes as
// JSONL.
TEST_F(UploadsTest, SmallFiles) {
  struct Case {
    std::string name;
    int64_t size;
    std::string want;  // the format, or the sentence
  } cases[] = {
      {"exact.csv", 4'194'304, "csv"},
      {"Report.JSONL", 3, "jsonl"},
      {"big.json", 4'194'305, kRegularFileUnder4MiB},
      {"notes.txt", 3, kChooseDataFormat},
      {"json", 3, kChooseDataFormat},
  };
  for (const Case& c : cases) {
    std::string path = home_.path(c.name).string();
    { std::ofstream(path, std::ios::binary) << "abc"; }
    // Extends the three bytes with zeros to the wanted size, so the Base64 text must also carry
    // NUL bytes through.
    ASSERT_EQ(::truncate(path.c_str(), c.size), 0);
    Choose(path);
    auto file = ChooseDataFile(Deps());
    if (!file.ok()) {
      EXPECT_EQ(file.error().text(), c.want) << c.name;
      continue;
    }
    EXPECT_EQ(file->Format, c.want) << c.name;
    EXPECT_EQ(file->Filename, c.name);
    EXPECT_EQ(core::Base64Decode(file->Content)->size(), static_cast<size_t>(c.size));
  }
  Choose(home_.root().string());
  EXPECT_EQ(ChooseDataFile(Deps()).error().text(), kRegularFileUnder4MiB);
  DataDeps noWindow = Deps();
  noWindow.windowContext = [] { return std::optional<core::Context>(); };
  EXPECT_EQ(ChooseDataFile(noWindow).error().text(), kOpenToImport);
}

}  // namespace
}  // namespace tessaron::views
