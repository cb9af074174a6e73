// The Folders and Live dashboards screens in the real window with the embedded interface, under
// an X server. One test runs the program's own operations over a temporary home: it adds a
// folder through the picker, waits for the scan, searches, pins a CSV file, appends a row to it
// on disk and sees the KPI card follow. The other answers the screens from a scripted program
// side, to show the states a real run passes too quickly to see: a running scan, and a watch
// error above the last good dashboard. With TESSARON_SCREENSHOT_DIR set, each stage is saved
// there as a PNG file.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/json.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/embedded_assets.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/app/window_test_support.h"
#include "frontend/desktop/localwatch/localwatch.h"
#include "platform/zipxml/test_zip_writer.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::Reports;

constexpr char kScreenshotDir[] = TESSARON_WINDOW_SCREENSHOTS;

// The page's helpers: a deep query across shadow roots and a bounded wait for a reading.
constexpr char kPrelude[] = R"(
  const deep = (root, sel) => {
    const d = root.querySelector(sel);
    if (d) return d;
    for (const el of root.querySelectorAll('*')) {
      if (el.shadowRoot) { const f = deep(el.shadowRoot, sel); if (f) return f; }
    }
    return null;
  };
  const text = (sel) => deep(document, sel)?.textContent?.trim() ?? null;
  const click = (sel) => { const b = deep(document, sel); if (b) b.click(); return !!b; };
)";

// Runs `act` until it answers true (it may need the screen to show something first), then waits
// in the page until read() gives want (bounded) and reports what it read.
std::string step(const std::string& act, const std::string& read, const core::Json& want) {
  // The script is one async function, so its helper names stay out of the page's globals. An `act`
  // or `read` that throws counts as not ready yet and is tried again every 25 ms, up to 600 times,
  // about 15 seconds of pauses. Once `act` answers true it is not run again, so a click lands
  // once. When time runs out the last reading is still reported, so a wrong screen shows up as a
  // wrong value in the caller's checks.
  return std::string("(async () => {") + kPrelude + R"(
  const read = () => { try { return )" +
         read + R"(; } catch (e) { return String(e); } };
  const act = () => { try { return )" +
         (act.empty() ? std::string("true") : act) + R"(; } catch (e) { return false; } };
  const want = )" +
         core::WriteJsonOrNull(want) +
         R"(;
  let acted = act();
  let got = read();
  for (let i = 0; i < 600 && (!acted || JSON.stringify(got) !== JSON.stringify(want)); i++) {
    await new Promise((r) => setTimeout(r, 25));
    if (!acted) acted = act();
    got = read();
  }
  window.tessaron.call("TestReport", got);
})();)";
}

// Types into the Folders search box as a person would.
std::string typeQuery(const std::string& q) {
  // Setting value from a script fires no event, so the input event is sent by hand. It doesn't
  // bubble, which means the listener has to sit on the box itself. The query is written as a JSON
  // string, which quotes and escapes it for the script. Answering false while the box is missing
  // makes step() try again.
  return "(() => { const i = deep(document, 'input[type=search]'); if (!i) return false; i.value "
         "= " +
         core::WriteJsonOrNull(q) + "; i.dispatchEvent(new Event('input')); return true; })()";
}

// Pairs each script with one report: a call evaluates a script and takes the next report before
// another script is sent. Two calls at once would mix up their answers, so one thread should use a
// Driver at a time. It holds references, so the shell and the reports must outlive it.
class Driver {
 public:
  Driver(window::Shell& shell, Reports& reports) : shell_(shell), reports_(reports) {}
  core::Json Step(const std::string& act, const std::string& read, const core::Json& want) {
    shell_.EvaluateScript(step(act, read, want));
    core::Json got = reports_.Next();
    // The reading is kept whether or not it equals `want`. The tests later check the length of
    // this list and then its entries by index, so adding or removing a Step shifts the indexes
    // they use.
    seen.push_back(got);
    return got;
  }
  // Saves the window as DIR/name.png once the page has painted: DIR is $TESSARON_SCREENSHOT_DIR,
  // else the build's screenshot folder.
  void Picture(const std::string& name) {
    // A variable that is set but empty counts as unset; otherwise the files would go to a path
    // relative to the working directory.
    const char* env = std::getenv("TESSARON_SCREENSHOT_DIR");
    fs::path dir = env != nullptr && *env != '\0' ? fs::path(env) : fs::path(kScreenshotDir);
    // An empty action and a constant reading make a plain round trip through the page, so scripts
    // sent earlier have been answered before the snapshot. The report must be taken off the queue,
    // or the next Step would read it as its own. It is left out of `seen`, so pictures don't
    // change the count of steps.
    shell_.EvaluateScript(step("", "true", true));
    (void)reports_.Next();
    // The error code overload doesn't throw. If the folder can't be made, the failure surfaces
    // when the snapshot is saved.
    std::error_code ec;
    fs::create_directories(dir, ec);
    fs::path file = dir / (name + ".png");
    core::Error err = shell_.SaveSnapshot(file.string(), 10s);
    // EXPECT records the failure and lets the run go on, so the driver thread still reaches the
    // code that closes the window.
    EXPECT_FALSE(err) << err.text();
    if (!err) saved.push_back(file);
  }
  // Holds just the pictures that were written without an error.
  std::vector<fs::path> saved;
  std::vector<core::Json> seen;

 private:
  window::Shell& shell_;
  Reports& reports_;
};

// Bad JSON fails the test and gives a null value, so the result is not dereferenced when it holds
// an error.
core::Json parse(std::string_view text) {
  auto j = core::ParseJson(text);
  EXPECT_TRUE(j.ok()) << text;
  return j.ok() ? *j : core::Json();
}

// GoogleTest passes over tests whose names start with DISABLED_ in a normal run, so the window
// bodies run through here, each in a child with a temporary home. `test` is the name without that
// prefix. The limit of 150 seconds leaves room for the 30-second page load and several slow steps.
void runChild(const char* test) {
  testing::TempHome home;
  testing::ExpectPassesInChild(std::string("AppWindow.DISABLED_") + test, home.work(),
                               std::chrono::seconds(150));
}

TEST(AppWindow, LocalFileScreensShowAScanAndAWatchErrorInTheWindow) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  runChild("LocalFileScreensScripted");
}

// ---- The scripted program side -------------------------------------------------------------

const char kInventory[] = R"({
  "roots": ["/home/ana/Work"],
  "folders": [
    {"path": "/home/ana/Work", "rel_path": "", "root_path": "/home/ana/Work", "parent_path": "", "name": "Work", "status": "watching", "file_count": 2},
    {"path": "/home/ana/Work/Finance", "rel_path": "Finance", "root_path": "/home/ana/Work", "parent_path": "/home/ana/Work", "name": "Finance", "status": "watching", "file_count": 3},
    {"path": "/home/ana/Work/Finance/Archive", "rel_path": "Finance/Archive", "root_path": "/home/ana/Work", "parent_path": "/home/ana/Work/Finance", "name": "Archive", "status": "paused", "file_count": 1},
    {"path": "/home/ana/Work/Private", "rel_path": "Private", "root_path": "/home/ana/Work", "parent_path": "/home/ana/Work", "name": "Private", "status": "excluded", "file_count": 1}
  ],
  "files": [
    {"path": "/home/ana/Work/Finance/sales-2026.csv", "rel_path": "Finance/sales-2026.csv", "root_path": "/home/ana/Work", "parent_path": "/home/ana/Work/Finance", "name": "sales-2026.csv", "ext": ".csv", "dir_cluster": "Finance", "size": 4810, "mod_time": "2026-12-18T16:20:00Z", "cloud_only": false, "is_spreadsheet": true, "recency_score": 0.98, "status": "watching"},
    {"path": "/home/ana/Work/Finance/budget-q4.xlsx", "rel_path": "Finance/budget-q4.xlsx", "root_path": "/home/ana/Work", "parent_path": "/home/ana/Work/Finance", "name": "budget-q4.xlsx", "ext": ".xlsx", "dir_cluster": "Finance", "size": 18230, "mod_time": "2026-12-10T09:00:00Z", "cloud_only": false, "is_spreadsheet": true, "recency_score": 0.8, "status": "watching"},
    {"path": "/home/ana/Work/Finance/invoices.pdf", "rel_path": "Finance/invoices.pdf", "root_path": "/home/ana/Work", "parent_path": "/home/ana/Work/Finance", "name": "invoices.pdf", "ext": ".pdf", "dir_cluster": "Finance", "size": 120400, "mod_time": "2026-11-30T09:00:00Z", "cloud_only": false, "is_spreadsheet": false, "recency_score": 0.6, "status": "watching"},
    {"path": "/home/ana/Work/Finance/Archive/sales-2025.csv", "rel_path": "Finance/Archive/sales-2025.csv", "root_path": "/home/ana/Work", "parent_path": "/home/ana/Work/Finance/Archive", "name": "sales-2025.csv", "ext": ".csv", "dir_cluster": "Finance/Archive", "size": 4400, "mod_time": "2025-12-30T09:00:00Z", "cloud_only": false, "is_spreadsheet": true, "recency_score": 0.2, "status": "paused"},
    {"path": "/home/ana/Work/Private/salaries.xlsx", "rel_path": "Private/salaries.xlsx", "root_path": "/home/ana/Work", "parent_path": "/home/ana/Work/Private", "name": "salaries.xlsx", "ext": ".xlsx", "dir_cluster": "Private", "size": 9000, "mod_time": "2026-10-01T09:00:00Z", "cloud_only": false, "is_spreadsheet": true, "recency_score": 0.4, "status": "excluded"},
    {"path": "/home/ana/Work/plan.md", "rel_path": "plan.md", "root_path": "/home/ana/Work", "parent_path": "/home/ana/Work", "name": "plan.md", "ext": ".md", "dir_cluster": "Work", "size": 900, "mod_time": "2026-12-17T09:00:00Z", "cloud_only": false, "is_spreadsheet": false, "recency_score": 0.9, "status": "watching"}
  ],
  "paused_paths": ["/home/ana/Work/Finance/Archive"],
  "excluded_paths": ["/home/ana/Work/Private"],
  "auto_skipped": {"denied_skipped": 3, "cloud_placeholders_skipped": 2, "temp_skipped": 1},
  "watched_dir_cap_hit": false,
  "last_checked_at": "2026-12-19T10:00:00Z",
  "unavailable_roots": []
})";

// Has the same top-level keys as kInventory with nothing in them. The page gets it until the scan
// has finished, which is what brings up the text for having no folders.
const char kEmptyInventory[] = R"({"roots": [], "folders": [], "files": [], "paused_paths": [],
  "excluded_paths": [], "auto_skipped": {"denied_skipped": 0, "cloud_placeholders_skipped": 0,
  "temp_skipped": 0}, "watched_dir_cap_hit": false, "last_checked_at": "", "unavailable_roots": []})";

// Agrees with the other fixtures: 6 files as in kInventory, 2 cloud placeholders and 3 denied
// entries as in its auto_skipped block, and the scan_id that the progress event carries. Change
// them together.
const char kScanResult[] = R"({"scan_id": "scan_1_1", "roots": ["/home/ana/Work"], "total_files": 6,
  "spreadsheets": [], "clusters": [{"id": "clus_0123456789ab", "pattern_key": "sales", "display_name": "Sales",
  "dir_cluster": "Finance", "extension": ".csv", "cadence": "recurring", "file_count": 2,
  "latest_file": {"path": "/home/ana/Work/Finance/sales-2026.csv", "rel_path": "Finance/sales-2026.csv",
  "root_path": "/home/ana/Work", "name": "sales-2026.csv", "ext": ".csv", "dir_cluster": "Finance", "size": 4810,
  "mod_time": "2026-12-18T16:20:00Z", "cloud_only": false, "is_spreadsheet": true, "recency_score": 0.98},
  "files": [], "score": 61.5, "reasons": ["2 files in a series", "updated this week"]}],
  "suggestions": [{"id": "cand_0123456789ab", "title": "Sales", "subtitle": "Recurring series · Finance · 2 files",
  "kind": "recurring_series", "primary_file": "/home/ana/Work/Finance/sales-2026.csv", "cadence": "recurring",
  "source_files": ["/home/ana/Work/Finance/sales-2026.csv"], "confidence": 0.82, "score": 61.5,
  "reasons": ["2 files in a series", "updated this week", "finance keywords"], "estimated_rows": 14},
  {"id": "cand_ba9876543210", "title": "Budget Q4", "subtitle": "Active workbook · Finance", "kind": "active_workbook",
  "primary_file": "/home/ana/Work/Finance/budget-q4.xlsx", "cadence": "active",
  "source_files": ["/home/ana/Work/Finance/budget-q4.xlsx"], "confidence": 0.55, "score": 40.2,
  "reasons": ["edited this month"], "estimated_rows": 40}],
  "cloud_placeholders_skipped": 2, "denied_skipped": 3, "elapsed_ms": 412, "completed_at": "2026-12-19T10:00:00Z"})";

// Builds one version of the dashboard for the sales file. The tables and series come from
// `months`, while the revenue figure and its delta are passed in as ready text, so the caller has
// to keep them in step with the months. `version` also becomes the last digit of the minute in
// updated_at, so it must stay a single digit: 2 gives 10:02.
std::string snapshotJson(int version, const std::string& revenue, const std::string& delta,
                         const std::vector<std::pair<std::string, int>>& months,
                         const std::string& changed) {
  core::Json rows = core::Json::array();
  core::Json cats = core::Json::array();
  core::Json vals = core::Json::array();
  core::Json cost = core::Json::array();
  for (const auto& [m, v] : months) {
    // Cost is 60 percent of revenue in whole numbers, so 52000 gives 31200. Table cells are text,
    // while the series below take the numbers themselves.
    rows.push_back({m, std::to_string(v), std::to_string(v * 6 / 10)});
    cats.push_back(m);
    vals.push_back(v);
    cost.push_back(v * 6 / 10);
  }
  // Row 1 of the sheet holds the headers, so the last month sits in row n + 1: twelve months put
  // the newest revenue in B13. The source ranges below are written out for twelve months and don't
  // follow n.
  const int n = static_cast<int>(months.size());
  core::Json snap = {{"file_path", "/home/ana/Work/Finance/sales-2026.csv"},
                     {"file_name", "sales-2026.csv"},
                     {"sheet_name", "sales-2026"},
                     {"sheet_names", {"sales-2026"}},
                     {"updated_at", "2026-12-19T10:0" + std::to_string(version) + ":00Z"},
                     {"parse_ms", 3},
                     {"version", version},
                     {"row_count", n},
                     {"col_count", 3},
                     {"kpis",
                      {{{"id", "kpi-revenue-b"},
                        {"label", "Revenue"},
                        {"value", revenue},
                        {"formatted_delta", delta},
                        {"trend", "up"},
                        {"source_file", "sales-2026.csv"},
                        {"sheet", "sales-2026"},
                        {"cell_ref", "'sales-2026'!B" + std::to_string(n + 1)}},
                       {{"id", "kpi-cost-c"},
                        {"label", "Cost"},
                        {"value", "$41,220"},
                        {"formatted_delta", "-2.1%"},
                        {"trend", "down"},
                        {"source_file", "sales-2026.csv"},
                        {"sheet", "sales-2026"},
                        {"cell_ref", "'sales-2026'!C" + std::to_string(n + 1)}},
                       {{"id", "kpi-margin"},
                        {"label", "Margin"},
                        {"value", "40.0%"},
                        {"formatted_delta", "0.0pp"},
                        {"trend", "flat"},
                        {"source_file", "sales-2026.csv"},
                        {"sheet", "sales-2026"},
                        {"cell_ref", "'sales-2026'!D2"}}}},
                     {"series",
                      {{{"id", "series-revenue-b"},
                        {"title", "Revenue by Month"},
                        {"category_label", "Month"},
                        {"value_label", "Revenue"},
                        {"categories", cats},
                        {"values", vals},
                        {"source_range", "'sales-2026'!A2:B13"}},
                       {{"id", "series-cost-c"},
                        {"title", "Cost by Month"},
                        {"category_label", "Month"},
                        {"value_label", "Cost"},
                        {"categories", cats},
                        {"values", cost},
                        {"source_range", "'sales-2026'!A2:C13"}}}},
                     {"table",
                      {{"sheet", "sales-2026"},
                       {"headers", {"Month", "Revenue", "Cost"}},
                       {"rows", rows},
                       {"total_rows", n},
                       {"total_cols", 3},
                       {"truncated", false}}}};
  // An empty label leaves the changed_cells key out altogether, as in the first version. With a
  // label, `months` must not be empty, since the new value is taken from its last entry.
  if (!changed.empty()) {
    snap["changed_cells"] = {{{"sheet", "sales-2026"},
                              {"cell_ref", "'sales-2026'!B" + std::to_string(n + 1)},
                              {"label", changed},
                              {"old_value", ""},
                              {"new_value", std::to_string(months.back().second)}}};
  }
  return core::WriteJsonOrNull(snap);
}

// The program side the page calls: answers from the fixtures above, with the automatic scan held
// until the driver lets it finish.
struct Scripted {
  std::mutex mu;
  std::condition_variable cv;
  bool granted = false;
  bool releaseScan = false;
  std::string snapshot;
  window::WindowContext window;

  void Bind(window::Bindings& b) {
    // Keeps a copy of the text inside the handler and parses it on each call, so the handler
    // doesn't depend on the argument's lifetime. A fixture with a syntax error would come back as
    // an error result.
    auto fixed = [](std::string json) {
      return [json](const core::Context&, const core::Json&) -> core::Result<core::Json> {
        return core::ParseJson(json);
      };
    };
    b.Add("LoadLocalPreview", fixed("{}"));
    b.Add("SaveLocalPreview", fixed("null"));
    b.Add("LocalFSListWatched", fixed("[]"));
    b.Add("LocalFSDefaultRoots",
          fixed(R"(["/home/ana/Documents", "/home/ana/Desktop", "/home/ana/Dropbox"])"));
    // The answer changes from empty to full once the scan handler has set `granted`, so a page
    // that asks again after the scan sees the folders.
    b.Add("LocalFSGetInventory", [this](const core::Context&, const core::Json&) {
      std::lock_guard<std::mutex> l(mu);
      return core::ParseJson(granted ? kInventory : kEmptyInventory);
    });
    b.Add("LocalFSAutoScan",
          [this](const core::Context& ctx, const core::Json&) -> core::Result<core::Json> {
            std::unique_lock<std::mutex> l(mu);
            // Waiting gives up the mutex, so the inventory handler and the driver's emit can still
            // take it while the scan is held. The predicate covers a release that came before the
            // wait, as well as false wakeups. After 60 seconds the call ends in an error and
            // `granted` stays false.
            if (!cv.wait_for(l, 60s, [&] { return releaseScan; })) {
              return core::Error::New("the test never let the scan finish");
            }
            granted = true;
            (void)ctx;
            return core::ParseJson(kScanResult);
          });
    // Uses its own parsed copy of the inventory, so it needs no lock. The match is a
    // case-sensitive substring of the name: "sales" finds sales-2026.csv and sales-2025.csv but
    // not salaries.xlsx. Hits keep the inventory's order, which is why the driver can expect
    // sales-2026.csv first.
    b.Add("LocalFSSearch", [](const core::Context&, const core::Json& args) {
      core::Json inv = *core::ParseJson(kInventory);
      core::Json hits = core::Json::array();
      std::string q = args.at(0).get<std::string>();
      for (auto& f : inv["files"]) {
        if (f["name"].get<std::string>().find(q) != std::string::npos) hits.push_back(f);
      }
      return core::Result<core::Json>(hits);
    });
    // The driver replaces the snapshot while the window is running, so it is read under the lock
    // here and in the next handler.
    b.Add("LocalFSWatchFile", [this](const core::Context&, const core::Json&) {
      std::lock_guard<std::mutex> l(mu);
      return core::ParseJson(snapshot);
    });
    b.Add("LocalFSGetSnapshot", [this](const core::Context&, const core::Json&) {
      std::lock_guard<std::mutex> l(mu);
      return core::ParseJson(snapshot);
    });
  }
  // The flag stays set, so a second call does no harm and a scan that starts later finishes at
  // once.
  void Release() {
    std::lock_guard<std::mutex> l(mu);
    releaseScan = true;
    cv.notify_all();
  }
};

// The months add up to 784,200, the revenue shown by the first snapshot. Whoever edits a month has
// to edit that text too.
const std::vector<std::pair<std::string, int>> kMonths = {
    {"Jan", 52000}, {"Feb", 54800}, {"Mar", 61200}, {"Apr", 58900}, {"May", 63400}, {"Jun", 66100},
    {"Jul", 64000}, {"Aug", 67300}, {"Sep", 71800}, {"Oct", 70200}, {"Nov", 74600}, {"Dec", 79900}};

TEST(AppWindow, DISABLED_LocalFileScreensScripted) {
  testing::TempHome home;
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
  auto app = NewApp();
  window::Bindings bindings;
  registerOperations(*app, bindings);
  Scripted program;
  program.snapshot = snapshotJson(1, "$784,200", "+7.1%", kMonths, "");
  // Comes after registerOperations on the same table, so calls that the fixtures don't name keep
  // what the app registered.
  program.Bind(bindings);
  Reports reports;
  reports.Bind(bindings);
  auto options = desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(),
                                      singleInstanceID("test", "local-files-scripted"), {});
  options.width = 1440;
  options.height = 960;
  // The hook that is already in the options is saved and still called. The wrapper only adds a
  // copy of the window context, which emit needs in order to reach the page. The app's hook runs
  // after the lock is released, so it can't block on `mu`.
  auto ready = options.on_dom_ready;
  options.on_dom_ready = [&](const window::WindowContext& w) {
    {
      std::lock_guard<std::mutex> l(program.mu);
      program.window = w;
    }
    if (ready) ready(w);
  };
  window::Shell shell(std::move(options));
  // Copies the context under the lock and emits without it, because the page may answer an event
  // by calling a handler that takes the same mutex.
  auto emit = [&](std::string_view name, const std::string& json) {
    window::WindowContext w;
    {
      std::lock_guard<std::mutex> l(program.mu);
      w = program.window;
    }
    w.Emit(name, parse(json));
  };

  Driver d(shell, reports);
  // The steps run on a second thread because Run() occupies this one until the window closes. If
  // the page doesn't load within 30 seconds the steps are skipped, but the thread still releases
  // the scan and closes the window, so the test ends with a failed count rather than hanging.
  std::thread driver([&] {
    if (shell.WaitPageLoaded(30s)) {
      d.Step("(location.hash = '#folders', true)", "text('.empty-text')",
             "Tessaron has no folders yet. It reads only the folders you give it, and nothing "
             "leaves this computer.");
      d.Picture("folders-empty");
      // The scan is held in its handler from this click until Release(). The starting text is
      // awaited before the progress event goes out, since that event would replace it.
      d.Step("click('.scan-defaults')", "text('.scan-root')", "Starting the scan…");
      emit("localfs:scan-progress",
           R"({"scan_id": "scan_1_1", "scanned_files": 1840, "matched_spreadsheets": 37,
               "cloud_placeholders_skipped": 2, "denied_skipped": 3, "elapsed_ms": 2300,
               "current_root": "/home/ana/Documents", "done": false})");
      // There is nothing to click: the step waits for the event to show, with 1840 written as
      // "1,840".
      d.Step("", "text('[data-count=files]')", "1,840");
      d.Picture("folders-scanning");
      program.Release();
      d.Step(typeQuery("sales"), "text('.hit .name')", "sales-2026.csv");
      d.Picture("folders-granted");
      // Scrolling is for the next picture. If the heading isn't there yet, the call on null
      // throws, and step() tries it again.
      d.Step("(deep(document, '#tree-h').scrollIntoView(), true)", "text('#tree-h')",
             "What Tessaron reads");
      d.Picture("folders-tree");
      d.Step("click('.hit .pin')", "text('[data-kpi=\"kpi-revenue-b\"] .value')", "$784,200");
      d.Picture("dashboard");
      auto more = kMonths;
      // December rises from 79,900 to 82,400. That adds 2,500, which takes the total from $784,200
      // to $786,700.
      more.back().second = 82400;
      {
        std::lock_guard<std::mutex> l(program.mu);
        // Stored before the event is sent, so a page that fetches the snapshot in response gets
        // version 2, the same one the event carries.
        program.snapshot = snapshotJson(2, "$786,700", "+10.3%", more, "Dec Revenue");
      }
      emit("localfs:dashboard-updated",
           R"({"event_type": "updated", "file_path": "/home/ana/Work/Finance/sales-2026.csv",
               "file_name": "sales-2026.csv", "latency_ms": 4, "emitted_at": "2026-12-19T10:02:00Z",
               "snapshot": )" +
               snapshotJson(2, "$786,700", "+10.3%", more, "Dec Revenue") + "}");
      d.Step("", "text('[data-kpi=\"kpi-revenue-b\"] .value')", "$786,700");
      d.Picture("dashboard-updated");
      // The event carries the error together with the version 2 snapshot, so the page has a good
      // dashboard to keep below the message.
      emit("localfs:watch-error",
           R"({"event_type": "error", "file_path": "/home/ana/Work/Finance/sales-2026.csv",
               "file_name": "sales-2026.csv", "latency_ms": 600, "emitted_at": "2026-12-19T10:03:00Z",
               "error": "localwatch: file is locked by another process", "snapshot": )" +
               snapshotJson(2, "$786,700", "+10.3%", more, "Dec Revenue") + "}");
      d.Step("", "text('.watch-error')",
             "Another program is holding the file. Save or close it there, then try again. "
             "Showing the last good version.");
      d.Picture("dashboard-watch-error");
    }
    // Also reached when the page did not load or a step timed out. A scan handler still waiting is
    // let go before the window closes.
    program.Release();
    shell.Close();
  });
  auto outcome = shell.Run();
  // Joined before the first ASSERT, because a failed ASSERT returns from the test, and destroying
  // a thread that can still be joined ends the process. After the join, `d.seen` can be read
  // without a lock.
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();
  const std::vector<core::Json>& asserted = d.seen;
  // Guards the indexing below, which would run past the end of a shorter list. The eight entries
  // are the Step calls in order, with the folder tree heading at index 4.
  ASSERT_EQ(asserted.size(), 8u) << "the page stopped answering";
  EXPECT_EQ(asserted[1], "Starting the scan…");
  EXPECT_EQ(asserted[2], "1,840");
  EXPECT_EQ(asserted[3], "sales-2026.csv");
  EXPECT_EQ(asserted[5], "$784,200");
  EXPECT_EQ(asserted[6], "$786,700");
  EXPECT_EQ(asserted[7],
            "Another program is holding the file. Save or close it there, then try again. "
            "Showing the last good version.");
}

// ---- The program's own operations over a temporary home -----------------------------------

TEST(AppWindow, FoldersScanSearchAndPinAFileWhoseKPIFollowsItsSaves) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  runChild("FoldersAndDashboardInWindow");
}

// Binary mode keeps the newlines as given, and any earlier content is replaced. The stream closes
// on return, so the bytes are there for the next reader.
void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A one-sheet workbook of inline-text and number cells.
std::string workbook(const std::vector<std::vector<std::string>>& grid) {
  const char* ns =
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
  std::string data;
  for (size_t r = 0; r < grid.size(); ++r) {
    data += "<row r=\"" + std::to_string(r + 1) + "\">";
    for (size_t c = 0; c < grid[r].size(); ++c) {
      // Column letters come from a single character, so a row may have at most 26 cells. Row index
      // 1 and column index 1 give "B2".
      std::string ref = std::string(1, static_cast<char>('A' + c)) + std::to_string(r + 1);
      const std::string& v = grid[r][c];
      // Digits and dots alone make a number cell, such as "2400". An empty string, a sign or any
      // letter makes it inline text.
      bool number = !v.empty() && v.find_first_not_of("0123456789.") == std::string::npos;
      data += number ? "<c r=\"" + ref + "\"><v>" + v + "</v></c>"
                     : "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + v + "</t></is></c>";
    }
    data += "</row>";
  }
  zipxml::testing::ZipWriter w;
  // The sheet's r:id has to match the Id in the relationships part below, whose target is relative
  // to the xl folder. If either is off, a reader can't get from the workbook to its sheet.
  w.Add("xl/workbook.xml", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook ") +
                               ns +
                               "><sheets><sheet name=\"Budget\" sheetId=\"1\" r:id=\"rId1\"/>" +
                               "</sheets></workbook>");
  w.Add("xl/_rels/workbook.xml.rels",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
        "Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"worksheets/sheet1.xml\"/></Relationships>");
  w.Add("xl/worksheets/sheet1.xml", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") +
                                        "<worksheet " + ns + "><sheetData>" + data +
                                        "</sheetData></worksheet>");
  return w.Build();
}

// The first KPI card of the file as the program's own reader makes it.
core::Json firstKPI(const fs::path& file) {
  auto snap = localwatch::ParseFile(core::Context(), file.string(), nullptr, {});
  EXPECT_TRUE(snap.ok()) << (snap.ok() ? "" : snap.error().text());
  if (!snap.ok() || !snap->KPIs || snap->KPIs->empty()) return nullptr;
  const auto& k = snap->KPIs->front();
  return {{"id", k.ID}, {"value", k.Value}};
}

TEST(AppWindow, DISABLED_FoldersAndDashboardInWindow) {
  testing::TempHome home;
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
  const fs::path work = fs::path(std::getenv("HOME")) / "Team reports";
  fs::create_directories(work);
  // The canonical path has any symbolic links in the temporary home resolved. The selectors below
  // are built from it, so they match only if the page carries paths in that form.
  const fs::path csv = fs::canonical(work) / "sales.csv";
  writeFile(csv, "Month,Revenue,Cost\nJan,1200,800\nFeb,1350,820\nMar,1500,900\n");
  // The second spreadsheet makes the folder's counts come to two files and two spreadsheets. Its
  // name doesn't contain "sales", so it is no name match for the query.
  writeFile(work / "budget.xlsx",
            workbook({{"Item", "Amount"}, {"Rent", "2400"}, {"Travel", "310"}}));
  const std::string root = fs::canonical(work).string();

  auto app = NewApp();
  AppTestPeer peer(*app);
  // Stands in for the folder dialog, which nobody could answer in a test. It returns the path as
  // built, before links are resolved.
  peer.SetLocalFSPickDialog(
      [&](const core::Context&) -> core::Result<std::string> { return work.string(); });
  window::Bindings bindings;
  registerOperations(*app, bindings);
  Reports reports;
  reports.Bind(bindings);
  auto options = desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(),
                                      singleInstanceID("test", "local-files"), {});
  options.width = 1440;
  options.height = 960;
  window::Shell shell(std::move(options));

  // Read before the window starts, because the card's selector needs its id and the pin step needs
  // its value.
  const core::Json before = firstKPI(csv);
  core::Json after;
  // The JSON quotes serve as the quotes of the CSS attribute value, inside a JavaScript string in
  // single quotes. They are needed because the folder name contains a space.
  const std::string rootSel = "'[data-root=" + core::WriteJsonOrNull(root) + "]'";
  const std::string pinSel = "'.hit[data-path=" + core::WriteJsonOrNull(csv.string()) + "] .pin'";
  const std::string kpiSel =
      "'[data-kpi=" + core::WriteJsonOrNull(before.value("id", "")) + "] .value'";
  Driver d(shell, reports);
  std::thread driver([&] {
    if (shell.WaitPageLoaded(30s)) {
      d.Step("(location.hash = '#folders', true)", "!!deep(document, '.add-folder')", true);
      // The line ends with a part about when the folder was checked, which varies, so it is cut
      // off before comparing. Until the folder appears text() gives null, and the optional
      // chaining turns that into undefined, so the step keeps waiting.
      d.Step("click('.add-folder')", "text(" + rootSel + " + ' .meta')?.split(' · checked')[0]",
             "1 folder · 2 files search can read · 2 spreadsheets");
      d.Step(typeQuery("sales"), "text('.hit .name')", "sales.csv");
      d.Picture("local-files-folders");
      d.Step("click(" + pinSel + ")", "text(" + kpiSel + ")", before.value("value", ""));
      // The temporary stream closes at the end of this statement, so the new row is in the file
      // before firstKPI reads it on the next line.
      std::ofstream(csv, std::ios::app) << "Apr,1800,950\n";
      after = firstKPI(csv);
      // No action is given: the card has to change because the file changed on disk.
      d.Step("", "text(" + kpiSel + ")", after.value("value", ""));
      d.Picture("local-files-dashboard");
    }
    shell.Close();
  });
  auto outcome = shell.Run();
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  // These checks come first to show that the file itself gave usable figures, before the page is
  // judged by them.
  ASSERT_FALSE(before.is_null()) << "the CSV file gave no KPI card";
  ASSERT_FALSE(after.is_null());
  // If both values were equal, the last reading would match even on a card that never moved, so
  // the test would prove nothing.
  ASSERT_NE(before["value"], after["value"]) << "appending a row left the first KPI unchanged";
  ASSERT_EQ(d.seen.size(), 5u) << "the page stopped answering";
  EXPECT_EQ(d.seen[1], "1 folder · 2 files search can read · 2 spreadsheets");
  EXPECT_EQ(d.seen[2], "sales.csv");
  EXPECT_EQ(d.seen[3], before["value"]);
  EXPECT_EQ(d.seen[4], after["value"]) << "the KPI card did not follow the save";
  EXPECT_EQ(d.saved.size(), 2u);
}

}  // namespace
}  // namespace tessaron::desktop
