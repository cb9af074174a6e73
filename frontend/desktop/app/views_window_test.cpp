// The Views screens in the real window, under an X server, against a scripted views backend on
// loopback: the library lists the company's views, a dashboard opens with its blocks, a comment
// is added, a 3 MiB CSV is staged and imported with its progress on screen, and the imported
// workbook is found in the library. Pictures are saved at the window's size and at 700 × 500.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "backend/services/dashboards/api/v2/views_client.h"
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
namespace v2 = dashboards::v2;
using testing::Reports;

// A string literal the build passes in; TESSARON_SCREENSHOT_DIR overrides it when set and not
// empty.
constexpr char kScreenshotDir[] = TESSARON_WINDOW_SCREENSHOTS;

// A company's views as the backend keeps them: the library, each document with its comments,
// and imports, which wait until the test has seen their progress.
class CompanyViews final : public v2::ViewsService::Service {
 public:
  // d-1 starts at version 4 with an empty comments array, so the first comment becomes c-1 and
  // moves the version to 5, which the driver waits for. d-2 has no content because the test only
  // lists it.
  CompanyViews() {
    docs_["d-1"] = core::Json::parse(R"({"id":"d-1","title":"Q3 revenue","kind":"dashboard",
      "surface":"views","version":4,"saved":true,"updated_at":"2026-12-18T09:00:00Z",
      "comments":[],"content":{"blocks":[
        {"id":"m1","type":"metric","label":"Revenue","value":"$1.24M"},
        {"id":"m2","type":"metric","label":"New customers","value":"312"},
        {"id":"m3","type":"metric","label":"Churn","value":"2.1%","tone":"good"},
        {"id":"c1","type":"chart","title":"Revenue by month","series":[
          {"label":"Jul","value":380},{"label":"Aug","value":410},{"label":"Sep","value":452}]},
        {"id":"t1","type":"table","title":"By region","headers":["Region","Revenue","Change"],
         "rows":[["North","$512k","+8%"],["South","$398k","+3%"],["West","$330k","-1%"]]}]}})");
    docs_["d-2"] = core::Json::parse(R"({"id":"d-2","title":"Hiring plan","kind":"workbook",
      "surface":"views","version":2,"saved":true,"updated_at":"2026-12-11T15:30:00Z"})");
  }
  // Set by the test's threads and polled by the import handler on a gRPC thread, hence atomic.
  // While it is false the import is held, which keeps the progress on screen.
  std::atomic<bool> releaseImport{false};
  std::atomic<int64_t> originalBytes{0};

  grpc::Status ListLibrary(grpc::ServerContext*, const v2::ListLibraryRequest* q,
                           v2::ListLibraryResponse* r) override {
    // The list follows order_, not docs_, whose map order is by id and would lose the order of
    // import. The surface comes from the request alone, so any surface but "views" gets an empty
    // list.
    core::Json docs = core::Json::array();
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (const std::string& id : order_) {
        const core::Json& d = docs_[id];
        if (q->surface() != "views") continue;
        docs.push_back({{"id", id},
                        {"title", d["title"]},
                        {"kind", d["kind"]},
                        {"version", d["version"]},
                        {"updated_at", d.value("updated_at", "")}});
      }
    }
    r->set_library_json(core::WriteJsonOrNull({{"documents", docs},
                                               {"folders", core::Json::array()},
                                               {"placements", core::Json::object()}}));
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
    r->set_document_json(core::WriteJsonOrNull({{"id", q->id()}}));
    return grpc::Status::OK;
  }
  // The first message picks the action: get, comment or import. The rest of the stream is then
  // read to its end before anything is answered, and the resulting document goes back as JSON in a
  // single chunk.
  grpc::Status TransferDocument(grpc::ServerContext* ctx,
                                grpc::ServerReaderWriter<v2::TransferDocumentResponse,
                                                         v2::TransferDocumentRequest>* s) override {
    v2::TransferDocumentRequest first;
    if (!s->Read(&first)) return grpc::Status::OK;
    v2::TransferDocumentRequest more;
    int64_t original = 0;
    while (s->Read(&more)) original += static_cast<int64_t>(more.original_chunk().size());
    core::Json doc;
    if (first.has_get()) {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = docs_.find(first.get().id());
      if (it == docs_.end()) return grpc::Status(grpc::StatusCode::NOT_FOUND, "This view is gone.");
      doc = it->second;
    } else if (first.has_comment()) {
      std::lock_guard<std::mutex> lock(mu_);
      core::Json& d = docs_[first.comment().id()];
      d["comments"].push_back({{"id", "c-" + std::to_string(d["comments"].size() + 1)},
                               {"author", "Ana Lima"},
                               {"text", first.comment().text()},
                               {"created_at", "2026-12-19T10:00:00Z"}});
      // This takes 4 to 5 on the first comment. The document is copied into the answer under the
      // same lock, so comment and version belong together.
      d["version"] = d["version"].get<int>() + 1;
      doc = d;
    } else if (first.has_import_file()) {
      // Stored before the wait, so the count is there however the wait ends.
      originalBytes = original;
      // At most 600 × 50 ms, or 30 s, and less when the client cancels. mu_ is not held here, so
      // the library can still be listed while the import waits.
      for (int i = 0; i < 600 && !releaseImport && !ctx->IsCancelled(); ++i) {
        std::this_thread::sleep_for(50ms);
      }
      const v2::PutDocumentRequest& put = first.import_file().document();
      doc = {{"id", put.id()},
             {"title", put.title()},
             {"kind", "workbook"},
             {"surface", put.surface()},
             {"version", 1},
             {"saved", true},
             {"updated_at", "2026-12-19T10:05:00Z"}};
      // The document and its place in the order change under one lock, so ListLibrary cannot meet
      // an id that has no document yet.
      std::lock_guard<std::mutex> lock(mu_);
      docs_[put.id()] = doc;
      order_.push_back(put.id());
    } else {
      return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "not here");
    }
    v2::TransferDocumentResponse out;
    out.set_document_chunk(core::WriteJsonOrNull(doc));
    s->Write(out);
    return grpc::Status::OK;
  }

 private:
  // Guards docs_ and order_, since the server may run several handlers at once on its own threads.
  std::mutex mu_;
  std::map<std::string, core::Json> docs_;
  std::vector<std::string> order_{"d-1", "d-2"};  // the library's order
};

// The library's rows' titles, joined.
constexpr char kTitles[] =
    "[...(deep('tess-library')?.shadowRoot.querySelectorAll('.doc-row .title span:first-of-type')"
    " ?? [])].map((s) => s.textContent).join('|')";

// The window's loop runs on the calling thread in shell.Run(), while a driver thread steps through
// the page and closes the window when it is done. The readings are mostly judged after the join,
// on the calling thread.
void runViews(int width, int height) {
  // Keeps the two sizes apart in the client name, the instance ID and the picture names: 1280
  // gives "views-library-1280.png".
  const std::string size = "-" + std::to_string(width);
  testing::TempHome home;
  testing::SignedInApp signedIn("client-views-window" + size);
  CompanyViews views;
  signedIn.server.AddService(&views);
  // 16 MiB, above gRPC's default receive limit of 4 MiB.
  signedIn.server.SetMaxMessageSize(16 * 1024 * 1024);
  ASSERT_FALSE(signedIn.Start());
  auto& app = signedIn.app;

  // Both the app's operations and "TestReport" are added before the window options are made from
  // these bindings.
  window::Bindings bindings;
  registerOperations(*app, bindings);
  Reports reports;
  reports.Bind(bindings);
  auto options = desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(),
                                      singleInstanceID("test", "views" + size), {});
  options.width = width;
  options.height = height;
  // A smallest size above the one asked for would keep the window from shrinking to 700 × 500. One
  // that is already lower stays as it is.
  options.min_width = std::min(options.min_width, width);
  options.min_height = std::min(options.min_height, height);
  window::Shell shell(std::move(options));

  std::vector<fs::path> saved;
  auto picture = [&](const std::string& name) {
    shell.EvaluateScript(testing::ActThenReport(
        "", "new Promise((r) => setTimeout(() => requestAnimationFrame(() => r(true)), 300))",
        true));
    (void)reports.Next();
    std::error_code ec;
    fs::path dir = kScreenshotDir;
    if (const char* env = std::getenv("TESSARON_SCREENSHOT_DIR"); env != nullptr && *env) dir = env;
    fs::create_directories(dir, ec);
    fs::path file = dir / ("views-" + name + size + ".png");
    // A failed picture marks the test as failed but lets the steps go on; only pictures that were
    // written are kept in `saved`.
    core::Error err = shell.SaveSnapshot(file.string(), 10s);
    EXPECT_FALSE(err) << err.text();
    if (!err) saved.push_back(file);
  };

  testing::PageSteps step(shell, reports);
  std::vector<core::Json>& seen = step.seen;
  // Each step blocks until the page reports, so the steps cannot run on the thread that serves the
  // window. Every way out goes through done(), because shell.Run() returns only once the window
  // closes.
  std::thread driver([&] {
    auto done = [&] { shell.Close(); };
    // The first reading, seen[0]. If the page never loads, the step is skipped and `seen` stays
    // empty.
    if (!shell.WaitPageLoaded(30s) || !step("", "deep('tess-account') !== null", true)) {
      return done();
    }
    // The library of the company's dashboards.
    if (!step("location.hash = '#library'", kTitles, "Q3 revenue|Hiring plan")) return done();
    picture("library");
    // A dashboard opens with its blocks.
    step("deep('[data-doc=\"d-1\"] .title').click()",
         "deep('.doc-title')?.textContent + ' ' + deep('[data-block=\"m1\"] .value')?.textContent",
         "Q3 revenue $1.24M");
    // A comment is added and shown with the version the backend answers.
    step(
        "const box = deep('.comment-box'); box.value = 'North carried the quarter.';"
        "box.dispatchEvent(new Event('input'));"
        "setTimeout(() => deep('.add-comment').click(), 50)",
        "(deep('.comment-list')?.textContent.includes('North carried the quarter.') ?? false) && "
        "deep('.version')?.textContent",
        "Version 5");
    picture("dashboard");
    // A 3 MiB CSV staged in chunks behind the progress bar, then imported.
    if (!step("location.hash = '#library'", kTitles, "Q3 revenue|Hiring plan")) return done();
    // The header has 31 bytes and a row 28, so (3145728 - 31) / 28 rounds up to 112347 rows and
    // the file has 3145747 bytes, just over 3 MiB. The phase text stays put because the backend
    // holds the import.
    step(
        "const line = 'region,month,revenue,customers\\n';"
        "const row = 'North,2026-09,452013.50,312\\n';"
        "const text = line + row.repeat(Math.ceil((3 * 1048576 - line.length) / row.length));"
        "deep('tess-library').importFile(new File([text], 'Sales 2026.csv'))",
        "deep('.import-phase')?.textContent ?? null", "Importing the workbook…");
    picture("import");
    // Has to follow the picture, or the import could finish before its progress is captured.
    views.releaseImport = true;
    // The imported workbook is in the library.
    step("", kTitles, "Q3 revenue|Hiring plan|Sales 2026");
    step("", "deep('tess-library').shadowRoot.querySelector('.notice.ok')?.textContent ?? null",
         "Imported Sales 2026.");
    picture("imported");
    done();
  });
  auto outcome = shell.Run();
  // If the driver left early, an import may still be held; this lets its handler go instead of
  // waiting out its 30 s.
  views.releaseImport = true;
  // Joined before the first ASSERT, which returns from the function: destroying a thread that is
  // still joinable ends the program. After it, `seen` and `saved` have no other writer.
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  // An ASSERT, since the lines below index up to seen[7]. seen[0] and seen[4] need no check of
  // their own: a wrong value there ends the driver early and leaves fewer than eight readings.
  ASSERT_EQ(seen.size(), 8u) << "the page stopped answering: " << core::Json(seen).dump();
  EXPECT_EQ(seen[1], "Q3 revenue|Hiring plan");
  EXPECT_EQ(seen[2], "Q3 revenue $1.24M");
  EXPECT_EQ(seen[3], "Version 5");
  EXPECT_EQ(seen[5], "Importing the workbook…");
  EXPECT_EQ(seen[6], "Q3 revenue|Hiring plan|Sales 2026");
  EXPECT_EQ(seen[7], "Imported Sales 2026.");
  EXPECT_GE(views.originalBytes.load(), 3 * 1048576);
  EXPECT_EQ(saved.size(), 4u);
  for (const fs::path& p : saved) std::cout << "screenshot: " << p.string() << "\n";
}

// Each size runs in its own child process. The filters name the two tests below, so a rename there
// has to be made here too.
TEST(AppWindow, ViewsScreensInTheWindow) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  testing::TempHome home;
  testing::ExpectPassesInChild("AppWindow.DISABLED_ViewsScreensWide", home.work(), 180s);
  testing::ExpectPassesInChild("AppWindow.DISABLED_ViewsScreensNarrow", home.work(), 180s);
}

TEST(AppWindow, DISABLED_ViewsScreensWide) { runViews(1280, 860); }
TEST(AppWindow, DISABLED_ViewsScreensNarrow) { runViews(700, 500); }

}  // namespace
}  // namespace tessaron::desktop
