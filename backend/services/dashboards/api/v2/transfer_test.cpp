// The transfer stream driven against scripted loopback servers: the frames the desktop sends,
// the frames it accepts, the unary fall-back and the bounded restart.
#include "backend/services/dashboards/api/v2/transfer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "backend/grpccall/grpccall.h"
#include "backend/services/dashboards/api/v2/scripted_views_test.h"
#include "core/crypto.h"
#include "core/format.h"
#include "google/rpc/error_details.pb.h"
#include "google/rpc/status.pb.h"

namespace tessaron::dashboards::v2 {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::SendDocument;
using test::TransferStream;

// A signed 64-bit constant, so the tests can add to it and compare it with `int64_t` frame sizes
// and `kMaxDocumentBytes` without mixing signs; it is converted to `size_t` where a string length
// is needed.
constexpr int64_t MiB = 1'048'576;

// A put with its metadata filled and `content_json` left empty: a test passes the content
// separately as a `ContentSource`, and the transfer decides whether it travels as chunks or, in
// the fall-back, inside the unary request.
TransferDocumentRequest PutCommand() {
  TransferDocumentRequest c;
  PutDocumentRequest* put = c.mutable_put();
  put->set_id("doc-1");
  put->set_request_id("0190a5e0-0000-7000-8000-000000000001");
  put->set_surface("views");
  put->set_kind("dashboard");
  put->set_title("Sales");
  put->set_save(true);
  return c;
}

// Adds two things to the scripted backend of `ViewsFixture`: a directory of its own for each test,
// and a recorder of the client's frames. A test sets the `views_` handler first, then calls
// `TransferDocument` on `client_`, then looks at the outcome and at `frames_`.
class TransferTest : public test::ViewsFixture {
 protected:
  void SetUp() override {
    test::ViewsFixture::SetUp();
    // `mkdtemp` replaces the six X's in place, so the template has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/views-transfer-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    test::ViewsFixture::TearDown();
    fs::remove_all(dir_);
  }
  fs::path WriteFile(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file, so the whole content is on disk before the path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // Records every client frame and answers with `doc`.
  void RecordAndAnswer(const std::string& doc) {
    // `doc` is captured by value because the handler runs after `RecordAndAnswer` has returned.
    // `ReadAll` comes before `SendDocument`, so the client has finished sending when the answer
    // starts; an answer sent earlier would be refused as an invalid response.
    views_.transfer = [this, doc](TransferStream* s) {
      frames_ = ReadAll(s);
      SendDocument(s, doc);
      return grpc::Status::OK;
    };
  }
  fs::path dir_;
  // The frames of the latest stream that `RecordAndAnswer` served. They are assigned as a whole,
  // not appended, so a test that loops over cases sees just its current transfer.
  std::vector<TransferDocumentRequest> frames_;
};

// Tries the sizes around the cut: nothing, exactly one full chunk, and one byte more. Empty inline
// content counts as given content but yields no content frame, so the server sees the command
// alone.
TEST_F(TransferTest, PutCutsInlineContentIntoMebibyteFrames) {
  struct Case {
    int64_t size;
    std::vector<int64_t> frames;
  };
  // Worked case: 1,048,577 bytes must give content frames of 1,048,576 and 1 bytes, hence three
  // frames with the command in front. Exactly 1,048,576 bytes must not be followed by an empty
  // frame.
  for (const Case& c : {Case{0, {}}, Case{MiB, {MiB}}, Case{MiB + 1, {MiB, 1}}}) {
    SCOPED_TRACE(c.size);
    RecordAndAnswer(R"({"id":"doc-1","version":2})");
    // `ContentSource` holds a view of this string and not a copy, so the string is a named local
    // that lives through the blocking call.
    std::string content(static_cast<size_t>(c.size), 'c');
    auto out = TransferDocument(core::Context::Background(), *client_, PutCommand(),
                                ContentSource{content, {}});
    ASSERT_TRUE(out.ok()) << out.error().text();
    EXPECT_EQ(out->document_json, R"({"id":"doc-1","version":2})");
    EXPECT_FALSE(out->via_unary);
    // An assertion that ends the test, since the loop below indexes `frames_` by the expected
    // count and would read past the end if a frame were lacking.
    ASSERT_EQ(frames_.size(), c.frames.size() + 1);
    EXPECT_TRUE(frames_[0].has_put());
    EXPECT_TRUE(frames_[0].put().content_json().empty());
    EXPECT_TRUE(frames_[0].content_chunk().empty());
    for (size_t i = 0; i < c.frames.size(); ++i) {
      const TransferDocumentRequest& f = frames_[i + 1];
      EXPECT_EQ(f.command_case(), TransferDocumentRequest::COMMAND_NOT_SET);
      EXPECT_EQ(static_cast<int64_t>(f.content_chunk().size()), c.frames[i]);
      // Rebuilds a frame with the chunk alone and compares the serialized bytes, which shows that
      // no other field was set, including those the checks above do not name.
      TransferDocumentRequest only;
      only.set_content_chunk(f.content_chunk());
      EXPECT_EQ(f.SerializeAsString(), only.SerializeAsString());
    }
  }
}

TEST_F(TransferTest, ImportSendsContentThenOriginalWithItsDigest) {
  // Original and content are both slightly longer than one chunk, so each is cut in two: 1 MiB +
  // 10 bytes and 1 MiB + 3 bytes. With the command that makes the five frames expected below.
  std::string original(MiB + 10, '\0');
  // The product is cut to one byte, so the pattern runs through all 256 byte values, NUL included,
  // before it repeats. A text conversion or a small shift at the chunk border would change the
  // bytes.
  for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<char>(i * 7);
  fs::path orig = WriteFile("Budget.xlsx", original);
  // A run of opening braces is not JSON, yet the import is expected to succeed: the JSON check
  // concerns the document that comes back, not the content that goes up.
  fs::path staged = WriteFile("content.json", std::string(MiB + 3, '{'));
  RecordAndAnswer(R"({"id":"wb"})");
  TransferDocumentRequest c;
  // Kind, save and the whole `original` metadata stay unset here, so the values checked in the
  // first frame below must have been filled in by the transfer.
  PutDocumentRequest* doc = c.mutable_import_file()->mutable_document();
  doc->set_id("wb");
  doc->set_request_id("r");
  doc->set_surface("views");
  doc->set_title("Budget");
  // No inline bytes are given, which is what makes the staged file count. `orig` turns into an
  // `OriginalSource` through its converting constructor, without size or digest, so the transfer
  // has to measure the file itself.
  auto out = TransferDocument(core::Context::Background(), *client_, c,
                              ContentSource{std::nullopt, staged}, orig);
  ASSERT_TRUE(out.ok()) << out.error().text();
  ASSERT_EQ(frames_.size(), 5u);
  const ImportFileRequest& import = frames_[0].import_file();
  EXPECT_EQ(import.document().kind(), "workbook");
  EXPECT_TRUE(import.document().save());
  EXPECT_EQ(import.original().filename(), "Budget.xlsx");
  EXPECT_EQ(import.original().size(), static_cast<int64_t>(original.size()));
  EXPECT_EQ(import.original().sha256(), core::Sha256Hex(original));
  EXPECT_EQ(frames_[1].content_chunk().size(), static_cast<size_t>(MiB));
  EXPECT_EQ(frames_[2].content_chunk().size(), 3u);
  // Joining the two chunks checks their order and that no byte is lost or doubled at the border,
  // without fixing where the cut falls.
  EXPECT_EQ(frames_[3].original_chunk() + frames_[4].original_chunk(), original);
  EXPECT_TRUE(frames_[3].content_chunk().empty());
}

TEST_F(TransferTest, InlineContentOverTheLimitIsRefusedBeforeTheStreamOpens) {
  const size_t n = static_cast<size_t>(kMaxInlineContentBytes) + 1;
  // Reserved, never touched: the refusal reads only the length.
  void* p = ::mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  // The backend is ready to answer successfully, so a transfer that did get through would return a
  // document and fail the test instead of producing some other error.
  RecordAndAnswer("{}");
  auto out = TransferDocument(core::Context::Background(), *client_, PutCommand(),
                              ContentSource{std::string_view(static_cast<char*>(p), n), {}});
  ::munmap(p, n);
  // The mapping is released before this point because a failed assertion returns at once and would
  // leave it behind; the outcome holds nothing that points into it.
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.error().text().find("over the 512000000-byte limit"), std::string::npos);
  // No method was recorded, so the length was refused on the desktop before any call reached the
  // backend, neither the stream nor the unary put.
  EXPECT_TRUE(backend_.methods().empty());
}

TEST_F(TransferTest, BrokenProtocolCasesFailWithTheirText) {
  struct Case {
    const char* name;
    std::vector<TransferDocumentResponse> frames;
    const char* text;
  };
  // Sets the document chunk and both inference fields of one response frame, so a case can mix
  // them; an empty argument stands for a field the case leaves out.
  auto frame = [](std::string chunk, std::string request, std::string org) {
    TransferDocumentResponse r;
    r.set_document_chunk(std::move(chunk));
    r.set_inference_request(std::move(request));
    r.set_inference_organization_id(std::move(org));
    return r;
  };
  // Each list breaks one rule. A document chunk does not excuse an inference field beside it, and
  // a good first chunk does not excuse an empty second frame. The NUL case gives its length, 7 (2
  // + 1 + 4), because a plain literal would end at the NUL and leave the valid document `{}`.
  const std::vector<Case> cases = {
      {"model call", {frame("", "{}", "org")}, kInvalidInferenceTransfer},
      {"organization only", {frame("{", "", "org")}, kInvalidInferenceTransfer},
      {"empty frame", {frame("{", "", ""), frame("", "", "")}, kInvalidDocumentSize},
      {"big chunk", {frame(std::string(MiB + 1, ' '), "", "")}, kInvalidDocumentSize},
      {"no bytes", {}, kEmptyDocumentTransfer},
      {"not json", {frame("{\"a\":", "", "")}, "document is not valid JSON"},
      {"junk after a NUL",
       {frame(std::string("{}\0junk", 7), "", "")},
       "document is not valid JSON"},
      {"byte-order mark", {frame("\xEF\xBB\xBF{}", "", "")}, "document is not valid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    views_.transfer = [&](TransferStream* s) {
      // Takes in the whole request before any frame is written, so the failure comes from the
      // frame under test and not from a stream that answered too early.
      ReadAll(s);
      for (const auto& f : c.frames) s->Write(f);
      // The server reports success in each case, so the INTERNAL status expected below has to come
      // from the client's own checks.
      return grpc::Status::OK;
    };
    auto out = TransferDocument(core::Context::Background(), *client_, PutCommand());
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(grpccall::StatusCodeOf(out.error()), grpc::StatusCode::INTERNAL);
    EXPECT_NE(out.error().text().find(c.text), std::string::npos) << out.error().text();
  }
}

// A server that ends the stream while the desktop is still sending: its status is the answer,
// unless it sent a frame first, which no request that was not whole can have earned.
TEST_F(TransferTest, AServerThatEndsTheStreamFirstAnswersWithItsStatusNeverAFrame) {
  struct Case {
    const char* name;
    bool frame_first;
    grpc::StatusCode code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a status alone", false, grpc::StatusCode::FAILED_PRECONDITION, "version conflict"},
      {"a frame, then the status", true, grpc::StatusCode::INTERNAL, kInvalidTransferResponse},
  };
  // Far more than the stream's flow-control window, so the sends are still going when the
  // server has ended.
  const std::string content(static_cast<size_t>(48 * MiB), 'c');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reads the command and then returns while content is still on its way. The optional document
    // is valid JSON, so what makes it unacceptable is its timing, not its text.
    views_.transfer = [&](TransferStream* s) {
      TransferDocumentRequest first;
      (void)s->Read(&first);
      if (c.frame_first) SendDocument(s, "{}");
      return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "version conflict");
    };
    auto out = TransferDocument(core::Context::Background(), *client_, PutCommand(),
                                ContentSource{content, {}});
    ASSERT_FALSE(out.ok());
    // The server ends with FAILED_PRECONDITION both times. Alone, that status reaches the caller;
    // after an early frame it gives way to INTERNAL, because the protocol was broken before the
    // status came.
    EXPECT_EQ(grpccall::StatusCodeOf(out.error()), c.code);
    EXPECT_NE(out.error().text().find(c.text), std::string::npos) << out.error().text();
  }
}

TEST(ServerFrameReaderTest, DocumentBoundIsInclusive) {
  // 0 brings the total exactly to the bound, which is accepted; 1 goes one byte past it, which is
  // refused. The reader is driven directly, without a stream or a server.
  for (int64_t extra : {0, 1}) {
    ServerFrameReader reader(/*relay=*/false);
    TransferDocumentResponse chunk;
    // Spaces are no JSON document, but `Accept` passes them: this test concerns the size count,
    // and the reader does not judge the text as chunks arrive.
    chunk.set_document_chunk(std::string(MiB, ' '));
    const int64_t full = kMaxDocumentBytes / MiB;
    for (int64_t i = 0; i < full; ++i) ASSERT_TRUE(reader.Accept(chunk).ok());
    // `full` is rounded down, so this last chunk holds the remainder below the bound plus `extra`
    // and stays within 1 MiB. The refusal is then due to the total and not to an oversized chunk.
    chunk.set_document_chunk(std::string(kMaxDocumentBytes - full * MiB + extra, ' '));
    auto last = reader.Accept(chunk);
    if (extra == 0) {
      ASSERT_TRUE(last.ok());
      EXPECT_EQ(reader.document_bytes(), kMaxDocumentBytes);
      EXPECT_FALSE(reader.AtEnd());
    } else {
      ASSERT_FALSE(last.ok());
      EXPECT_NE(last.error().text().find(kInvalidDocumentSize), std::string::npos);
    }
  }
}

TEST_F(TransferTest, UnimplementedStreamFallsBackToTheUnaryTwin) {
  // Keeps the unary request, to show that the inline content was moved into `content_json` and
  // that the rest of the command, such as the title, came along unchanged.
  PutDocumentRequest seen;
  views_.put = [&](const PutDocumentRequest& q, PutDocumentResponse* r) {
    seen = q;
    r->set_document_json(R"({"id":"doc-1","version":3})");
    return grpc::Status::OK;
  };
  auto out = TransferDocument(core::Context::Background(), *client_, PutCommand(),
                              ContentSource{std::string_view(R"({"blocks":[]})"), {}});
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_TRUE(out->via_unary);
  EXPECT_EQ(out->document_json, R"({"id":"doc-1","version":3})");
  EXPECT_EQ(seen.content_json(), R"({"blocks":[]})");
  EXPECT_EQ(seen.title(), "Sales");
  // The order matters: the stream is tried first, and the twin is called once, after the stream
  // was answered UNIMPLEMENTED. No transfer handler is set in this test.
  EXPECT_EQ(backend_.methods(),
            (std::vector<std::string>{"/tessaron.dashboards.v2.ViewsService/TransferDocument",
                                      "/tessaron.dashboards.v2.ViewsService/PutDocument"}));

  // A twin whose reply is not JSON is an invalid response.
  views_.get = [](const GetDocumentRequest&, GetDocumentResponse* r) {
    r->set_document_json("not json");
    return grpc::Status::OK;
  };
  // The same fall-back for a get, which has no content to carry over. The twin answers OK, so the
  // failure arises from checking its reply.
  TransferDocumentRequest get;
  get.mutable_get()->set_id("doc-1");
  auto bad = TransferDocument(core::Context::Background(), *client_, get);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "invalid views response: document_json is not valid JSON");

  // An import has no twin.
  TransferDocumentRequest import;
  import.mutable_import_file()->mutable_document()->set_id("wb");
  auto imp =
      TransferDocument(core::Context::Background(), *client_, import,
                       ContentSource{std::string_view("{}"), {}}, WriteFile("a.csv", "a,b\n"));
  ASSERT_FALSE(imp.ok());
  // With no unary call to turn to, the stream's own UNIMPLEMENTED status reaches the caller even
  // though `unary_fallback` is at its default of true.
  EXPECT_EQ(grpccall::StatusCodeOf(imp.error()), grpc::StatusCode::UNIMPLEMENTED);
}

// Builds a status the way gRPC carries rich errors: a `RetryInfo` packed into a
// `google.rpc.Status`, which is serialized into the binary details of the `grpc::Status`.
// `RetryDelay` reads the delay from there; code and message alone would not ask for a restart.
grpc::Status RetryLater(int seconds) {
  google::rpc::RetryInfo info;
  info.mutable_retry_delay()->set_seconds(seconds);
  google::rpc::Status detail;
  detail.set_code(grpc::StatusCode::RESOURCE_EXHAUSTED);
  detail.set_message("busy");
  detail.add_details()->PackFrom(info);
  return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "busy", detail.SerializeAsString());
}

TEST_F(TransferTest, RetryInfoRestartsTheTransferAfterItsDelay) {
  // Atomic because the server's handler counts on its own thread while the test reads the count
  // during the transfer.
  std::atomic<int> attempts{0};
  views_.transfer = [&](TransferStream* s) {
    ReadAll(s);
    if (++attempts == 1) return RetryLater(2);
    SendDocument(s, "{}");
    return grpc::Status::OK;
  };
  core::ManualClock clock;
  core::Result<TransferOutcome> out = core::Error::New("not run");
  // `TransferDocument` blocks through the restart delay, so it needs a thread of its own while
  // this one moves the manual clock.
  std::thread t([&] {
    out = TransferDocument(core::Context::Background(), *client_, PutCommand(),
                           ContentSource{std::string_view("{}"), {}}, {}, TransferOptions{&clock});
  });
  // Waits until the transfer is asleep on the clock. Advancing earlier could let the two seconds
  // pass before the sleep begins, and then nothing would wake it.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_EQ(attempts.load(), 1);
  clock.Advance(std::chrono::seconds(2));
  t.join();
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(out->restarts, 1);
  EXPECT_EQ(attempts.load(), 2);
}

TEST_F(TransferTest, RestartsAreCappedAndAStatusWithoutRetryInfoIsFinal) {
  std::atomic<int> attempts{0};
  // Switches the handler from a status with `RetryInfo` to a bare one. It is changed between
  // transfers, when no handler is running.
  bool with_detail = true;
  views_.transfer = [&](TransferStream* s) {
    ReadAll(s);
    ++attempts;
    return with_detail ? RetryLater(1)
                       : grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "quota");
  };
  core::ManualClock clock;
  core::Result<TransferOutcome> out = core::Error::New("not run");
  auto cancellable = core::Context::WithCancel(core::Context::Background());
  const core::Context ctx = cancellable.first;
  // `std::thread` has no timed join, so the promise lets the test wait for the end of the transfer
  // with a limit instead of hanging on one that keeps waiting.
  std::promise<void> finished;
  std::future<void> ended = finished.get_future();
  std::thread t([&] {
    out = TransferDocument(ctx, *client_, PutCommand(), {}, {}, TransferOptions{&clock});
    finished.set_value();
  });
  // A backend that always asks to wait: each allowed wait is let pass, and after the last
  // restart the driver must give up rather than wait again.
  for (int i = 1; i <= kMaxTransferRestarts; ++i) {
    // The awaited number rises with `i`, so each round waits for a further sleep and not for one
    // already passed. A miss is recorded and leaves the loop without returning, because the thread
    // still has to be joined.
    if (!clock.WaitForSleeps(i, std::chrono::seconds(10))) {
      ADD_FAILURE() << "the transfer did not wait before restart " << i;
      break;
    }
    clock.Advance(std::chrono::seconds(1));
  }
  const bool gave_up = ended.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  cancellable.second();  // ends a wait past the cap, so the thread can be joined
  t.join();
  // The assertions wait until after the join: returning with the thread still joinable would end
  // the whole test program. `gave_up` was taken before the cancel, so the cancel cannot make it
  // true.
  ASSERT_TRUE(gave_up) << "the transfer still waited after " << kMaxTransferRestarts << " restarts";
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(grpccall::StatusCodeOf(out.error()), grpc::StatusCode::RESOURCE_EXHAUSTED);
  // The first attempt is not a restart, hence one more attempt than the cap.
  EXPECT_EQ(attempts.load(), kMaxTransferRestarts + 1);

  with_detail = false;
  attempts = 0;
  // Runs on the test's own thread because no wait is expected. Nothing advances the clock here, so
  // a transfer that slept would hang instead of passing unnoticed.
  auto final_status = TransferDocument(core::Context::Background(), *client_, PutCommand(), {}, {},
                                       TransferOptions{&clock});
  ASSERT_FALSE(final_status.ok());
  EXPECT_EQ(attempts.load(), 1);
}

TEST_F(TransferTest, ResultFileAppearsOnlyForAWholeValidDocument) {
  fs::path dest = dir_ / "doc.json";
  RecordAndAnswer(R"({"id":"doc-1"})");
  TransferOptions options;
  options.result_file = dest;
  TransferDocumentRequest get;
  get.mutable_get()->set_id("doc-1");
  auto out = TransferDocument(core::Context::Background(), *client_, get, {}, {}, options);
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_TRUE(out->document_json.empty());
  // The text `{"id":"doc-1"}` is 14 bytes long. The count is reported although `document_json`
  // stays empty, since the document went to the file.
  EXPECT_EQ(out->document_bytes, 14);
  std::ifstream in(dest);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"id":"doc-1"})");

  fs::path other = dir_ / "broken.json";
  options.result_file = other;
  // Broken, or JSON only to a reader that stops at a NUL or skips a byte-order mark.
  for (std::string bad :
       {std::string(R"({"id":)"), std::string("{}\0junk", 7), std::string("\xEF\xBB\xBF{}")}) {
    SCOPED_TRACE(core::Quote(bad));
    RecordAndAnswer(bad);
    EXPECT_FALSE(
        TransferDocument(core::Context::Background(), *client_, get, {}, {}, options).ok());
    // The one entry is `doc.json` from the first half. A count of 1 shows that neither
    // `broken.json` nor a temporary file was left behind by the failed transfer.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  }
}

// Three refusals: no command at all, a compose, which is in the oneof but not among the transfer's
// commands, and content handed to a revert, which takes none. The empty method list at the end
// shows that all three were decided before any call.
TEST_F(TransferTest, CommandsThatAreNotTransferCommandsAreRefused) {
  TransferDocumentRequest none;
  EXPECT_FALSE(TransferDocument(core::Context::Background(), *client_, none).ok());
  TransferDocumentRequest compose;
  compose.mutable_compose()->set_id("d");
  EXPECT_FALSE(TransferDocument(core::Context::Background(), *client_, compose).ok());
  TransferDocumentRequest revert;
  revert.mutable_revert()->set_id("d");
  EXPECT_FALSE(TransferDocument(core::Context::Background(), *client_, revert,
                                ContentSource{std::string_view("{}"), {}})
                   .ok());
  EXPECT_TRUE(backend_.methods().empty());
}

}  // namespace
}  // namespace tessaron::dashboards::v2
