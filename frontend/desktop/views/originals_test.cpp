// Staged originals against the registry and a scripted views backend: the begin and chunk rules,
// two uploads per owner, leases across transfer attempts, and the verified download with the
// save dialog, including the repaired name that already exists.
#include <gtest/gtest.h>

#include <fstream>

#include "backend/grpccall/grpccall.h"
#include "backend/services/dashboards/api/v2/rules.h"
#include "core/crypto.h"
#include "core/format.h"
#include "core/utf8.h"
#include "frontend/desktop/views/views_test_support.h"

namespace tessaron::views {
namespace {

using testing::GatewayFixture;
namespace v2 = dashboards::v2;
namespace fs = std::filesystem;

// Success and failure fold into one string, so a single EXPECT_EQ can check a reply such as {} or
// a refusal text, and a mismatch prints whichever came back.
std::string Text(const core::Result<std::string>& r) { return r.ok() ? *r : r.error().text(); }
// A lease has no text to show, so success becomes a fixed word. The tests compare this overload
// with refusals, and an unexpected lease then fails as "leased".
std::string Text(const core::Result<OriginalLease>& r) {
  return r.ok() ? "leased" : r.error().text();
}

// Each helper fills a fresh request and calls MakeDeps() again, so the handle and the fixture's
// owner are what tie one call to the next.
class OriginalsTest : public GatewayFixture {
 protected:
  // The full action string is passed on, prefix included, which lets a test send a workbook action
  // for a handle begun as an original.
  core::Result<std::string> Act(const std::string& action, const std::string& handle,
                                int64_t offset = 0, std::string data = "") {
    ViewsRequest r;
    r.Action = action;
    r.OriginalHandle = handle;
    r.ChunkOffset = offset;
    r.ChunkData = std::move(data);
    return stageOriginal(MakeDeps(), r);
  }
  // The kind carries its own hyphen: "workbook-" gives the action "workbook-begin".
  core::Result<std::string> Begin(const std::string& name, int64_t size,
                                  const std::string& kind = "original-") {
    ViewsRequest r;
    r.Action = kind + "begin";
    r.FileName = name;
    r.FileSize = size;
    return stageOriginal(MakeDeps(), r);
  }
  // The result is dereferenced unchecked, so this is for a begin that succeeded; a refused one
  // holds no JSON to parse.
  static std::string HandleOf(const core::Result<std::string>& r) {
    return core::ParseJson(*r)->at("handle").get<std::string>();
  }
};

// The limit is decimal: 512,000,000 bytes pass and one more is refused. The last case shows that a
// leading space and an upper-case extension do not spoil a name.
TEST_F(OriginalsTest, BeginTakesOneTo512MillionBytesAndExcelOrCsvNames) {
  struct Case {
    std::string name;
    int64_t size;
    const char* refusal;  // null: accepted
  };
  const std::vector<Case> cases = {
      {"a.csv", 0, kFileTooLarge},
      {"a.csv", 512'000'000, nullptr},
      {"a.csv", 512'000'001, kFileTooLarge},
      {"dir/a.csv", 10, kInvalidFileName},
      {"dir\\a.csv", 10, kInvalidFileName},
      {"notes.txt", 10, kInvalidFileName},
      {" Q3.XLSX", 10, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.size));
    auto out = Begin(c.name, c.size);
    if (c.refusal) {
      EXPECT_EQ(Text(out), c.refusal);
    } else {
      ASSERT_TRUE(out.ok()) << out.error().text();
      EXPECT_TRUE(v2::IsCanonicalUuid(HandleOf(out)));
      // Cancelling hands the slot back, so accepted cases added to the table later do not run into
      // the limit of two per owner.
      EXPECT_EQ(Text(Act("original-cancel", HandleOf(out))), "{}");
    }
  }
  // No staging file leaves a name in the temporary folder.
  EXPECT_TRUE(TempNames().empty());
  // Without a backend connection nothing is staged.
  Deps none = MakeDeps();
  // One byte is within the size range, so the refusal below comes from the missing backend
  // although it carries the size text.
  none.backend = nullptr;
  ViewsRequest r;
  r.Action = "workbook-begin";
  r.FileName = "a.csv";
  r.FileSize = 1;
  EXPECT_EQ(Text(stageOriginal(none, r)), kFileTooLarge);
}

TEST_F(OriginalsTest, ChunksArriveInOrderAndWithinTheTotal) {
  const int64_t MiB = 1'048'576;
  // The total is 1,048,578 bytes: one chunk of a full mebibyte and a last one of two bytes, so the
  // upload is still incomplete after the first.
  std::string h = HandleOf(Begin("big.csv", MiB + 2));
  EXPECT_EQ(Text(Act("original-status", h)), R"({"available":false})");
  EXPECT_EQ(Text(Act("original-chunk", h, 0, std::string(MiB, 'a'))), "{}");
  struct Case {
    const char* name;
    int64_t offset;
    std::string data;
  };
  // The next chunk is due at offset 1,048,576 with two bytes to go. Offset 0 is behind that, MiB +
  // 1 leaves a gap, and "bcd" would end one byte past the total. A refusal must leave the upload
  // unchanged, since "bc" is still accepted at the same offset further down.
  const std::vector<Case> refused = {
      {"the same chunk again", 0, std::string(MiB, 'a')},
      {"ahead of its turn", MiB + 1, "b"},
      {"empty", MiB, ""},
      {"past the total", MiB, "bcd"},
      {"over a mebibyte", MiB, std::string(MiB + 1, 'b')},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Text(Act("original-chunk", h, c.offset, c.data)), kChunkIncomplete);
  }
  // An unknown ending gets the same text as a bad chunk, and it too must leave the upload usable.
  EXPECT_EQ(Text(Act("original-frobnicate", h)), kChunkIncomplete);
  // The workbook kind does not see an original.
  EXPECT_EQ(Text(Act("workbook-status", h)), R"({"available":false})");
  // Offset and bytes are those the next line gets accepted, so the kind alone causes this refusal.
  EXPECT_EQ(Text(Act("workbook-chunk", h, MiB, "bc")), kUploadExpired);
  EXPECT_EQ(Text(Act("original-chunk", h, MiB, "bc")), "{}");
  EXPECT_EQ(Text(Act("original-status", h)), R"({"available":true})");

  auto lease = leaseUpload(MakeDeps(), h, /*workbook=*/false);
  ASSERT_TRUE(lease.ok()) << lease.error().text();
  EXPECT_EQ(lease->size, MiB + 2);
  // The digest covers both accepted chunks in order, which also proves that no refused chunk left
  // bytes in the file.
  EXPECT_EQ(lease->sha256, core::Sha256Hex(std::string(MiB, 'a') + "bc"));
  EXPECT_EQ(lease->name, "big.csv");
  // One more byte would also pass the total, but the lease is what gets reported: while a reader
  // holds the file, no chunk may change it.
  EXPECT_EQ(Text(Act("original-chunk", h, MiB + 2, "x")), kBeingSaved);
  // A release without completion keeps the upload staged, so what ends it below is the clock.
  releaseOriginal(MakeDeps(), *lease, /*completed=*/false);

  // Expired: gone for status, chunks and leases.
  clock_.Advance(kEntryLifetime);
  EXPECT_EQ(Text(Act("original-status", h)), R"({"available":false})");
  // Status reports a vanished upload as an ordinary answer, while cancel treats it as an error.
  EXPECT_EQ(Text(Act("original-cancel", h)), kUploadExpired);
  EXPECT_EQ(originalUploadCount(&owner_), 0);
}

TEST_F(OriginalsTest, TwoUploadsPerOwnerUntilOneEnds) {
  std::string first = HandleOf(Begin("a.csv", 5));
  // Both kinds share one limit: an original and a workbook upload together fill it.
  std::string second = HandleOf(Begin("b.xlsx", 5, "workbook-"));
  EXPECT_EQ(Text(Begin("c.csv", 5)), kFinishUpload);
  // Nothing holds a lease on this upload, so the cancel frees its slot at once and the next begin
  // succeeds.
  EXPECT_EQ(Text(Act("original-cancel", first)), "{}");
  std::string third = HandleOf(Begin("c.csv", 5));
  EXPECT_EQ(Text(Begin("d.csv", 5)), kFinishUpload);
  clock_.Advance(kEntryLifetime);  // both expire; the next begin's sweep takes them
  EXPECT_TRUE(Begin("d.csv", 5).ok());
  // Two uploads had expired and one was begun since, so a count of one shows that the sweep took
  // both.
  EXPECT_EQ(originalUploadCount(&owner_), 1);
  (void)second;
  (void)third;
}

TEST_F(OriginalsTest, AnOrganisationSwitchEndsStagingAndRefusesBegins) {
  std::string h = Stage("a.csv", "1,2\n");
  fence_->pause();
  EXPECT_EQ(Text(Begin("b.csv", 4)), kReopenInOrganization);
  // Resuming does not revive the earlier upload: its handle stays dead for status and for leases,
  // although its file was complete.
  fence_->resume();
  EXPECT_EQ(Text(Act("original-status", h)), R"({"available":false})");
  EXPECT_FALSE(leaseUpload(MakeDeps(), h, false).ok());
}

TEST_F(OriginalsTest, ACancelWhileLeasedTakesEffectAtTheRelease) {
  std::string h = Stage("a.csv", "1,2\n");
  auto lease = leaseUpload(MakeDeps(), h, false);
  ASSERT_TRUE(lease.ok());
  // A second lease is refused with the same text as an unfinished upload, although all bytes have
  // arrived.
  EXPECT_EQ(Text(leaseUpload(MakeDeps(), h, false)), kUploadIncomplete);  // busy
  EXPECT_EQ(Text(Act("original-cancel", h)), "{}");
  // The cancel was accepted, but the upload keeps its place in the count for as long as the lease
  // lasts.
  EXPECT_EQ(originalUploadCount(&owner_), 1);
  // Shut-down meanwhile must not close the file under the reader.
  char byte = 0;
  // Reading exactly one byte proves the descriptor is still open after the cancel; on a closed one
  // pread would return -1.
  EXPECT_EQ(::pread(lease->fd, &byte, 1, 0), 1);
  // The pending cancel decides here: without it, a release with completed false would leave the
  // upload staged for another lease.
  releaseOriginal(MakeDeps(), *lease, /*completed=*/false);
  EXPECT_EQ(originalUploadCount(&owner_), 0);
}

TEST_F(OriginalsTest, AFailedImportLeavesTheOriginalForAnotherLeaseASuccessfulOneDoesNot) {
  const std::string csv = "region,total\nnorth,10\n";
  const std::string content = R"({"sheets":[{"name":"sales"}]})";
  std::string h = Stage("sales.csv", csv);
  std::string staged = Stage("sales.json", content, /*workbook=*/true);
  std::vector<v2::TransferDocumentRequest> frames;
  bool fail = true;
  // The handler captures by reference, so flipping `fail` turns the same script from refusal to
  // success, and `frames` ends up with the frames of the latest attempt.
  views_.transfer = [&](grpc::ServerContext*, testing::TransferStream* s) {
    frames = v2::test::ReadAll(s);
    if (fail) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "not a workbook");
    v2::test::SendDocument(s, R"({"id":"wb-1","kind":"workbook"})");
    return grpc::Status::OK;
  };
  ViewsRequest import;
  import.Action = "import-file";
  import.ID = "wb-1";
  import.Title = "Sales";
  import.OriginalHandle = h;
  import.ContentUploadHandle = staged;
  auto failed = transferDocument(core::Context::Background(), MakeDeps(), import);
  EXPECT_EQ(grpccall::StatusCodeOf(failed.error()), grpc::StatusCode::INVALID_ARGUMENT);
  // Both handles must outlive the refusal, because the second attempt sends the same request
  // unchanged.
  EXPECT_EQ(Text(Act("original-status", h)), R"({"available":true})");
  EXPECT_EQ(Text(Act("workbook-status", staged)), R"({"available":true})");

  fail = false;
  auto done = transferDocument(core::Context::Background(), MakeDeps(), import);
  ASSERT_TRUE(done.ok()) << done.error().text();
  // The command comes first, then the workbook content, then the original; both files are small
  // enough to travel in one chunk each.
  ASSERT_EQ(frames.size(), 3u);
  const v2::ImportFileRequest& cmd = frames[0].import_file();
  // The request carried nothing but handles, so name, size and digest must come from what staging
  // recorded.
  EXPECT_EQ(cmd.original().filename(), "sales.csv");
  EXPECT_EQ(cmd.original().size(), static_cast<int64_t>(csv.size()));
  EXPECT_EQ(cmd.original().sha256(), core::Sha256Hex(csv));
  EXPECT_EQ(cmd.document().kind(), "workbook");
  EXPECT_TRUE(cmd.document().save());
  EXPECT_EQ(frames[1].content_chunk(), content);
  EXPECT_EQ(frames[2].original_chunk(), csv);
  EXPECT_EQ(Text(leaseUpload(MakeDeps(), h, false)), kUploadIncomplete);
  // Success uses up both uploads, the staged workbook content as well as the original.
  EXPECT_EQ(originalUploadCount(&owner_), 0);
}

// ---- The download ----

class DownloadTest : public OriginalsTest {
 protected:
  void SetUp() override {
    OriginalsTest::SetUp();
    folder_ = tmp_ / "Downloads";
    // The folder starts empty, so Names() would also reveal a partial file that a download left
    // behind.
    fs::create_directories(folder_);
  }
  // Serves `bytes` as the original, its metadata claiming `size` and `sha`.
  void Serve(const std::string& bytes, int64_t size, const std::string& sha,
             const std::string& name = "Q3 sales.csv") {
    // The handler runs after Serve has returned, so it copies the arguments; captured references
    // would dangle by then.
    views_.download = [=](grpc::ServerContext*, const v2::DownloadFileRequest&,
                          grpc::ServerWriter<v2::DownloadFileResponse>* w) {
      v2::DownloadFileResponse meta;
      meta.set_metadata_json(
          core::Format(R"({"filename":%q,"size":%d,"sha256":%q})", name, size, sha));
      w->Write(meta);
      v2::DownloadFileResponse chunk;
      chunk.set_chunk(bytes);
      w->Write(chunk);
      return grpc::Status::OK;
    };
  }
  // The dialog answers in turn with `answers`, and records what it proposed.
  Deps WithDialog(std::vector<std::string> answers) {
    Deps d = MakeDeps();
    // A context here stands for an open window. A plain MakeDeps() has none, and the download is
    // then refused with kOpenDesktopApp.
    d.windowContext = [] { return std::optional<core::Context>(core::Context::Background()); };
    // The queue is shared through a pointer, so copies of the Deps draw from the same answers
    // instead of each starting over.
    auto queue = std::make_shared<std::vector<std::string>>(std::move(answers));
    d.saveDialog = [this, queue](const core::Context&,
                                 const window::DialogOptions& o) -> core::Result<std::string> {
      proposed_.push_back(o.default_name);
      // An empty path means that the user cancelled, so running out of answers ends a download
      // that asks again.
      if (queue->empty()) return std::string();
      std::string next = queue->front();
      queue->erase(queue->begin());
      return next;
    };
    return d;
  }
  core::Result<std::string> Download(const Deps& d) {
    ViewsRequest r;
    r.Action = "download-original";
    r.ID = "wb-1";
    r.FileVersion = 3;
    return downloadOriginal(core::Context::Background(), d, r);
  }
  // Binary mode keeps the bytes as they are. A file that does not exist reads as an empty string
  // and so fails a comparison with real content.
  std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> Names() {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(folder_)) n.push_back(e.path().filename());
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(n.begin(), n.end());
    return n;
  }
  fs::path folder_;
  std::vector<std::string> proposed_;
};

TEST_F(DownloadTest, AVerifiedOriginalIsSavedUnderTheRepairedName) {
  const std::string csv = "a,b\n1,2\n";
  Serve(csv, static_cast<int64_t>(csv.size()), core::Sha256Hex(csv));
  auto out = Download(WithDialog({(folder_ / "summary").string()}));
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(*out, R"({"saved":true})");
  // The dialog proposes the file name from the metadata, whatever the user then types.
  EXPECT_EQ(proposed_, std::vector<std::string>{"Q3 sales.csv"});
  EXPECT_EQ(Read(folder_ / "summary.csv"), csv);
  // One entry means that neither a bare "summary" nor a temporary file stayed behind.
  EXPECT_EQ(Names(), std::vector<std::string>{"summary.csv"});
  // A cancelled dialog is a successful result with saved false, not an error.
  EXPECT_EQ(*Download(WithDialog({})), R"({"saved":false})");
}

TEST_F(DownloadTest, AnUnverifiedOriginalLeavesTheChosenFileAsItWas) {
  const std::string csv = "a,b\n1,2\n";
  const std::string sha = core::Sha256Hex(csv);
  struct Case {
    const char* name;
    std::string bytes;
    int64_t size;
    std::string sha;
    const char* want;
  };
  // The text is 8 bytes long. Seven bytes against a claimed 8 fail as an integrity error, nine are
  // reported as incomplete, and a claimed size of 0 is refused as metadata. The upper-case digest
  // shows that the comparison is case-sensitive.
  const std::vector<Case> cases = {
      {"digest in upper case", csv, static_cast<int64_t>(csv.size()), core::ToUpper(sha),
       kIntegrityFailed},
      {"one byte short", csv.substr(1), static_cast<int64_t>(csv.size()), sha, kIntegrityFailed},
      {"one byte long", csv + "x", static_cast<int64_t>(csv.size()), sha, kOriginalIncomplete},
      {"size out of range", csv, 0, sha, kInvalidMetadata},
  };
  // The temporary stream closes at the end of this statement, so the text is on file before the
  // first download starts.
  std::ofstream(folder_ / "report.csv") << "the user's own file";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(c.bytes, c.size, c.sha);
    EXPECT_EQ(Text(Download(WithDialog({(folder_ / "report.csv").string()}))), c.want);
    // The user picked an existing file, so it may not be truncated or replaced before the bytes
    // have been verified.
    EXPECT_EQ(Read(folder_ / "report.csv"), "the user's own file");
    EXPECT_EQ(Names(), std::vector<std::string>{"report.csv"});
  }
  // Paused for a switch: nothing is asked.
  fence_->pause();
  // The last case's metadata, with size 0, is still being served, so getting this text shows that
  // the fence is checked before the metadata is judged.
  EXPECT_EQ(Text(Download(WithDialog({(folder_ / "report.csv").string()}))), kWaitForSwitch);
  fence_->resume();
  // No window: nothing can be asked either.
  Serve(csv, static_cast<int64_t>(csv.size()), sha);
  // The original served now is valid, so the missing window is the one thing left to refuse.
  EXPECT_EQ(Text(Download(MakeDeps())), kOpenDesktopApp);
}

TEST_F(DownloadTest, ARepairedNameThatExistsIsAskedAboutAgain) {
  const std::string csv = "a,b\n1,2\n";
  Serve(csv, static_cast<int64_t>(csv.size()), core::Sha256Hex(csv));
  std::ofstream(folder_ / "summary.csv") << "kept";
  // The user typed "summary"; "summary.csv" is there: the dialog comes back proposing it, and a
  // cancel then saves nothing.
  EXPECT_EQ(*Download(WithDialog({(folder_ / "summary").string()})), R"({"saved":false})");
  // The second proposal is the repaired name, so the user sees which file would be replaced.
  EXPECT_EQ(proposed_, (std::vector<std::string>{"Q3 sales.csv", "summary.csv"}));
  EXPECT_EQ(Read(folder_ / "summary.csv"), "kept");
  // Confirming the repaired name in that second dialog replaces it, as the user chose.
  proposed_.clear();
  // The second answer already ends in .csv and needs no repair, so it counts as the user's consent
  // to replace the file and no third dialog follows.
  auto out =
      Download(WithDialog({(folder_ / "summary").string(), (folder_ / "summary.csv").string()}));
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(Read(folder_ / "summary.csv"), csv);
  EXPECT_EQ(Names(), std::vector<std::string>{"summary.csv"});
}

}  // namespace
}  // namespace tessaron::views
