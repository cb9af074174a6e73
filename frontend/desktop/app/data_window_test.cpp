// The Data screen's large-CSV upload in the real window, under an X server, against a backend on
// loopback whose upload methods are the fake upload service's: a 3 MiB CSV chosen in the dialog
// moves its card's progress bar through three events; Stop halts it at the acknowledged 2 MiB,
// Resume continues from there, and the card ends "ready". Pictures are saved along the way.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "backend/services/integrations/api/fake_upload_service.h"
#include "core/json.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/app_test_support.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/embedded_assets.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/app/window_test_support.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace is = integrations::v1;
using testing::Reports;

constexpr char kScreenshotDir[] = TESSARON_WINDOW_SCREENSHOTS;
constexpr int64_t kMiB = 1'048'576;

// A data source that offers one connector and the large-file road, with the fake upload service
// behind its upload methods; an upload whose last byte is in is validated at once ("ready").
class DataSource final : public is::IntegrationsService::Service {
 public:
  explicit DataSource(is::FakeUploadService* uploads) : uploads_(uploads) {}
  grpc::Status GetCatalog(grpc::ServerContext*, const is::GetCatalogRequest*,
                          is::GetCatalogResponse* r) override {
    is::Connector* c = r->add_connectors();
    c->set_artifact_id("csv");
    c->set_name("Sales files");
    r->set_file_import(true);
    r->set_large_file_import(true);
    return grpc::Status::OK;
  }
  grpc::Status ListConnections(grpc::ServerContext*, const is::ListConnectionsRequest*,
                               is::ListConnectionsResponse*) override {
    return grpc::Status::OK;
  }
  grpc::Status CreateSetup(grpc::ServerContext*, const is::CreateSetupRequest* q,
                           is::CreateSetupResponse* r) override {
    r->mutable_setup()->set_id(q->id());
    r->mutable_setup()->set_revision(1);
    return grpc::Status::OK;
  }
  grpc::Status ApplySetupAction(grpc::ServerContext*, const is::ApplySetupActionRequest* q,
                                is::ApplySetupActionResponse* r) override {
    r->mutable_setup()->set_id(q->id());
    r->mutable_setup()->set_revision(q->expected_revision() + 1);
    r->mutable_setup()->set_document_json(
        R"({"messages":[{"role":"assistant","text":"Upload the sales CSV."}]})");
    return grpc::Status::OK;
  }
  grpc::Status BeginFileUpload(grpc::ServerContext* c, const is::BeginFileUploadRequest* q,
                               is::BeginFileUploadResponse* r) override {
    return uploads_->BeginFileUpload(c, q, r);
  }
  grpc::Status GetFileUpload(grpc::ServerContext* c, const is::GetFileUploadRequest* q,
                             is::GetFileUploadResponse* r) override {
    return uploads_->GetFileUpload(c, q, r);
  }
  grpc::Status ImportFileChunk(grpc::ServerContext* c, const is::ImportFileChunkRequest* q,
                               is::ImportFileChunkResponse* r) override {
    grpc::Status s = uploads_->ImportFileChunk(c, q, r);
    if (s.ok() && r->state() == "queued") r->set_state("ready");
    return s;
  }

 private:
  is::FakeUploadService* uploads_;
};

constexpr char kCard[] =
    "[deep('.upload-card progress')?.value ?? null, deep('.upload-state')?.textContent ?? null]"
    ".join('|')";

TEST(AppWindow, DISABLED_DataUploadInTheWindow) {
  testing::TempHome home;
  testing::SignedInApp signedIn("client-data-window");
  is::FakeUploadService uploads(home.work().string());
  DataSource source(&uploads);
  signedIn.server.AddService(&source);
  signedIn.server.SetMaxMessageSize(16 * 1024 * 1024);
  ASSERT_FALSE(signedIn.Start());
  auto& app = signedIn.app;

  fs::path csv = home.path("Sales 2026.csv");
  {
    // Exactly 3 MiB: three chunks.
    std::string text = "region,month,revenue,customers\n";
    while (static_cast<int64_t>(text.size()) < 3 * kMiB) text += "North,2026-09,452013.50,312\n";
    text.resize(3 * kMiB);
    text.back() = '\n';
    std::ofstream(csv, std::ios::binary) << text;
  }
  const int64_t total = static_cast<int64_t>(fs::file_size(csv));

  // The picker answers with the CSV, as the person would choose it.
  signedIn.peer->SetDataDeps([path = csv.string()](views::DataDeps& d) {
    d.openDialog = [path](const core::Context&,
                          const window::DialogOptions&) -> core::Result<std::string> {
      return path;
    };
  });
  window::Bindings bindings;
  registerOperations(*app, bindings);
  Reports reports;
  reports.Bind(bindings);
  auto options = desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(),
                                      singleInstanceID("test", "data-upload"), {});
  testing::SizeWindow(options, 1280, 860);
  window::Shell shell(std::move(options));

  std::vector<std::string> saved;
  auto picture = [&](const std::string& name) {
    std::string p = testing::Screenshot(shell, reports, "data-" + name, kScreenshotDir);
    if (!p.empty()) saved.push_back(p);
  };

  testing::PageSteps step(shell, reports);
  core::Json uploading, stopped, ready;
  uploads.HoldChunkAt(2 * kMiB);
  std::thread driver([&] {
    auto done = [&] { shell.Close(); };
    if (!shell.WaitPageLoaded(30s) || !step("", "deep('tess-account') !== null", true)) {
      return done();
    }
    if (!step("location.hash = '#data'", "deep('button.add-source') !== null", true)) return done();
    if (!step("deep('button.add-source').click()",
              "deep('button.import-large')?.textContent ?? null", "Import CSV (up to 100 MB)")) {
      return done();
    }
    // Two chunks are acknowledged; the third waits at the backend.
    step.waitFor("deep('button.import-large').click()", kCard, "67|uploading");
    uploading = step.seen.back();
    picture("uploading");
    step.waitFor("deep('button.stop').click()", "deep('.upload-card .error')?.textContent ?? null",
                 "The upload stopped. Your acknowledged chunks are kept; retry to continue.");
    stopped = step.seen.back();
    picture("stopped");
    uploads.ReleaseHeld();
    step.waitFor("deep('button.resume-upload').click()", kCard, "100|ready");
    ready = step.seen.back();
    picture("ready");
    done();
  });
  auto outcome = shell.Run();
  uploads.ReleaseHeld();
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  EXPECT_EQ(uploading, "67|uploading") << core::Json(step.seen).dump();
  EXPECT_EQ(stopped, "The upload stopped. Your acknowledged chunks are kept; retry to continue.");
  EXPECT_EQ(ready, "100|ready");
  // Stop and Resume: the held chunk was cut off and sent again from the acknowledged offset.
  std::vector<int64_t> offsets;
  for (const auto& c : uploads.chunks()) offsets.push_back(c.offset);
  EXPECT_EQ(offsets, (std::vector<int64_t>{0, kMiB, 2 * kMiB, 2 * kMiB}));
  EXPECT_EQ(uploads.cancelled_holds(), 1);
  EXPECT_EQ(uploads.begins(), 2);
  EXPECT_EQ(uploads.received(uploads.chunks().front().request_id), total);
  for (const std::string& p : saved) std::cout << "screenshot: " << p << "\n";
}

TEST(AppWindow, DataUploadInTheWindow) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  testing::TempHome home;
  testing::ExpectPassesInChild("AppWindow.DISABLED_DataUploadInTheWindow", home.work(), 180s);
}

}  // namespace
}  // namespace tessaron::desktop
