// The local screens as a signed-in person uses them, in the real window under an X server, at a
// wide and at a narrow size: a folder is added through the picker and read into search; Home and
// Folders say which file could not be read; a search finds one long document among many short
// ones, card by card with Show more; the open panel marks the question's words; a pinned CSV of
// 25 dated rows plots 25 points and, after a row is appended on disk, says the new cells were
// empty before; "Sign out and erase" leaves nothing of the folder on screen or in the home's
// program folders. Each screen is saved as a picture in the build's screenshot folder (or
// TESSARON_SCREENSHOT_DIR).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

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
using testing::Reports;

constexpr char kScreenshotDir[] = TESSARON_WINDOW_SCREENSHOTS;
// A word found in no other file of the home, so a copy of the folder's listing can be grepped.
constexpr char kUnique[] = "quillwort-ledger";
constexpr int kShortNotes = 24;
constexpr int kReadings = 25;

void runChild(const char* test) {
  testing::TempHome home;
  testing::ExpectPassesInChild(std::string("AppWindow.DISABLED_") + test, home.work(), 240s);
}

TEST(AppWindow, LocalScreensWideShowResultsDashboardsAndEraseEverything) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  runChild("LocalScreensWide");
}

TEST(AppWindow, LocalScreensNarrowShowResultsDashboardsAndEraseEverything) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  runChild("LocalScreensNarrow");
}

// A PDF page that is one scanned image: no text layer to read.
std::string scannedPDF() {
  const std::string image = "\xFF\xD8\xFF";
  const std::string content = "q 612 0 0 792 0 0 cm /Im1 Do Q";
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  out += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  out += "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n";
  out +=
      "3 0 obj\n<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Im1 5 0 R >> >> "
      "/Contents 4 0 R >>\nendobj\n";
  out += "4 0 obj\n<< >>\nstream\r\n" + content + "\nendstream\nendobj\n";
  out += "5 0 obj\n<< /Subtype /Image /Filter /DCTDecode >>\nstream\r\n" + image +
         "\nendstream\nendobj\n";
  out += "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
  return out;
}

// The granted folder: one long handbook that mentions turbines on every page, short notes that
// mention them once, a scanned PDF and a CSV of dated readings.
void writeFolder(const fs::path& folder) {
  fs::create_directories(folder);
  {
    std::ofstream out(folder / "turbine-handbook.txt");
    for (int i = 0; i < 60; ++i) {
      out << "Section " << i << ". The turbine bearings are checked after every storm; the "
          << "inspection log records the turbine blade pitch, the gearbox oil temperature and the "
          << "crew that climbed the tower. Vibration above the threshold stops the turbine until "
          << "an engineer signs the report. Spare parts are kept in the depot beside the road.\n\n";
    }
  }
  for (int i = 0; i < kShortNotes; ++i) {
    std::ofstream(folder / ("site-note-" + std::to_string(i + 1) + ".txt"))
        << "Site visit " << i + 1 << ": the turbine on ridge " << i + 1
        << " was inspected and the access track cleared.\n";
  }
  std::ofstream(folder / (std::string(kUnique) + ".txt")) << "Ledger of field expenses.\n";
  std::ofstream(folder / "scanned-permit.pdf", std::ios::binary) << scannedPDF();
  std::ofstream csv(folder / "readings.csv");
  csv << "Date,Site,Output,Downtime\n";
  for (int d = 0; d < kReadings; ++d) {
    char date[24];
    std::snprintf(date, sizeof date, "2024-01-%02d", d + 3);
    csv << date << ",Ridge," << 1200 + d * 17 << "," << (d % 3 == 0 ? "2.5" : "") << "\n";
  }
}

// The files under `dir` whose bytes hold `needle`, with their paths relative to `dir`.
std::vector<std::string> filesHolding(const fs::path& dir, const std::string& needle,
                                      const fs::path& skip) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string bytes = ss.str();
    if (bytes.find(needle) != std::string::npos ||
        it->path().filename().string().find(needle) != std::string::npos) {
      found.push_back(fs::relative(it->path(), dir).string());
    }
  }
  return found;
}

// The text of every element across shadow roots, and the count of cards of the Search screen.
constexpr char kAllText[] =
    "(() => { const walk = (r) => { let t = ''; for (const el of r.querySelectorAll('*')) { if "
    "(el.shadowRoot) t += ' ' + walk(el.shadowRoot); } return (r.textContent ?? '') + t; }; "
    "return walk(document); })()";
constexpr char kCards[] = "all(document, 'li[role=option][data-doc]').length";
constexpr char kCount[] = "deep('tess-search')?.shadowRoot.querySelector('.count')?.textContent";

void runScreens(int width, int height) {
  const std::string size = "-" + std::to_string(width);
  testing::TempHome home;
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
  testing::SignedInApp signedIn("client-local-screens");
  ASSERT_FALSE(signedIn.Start(/*clearOnRevocation=*/true));
  auto& app = signedIn.app;
  AppTestPeer& peer = *signedIn.peer;

  const fs::path folder = home.work() / "Field notes";
  writeFolder(folder);
  const fs::path csv = fs::canonical(folder) / "readings.csv";
  peer.SetLocalFSPickDialog(
      [&](const core::Context&) -> core::Result<std::string> { return folder.string(); });

  window::Bindings bindings;
  registerOperations(*app, bindings);
  Reports reports;
  reports.Bind(bindings);
  auto options = desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(),
                                      singleInstanceID("test", "local-screens" + size), {});
  options.width = width;
  options.height = height;
  // The page is held to the narrow size too, below the window's own minimum: a tiled half of a
  // small screen or a large text scale gives it as little room.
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
    fs::create_directories(kScreenshotDir, ec);
    fs::path file = fs::path(kScreenshotDir) / (name + size + ".png");
    if (const char* env = std::getenv("TESSARON_SCREENSHOT_DIR"); env != nullptr && *env) {
      fs::create_directories(env, ec);
      file = fs::path(env) / file.filename();
    }
    core::Error err = shell.SaveSnapshot(file.string(), 10s);
    EXPECT_FALSE(err) << err.text();
    if (!err) saved.push_back(file);
  };

  testing::PageSteps step(shell, reports);
  std::vector<core::Json>& seen = step.seen;
  std::thread driver([&] {
    auto done = [&] { shell.Close(); };
    if (!shell.WaitPageLoaded(30s) || !step("", "button('Sign out') !== null", true)) {
      return done();
    }
    // The folder is read into search; Folders names the file it could not read, Home too.
    if (!step("location.hash = '#folders'", "deep('.add-folder') !== null", true)) return done();
    step("deep('.add-folder').click()", "deep('.unreadable-count')?.textContent ?? null",
         "1 file could not be read into search:");
    step("", "/without a text layer/.test(deep('.unreadable')?.textContent ?? '')", true);
    picture("folders");
    step("location.hash = '#home'",
         "deep('.unreadable-home')?.textContent.includes('1 scanned PDF') ?? null", true);
    picture("home");

    // One long document among 24 short ones: the first page of cards says "so far" and offers
    // Show more; Show more reaches every document.
    step("location.hash = '#search'",
         "deep('tess-search')?.shadowRoot.querySelector('input[type=search]') != null", true);
    step(
        "const box = deep('tess-search').shadowRoot.querySelector('input[type=search]');"
        "box.value = 'Turbine'; box.dispatchEvent(new Event('input'))",
        std::string("(() => { const n = ") + kCards + "; return n > 0 && n < " +
            std::to_string(kShortNotes + 1) + " && button('Show more') !== null && (" + kCount +
            ")?.startsWith(n + ' documents so far'); })()",
        true);
    picture("search");
    step("button('Show more').click()",
         std::string("(() => ") + kCards + " + '|' + (" + kCount + ")?.split(' · ')[0])()",
         std::to_string(kShortNotes + 1) + "|" + std::to_string(kShortNotes + 1) + " documents");
    step("", "button('Show more') === null", true);
    // The open panel marks the question's words in the passage it opens at.
    step("deep('li[role=option][data-doc] .passages > div').click()",
         "deep('tess-hit-panel')?.shadowRoot.querySelector('.chunk.focal mark')?.textContent ?? "
         "null",
         "turbine");
    picture("search-open");

    // A pinned CSV plots every row, and an appended row's cells were empty before.
    step("location.hash = '#folders'", "deep('input[type=search]') !== null", true);
    step(
        "const i = deep('input[type=search]'); i.value = 'readings'; i.dispatchEvent(new "
        "Event('input'))",
        "deep('.hit .pin') !== null", true);
    step("deep('.hit .pin').click()",
         "deep('.chart-card')?.querySelectorAll('circle.chart-dot').length", kReadings);
    std::ofstream(csv, std::ios::app) << "2024-02-01,Ridge,1800,\n";
    step("",
         "all(document, '.changes li').map((li) => li.querySelector('code').textContent.split('!')"
         ".pop() + ' ' + li.querySelector('.old').textContent).join(', ')",
         "A27 empty, B27 empty, C27 empty");
    step("", "deep('.chart-card')?.querySelectorAll('circle.chart-dot').length", kReadings + 1);
    picture("dashboards");

    // Sign out and erase: the dialog, then nothing of the folder on any screen.
    step("location.hash = '#home'", "button('Sign out') !== null", true);
    step("button('Sign out').click()", "deep('[role=alertdialog]') !== null", true);
    picture("sign-out");
    step("button('Sign out and erase').click()", "deep('.who strong')?.textContent ?? null",
         "No one is signed in");
    for (const char* view : {"#folders", "#dashboards", "#home", "#search"}) {
      step(std::string("location.hash = '") + view + "'",
           std::string("(() => { const t = ") + kAllText + "; return t.includes('" + kUnique +
               "') || t.includes('Field notes') ? t.replace(/\\s+/g, ' ') : true; })()",
           true);
    }
    done();
  });
  auto outcome = shell.Run();
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  ASSERT_EQ(seen.size(), 22u) << "the page stopped answering";
  const std::vector<core::Json> want = {
      true, true, "1 file could not be read into search:", true, true, true, true};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(seen[i], want[i]) << "step " << i;
  EXPECT_EQ(seen[7],
            std::to_string(kShortNotes + 1) + "|" + std::to_string(kShortNotes + 1) + " documents");
  EXPECT_EQ(seen[8], true) << "Show more is still offered with every document shown";
  EXPECT_EQ(seen[9], "turbine") << "the open panel marks no word of the question";
  EXPECT_EQ(seen[10], true);
  EXPECT_EQ(seen[11], true);
  EXPECT_EQ(seen[12], kReadings) << "the chart does not plot every row";
  EXPECT_EQ(seen[13], "A27 empty, B27 empty, C27 empty") << "an appended row shows an old value";
  EXPECT_EQ(seen[14], kReadings + 1);
  EXPECT_EQ(seen[15], true);
  EXPECT_EQ(seen[16], true);
  EXPECT_EQ(seen[17], "No one is signed in");

  EXPECT_FALSE(peer.auth()->SignedIn());
  for (size_t i = 18; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], true) << "the folder is still on screen: " << seen[i];
  }
  // Nothing in the program's folders of the home still names a file of the granted folder.
  EXPECT_EQ(filesHolding(home.root(), kUnique, home.work()), std::vector<std::string>{});
  EXPECT_EQ(filesHolding(home.root(), "site-note-", home.work()), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(folder / (std::string(kUnique) + ".txt"))) << "the person's file went";
  EXPECT_EQ(saved.size(), 6u);
}

TEST(AppWindow, DISABLED_LocalScreensWide) { runScreens(1440, 920); }
TEST(AppWindow, DISABLED_LocalScreensNarrow) { runScreens(900, 650); }

}  // namespace
}  // namespace tessaron::desktop
