// Downloads of originals against scripted loopback servers: the frame rules, the exact digest,
// and that a failed download leaves no file behind.
#include "backend/services/dashboards/api/v2/download.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "backend/services/dashboards/api/v2/scripted_views_test.h"
#include "core/crypto.h"
#include "core/format.h"

namespace tessaron::dashboards::v2 {
namespace {

namespace fs = std::filesystem;
using Writer = grpc::ServerWriter<DownloadFileResponse>;

// The "extra" key is one First never looks up, so each accepted download also shows that unknown
// metadata fields are tolerated.
std::string Meta(int64_t size, const std::string& sha, const std::string& name = "q3.xlsx") {
  return core::Format(R"({"filename":%q,"size":%d,"sha256":%q,"extra":true})", name, size, sha);
}

DownloadFileResponse MetaFrame(std::string json) {
  DownloadFileResponse f;
  f.set_metadata_json(std::move(json));
  return f;
}

DownloadFileResponse ChunkFrame(std::string bytes) {
  DownloadFileResponse f;
  f.set_chunk(std::move(bytes));
  return f;
}

// Gives each test its own temporary directory as the download's target, so counting the
// directory's entries is enough to tell whether a file was left behind.
class DownloadTest : public test::ViewsFixture {
 protected:
  void SetUp() override {
    test::ViewsFixture::SetUp();
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char tmpl[] = "/tmp/views-download-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    test::ViewsFixture::TearDown();
    fs::remove_all(dir_);
  }
  // Scripts the server's next answers: every frame in order, then the end status. The handler
  // captures copies, so it doesn't depend on the arguments after Serve returns, and it ignores
  // failed writes because a refusing client hangs up early.
  void Serve(std::vector<DownloadFileResponse> frames, grpc::Status end = grpc::Status::OK) {
    views_.download = [this, frames, end](grpc::ServerContext*, const DownloadFileRequest& q,
                                          Writer* w) {
      {
        // The handler runs on a server thread, not on the test's own.
        std::lock_guard<std::mutex> lock(mu_);
        seen_ = q;
      }
      for (const auto& f : frames) w->Write(f);
      return end;
    };
  }
  // directory_iterator skips only "." and "..", so a leftover hidden ".out.xlsx.part-" file is
  // counted too.
  size_t Entries() { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }
  core::Result<OriginalMetadata> Download(int64_t version = 0) {
    DownloadFileRequest q;
    q.set_id("file-1");
    q.set_version(version);
    return DownloadOriginal(core::Context::Background(), *client_, q, dir_ / "out.xlsx");
  }

  fs::path dir_;
  std::mutex mu_;
  DownloadFileRequest seen_;
};

TEST_F(DownloadTest, VerifiedOriginalIsRenamedIntoPlace) {
  // This chunk is exactly kChunkBytes long; with the 4 bytes of "tail" the metadata announces
  // 1,048,580 bytes.
  std::string a(1'048'576, 'a');
  std::string b = "tail";
  Serve({MetaFrame(Meta(static_cast<int64_t>(a.size() + b.size()), core::Sha256Hex(a + b))),
         ChunkFrame(a), ChunkFrame(b)});
  auto meta = Download(3);
  ASSERT_TRUE(meta.ok()) << meta.error().text();
  EXPECT_EQ(meta->filename, "q3.xlsx");
  EXPECT_EQ(seen_.id(), "file-1");
  EXPECT_EQ(seen_.version(), 3);
  std::ifstream in(dir_ / "out.xlsx", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), a + b);
  EXPECT_EQ(Entries(), 1u);
  // The temporary file is created with mode 0600, and the rename carries that mode over to the
  // destination.
  EXPECT_EQ(fs::status(dir_ / "out.xlsx").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(DownloadTest, RefusedStreamsLeaveNoFile) {
  const std::string data = "abc";
  const std::string sha = core::Sha256Hex(data);
  std::string upper = sha;
  // The digest of "abc" contains letters, so upper case really changes its spelling while the
  // value stays the same.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The metadata in this frame is valid by itself, so the added chunk is the one thing First can
  // object to.
  DownloadFileResponse both = MetaFrame(Meta(3, sha));
  both.set_chunk("a");
  DownloadFileResponse meta_again = ChunkFrame("b");
  meta_again.set_metadata_json("{}");
  struct Case {
    const char* name;
    std::vector<DownloadFileResponse> frames;
    const char* text;
  };
  // Each case breaks one rule. The oversized chunk is paired with the largest allowed size so that
  // the chunk limit trips and not the total, while "past size" sends 3 bytes against an announced
  // 2.
  const std::vector<Case> cases = {
      {"first frame with chunk", {both}, "the first frame carries a chunk"},
      {"not an object", {MetaFrame("[1]")}, "the metadata is not a JSON object"},
      {"size zero", {MetaFrame(Meta(0, sha))}, "size 0 is outside 1 to 512000000"},
      {"size too big", {MetaFrame(Meta(512'000'001, sha))}, "size 512000001 is outside"},
      {"size not integer",
       {MetaFrame(R"({"filename":"a","size":3.5,"sha256":"x"})")},
       "the metadata has no size"},
      {"empty chunk", {MetaFrame(Meta(3, sha)), ChunkFrame("")}, "an empty chunk"},
      {"big chunk",
       {MetaFrame(Meta(512'000'000, sha)), ChunkFrame(std::string(1'048'577, 'x'))},
       "a chunk over 1048576 bytes"},
      {"metadata twice", {MetaFrame(Meta(3, sha)), meta_again}, "metadata given twice"},
      {"past size", {MetaFrame(Meta(2, sha)), ChunkFrame(data)}, "more bytes than"},
      {"one byte short", {MetaFrame(Meta(3, sha)), ChunkFrame("ab")}, "received 2 of 3 bytes"},
      {"digest in upper case",
       {MetaFrame(Meta(3, upper)), ChunkFrame(data)},
       "the SHA-256 digest does not match"},
      {"no frame", {}, "the stream ended before its first frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(c.frames);
    auto meta = Download();
    ASSERT_FALSE(meta.ok());
    EXPECT_NE(meta.error().text().find(c.text), std::string::npos) << meta.error().text();
    // The short download and the upper-case digest fail only after their chunk was written, so for
    // them this shows that an existing temporary file was removed.
    EXPECT_EQ(Entries(), 0u);
  }
  // Exactly 1 MiB in one chunk, against the largest size, is fine up to the end.
  std::string mib(1'048'576, 'm');
  // The chunk equals both kChunkBytes and the announced size, so it sits on the edge of two checks
  // in Next that refuse only larger values.
  Serve({MetaFrame(Meta(static_cast<int64_t>(mib.size()), core::Sha256Hex(mib))), ChunkFrame(mib)});
  EXPECT_TRUE(Download().ok());
}

TEST_F(DownloadTest, ServerKilledMidStreamLeavesNoFile) {
  std::mutex mu;
  std::condition_variable cv;
  bool half_sent = false;
  views_.download = [&](grpc::ServerContext* ctx, const DownloadFileRequest&, Writer* w) {
    // Announces 4,194,304 bytes while the next frame delivers 1,048,576, so the download is still
    // incomplete when the server stops.
    w->Write(MetaFrame(Meta(4 * 1'048'576, std::string(64, '0'))));
    w->Write(ChunkFrame(std::string(1'048'576, 'x')));
    {
      std::lock_guard<std::mutex> lock(mu);
      half_sent = true;
    }
    cv.notify_all();
    // Hold the stream open until the server goes away under it.
    while (!ctx->IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return grpc::Status::OK;
  };
  core::Result<OriginalMetadata> meta = core::Error::New("not run");
  // Download blocks until the stream ends, so it needs its own thread while the test stops the
  // server; meta is read only after the join.
  std::thread t([&] { meta = Download(); });
  {
    std::unique_lock<std::mutex> lock(mu);
    // The predicate also covers a notification sent before this wait begins.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return half_sent; }));
  }
  // A partial file exists only as the hidden temporary one while the stream runs.
  backend_.Stop();
  t.join();
  ASSERT_FALSE(meta.ok());
  EXPECT_EQ(Entries(), 0u);
}

TEST(DownloadVerifierTest, DigestComparisonIsExact) {
  DownloadVerifier v;
  std::string sha = core::Sha256Hex("xyz");
  ASSERT_TRUE(v.First(MetaFrame(Meta(3, sha))).ok());
  ASSERT_TRUE(v.Next(ChunkFrame("xyz")).ok());
  // A core::Error is true when it holds an error, so EXPECT_FALSE here means the matching digest
  // was accepted.
  EXPECT_FALSE(v.Finish());
}

}  // namespace
}  // namespace tessaron::dashboards::v2
