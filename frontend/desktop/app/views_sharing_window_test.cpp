// A view's live query card, Share outside the company and the Export menu in the real window,
// under an X server, against scripted views and sharing services on loopback: the card shows its
// plain-language title and source, a share is compiled, created (its link shown), found in the
// "Shared externally" list and revoked, and a CSV and an Excel export go through the save dialog
// hook into a temporary folder. A picture is saved of the view.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "backend/services/dashboards/api/v2/views_client.h"
#include "backend/services/sharing/api/sharing_client.h"
#include "core/files.h"
#include "core/json.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/app_test_support.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/embedded_assets.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/app/window_test_support.h"
#include "testing/process/process.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace v2 = dashboards::v2;
namespace sv1 = sharing::v1;
using testing::Reports;

// Walks a dashboard through sharing and export in a real window, with in-process gRPC services
// supplying its data. The test's main thread runs the window while a driver thread runs page
// scripts step by step and closes the window at the end. What the steps read collects in
// step.seen, which is checked by index after the driver is joined, followed by the exported files.
// The outer test starts the journey in a child process.
constexpr char kScreenshotDir[] = TESSARON_WINDOW_SCREENSHOTS;
// The workbook check depends on this number: 2500 stores, two regions and one header make 2503
// sheet rows, and the last store is "Store 2499". Change them together.
constexpr int kStoreRows = 2500;

// One dashboard with a live query, stored bare as the backend keeps it.
class LiveViews final : public v2::ViewsService::Service {
 public:
  grpc::Status ListLibrary(grpc::ServerContext*, const v2::ListLibraryRequest*,
                           v2::ListLibraryResponse* r) override {
    // The id d-1 ties the run together: the steps select the library entry by it, and the
    // transferred document carries it too.
    r->set_library_json(
        R"({"documents":[{"id":"d-1","title":"Q3 revenue","kind":"dashboard","version":1}],)"
        R"("folders":[],"placements":{}})");
    return grpc::Status::OK;
  }
  grpc::Status ListHome(grpc::ServerContext*, const v2::ListHomeRequest*,
                        v2::ListHomeResponse* r) override {
    r->set_home_json(R"({"documents":[],"folders":[]})");
    return grpc::Status::OK;
  }
  grpc::Status ListDashboardInvitations(grpc::ServerContext*,
                                        const v2::ListDashboardInvitationsRequest*,
                                        v2::ListDashboardInvitationsResponse*) override {
    return grpc::Status::OK;
  }
  grpc::Status GetDocument(grpc::ServerContext*, const v2::GetDocumentRequest* q,
                           v2::GetDocumentResponse* r) override {
    // Echoes just the requested id; the full content is served by TransferDocument.
    r->set_document_json(core::WriteJsonOrNull({{"id", q->id()}}));
    return grpc::Status::OK;
  }
  grpc::Status TransferDocument(grpc::ServerContext*,
                                grpc::ServerReaderWriter<v2::TransferDocumentResponse,
                                                         v2::TransferDocumentRequest>* s) override {
    v2::TransferDocumentRequest first;
    // A client that closes the stream without sending a request is not treated as an error.
    if (!s->Read(&first)) return grpc::Status::OK;
    // Downloads are the one kind of transfer served here.
    if (!first.has_get()) return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "not here");
    v2::TransferDocumentResponse out;
    // Enough rows that the workbook's sheet is compressed in a worker of the page.
    std::string rows = R"(["North","$512k"],["South","$398k"])";
    // The two region rows come first, so a leading comma is right for each added row. For i = 0
    // this appends ["Store 0","1000"], and for i = 2499 ["Store 2499","3499"].
    for (int i = 0; i < kStoreRows; ++i) {
      rows += ",[\"Store " + std::to_string(i) + "\",\"" + std::to_string(1000 + i) + "\"]";
    }
    // The raw string is split to splice in the rows. At about 22 bytes a row they come to some 55
    // kB, well below gRPC's default 4 MB message limit, so one chunk is enough. The query has no
    // title: the card is expected to word SUM(amount) grouped by region as "Total amount by
    // region".
    out.set_document_chunk(R"({"id":"d-1","title":"Q3 revenue","kind":"dashboard","version":1,
      "saved":true,"comments":[],"content":{"blocks":[
        {"id":"t1","type":"table","title":"By region","headers":["Region","Revenue"],
         "rows":[)" + rows +
                           R"(]}],
      "live_data":{"queries":[{"id":"q1","dataset_id":"conn-1",
        "sql":"SELECT region, SUM(amount) FROM sales_orders GROUP BY region","args_json":"[]"}]}}})");
    s->Write(out);
    return grpc::Status::OK;
  }
};

// The company's shares outside it, in memory.
class Shares final : public sv1::SharingService::Service {
 public:
  grpc::Status CompileShareSpec(grpc::ServerContext*, const sv1::CompileShareSpecRequest* q,
                                sv1::CompileShareSpecResponse* r) override {
    r->mutable_compiled_spec()->set_scope(sv1::SHARE_SCOPE_RESULT);
    r->mutable_compiled_spec()->set_instruction(q->instruction());
    // The summary is fixed and differs from the instruction the driver types, "Revenue by region
    // only", so the step that waits for it sees this answer and not an echo of the input.
    r->add_included_summary("Revenue by region");
    r->add_excluded_summary("Customer names");
    auto* w = r->add_warnings();
    w->set_message("Margins are visible.");
    w->set_suggested_fix_label("Hide margins");
    return grpc::Status::OK;
  }
  grpc::Status CreateShare(grpc::ServerContext*, const sv1::CreateShareRequest* q,
                           sv1::CreateShareResponse* r) override {
    // Refused before anything is stored, so a link shown in the page proves that the confirmation
    // was sent.
    if (!q->double_check_confirmed()) {
      return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "Confirm the double check.");
    }
    std::lock_guard<std::mutex> lock(mu_);
    sv1::ExternalShare s;
    // Fixed ids suit the single share this run creates, and the driver's selectors look for s-1. A
    // second create would store a duplicate id.
    s.set_id("s-1");
    s.set_public_id("p-1");
    s.set_title(q->title());
    s.set_kind(sv1::SHARE_KIND_DELIVERABLE);
    s.set_status(sv1::SHARE_STATUS_ACTIVE);
    s.set_recipient_email(q->recipient_email());
    shares_.push_back(s);
    *r->mutable_share() = s;
    r->set_share_url("https://share.example/p-1");
    return grpc::Status::OK;
  }
  grpc::Status ListShares(grpc::ServerContext*, const sv1::ListSharesRequest*,
                          sv1::ListSharesResponse* r) override {
    // gRPC runs handlers on its own threads, so the list is read and changed under the lock.
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& s : shares_) *r->add_shares() = s;
    return grpc::Status::OK;
  }
  grpc::Status RevokeShare(grpc::ServerContext*, const sv1::RevokeShareRequest* q,
                           sv1::RevokeShareResponse* r) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Iterates by reference so that the new status stays in shares_ and later listings show the
    // share as revoked.
    for (auto& s : shares_) {
      if (s.id() == q->id()) {
        s.set_status(sv1::SHARE_STATUS_REVOKED);
        revokedWith = q->reason();
        *r->mutable_share() = s;
        return grpc::Status::OK;
      }
    }
    return grpc::Status(grpc::StatusCode::NOT_FOUND, "");
  }
  // Public so the test can compare it with the reason typed in the page, after the window has
  // closed.
  std::string revokedWith;

 private:
  std::mutex mu_;
  std::vector<sv1::ExternalShare> shares_;
};

// A JavaScript prefix that the steps join with a selector; it enters the share element's shadow
// root, which an ordinary document query does not reach.
constexpr char kShare[] = "deep('tess-external-share').shadowRoot";

// GoogleTest leaves out tests with the DISABLED_ prefix in a normal run. The test at the end of
// the file runs this one by its full name.
TEST(AppWindow, DISABLED_LiveViewsSharingAndExports) {
  testing::TempHome home;
  testing::SignedInApp signedIn("client-views-sharing-window");
  LiveViews views;
  Shares shares;
  // gRPC services have to be registered before the server is started.
  signedIn.server.AddService(&views);
  signedIn.server.AddService(&shares);
  // Start returns an error, so false means it succeeded.
  ASSERT_FALSE(signedIn.Start());
  auto& app = signedIn.app;
  const fs::path outDir = home.work() / "exports";
  fs::create_directories(outDir);
  // Answers the save dialog without showing one: the suggested name is accepted inside outDir, so
  // the exports land at paths the checks below can predict.
  AppTestPeer(*app).SetViewsDeps([&](views::Deps& d) {
    d.saveDialog = [&](const core::Context&,
                       const window::DialogOptions& o) -> core::Result<std::string> {
      return (outDir / o.default_name).string();
    };
  });

  window::Bindings bindings;
  registerOperations(*app, bindings);
  Reports reports;
  // Added before the options are built from the bindings, so the page can report step results back
  // to the driver.
  reports.Bind(bindings);
  auto options = desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(),
                                      singleInstanceID("test", "views-sharing"), {});
  options.width = 1280;
  options.height = 900;
  window::Shell shell(std::move(options));

  std::error_code ec;
  fs::create_directories(kScreenshotDir, ec);
  bool pictured = false;
  testing::PageSteps step(shell, reports);
  std::thread driver([&] {
    // Run returns once the shell is closed, so both ways out of the driver must go through here or
    // the test would hang.
    auto done = [&] { shell.Close(); };
    if (!shell.WaitPageLoaded(30s) || !step("", "deep('tess-account') !== null", true)) {
      return done();
    }
    step("location.hash = '#library'", "deep('[data-doc=\"d-1\"] .title') !== null", true);
    step.waitFor("deep('[data-doc=\"d-1\"] .title').click()",
                 "deep('tess-live-query-card')?.shadowRoot.querySelector('.title')?.textContent "
                 "?? null",
                 "Total amount by region");
    step("",
         "deep('tess-live-query-card').shadowRoot.querySelector('.source').textContent + ' ' + "
         "deep('tess-live-query-card').shadowRoot.querySelector('.source').getAttribute('href')",
         "Connected data source #data/sources");
    // Setting a value from script fires no event, so input is dispatched by hand. The 50 ms delay
    // gives the page time to take in the text before the click.
    step.waitFor(std::string("const t = ") + kShare +
                     ".querySelector('.instruction'); t.value = 'Revenue by region only';"
                     "t.dispatchEvent(new Event('input'));"
                     "setTimeout(() => " +
                     kShare + ".querySelector('.compile').click(), 50)",
                 std::string(kShare) + ".querySelector('.included')?.textContent.trim() ?? null",
                 "Revenue by region");
    // Ticking the box has to come first, because CreateShare refuses an unconfirmed request.
    step.waitFor(std::string("const c = ") + kShare +
                     ".querySelector('.confirm'); c.checked = true;"
                     "c.dispatchEvent(new Event('change'));"
                     "setTimeout(() => " +
                     kShare + ".querySelector('.create').click(), 50)",
                 std::string(kShare) + ".querySelector('.link code')?.textContent ?? null",
                 "https://share.example/p-1");
    // SaveSnapshot returns an error, hence the negation. The result is checked at the very end, so
    // a failed picture does not cut the run short.
    pictured = !shell.SaveSnapshot((fs::path(kScreenshotDir) / "views-sharing.png").string(), 10s);
    // No script to run here: it just waits for the new share to appear in the list.
    step.waitFor("", std::string(kShare) + ".querySelector('[data-share=\"s-1\"]') !== null", true);
    // Revoking takes two clicks. This first one only opens the reason field; the next step fills
    // it in and confirms.
    step.waitFor(std::string(kShare) + ".querySelector('[data-share=\"s-1\"] .revoke').click()",
                 std::string(kShare) + ".querySelector('[data-share=\"s-1\"] .reason') !== null",
                 true);
    step.waitFor(std::string("const r = ") + kShare +
                     ".querySelector('[data-share=\"s-1\"] .reason'); r.value = 'wrong person';"
                     "r.dispatchEvent(new Event('input'));"
                     "setTimeout(() => " +
                     kShare + ".querySelector('[data-share=\"s-1\"] .confirm-revoke').click(), 50)",
                 std::string(kShare) +
                     ".querySelector('[data-share=\"s-1\"] .muted')?.textContent.includes("
                     "'revoked') ?? false",
                 true);
    step.waitFor(
        "deep('tess-export-menu').shadowRoot.querySelector('.export-csv').click()",
        "deep('tess-export-menu').shadowRoot.querySelector('.message')?.textContent ?? null",
        "Saved Q3 revenue.csv.");
    // Both exports write to the same message element, so waiting for the .xlsx name also rules out
    // the text left by the CSV export.
    step.waitFor(
        "deep('tess-export-menu').shadowRoot.querySelector('.export-xlsx').click()",
        "deep('tess-export-menu').shadowRoot.querySelector('.message')?.textContent ?? null",
        "Saved Q3 revenue.xlsx.");
    done();
  });
  auto outcome = shell.Run();
  // The driver writes step.seen, so it must have finished before the checks read it.
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();
  // The driver has eleven steps, numbered from 0, and the snapshot is not one of them. This guards
  // the indexing below when the driver stopped early: seen[5] is the share link, seen[8] the
  // revocation and seen[9] the CSV message.
  ASSERT_GE(step.seen.size(), 11u) << core::Json(step.seen).dump();
  EXPECT_EQ(step.seen[2], "Total amount by region");
  EXPECT_EQ(step.seen[3], "Connected data source #data/sources");
  EXPECT_EQ(step.seen[4], "Revenue by region");
  EXPECT_EQ(step.seen[5], "https://share.example/p-1");
  EXPECT_EQ(step.seen[8], true);
  EXPECT_EQ(step.seen[9], "Saved Q3 revenue.csv.");
  EXPECT_EQ(shares.revokedWith, "wrong person");
  auto csv = core::ReadFile(outDir / "Q3 revenue.csv");
  ASSERT_TRUE(csv.ok()) << csv.error().text();
  EXPECT_NE(csv->find("North"), std::string::npos);
  EXPECT_EQ(step.seen.back(), "Saved Q3 revenue.xlsx.");
  // A workbook another program can read: its sheet has the header and every row of the table.
  auto read = testing::RunChild(
      "/usr/bin/python3",
      {"-c",
       "import re, sys, zipfile\n"
       "z = zipfile.ZipFile(sys.argv[1])\n"
       "assert z.testzip() is None\n"
       "sheet = z.read('xl/worksheets/sheet1.xml').decode()\n"
       "strings = re.findall(r'<t[^>]*>([^<]*)</t>', z.read('xl/sharedStrings.xml').decode())\n"
       "print(len(re.findall(r'<row ', sheet)), strings[:4], 'Store 2499' in strings)\n",
       (outDir / "Q3 revenue.xlsx").string()},
      home.work());
  // The script's assert makes Python exit with a non-zero status if an archive entry fails its CRC
  // check, and read.err then shows why.
  EXPECT_EQ(read.status, 0) << read.err;
  // 2503 is the header, two regions and 2500 stores. The first four strings are the two headers
  // followed by the first region's cells, so their order is checked as well.
  EXPECT_EQ(read.out, "2503 ['Region', 'Revenue', 'North', '$512k'] True\n");
  // A finished export must not leave a file with the temporary prefix next to the saved one.
  bool leftover = false;
  for (const auto& e : fs::directory_iterator(outDir)) {
    leftover = leftover || e.path().filename().string().starts_with(".tessaron-export-");
  }
  EXPECT_FALSE(leftover);
  EXPECT_TRUE(pictured);
}

TEST(AppWindow, LiveViewsSharingAndExportsInTheWindow) {
  // The child needs a display to open its window, so this is settled before starting it.
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  testing::TempHome home;
  // The name must match the disabled test exactly, prefix included. The child has 180 seconds for
  // the whole journey.
  testing::ExpectPassesInChild("AppWindow.DISABLED_LiveViewsSharingAndExports", home.work(), 180s);
}

}  // namespace
}  // namespace tessaron::desktop
