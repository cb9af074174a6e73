// The prep-sheet download against a scripted work service on loopback, real files in a temporary
// folder and the connection's fence: the sentences of each step, the dialog's outcomes, the
// chosen name's extension, and that neither a failure nor a switch leaves a file behind.
#include "frontend/desktop/workflows/artifacts.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "backend/grpccall/grpccall.h"
#include "backend/services/work/api/runs.h"
#include "core/crypto.h"
#include "core/files.h"
#include "frontend/desktop/workflows/workflows.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::workflows {
namespace {

namespace pb = ::tessaron::work::v1;
namespace fs = std::filesystem;

// The ids come in the two forms used here: the run with dashes, the artifact as 32 hex digits
// without. RefusalsBeforeTheDialog swaps in a bad value for one at a time.
constexpr char kRun[] = "0b7c1d1e-2f3a-4b5c-8d9e-0f1a2b3c4d5e";
constexpr char kArtifact[] = "1b7c1d1e2f3a4b5c8d9e0f1a2b3c4d5e";
constexpr char kSheet[] = "<html><body>Demo prep</body></html>";

class ArtifactService : public workv1::WorkServiceServer {
 public:
  // The request is ignored and `reply` goes back as it stands, so a test breaks a step by changing
  // one field before it calls Download.
  grpc::Status DownloadRunArtifact(grpc::ServerContext*, const pb::DownloadRunArtifactRequest*,
                                   pb::DownloadRunArtifactResponse* response) override {
    *response = reply;
    return grpc::Status::OK;
  }
  pb::DownloadRunArtifactResponse reply;
};

// The text of a status error carries the "rpc error: code = ..." prefix, so the bare message is
// taken where there is a status; a plain error gives its own text.
std::string MessageOf(const core::Error& err) {
  auto status = grpccall::StatusOf(err);
  return status ? status->error_message() : err.text();
}

class ArtifactTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.reply.set_content(kSheet);
    service_.reply.set_filename(workv1::kPrepSheetFilename);
    service_.reply.set_content_type(workv1::kPrepSheetContentType);
    // Size and checksum are worked out from the content, 35 bytes here, so the reply agrees with
    // itself until a test changes a field.
    service_.reply.set_size(static_cast<int32_t>(service_.reply.content().size()));
    service_.reply.set_sha256(core::Sha256Hex(service_.reply.content()));
    backend_.AddService(&service_);
    ASSERT_FALSE(backend_.Start());
    client_ = workv1::NewWorkServiceClient(backend_.Dial());
    folder_ = home_.work() / "Downloads";
    fs::create_directories(folder_);
    chosen_ = (folder_ / "sheet.html").string();
  }

  // The client and the fence are borrowed from the fixture. The dialog reads the fixture's fields
  // when it runs, not when Deps is called, so a test can set its outcome at any time before that.
  ArtifactDeps Deps() {
    ArtifactDeps d;
    d.work = client_.get();
    d.fence = fence_.get();
    d.dialog = [this] {
      WorkArtifactSaveDialog fn = [this](const window::WindowContext&,
                                         const std::string& name) -> core::Result<std::string> {
        proposed_ = name;
        // The hook runs while the dialog is open, and a path is still returned afterwards. A
        // switch made here therefore meets a user who did choose a file.
        if (duringDialog_) duringDialog_();
        if (dialogError_) return core::Error::New("no display");
        return chosen_;
      };
      return std::pair<window::WindowContext, WorkArtifactSaveDialog>({}, fn);
    };
    return d;
  }

  core::Result<std::string> Download(std::string run = kRun, std::string artifact = kArtifact) {
    WorkflowsRequest r;
    r.Action = "download-run-artifact";
    r.RunID = std::move(run);
    r.ArtifactID = std::move(artifact);
    // The scope is read as the request starts, as the one that must still hold when the file is
    // saved.
    core::Context scope = fence_->current().ctx;
    return downloadRunArtifact(core::Context::Background(), scope, Deps(), r);
  }

  // Everything in the folder, hidden files included.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder_)) out.push_back(e.path().filename());
    // A directory iterator promises no order, so the names are sorted by byte: ".html", then
    // "Upper.HTML", then "site.html".
    std::sort(out.begin(), out.end());
    return out;
  }

  // Members are destroyed in reverse order, so the backend, which holds a pointer to this service,
  // goes before it. Keep the service declared first.
  ArtifactService service_;
  tessaron::testing::FakeBackend backend_;
  std::unique_ptr<workv1::WorkServiceClient> client_;
  std::shared_ptr<connection::RpcScope> fence_ = std::make_shared<connection::RpcScope>();
  tessaron::testing::TempHome home_;
  fs::path folder_;
  // What the dialog returns; an empty path means the user cancelled.
  std::string chosen_;
  // Stays empty until the dialog is opened, which lets a test show that it never was.
  std::string proposed_;
  bool dialogError_ = false;
  std::function<void()> duringDialog_;
};

TEST_F(ArtifactTest, SavesTheVerifiedSheetUnderTheChosenName) {
  auto out = Download();
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(*out, R"({"saved":true})");
  // The offered name differs from sheet.html, so the name on disk can only come from the dialog's
  // answer.
  EXPECT_EQ(proposed_, "workflow-demo-prep.html");
  EXPECT_EQ(core::ReadFile(chosen_).value(), kSheet);
  EXPECT_EQ(Names(), std::vector<std::string>{"sheet.html"});
}

TEST_F(ArtifactTest, RefusalsBeforeTheDialog) {
  backend_.ClearCalls();
  // Each pair spoils one id and keeps the other good, so each id is shown to be checked by itself.
  for (auto [run, artifact] :
       {std::pair<std::string, std::string>{"run-1", kArtifact}, {kRun, ""}}) {
    auto out = Download(run, artifact);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(grpccall::StatusCodeOf(out.error()), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(MessageOf(out.error()), "A run and prep sheet are required.");
  }
  EXPECT_TRUE(backend_.calls().empty());

  // The value has the length of a SHA-256 in hex but is not the digest of the content.
  service_.reply.set_sha256(std::string(64, '0'));
  auto bad = Download();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(MessageOf(bad.error()), "Invalid prep sheet checksum.");
  EXPECT_EQ(proposed_, "");  // never offered for saving

  ArtifactDeps none = Deps();
  none.dialog = nullptr;
  WorkflowsRequest r;
  r.RunID = kRun;
  r.ArtifactID = kArtifact;
  // The right checksum is put back, so the missing dialog is the only reason left to refuse.
  service_.reply.set_sha256(core::Sha256Hex(kSheet));
  auto windowless =
      downloadRunArtifact(core::Context::Background(), fence_->current().ctx, none, r);
  ASSERT_FALSE(windowless.ok());
  EXPECT_EQ(grpccall::StatusCodeOf(windowless.error()), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(MessageOf(windowless.error()), "Open the desktop app to save the prep sheet.");
}

TEST_F(ArtifactTest, TheDialogsOutcomes) {
  // Cancelling is a success with saved false, not an error, and writes nothing.
  chosen_.clear();
  auto cancelled = Download();
  ASSERT_TRUE(cancelled.ok());
  EXPECT_EQ(*cancelled, R"({"saved":false})");
  EXPECT_TRUE(Names().empty());

  // The path is still empty here, but the dialog fails before it returns one. The user sees a
  // fixed sentence, not "no display".
  dialogError_ = true;
  auto failed = Download();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(grpccall::StatusCodeOf(failed.error()), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(MessageOf(failed.error()), "The save dialog could not open.");
}

TEST_F(ArtifactTest, TheChosenNameMustEndInHtml) {
  // This real folder lets "site.html/x" have .html in its parent only; the last part of the path
  // is what counts.
  fs::create_directories(folder_ / "site.html");
  const struct {
    std::string name;
    bool accepted;
  } cases[] = {
      {"Upper.HTML", true}, {".html", true},        {"notes.htm", false},
      {"notes", false},     {"site.html/x", false}, {"notes.html.txt", false},
  };
  // Upper.HTML shows that case is ignored. A bare ".html" passes too, although std::filesystem
  // sees no extension in that name.
  for (const auto& c : cases) {
    chosen_ = (folder_ / c.name).string();
    auto out = Download();
    if (c.accepted) {
      EXPECT_TRUE(out.ok()) << c.name;
    } else {
      ASSERT_FALSE(out.ok()) << c.name;
      EXPECT_EQ(MessageOf(out.error()), "Choose a filename ending in .html.") << c.name;
    }
  }
  // Two files from six tries: site.html is the folder made above, and the four refusals left
  // nothing.
  EXPECT_EQ(Names(), (std::vector<std::string>{".html", "Upper.HTML", "site.html"}));
}

TEST_F(ArtifactTest, AFailedSaveLeavesNoTemporaryFileAndTheOldFileStands) {
  ASSERT_FALSE(core::WriteFileAtomic(chosen_, "old"));
  // The move fails: a folder holds the chosen name.
  const std::string folderTarget = (folder_ / "taken.html").string();
  fs::create_directories(folderTarget);
  chosen_ = folderTarget;
  auto out = Download();
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(grpccall::StatusCodeOf(out.error()), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(MessageOf(out.error()), "The prep sheet could not be saved.");
  EXPECT_EQ(Names(), (std::vector<std::string>{"sheet.html", "taken.html"}));

  // A folder that cannot take the temporary file (root may write anywhere, so only as a user).
  if (::geteuid() != 0) {
    // The folder can still be listed and entered, but no new file can be made in it.
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
    chosen_ = (folder_ / "sheet.html").string();
    auto readOnly = Download();
    // Restored before the assertion, which returns on failure and would leave a folder that cannot
    // be cleaned up.
    fs::permissions(folder_, fs::perms::owner_all);
    ASSERT_FALSE(readOnly.ok());
    EXPECT_EQ(MessageOf(readOnly.error()), "The prep sheet could not be saved.");
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"sheet.html", "taken.html"}));

  // A write that fails part-way (the file size limit stands in for a full disk).
  {
    chosen_ = (folder_ / "sheet.html").string();
    struct rlimit was {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    // By default this signal ends the process. Ignored, it lets the write past the limit return an
    // error instead.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = was;
    // Eight bytes is less than the 35 of the sheet. Only the soft limit is lowered, so the process
    // may raise it again.
    small.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto cut = Download();
    ::setrlimit(RLIMIT_FSIZE, &was);
    // The limit is lifted first, so no write can meet it once the signal has its old action back.
    // Both come before the assertions, which may return early.
    std::signal(SIGXFSZ, previous);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(MessageOf(cut.error()), "The prep sheet could not be saved.");
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"sheet.html", "taken.html"}));
  EXPECT_EQ(core::ReadFile(folder_ / "sheet.html").value(), "old");

  // Only a whole success replaces it.
  chosen_ = (folder_ / "sheet.html").string();
  ASSERT_TRUE(Download().ok());
  EXPECT_EQ(core::ReadFile(chosen_).value(), kSheet);
}

TEST_F(ArtifactTest, ASwitchDuringTheDialogLeavesThePathAlone) {
  ASSERT_FALSE(core::WriteFileAtomic(chosen_, "old"));
  // By now the sheet is fetched and checked; only the save remains, and it must not happen.
  duringDialog_ = [this] { fence_->pause(); };
  auto out = Download();
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(grpccall::StatusCodeOf(out.error()), grpc::StatusCode::CANCELLED);
  EXPECT_EQ(MessageOf(out.error()), "The Work request was interrupted.");
  EXPECT_EQ(core::ReadFile(chosen_).value(), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"sheet.html"});

  // Nor does a switch that has already finished: the request's company is gone.
  fence_->resume();
  core::Context began = fence_->current().ctx;
  // When the dialog returns, the fence is no longer paused, so a check of the pause alone would
  // let the save through. The scope in `began` has ended for good, and that is what stops it.
  duringDialog_ = [this] {
    fence_->pause();
    fence_->resume();
  };
  WorkflowsRequest r;
  r.RunID = kRun;
  r.ArtifactID = kArtifact;
  auto late = downloadRunArtifact(core::Context::Background(), began, Deps(), r);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(MessageOf(late.error()), "The Work request was interrupted.");
  EXPECT_EQ(core::ReadFile(chosen_).value(), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"sheet.html"});
}

}  // namespace
}  // namespace tessaron::workflows
