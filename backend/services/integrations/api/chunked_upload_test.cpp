/*
 * Runs the uploader against a fake upload service behind a local backend and checks what was sent,
 * acknowledged and stored. The fixture gives each test its own directory, service, backend and
 * client; tests write a source file, steer the service by holding chunks, scripting status answers
 * or spoiling acknowledgements, then inspect its records. Interrupted transfers are covered twice:
 * by cancelling a run's context inside this process, and by killing a separate uploader process.
 * In both, the second run must continue at the last acknowledged offset.
 */
#include "backend/services/integrations/api/chunked_upload.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "backend/services/integrations/api/fake_upload_service.h"
#include "core/crypto.h"
#include "core/files.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/wait.h"

extern char** environ;

namespace tessaron::integrations::v1 {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kMiB = 1'048'576;

// Run goes through the whole client path (open, hash, build the request, send), while some tests
// do those steps by hand so they can alter the request or the file in between.
class ChunkedUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it must be writable and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/upload-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directory(dir_ / "store");
    service_ = std::make_unique<FakeUploadService>((dir_ / "store").string());
    backend_.AddService(service_.get());
    // Start returns an error value that tests true on failure, hence ASSERT_FALSE.
    ASSERT_FALSE(backend_.Start());
    client_ = NewIntegrationsServiceClient(backend_.Dial());
  }
  void TearDown() override {
    // Held chunks are let go before the backend stops, since a test that fails early can leave one
    // waiting. The directory goes last because the service was given a store inside it.
    service_->ReleaseHeld();
    backend_.Stop();
    fs::remove_all(dir_);
  }

  // A file of n pseudo-random bytes; its SHA-256 is returned.
  std::string WriteSource(const std::string& name, int64_t n) {
    // Seeding with the size makes the content repeatable: the same n gives the same bytes, and so
    // the same digest, on every run.
    std::mt19937 rng(static_cast<uint32_t>(n));
    std::string data(static_cast<size_t>(n), '\0');
    for (char& c : data) c = static_cast<char>(rng());
    // The temporary stream is destroyed at the end of the statement, so the data is flushed and
    // the file closed before a test opens it.
    std::ofstream(dir_ / name, std::ios::binary) << data;
    return core::Sha256Hex(data);
  }

  core::Result<FileUploadResponse> Run(const std::string& name, const std::string& request_id,
                                       std::vector<int64_t>* acks = nullptr,
                                       const core::Context& ctx = core::Context::Background()) {
    // The file is opened and hashed anew on each call. Two calls with the same name and request_id
    // therefore build equal requests while the file is unchanged, which is what makes the second
    // one a resumption.
    auto file = UploadFile::Open((dir_ / name).string());
    if (!file.ok()) return file.error();
    auto req = NewFileUploadRequest("setup-1", 3, request_id, *file);
    if (!req.ok()) return req.error();
    return SendFileChunks(ctx, *client_, *file, *req, [acks](const FileUploadResponse& a) {
      if (acks) acks->push_back(a.received_bytes());
    });
  }

  std::string StoredSha(const std::string& request_id) {
    auto data = core::ReadFile(service_->StoredPath(request_id));
    // A store that cannot be read gives a string that is no digest, so the caller's comparison is
    // what fails.
    return data.ok() ? core::Sha256Hex(*data) : "";
  }

  fs::path dir_;
  std::unique_ptr<FakeUploadService> service_;
  testing::FakeBackend backend_;
  std::unique_ptr<IntegrationsServiceClient> client_;
};

TEST_F(ChunkedUploadTest, SplitsIntoMebibyteChunksAndStoresTheFileWhole) {
  struct Case {
    int64_t size;
    std::vector<std::pair<int64_t, int64_t>> chunks;  // offset, length
  };
  // The sizes sit around the chunk boundary: exactly one chunk, one byte over, two and a half
  // chunks (2621440 = 2 * 1048576 + 524288) and less than one.
  const Case cases[] = {
      {kMiB, {{0, kMiB}}},
      {kMiB + 1, {{0, kMiB}, {kMiB, 1}}},
      {2'621'440, {{0, kMiB}, {kMiB, kMiB}, {2 * kMiB, 524'288}}},
      {17, {{0, 17}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string id = "req-" + std::to_string(c.size);
    std::string sha = WriteSource(id, c.size);
    std::vector<int64_t> acks;
    // All cases share one service, whose chunk record keeps growing, so only entries from this
    // index on belong to the current case.
    auto before = service_->chunks().size();
    auto result = Run(id, id, &acks);
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(result->state(), "queued");
    EXPECT_EQ(result->received_bytes(), c.size);

    auto seen = service_->chunks();
    std::vector<std::pair<int64_t, int64_t>> sent;
    std::vector<int64_t> want_acks;
    for (size_t i = before; i < seen.size(); ++i) sent.emplace_back(seen[i].offset, seen[i].length);
    // Each acknowledgement is the end of its chunk: the 2621440-byte case expects 1048576, 2097152
    // and 2621440.
    for (const auto& [off, len] : c.chunks) want_acks.push_back(off + len);
    EXPECT_EQ(sent, c.chunks);
    EXPECT_EQ(acks, want_acks);
    EXPECT_EQ(StoredSha(id), sha);
  }
}

TEST_F(ChunkedUploadTest, CancelledRunResumesAtTheAcknowledgedOffset) {
  // This size gives chunks at 0, 1, 2 and 3 MiB, the last one 5 bytes long. The third is the one
  // held.
  std::string sha = WriteSource("big.csv", 3 * kMiB + 5);
  service_->HoldChunkAt(2 * kMiB);
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  // Only a starting value; it does not match ErrUploadCall, so the check below passes only on an
  // error from the run itself.
  core::Result<FileUploadResponse> first = core::Error::New("not run");
  // Run blocks while its chunk is held, so it needs its own thread for this one to cancel it.
  std::thread run([&, c = ctx] { first = Run("big.csv", "r1", nullptr, c); });
  ASSERT_TRUE(testing::WaitUntil([&] { return service_->held() > 0; },
                                 std::chrono::milliseconds(2500), "the chunk to be held"));
  ASSERT_EQ(service_->held(), 1);
  // Cancelling only once the chunk is held ensures that a call is in flight. That is why the
  // failure is ErrUploadCall and not the bare context error returned between chunks.
  cancel();
  run.join();
  // The client can return before the server notices the cancellation, so the service's counter is
  // polled rather than read at once.
  ASSERT_TRUE(testing::WaitUntil([&] { return service_->cancelled_holds() > 0; },
                                 std::chrono::milliseconds(10000),
                                 "the held chunk to be cancelled"));
  ASSERT_EQ(service_->cancelled_holds(), 1);
  ASSERT_FALSE(first.ok());
  EXPECT_TRUE(core::Is(first.error(), ErrUploadCall)) << first.error().text();
  EXPECT_EQ(service_->received("r1"), 2 * kMiB);

  // No chunk has a negative offset, so nothing is held from here on.
  service_->HoldChunkAt(-1);
  std::vector<int64_t> acks;
  auto second = Run("big.csv", "r1", &acks);
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_EQ(acks, (std::vector<int64_t>{3 * kMiB, 3 * kMiB + 5}));
  EXPECT_EQ(service_->chunks()[3].offset, 2 * kMiB);  // 0, 1M, 2M (cancelled), 2M again
  EXPECT_EQ(StoredSha("r1"), sha);
  EXPECT_EQ(service_->begins(), 2);
}

TEST_F(ChunkedUploadTest, StatusAnswersDecideWhereARunStarts) {
  WriteSource("f.csv", 3 * kMiB);
  struct Case {
    const char* name;
    std::string state;
    int64_t received;
    bool ok;
    core::Error err;
  };
  // The position cases each break one rule for a 3 MiB file: 1000000 is neither a boundary nor the
  // total, 4 MiB is past the end, and -1 MiB is a multiple of the chunk size but negative.
  const Case cases[] = {
      {"uploading off a chunk boundary", "uploading", 1'000'000, false, ErrUploadPosition},
      {"uploading beyond the total", "uploading", 4 * kMiB, false, ErrUploadPosition},
      {"uploading below zero", "uploading", -kMiB, false, ErrUploadPosition},
      {"ready", "ready", 3 * kMiB, true, {}},
      {"queued", "queued", 3 * kMiB, true, {}},
      {"validating", "validating", 3 * kMiB, true, {}},
      {"failed", "failed", 3 * kMiB, false, ErrUploadState},
      {"unnamed", "", 0, false, ErrUploadState},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The script refers to the current case by reference. It is replaced on each pass and cleared
    // after the loop, while the table is still alive.
    service_->ScriptStatus([&c](const GetFileUploadRequest& r, GetFileUploadResponse* out) {
      out->set_state(c.state);
      out->set_received_bytes(c.received);
      out->set_total_bytes(r.total_bytes());
      out->set_records(c.state == "ready" ? 42 : 0);
      if (c.state == "ready") {
        out->mutable_setup()->set_id(r.id());
        out->mutable_setup()->set_revision(4);
        out->mutable_setup()->set_document_json(R"({"phase":"ready","upload":{}})");
      }
      return grpc::Status::OK;
    });
    std::string id = std::string("status-") + c.name;
    auto before = service_->chunks().size();
    auto result = Run("f.csv", id);
    auto seen = service_->chunks();
    EXPECT_EQ(result.ok(), c.ok) << (result.ok() ? "" : result.error().text());
    if (!c.ok) {
      EXPECT_TRUE(core::Is(result.error(), c.err)) << result.error().text();
    } else {
      EXPECT_EQ(result->state(), c.state);
      EXPECT_EQ(result->received_bytes(), c.received);
      EXPECT_EQ(result->records(), c.state == "ready" ? 42 : 0);
      // The setup after the import is passed through untouched.
      EXPECT_EQ(result->has_setup(), c.state == "ready");
      if (c.state == "ready") {
        EXPECT_EQ(result->setup().document_json(), R"({"phase":"ready","upload":{}})");
        EXPECT_EQ(result->setup().revision(), 4);
      }
    }
    EXPECT_EQ(seen.size(), before) << "no chunk may be sent";
  }
  service_->ScriptStatus(nullptr);
}

TEST_F(ChunkedUploadTest, UploadingAtTheTotalOffAChunkBoundaryIsComplete) {
  WriteSource("odd.csv", kMiB + 10);
  service_->ScriptStatus([](const GetFileUploadRequest& r, GetFileUploadResponse* out) {
    out->set_state("uploading");
    out->set_received_bytes(r.total_bytes());
    out->set_total_bytes(r.total_bytes());
    return grpc::Status::OK;
  });
  // The status reports 1048586 of 1048586 bytes, which is off a boundary but equal to the total,
  // so the run returns that status as its result.
  auto result = Run("odd.csv", "odd");
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result->received_bytes(), kMiB + 10);
  EXPECT_TRUE(service_->chunks().empty());
}

TEST_F(ChunkedUploadTest, FailuresEndTheRun) {
  WriteSource("two.csv", kMiB + 1);

  // A spoiled acknowledgement stops the run after that chunk.
  service_->SpoilAcks(1);
  auto bad_ack = Run("two.csv", "ack");
  ASSERT_FALSE(bad_ack.ok());
  EXPECT_TRUE(core::Is(bad_ack.error(), ErrUploadAck)) << bad_ack.error().text();
  // The file needs two chunks, so a count of one shows that the second was not sent.
  EXPECT_EQ(service_->chunks().size(), 1u);
  service_->SpoilAcks(0);

  // Any status but NOT_FOUND from GetFileUpload ends the run before a chunk.
  service_->ScriptStatus([](const GetFileUploadRequest&, GetFileUploadResponse*) {
    return grpc::Status(grpc::StatusCode::UNAVAILABLE, "backend restarting");
  });
  auto unavailable = Run("two.csv", "unavail");
  ASSERT_FALSE(unavailable.ok());
  EXPECT_TRUE(core::Is(unavailable.error(), ErrUploadCall));
  EXPECT_NE(unavailable.error().text().find("code = Unavailable desc = backend restarting"),
            std::string::npos);
  service_->ScriptStatus(nullptr);

  // BeginFileUpload's refusal ends the run.
  auto file = UploadFile::Open((dir_ / "two.csv").string());
  ASSERT_TRUE(file.ok());
  auto req = NewFileUploadRequest("setup-1", 1, "begin", *file);
  ASSERT_TRUE(req.ok());
  // SendFileChunks compares only the size with the file, so this digest gets past the local check
  // and the refusal has to come from the call.
  req->set_sha256("short");
  auto refused = SendFileChunks(core::Context::Background(), *client_, *file, *req);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().text().find("BeginFileUpload"), std::string::npos);

  // A request whose size is not the file's is refused before any call.
  req = NewFileUploadRequest("setup-1", 1, "size", *file);
  // The request now claims 2097152 bytes while the file holds 1048577.
  req->set_total_bytes(2 * kMiB);
  auto size = SendFileChunks(core::Context::Background(), *client_, *file, *req);
  EXPECT_TRUE(core::Is(size.error(), ErrUploadRequest));

  EXPECT_TRUE(core::Is(NewFileUploadRequest("setup-1", 0, "r", *file).error(), ErrUploadRequest));
  EXPECT_TRUE(core::Is(NewFileUploadRequest("", 1, "r", *file).error(), ErrUploadRequest));
  // A directory can be opened read-only, so it is the regular-file test in Open that rejects it.
  EXPECT_TRUE(core::Is(UploadFile::Open(dir_.string()).error(), ErrUploadFile));
}

TEST_F(ChunkedUploadTest, FileChangedBetweenChunksStopsTheRun) {
  WriteSource("grow.csv", kMiB + 1);
  auto file = UploadFile::Open((dir_ / "grow.csv").string());
  ASSERT_TRUE(file.ok());
  auto req = NewFileUploadRequest("setup-1", 1, "grow", *file);
  ASSERT_TRUE(req.ok());
  // The progress step appends a byte after the first acknowledgement, growing the file from
  // 1048577 to 1048578 bytes. The next pass sees the new size before it reads the last chunk,
  // whatever the clock resolution of the modification time.
  auto result = SendFileChunks(
      core::Context::Background(), *client_, *file, *req,
      [&](const FileUploadResponse&) { std::ofstream(dir_ / "grow.csv", std::ios::app) << "x"; });
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(core::Is(result.error(), ErrUploadChanged)) << result.error().text();
  EXPECT_EQ(service_->chunks().size(), 1u);
}

TEST_F(ChunkedUploadTest, ZeroByteFileSendsNoChunk) {
  std::string sha = WriteSource("empty.csv", 0);
  auto file = UploadFile::Open((dir_ / "empty.csv").string());
  ASSERT_TRUE(file.ok());
  auto req = NewFileUploadRequest("setup-1", 1, "empty", *file);
  ASSERT_TRUE(req.ok());
  EXPECT_EQ(req->sha256(), sha);
  EXPECT_EQ(req->total_bytes(), 0);
  // Begin is still called, but position 0 already equals the total of 0, so the loop returns
  // before any read and the result is the empty response.
  auto result = SendFileChunks(core::Context::Background(), *client_, *file, *req);
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result->state(), "");  // nothing held, nothing acknowledged
  EXPECT_EQ(result->received_bytes(), 0);
  EXPECT_EQ(service_->begins(), 1);
  EXPECT_TRUE(service_->chunks().empty());
}

// The uploader as its own process, killed while chunk 3 is in flight and started again.
TEST_F(ChunkedUploadTest, KilledProcessResumesWithoutResendingAcknowledgedChunks) {
  // 5243003 bytes: five full chunks and a last one of 123 bytes at 5242880.
  const int64_t size = 5 * kMiB + 123;
  std::string sha = WriteSource("kill.csv", size);
  service_->HoldChunkAt(2 * kMiB);

  // Starts the uploader with its standard output on a pipe and hands the read end to the caller,
  // who must close it and reap the process.
  auto spawn = [&](int* out_fd) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string addr = backend_.address(), path = (dir_ / "kill.csv").string();
    const char* argv[] = {UPLOAD_CHILD, addr.c_str(), path.c_str(), "setup-1",
                          "4",          "kill-req",   nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, UPLOAD_CHILD, &actions, nullptr, const_cast<char**>(argv), environ),
              0);
    // The parent's write end is closed right after this. If it stayed open, reading the pipe to
    // its end would never finish, even with the child gone.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    *out_fd = fds[0];
    return pid;
  };
  auto read_lines = [](int fd) {
    std::vector<std::string> lines;
    FILE* f = ::fdopen(fd, "r");
    char buf[256];
    while (std::fgets(buf, sizeof buf, f)) {
      std::string line(buf);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      lines.push_back(line);
      // The third chunk is held, so the child prints nothing more and waiting for end of file
      // would hang. The stream is returned open for the caller to close.
      if (line == "ack 2097152") break;
    }
    return std::make_pair(f, lines);
  };

  int fd = -1;
  pid_t pid = spawn(&fd);
  auto [f1, lines1] = read_lines(fd);
  EXPECT_EQ(lines1, (std::vector<std::string>{"ack 1048576", "ack 2097152"}));
  // The second acknowledgement does not prove that the third chunk has arrived, so the kill waits
  // until the service holds it.
  ASSERT_TRUE(testing::WaitUntil([&] { return service_->held() > 0; },
                                 std::chrono::milliseconds(5000), "the chunk to be held"));
  ASSERT_EQ(service_->held(), 1);
  // SIGKILL cannot be caught, so the child gets no chance to cancel its call or tidy up.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  std::fclose(f1);
  // The backend sees the dead peer's chunk cancelled and keeps nothing of it.
  ASSERT_TRUE(testing::WaitUntil([&] { return service_->cancelled_holds() > 0; },
                                 std::chrono::milliseconds(10000),
                                 "the held chunk to be cancelled"));
  ASSERT_EQ(service_->cancelled_holds(), 1);
  service_->HoldChunkAt(-1);
  service_->ReleaseHeld();

  // The same arguments give the same request, so this process resumes the killed one's upload.
  pid = spawn(&fd);
  FILE* f2 = ::fdopen(fd, "r");
  std::vector<std::string> lines2;
  char buf[256];
  while (std::fgets(buf, sizeof buf, f2)) {
    lines2.emplace_back(buf);
    // Drops the newline that fgets keeps.
    lines2.back().pop_back();
  }
  std::fclose(f2);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The first line is 3145728, the end of the chunk at 2097152: the new process starts with the
  // held chunk and acknowledges neither of the first two again.
  EXPECT_EQ(lines2, (std::vector<std::string>{"ack 3145728", "ack 4194304", "ack 5242880",
                                              "ack 5243003", "done queued 5243003"}));
  EXPECT_EQ(StoredSha("kill-req"), sha);

  // Only the chunk the killed run never saw acknowledged went twice.
  std::map<int64_t, int> sends;
  // The service also records a chunk that is later cancelled, so the held one counts once for each
  // process.
  for (const auto& c : service_->chunks()) ++sends[c.offset];
  for (const auto& [offset, n] : sends) {
    EXPECT_EQ(n, offset == 2 * kMiB ? 2 : 1) << offset;
  }
  EXPECT_EQ(service_->received("kill-req"), size);
}

}  // namespace
}  // namespace tessaron::integrations::v1
