/*
 * Runs the dashboard tool end to end and then checks the store and its pure rules alone. The
 * fixture builds a folder with real files and hands the tool its dependencies as lambdas, which
 * read fixture members at each call, so a test can make watching fail or clear the store in the
 * middle of a call. Each tool call leaves three traces that are compared with one another: the
 * answer, the recorded events and the stored record. The clock moves on with each reading, which
 * puts the record stored last at the front of the listing. The store and rule tests at the end
 * need neither files nor watcher.
 */
#include "frontend/desktop/pilottools/dashboards.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/utf8.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::pilottools {
namespace {

using core::Json;
namespace fs = std::filesystem;

// Compared as a whole, so a change to the tool's wording of this refusal has to be made here too.
constexpr char kReset[] = "local data was reset; dashboard not saved";

struct Event {
  std::string name;
  Json payload;
};

// The tool over a granted folder with a spreadsheet and a PDF in it, a real watcher of pinned
// files, a clock that moves a second a call and an emitter that records every event.
class DashboardTool : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_.work() / "Granted");
    // Made canonical because the resolver below compares canonical paths with it; a temporary
    // folder reached through a symbolic link would otherwise never match.
    root_ = fs::canonical(home_.work() / "Granted").string();
    sheet_ = root_ + "/Q3 Forecast.csv";
    pdf_ = root_ + "/notes.pdf";
    {
      // The inner block closes the stream, so the rows are on file before anything reads them.
      std::ofstream f(sheet_);
      f << "month,revenue,orders\n2026-01-01,100,4\n2026-02-01,120,5\n2026-03-01,90,3\n";
    }
    { std::ofstream(pdf_) << "%PDF-1.4\n"; }
    auto watcher = localwatch::NewWatcher({}, nullptr);
    // A fatal failure here skips the test body but not TearDown, which is why TearDown asks
    // whether there is a watcher.
    ASSERT_TRUE(watcher.ok()) << watcher.error().text();
    watcher_ = std::move(*watcher);

    deps_.store = &store_;
    // What the granted-folder rule asks: the canonical path, inside the folder, a regular file.
    deps_.resolveSpreadsheet = [this](std::string_view p) -> core::Result<std::string> {
      std::error_code ec;
      fs::path path = fs::canonical(std::string(core::TrimSpace(p)), ec);
      if (ec) return core::Error::New("localfs: invalid file path: " + ec.message());
      std::string s = path.string();
      // The slash belongs to the prefix: without it a neighbour such as "Granted2" would count as
      // inside the folder.
      if (s.rfind(root_ + "/", 0) != 0) {
        return core::Error::New("localfs: path is outside authorized roots: \"" + s + "\"");
      }
      if (!fs::is_regular_file(path)) {
        return core::Error::New("localfs: path is not a regular local file");
      }
      return s;
    };
    deps_.watchFile = [this](const std::string& p) -> core::Result<localwatch::DashboardSnapshot> {
      // Lets a test refuse the watch while the file stays readable, which leads the tool to its
      // single read.
      if (!watchable_) return core::Error::New("localfs: path is paused by user");
      return watcher_->WatchFile(core::Context::Background(), p);
    };
    deps_.listWatched = [this]() -> core::Result<std::vector<std::string>> {
      // Runs in the middle of a tool call, before the listing is answered; the reset test uses it
      // to clear the store at that moment.
      if (onListWatched_) onListWatched_();
      return watcher_->WatchedFiles();
    };
    deps_.parseFile = readSpreadsheetOnce;
    // The file as it is now: what the watcher holds after the file's last save.
    deps_.currentSnapshot = readSpreadsheetOnce;
    deps_.emit = [this](std::string_view name, const Json& payload) {
      // The threaded test emits from several turns at once, so the list is changed only under the
      // mutex.
      std::lock_guard<std::mutex> lock(eventsMu_);
      events_.push_back({std::string(name), payload});
    };
    deps_.now = [this] {
      std::lock_guard<std::mutex> lock(eventsMu_);
      // No two readings are equal, so records stamped from different readings have a definite
      // order, even across threads.
      now_ += std::chrono::seconds(1);
      return now_;
    };
  }
  void TearDown() override {
    if (watcher_) (void)watcher_->Close();
  }

  Json call(std::string_view args) { return toolCreateOrEditDashboard(deps_, args); }
  std::vector<Event> events() {
    std::lock_guard<std::mutex> lock(eventsMu_);
    return events_;
  }
  void clearEvents() {
    std::lock_guard<std::mutex> lock(eventsMu_);
    events_.clear();
  }
  // The open-dashboard payload of the last successful call.
  Json opened() {
    // The tool pushes the open event after the update event, so the last one recorded is the one
    // wanted. With no events the result is a null value.
    auto e = events();
    return e.empty() ? Json() : e.back().payload;
  }

  // Declared first and therefore destroyed last, after the watcher that works on files below it.
  testing::TempHome home_;
  std::string root_, sheet_, pdf_;
  std::unique_ptr<localwatch::Watcher> watcher_;
  PilotDashboardStore store_;
  DashboardToolDeps deps_;
  bool watchable_ = true;
  std::function<void()> onListWatched_;
  // Guards both the event list and the clock.
  std::mutex eventsMu_;
  std::vector<Event> events_;
  core::Time now_ = core::Time(std::chrono::seconds(1'800'000'000));
};

// Reduces a list to its ids in their order, so one comparison checks numbering, order and count.
Json ids(const Json& list) {
  Json out = Json::array();
  for (const Json& item : list) out.push_back(item["id"]);
  return out;
}

// The dashboards' ids and versions, to see that a failed call changed nothing.
std::vector<std::pair<std::string, int64_t>> storeState(const PilotDashboardStore& store) {
  std::vector<std::pair<std::string, int64_t>> out;
  for (const PilotDashboardRecord& r : store.listPilotDashboards())
    out.emplace_back(r.ID, r.Version);
  return out;
}

TEST_F(DashboardTool, CallsCreateEditAndRefuseAsTheArgumentsSay) {
  // The expected figures come from the reader itself, so the cases check what the tool does with a
  // snapshot and not how a CSV is parsed.
  const localwatch::DashboardSnapshot read = *readSpreadsheetOnce(sheet_);
  // Without these two checks the comparisons below could pass on nothing: an empty sheet name or
  // two empty KPI lists.
  ASSERT_FALSE(read.SheetName.empty());
  ASSERT_FALSE(read.KPIs->empty());
  const std::string source = "Q3 Forecast.csv (" + read.SheetName + ")";
  // More rows than the tool keeps, with padded cells, so one case shows both the cut and the
  // trimming.
  Json rows75 = Json::array();
  for (int i = 0; i < 75; ++i) rows75.push_back(Json::array({std::to_string(i), " x "}));

  // The earlier calls run with watching allowed; the watchable flag applies to the tested call
  // alone. For a refused call, check gets a null value in place of the open event.
  struct Case {
    std::string name;
    std::vector<Json> before;  // earlier successful calls
    std::string args;
    std::function<void(const Json& result, const Json& open)> check;
    bool watchable = true;
  };
  // Two cards, numbered kpi-1 and kpi-2, for the merge and replace cases to work on.
  const Json ops = {
      {"title", "Ops"},
      {"kpis", {{{"label", "Revenue"}, {"value", "1"}}, {{"label", "Churn"}, {"value", "2%"}}}}};
  // One callout without an id, one with nothing but text and one that brings its own id: the three
  // ways an id and a title come about.
  const Json board = {{"title", "Board"},
                      {"callouts",
                       {{{"title", "Risk"}, {"body", "late"}},
                        {{"text", "only text"}},
                        {{"id", "c-9"}, {"title", "Decision"}, {"tone", "Green"}}}}};
  const std::vector<Case> cases = {
      {"the empty call",
       {},
       "{}",
       [&](const Json& r, const Json& open) {
         EXPECT_EQ(r["action"], "created");
         // Nothing was given, so the default title supplies the id: lower-cased, with underscores
         // for the spaces, behind "dash_".
         EXPECT_EQ(r["id"], "dash_live_workspace_dashboard");
         EXPECT_EQ(r["title"], "Live Workspace Dashboard");
         EXPECT_EQ(r["source_kind"], "custom");
         EXPECT_EQ(r["source_label"], "Workspace Synthesis");
         EXPECT_EQ(r["refresh_mode"], "snapshot");
         EXPECT_EQ(r["version"], 1);
         EXPECT_EQ(r["watching_live"], false);
         EXPECT_EQ(r["sources"], Json::array());
         for (const char* n : {"kpis_count", "series_count", "callouts_count", "rows_count"}) {
           EXPECT_EQ(r[n], 0) << n;
         }
         EXPECT_EQ(open["snapshot"]["kpis"], Json::array());
         EXPECT_EQ(open["snapshot"]["series"], Json::array());
         EXPECT_EQ(open["snapshot"]["table"]["headers"], Json::array());
         EXPECT_EQ(open["snapshot"]["table"]["rows"], Json::array());
         EXPECT_EQ(open["callouts"], Json::array());
         // Unlike the lists above, the bindings are null and not an empty array when there are
         // none.
         EXPECT_TRUE(open["source_bindings"].is_null());
         EXPECT_EQ(open["snapshot"]["file_name"], "Live Workspace Dashboard");
       }},
      {"a watched spreadsheet",
       {},
       Json{{"file_path", sheet_}}.dump(),
       [&](const Json& r, const Json& open) {
         // The id is made from the whole file name, extension included, while the title leaves the
         // extension out.
         EXPECT_EQ(r["id"], "dash_q3_forecast_csv");
         EXPECT_EQ(r["title"], "Q3 Forecast");
         EXPECT_EQ(r["file_path"], sheet_);
         EXPECT_EQ(r["source_kind"], "excel");
         EXPECT_EQ(r["sources"], Json::array({source}));
         EXPECT_EQ(r["source_label"], source);
         EXPECT_EQ(r["refresh_mode"], "deterministic_local");
         EXPECT_EQ(r["watching_live"], true);
         EXPECT_EQ(r["kpis_count"], read.KPIs->size());
         // The path is pasted into the JSON text without escaping, which works as long as the
         // temporary path holds no quote or backslash.
         EXPECT_EQ(open["source_bindings"],
                   Json::parse(R"([{"kind":"excel","label":"Q3 Forecast.csv","locator":")" +
                               sheet_ + R"(","refresh_mode":"deterministic_local"}])"));
         EXPECT_EQ(open["snapshot"]["kpis"], localwatch::ToJson(read)["kpis"]);
         EXPECT_EQ(open["snapshot"]["table"]["headers"],
                   localwatch::ToJson(read)["table"]["headers"]);
         EXPECT_EQ(watcher_->WatchedFiles(), std::vector<std::string>{sheet_});
       }},
      {"a spreadsheet that cannot be watched",
       {},
       Json{{"file_path", sheet_}}.dump(),
       [&](const Json& r, const Json& open) {
         EXPECT_EQ(r["id"], "dash_q3_forecast_csv");
         EXPECT_EQ(r["source_label"], source);
         // Id, label and figures are those of the watched case; what changes is that nothing will
         // refresh the dashboard, so its mode is "snapshot".
         EXPECT_EQ(r["watching_live"], false);
         EXPECT_EQ(r["refresh_mode"], "snapshot");
         EXPECT_EQ(open["snapshot"]["kpis"], localwatch::ToJson(read)["kpis"]);
       },
       false},
      {"an edit found by its title",
       {{{"title", "Pipeline"}}},
       R"({"title":" pipeline "})",
       [&](const Json& r, const Json&) {
         // The title matches trimmed and ignoring case, so the first dashboard is edited under its
         // old id and its version goes from 1 to 2.
         EXPECT_EQ(r["action"], "edited");
         EXPECT_EQ(r["id"], "dash_pipeline");
         EXPECT_EQ(r["version"], 2);
       }},
      {"an edit found by its id in other case",
       {{{"title", "Pipeline"}}},
       R"({"DASHBOARD_ID":"DASH_Pipeline","subtitle":" Q3 "})",
       [&](const Json& r, const Json&) {
         // Both the argument's key and the id are in other case. The title wasn't sent, so it
         // stays; the subtitle comes back trimmed.
         EXPECT_EQ(r["action"], "edited");
         EXPECT_EQ(r["id"], "dash_pipeline");
         EXPECT_EQ(r["title"], "Pipeline");
         EXPECT_EQ(r["subtitle"], "Q3");
         EXPECT_EQ(r["version"], 2);
       }},
      {"an unknown id falls through to the title",
       {{{"title", "Pipeline"}}},
       R"({"dashboard_id":"dash_other","title":"PIPELINE"})",
       [&](const Json& r, const Json&) {
         EXPECT_EQ(r["action"], "edited");
         EXPECT_EQ(r["id"], "dash_pipeline");
       }},
      {"an unknown id names the new dashboard",
       {{{"title", "Pipeline"}}},
       R"({"dashboard_id":" My Board! "})",
       [&](const Json& r, const Json&) {
         // No title came with the id, so nothing is found. The new dashboard takes the id as
         // written, only trimmed, without the "dash_" form.
         EXPECT_EQ(r["action"], "created");
         EXPECT_EQ(r["id"], "My Board!");
       }},
      {"KPI cards merge by label",
       {ops},
       R"({"title":"Ops","kpis":[{"label":"revenue","value":"5","trend":"UP"},{"label":"NPS","value":40}]})",
       [&](const Json& r, const Json& open) {
         // "revenue" finds the card "Revenue", keeps its place and id but takes the new spelling;
         // Churn is left alone and NPS becomes the third card. The number 40 turns into text.
         const Json& kpis = open["snapshot"]["kpis"];
         EXPECT_EQ(ids(kpis), Json::array({"kpi-1", "kpi-2", "kpi-3"}));
         EXPECT_EQ(kpis[0]["label"], "revenue");
         EXPECT_EQ(kpis[0]["value"], "5");
         EXPECT_EQ(kpis[0]["trend"], "up");
         EXPECT_EQ(kpis[1]["label"], "Churn");
         EXPECT_EQ(kpis[2]["value"], "40");
         EXPECT_EQ(r["kpis_count"], 3);
       }},
      {"replace_kpis numbers the cards by their positions",
       {ops},
       R"({"title":"Ops","replace_kpis":true,"kpis":[{"label":"","value":"x"},{"label":"A","value":1.50}]})",
       [&](const Json&, const Json& open) {
         // The blank first entry is dropped but uses up its position, so A is kpi-2. 1.50 keeps
         // its last zero because the value is read as raw text.
         const Json& kpis = open["snapshot"]["kpis"];
         EXPECT_EQ(ids(kpis), Json::array({"kpi-2"}));
         EXPECT_EQ(kpis[0]["value"], "1.50");
       }},
      {"blank KPI entries still count",
       {},
       R"({"kpis":[{"label":" ","value":"1"},{"label":"B","value":"2","trend":"sideways"},
                   {"label":"C","value":42,"sheet":"Q3 Plan","cell_ref":"B2","source":" ledger "}]})",
       [&](const Json&, const Json& open) {
         // Again a blank label costs a number. An unknown trend becomes "flat", a card without a
         // source takes the dashboard's source label, and a sheet name with a space is quoted in
         // front of the cell.
         const Json& kpis = open["snapshot"]["kpis"];
         EXPECT_EQ(ids(kpis), Json::array({"kpi-2", "kpi-3"}));
         EXPECT_EQ(kpis[0]["trend"], "flat");
         EXPECT_EQ(kpis[0]["source_file"], "Workspace Synthesis");
         EXPECT_EQ(kpis[1]["value"], "42");
         EXPECT_EQ(kpis[1]["cell_ref"], "'Q3 Plan'!B2");
         EXPECT_EQ(kpis[1]["source_file"], "ledger");
         EXPECT_FALSE(kpis[1].contains("numeric_value"));
       }},
      {"replace_series with append_series merges",
       {{{"title", "S"}, {"series", {{{"title", "Rev"}, {"categories", {"a"}}, {"values", {1}}}}}}},
       R"({"title":"S","replace_series":true,"append_series":true,"series":[
            {"title":"REV","categories":["b"],"values":[2]},
            {"title":"Cost","categories":["c"],"values":[3]}]})",
       [&](const Json&, const Json& open) {
         const Json& series = open["snapshot"]["series"];
         EXPECT_EQ(ids(series), Json::array({"series-1", "series-2"}));
         EXPECT_EQ(series[0]["title"], "REV");
         EXPECT_EQ(series[0]["categories"], Json::array({"b"}));
         EXPECT_EQ(series[1]["title"], "Cost");
       }},
      {"lenient series values",
       {},
       R"({"series":[
            {"title":"V","categories":["a","b","c","d","e","f","g"],
             "values":["1,200","$3.5","+4","12%",null,true,"n/a"]},
            {"title":" "},
            {"title":"P","points":[{"label":"x","value":" €5 "},{"label":" ","value":1},
                                   {"label":"y","value":"bad"}]},
            {"title":"L","labels":["p","q"],"values":[1,2,3]}]})",
       [&](const Json&, const Json& open) {
         // Values that are no figures (null, true, "n/a") go together with their categories, so
         // seven pairs become four. The series with a blank title is dropped but keeps number 2.
         // In P just the first point has both a label and a figure, and in L the third value has
         // no label to go with.
         const Json& series = open["snapshot"]["series"];
         EXPECT_EQ(ids(series), Json::array({"series-1", "series-3", "series-4"}));
         EXPECT_EQ(series[0]["categories"], Json::array({"a", "b", "c", "d"}));
         EXPECT_EQ(series[0]["values"], Json::array({1200, 3.5, 4, 12}));
         EXPECT_EQ(series[1]["categories"], Json::array({"x"}));
         EXPECT_EQ(series[1]["values"], Json::array({5}));
         EXPECT_EQ(series[2]["categories"], Json::array({"p", "q"}));
       }},
      {"callouts on a new dashboard",
       {},
       board.dump(),
       [&](const Json&, const Json& open) {
         // Text alone becomes the body under the title "Takeaway". The third callout keeps its own
         // id, and "Green" is read as "positive".
         const Json& c = open["callouts"];
         EXPECT_EQ(ids(c), Json::array({"callout-1", "callout-2", "c-9"}));
         EXPECT_EQ(c[1]["title"], "Takeaway");
         EXPECT_EQ(c[1]["body"], "only text");
         EXPECT_EQ(c[2]["tone"], "positive");
         EXPECT_EQ(c[0]["tone"], "neutral");
       }},
      {"callouts merge by title and take free ids",
       {board},
       R"({"title":"Board","callouts":[{"title":"risk","body":"later","tone":"red"},
                                       {"id":"C-9","title":"Decided","body":"moved"},{"title":"New"}]})",
       [&](const Json& r, const Json& open) {
         // "risk" finds callout-1 by its title and "C-9" finds c-9 by its id, which keeps its
         // stored spelling. The new one gets callout-3, still free because the third callout
         // brought an id of its own.
         const Json& c = open["callouts"];
         EXPECT_EQ(ids(c), Json::array({"callout-1", "callout-2", "c-9", "callout-3"}));
         EXPECT_EQ(c[0]["body"], "later");
         EXPECT_EQ(c[0]["tone"], "danger");
         EXPECT_EQ(c[2]["body"], "moved");
         EXPECT_EQ(r["callouts_count"], 4);
       }},
      {"75 rows keep the first 60",
       {},
       Json{{"table_headers", {"n", "x"}}, {"table_rows", rows75}}.dump(),
       [&](const Json& r, const Json& open) {
         // The totals count the rows kept, not the 75 sent: the last one is number 59, counted
         // from zero.
         EXPECT_EQ(r["rows_count"], 60);
         const Json& t = open["snapshot"]["table"];
         EXPECT_EQ(t["rows"].size(), 60u);
         EXPECT_EQ(t["rows"][59], Json::array({"59", "x"}));
         EXPECT_EQ(t["total_rows"], 60);
         EXPECT_EQ(t["total_cols"], 2);
         EXPECT_EQ(open["snapshot"]["row_count"], 60);
       }},
      {"headers with an empty row list clear the rows",
       {{{"title", "T"}, {"table_headers", {"A"}}, {"table_rows", {{"1"}, {"2"}}}}},
       R"({"title":"T","table_headers":[" X ",""],"table_rows":[]})",
       [&](const Json& r, const Json& open) {
         // Sent along with headers, an empty row list is a real table and empties the old one. The
         // blank header stays, since dropping it would shift the columns.
         EXPECT_EQ(r["rows_count"], 0);
         EXPECT_EQ(open["snapshot"]["table"]["headers"], Json::array({"X", ""}));
       }},
      {"an empty row list alone changes nothing",
       {{{"title", "T"}, {"table_headers", {"A"}}, {"table_rows", {{"1"}, {"2"}}}}},
       R"({"title":"T","table_rows":[]})",
       [&](const Json& r, const Json& open) {
         // The same empty list without headers leaves both the rows and the headers as they were.
         EXPECT_EQ(r["rows_count"], 2);
         EXPECT_EQ(open["snapshot"]["table"]["headers"], Json::array({"A"}));
       }},
      {"a PDF in the granted folder",
       {},
       Json{{"file_path", pdf_}}.dump(),
       [&](const Json& r, const Json& open) {
         // The file passes the folder rule but gives no spreadsheet to watch, so the dashboard
         // gets the single sheet name "Summary" and no refresh. Its kind is still "excel", in line
         // with inferPilotSourceKind, where any file path counts as that.
         EXPECT_EQ(r["action"], "created");
         EXPECT_EQ(r["watching_live"], false);
         EXPECT_EQ(r["file_path"], pdf_);
         EXPECT_EQ(r["title"], "notes");
         EXPECT_EQ(r["source_kind"], "excel");
         EXPECT_EQ(r["refresh_mode"], "snapshot");
         EXPECT_EQ(r["sources"], Json::array({"notes.pdf (Summary)"}));
         EXPECT_EQ(open["snapshot"]["file_name"], "notes.pdf");
         EXPECT_EQ(open["snapshot"]["sheet_name"], "Summary");
         EXPECT_EQ(open["snapshot"]["sheet_names"], Json::array({"Summary"}));
       }},
      {"a path outside the grants",
       {{{"title", "Kept"}}},
       R"({"file_path":"/etc/hosts"})",
       [&](const Json& r, const Json&) {
         // The refusal repeats the requested path and carries the resolver's own words behind a
         // fixed prefix. The dashboard made beforehand gives the loop below something that must
         // stay unchanged.
         EXPECT_EQ(r["ok"], false);
         EXPECT_EQ(r["file_path"], "/etc/hosts");
         EXPECT_EQ(r["error"],
                   "cannot resolve requested spreadsheet: localfs: path is outside authorized "
                   "roots: \"/etc/hosts\"");
       }},
      {"keys in any case",
       {},
       R"({"TITLE":"Upper","Table_Headers":["h"],"title":"Last"})",
       [&](const Json& r, const Json& open) {
         // When a key comes twice in different case, the later one in the text wins.
         EXPECT_EQ(r["title"], "Last");
         EXPECT_EQ(open["snapshot"]["table"]["headers"], Json::array({"h"}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so the store is emptied and the sheet unwatched before each; a
    // watch left over would turn watching_live true in a case that expects false.
    store_.clearPilotDashboards();
    (void)watcher_->UnwatchFile(sheet_);
    for (const Json& b : c.before) ASSERT_EQ(call(b.dump())["ok"], true) << b.dump();
    watchable_ = c.watchable;
    // Forgets the events of the preparing calls, so the count below belongs to the tested call.
    clearEvents();
    auto before = storeState(store_);
    Json r = call(c.args);
    watchable_ = true;
    auto e = events();
    // An answer to malformed arguments has no "ok" at all, so a missing key counts as failure.
    if (r.value("ok", false)) {
      ASSERT_EQ(e.size(), 2u);
      EXPECT_EQ(e[0].name, "localfs:dashboard-updated");
      EXPECT_EQ(e[0].payload["event_type"], "updated");
      EXPECT_EQ(e[0].payload["latency_ms"], 1);
      EXPECT_EQ(e[0].payload["file_path"], e[1].payload["snapshot"]["file_path"]);
      EXPECT_EQ(e[0].payload["snapshot"], e[1].payload["snapshot"]);
      EXPECT_EQ(e[1].name, "localfs:open-dashboard");
      EXPECT_EQ(e[1].payload["id"], r["id"]);
      EXPECT_EQ(e[1].payload["action"], r["action"]);
      Json keys = Json::array();
      // The names are collected in the order they are written, so a missing, extra or moved field
      // fails the comparison.
      for (const auto& [k, v] : e[1].payload.items()) keys.push_back(k);
      EXPECT_EQ(keys, Json::array({"id", "title", "subtitle", "file_path", "source_kind",
                                   "source_label", "sources", "refresh_mode", "source_bindings",
                                   "callouts", "snapshot", "action"}));
      EXPECT_EQ(e[1].payload["snapshot"]["version"], r["version"]);
      c.check(r, e[1].payload);
      // What was stored is what was announced.
      auto stored = store_.listPilotDashboards();
      ASSERT_FALSE(stored.empty());
      // The record just stored has the newest time of the moving clock and therefore comes first
      // in the listing.
      EXPECT_EQ(stored.front().ID, r["id"]);
      EXPECT_EQ(localwatch::ToJson(stored.front().Snapshot), e[1].payload["snapshot"]);
    } else {
      // A failed call must leave no trace: no event, and the same ids and versions as before.
      EXPECT_TRUE(e.empty());
      EXPECT_EQ(storeState(store_), before);
      c.check(r, Json());
    }
  }
}

TEST_F(DashboardTool, ArgumentsOfTheWrongKindFailTheCall) {
  ASSERT_EQ(call(R"({"title":"Kept"})")["ok"], true);
  clearEvents();
  // Wrong at every depth: no object at all, a number for a strict text, an object where a list
  // belongs, a row that isn't a list, "true" as text for a flag, and a second object after the
  // first.
  for (const char* args :
       {"", "null", "[]", "not json", R"({"title":5})", R"({"Title":["x"]})",
        R"({"kpis":[{"trend":1}]})", R"({"kpis":{"label":"x"}})", R"({"replace_kpis":"true"})",
        R"({"series":[{"values":5}]})", R"({"table_rows":[["a"],"b"]})",
        R"({"source_bindings":[7]})", R"({"sources":[1]})", R"({"callouts":[{"id":2}]})",
        R"({"title":"a"} {"title":"b"})"}) {
    SCOPED_TRACE(args);
    Json r = call(args);
    ASSERT_TRUE(r.contains("error")) << r.dump();
    // Such an answer holds the error alone, without the "ok": false that the other refusals carry.
    EXPECT_EQ(r.size(), 1u);
    // rfind from position 0 can match only at the start, so this asks whether the message begins
    // with the prefix.
    EXPECT_EQ(r["error"].get<std::string>().rfind("invalid dashboard arguments: ", 0), 0u);
  }
  EXPECT_EQ(call(R"({"title":5})")["error"],
            "invalid dashboard arguments: title: expected a text, got a number");
  EXPECT_TRUE(events().empty());
  ASSERT_EQ(store_.listPilotDashboards().size(), 1u);
  EXPECT_EQ(store_.listPilotDashboards()[0].Version, 1);
  // Nulls are missing values, and unknown keys are ignored.
  Json r = call(R"({"title":"Kept","subtitle":null,"kpis":null,"extra":{"deep":[1,2]}})");
  // "edited" shows two things: the nulls and the unknown key didn't fail the call, and the title
  // still found the dashboard made at the start.
  EXPECT_EQ(r["action"], "edited");
}

// A tear-down while a call runs: the record built from the previous identity's files is
// neither stored nor shown.
// A live dashboard's edit shows its file as it is now, under the call's own additions; a snapshot
// dashboard keeps the figures of its last call.
TEST_F(DashboardTool, ALiveDashboardsEditShowsTheFileAsItIsNow) {
  auto firstKPI = [](const Json& open) { return open["snapshot"]["kpis"][0]["value"]; };
  for (bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "snapshot");
    store_.clearPilotDashboards();
    // The live round comes first and leaves the sheet watched; without this the second dashboard
    // could count as live too.
    if (!live) (void)watcher_->UnwatchFile(sheet_);
    watchable_ = live;
    { std::ofstream(sheet_) << "month,revenue,orders\n2026-01-01,100,4\n2026-02-01,120,5\n"; }
    ASSERT_EQ(call(Json{{"file_path", sheet_}}.dump())["watching_live"], live);
    const Json before = firstKPI(opened());
    { std::ofstream(sheet_) << "month,revenue,orders\n2026-01-01,100,4\n2026-02-01,950,5\n"; }
    // Read apart from the tool, to have the expected figure after the second save.
    auto now = readSpreadsheetOnce(sheet_);
    ASSERT_TRUE(now.ok()) << now.error().text();
    // If the first card were the same before and after the save, both rounds would expect the same
    // value and the test would prove nothing.
    ASSERT_NE(Json(now->KPIs->front().Value), before) << "the save changed no figure";

    // No path is sent: the title finds the dashboard, and the file to read again can come only
    // from the stored record.
    Json r = call(R"({"title":"Q3 Forecast","callouts":[{"title":"February jumps"}]})");
    ASSERT_EQ(r["action"], "edited");
    const Json open = opened();
    EXPECT_EQ(firstKPI(open), live ? Json(now->KPIs->front().Value) : before);
    EXPECT_EQ(open["callouts"][0]["title"], "February jumps");
  }
  watchable_ = true;
}

// Clears the store at two points inside a call. In both the call still holds the generation from
// before the clear, so storeIfCurrent refuses the finished record and no event goes out.
TEST_F(DashboardTool, AResetDuringTheCallStoresAndShowsNothing) {
  ASSERT_EQ(call(Json{{"file_path", pdf_}}.dump())["ok"], true);
  clearEvents();
  // Between finding the dashboard and storing it.
  onListWatched_ = [this] { store_.clearPilotDashboards(); };
  // The listing hook empties the store after the dashboard was found, so the tool is at work on a
  // copy of a record that no longer exists.
  Json r = call(R"({"dashboard_id":"dash_notes_pdf","title":"Edited"})");
  EXPECT_EQ(r, (Json{{"ok", false}, {"error", kReset}}));
  EXPECT_TRUE(store_.listPilotDashboards().empty());
  EXPECT_TRUE(events().empty());
  // Taken out so that the second half has one clear only, the one inside watchFile.
  onListWatched_ = nullptr;

  // Between resolving the file and finding the dashboard.
  deps_.watchFile = [this](const std::string&) -> core::Result<localwatch::DashboardSnapshot> {
    // Clears first and then fails, so the tool goes on without a watch and meets the reset only
    // when it comes to store.
    store_.clearPilotDashboards();
    return core::Error::New("localfs: path is paused by user");
  };
  EXPECT_EQ(call(Json{{"file_path", sheet_}}.dump()), (Json{{"ok", false}, {"error", kReset}}));
  EXPECT_TRUE(store_.listPilotDashboards().empty());
  EXPECT_TRUE(events().empty());

  // The next call works in the new generation.
  EXPECT_EQ(call("{}")["ok"], true);
  EXPECT_EQ(store_.listPilotDashboards().size(), 1u);
}

// Several turns create and edit while the store is listed and cleared: every answer is a stored
// dashboard or the reset refusal, and every listing is in order.
TEST_F(DashboardTool, TurnsCreateAndEditWhileTheStoreIsListedAndCleared) {
  // The reader's signal to stop. It is atomic because one thread writes it while another reads it.
  std::atomic<bool> done{false};
  std::atomic<int> stored{0}, refused{0};
  std::vector<std::thread> turns;
  for (int t = 0; t < 8; ++t) {
    turns.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // Odd rounds have all threads edit the one title "Shared"; even rounds give each thread a
        // dashboard of its own.
        Json args = {{"title", i % 2 ? "Shared" : "Own " + std::to_string(t)},
                     {"kpis", {{{"label", "Turn " + std::to_string(t)}, {"value", i}}}},
                     {"callouts", {{{"title", "Step"}, {"body", std::to_string(i)}}}}};
        // Every fifth round, 8 of 40, also names the file, so path lookups from different threads
        // meet on the same record.
        if (i % 5 == 0) args["file_path"] = pdf_;
        Json r = call(args.dump());
        if (r.value("ok", false)) {
          ++stored;
        } else {
          // A clear during the call is the one failure allowed here.
          EXPECT_EQ(r["error"], kReset) << r.dump();
          ++refused;
        }
      }
    });
  }
  std::thread reader([&] {
    int n = 0;
    while (!done) {
      auto list = store_.listPilotDashboards();
      for (size_t i = 1; i < list.size(); ++i) {
        // The order must be strict: a newer time first or, at equal times, the lower ID. Two
        // entries equal in both would fail.
        EXPECT_TRUE(list[i - 1].UpdatedAt > list[i].UpdatedAt ||
                    (list[i - 1].UpdatedAt == list[i].UpdatedAt && list[i - 1].ID < list[i].ID));
      }
      // Clears on every tenth listing, often enough to fall into running calls and seldom enough
      // to let others finish.
      if (++n % 10 == 0) store_.clearPilotDashboards();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // The turns are joined before the flag is set, so the reader lists and clears for as long as any
  // of them runs; setting the flag after joining the reader would wait for ever.
  for (std::thread& t : turns) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(stored + refused, 8 * 40);
  // Rules out a run in which every call was refused and the checks above had nothing to look at.
  EXPECT_GT(stored, 0);
  size_t updates = 0;
  for (const Event& e : events()) updates += e.name == "localfs:dashboard-updated";
  // One update event for each stored answer: a refused call that still announced itself would make
  // the numbers differ.
  EXPECT_EQ(updates, static_cast<size_t>(stored.load()));
}

TEST(DashboardStore, FindsListsAndCopies) {
  PilotDashboardStore store;
  // Takes the time as plain seconds, so a test can make ties on purpose. The one source is there
  // for the copy check further down.
  auto record = [](std::string id, std::string title, std::string path, int64_t seconds) {
    PilotDashboardRecord r;
    r.ID = std::move(id);
    r.Title = std::move(title);
    r.FilePath = r.Snapshot.FilePath = std::move(path);
    r.UpdatedAt = core::Time(std::chrono::seconds(seconds));
    r.Sources = {"a"};
    return r;
  };
  // Read once and kept past the clear below, where it plays the part of a call that began too
  // early.
  uint64_t gen = store.generation();
  ASSERT_TRUE(store.storeIfCurrent(record("b", " Sales ", "/data/Sales.csv", 10), gen));
  ASSERT_TRUE(store.storeIfCurrent(record("a", "Ops", "", 10), gen));
  ASSERT_TRUE(store.storeIfCurrent(record("c", "Old", "", 5), gen));
  ASSERT_TRUE(store.storeIfCurrent(record("d", "New", "", 20), gen));

  std::vector<std::string> order;
  for (const auto& r : store.listPilotDashboards()) order.push_back(r.ID);
  // The newest, at 20, comes first; a and b tie at 10 and go by ID although b was stored before a;
  // c, at 5, is last.
  EXPECT_EQ(order, (std::vector<std::string>{"d", "a", "b", "c"}));

  struct Find {
    const char* id;
    const char* path;
    const char* title;
    const char* want;  // "" for none
  };
  // Each row goes one step further down the find rules: the ID in other case, an unknown ID that
  // falls to the path or on to the title, and empty arguments, which match nothing.
  for (const Find& f : std::vector<Find>{
           {" B ", "", "", "b"},
           {"zz", "/data/Sales.csv", "", "b"},
           {"", " /data/Sales.csv ", "", "b"},
           {"", "/data/sales.csv", "", ""},  // paths tell case apart
           {"", "", "sales", "b"},
           {"zz", "/elsewhere", "OPS", "a"},
           {"", "", "", ""},
       }) {
    bool current = false;
    auto found = store.find(f.id, f.path, f.title, gen, &current);
    EXPECT_TRUE(current);
    EXPECT_EQ(found ? found->ID : "", f.want) << f.id << "|" << f.path << "|" << f.title;
  }

  // Copies out: changing one changes nothing stored.
  bool current = false;
  auto copy = store.find("a", "", "", gen, &current);
  ASSERT_TRUE(copy);
  copy->Sources.push_back("b");
  copy->Title = "changed";
  // Asked for again after the copy was changed: the store still holds the single source "a".
  EXPECT_EQ(store.find("a", "", "", gen, &current)->Sources, std::vector<std::string>{"a"});

  store.clearPilotDashboards();
  EXPECT_TRUE(store.listPilotDashboards().empty());
  // With the old number the lookup finds nothing and also reports that the store has moved on.
  EXPECT_FALSE(store.find("a", "", "", gen, &current));
  EXPECT_FALSE(current);
  // The late record is refused, and the same record goes in two lines further down under the new
  // number: the generation decides, not the record.
  EXPECT_FALSE(store.storeIfCurrent(record("e", "Late", "", 30), gen));
  EXPECT_TRUE(store.listPilotDashboards().empty());
  EXPECT_TRUE(store.storeIfCurrent(record("e", "Late", "", 30), store.generation()));
}

TEST(DashboardRules, TonesAndSourceKinds) {
  EXPECT_EQ(normalizeCalloutTone(" Green "), "positive");
  EXPECT_EQ(normalizeCalloutTone("Info"), "teal");
  EXPECT_EQ(normalizeCalloutTone("purple"), "neutral");
  EXPECT_EQ(normalizeCalloutTone("CRITICAL"), "danger");
  EXPECT_EQ(normalizeCalloutTone(""), "neutral");

  EXPECT_EQ(normalizePilotSourceKind(" Gmail "), "email");
  EXPECT_EQ(normalizePilotSourceKind("PR"), "github");
  EXPECT_EQ(normalizePilotSourceKind("excel sheet"), "");

  struct Infer {
    const char* explicitKind;
    const char* path;
    const char* label;
    std::vector<std::string> sources;
    std::vector<std::string> kpiSources;
    const char* want;
  };
  // The first two rows match inside words, "call" in "recall" and "cli" in "client". The third has
  // one GitHub and one spreadsheet source and so gives "multi". In the sixth "inbox" settles the
  // kind against both the path and the standup.
  for (const Infer& c : std::vector<Infer>{
           {"", "", "", {"Q3 recall notes"}, {}, "meeting"},
           {"", "", "", {"client logs"}, {}, "terminal"},
           {"", "", "", {"Pull request #12", "export.csv"}, {}, "multi"},
           {"", "", "Ledger", {}, {"ops@example.com"}, "email"},
           {"", "/w/plan.csv", "", {}, {}, "excel"},
           {"inbox", "/w/plan.csv", "", {"standup"}, {}, "email"},
           {"nonsense", "", "", {}, {}, "custom"},
       }) {
    EXPECT_EQ(inferPilotSourceKind(c.explicitKind, c.path, c.label, c.sources, {}, c.kpiSources),
              c.want)
        << c.label << " " << (c.sources.empty() ? "" : c.sources[0]);
  }
  // "Git" is normalised to "github", and the "multi" binding isn't counted, so one kind remains.
  EXPECT_EQ(
      inferPilotSourceKind("", "", "", {}, {{"Git", "repo", "", ""}, {"multi", "x", "", ""}}, {}),
      "github");

  // Walks down the order of preference: a label beats the sources, the sources beat the path, the
  // path beats the name for the kind. Four sources show two and count the other two.
  EXPECT_EQ(inferPilotSourceLabel(" Mine ", "excel", "/w/a.csv", {"s"}), "Mine");
  EXPECT_EQ(inferPilotSourceLabel("", "excel", "/w/a.csv", {"s", "t"}), "s + t");
  EXPECT_EQ(inferPilotSourceLabel("", "", "", {"s", "t", "u", "v"}), "s + t (+2 more)");
  EXPECT_EQ(inferPilotSourceLabel("", "excel", "C:\\w\\a.csv", {}), "a.csv");
  EXPECT_EQ(inferPilotSourceLabel("", "meeting", "", {}), "Meeting Transcripts");
  EXPECT_EQ(inferPilotSourceLabel("", "custom", "", {}), "Workspace Synthesis");
}

TEST(DashboardRules, Merges) {
  // The first spelling stays and sets the place: "a" and "B " repeat "A" and "b", so only "C" is
  // added.
  EXPECT_EQ(mergeUniqueStrings({" A ", "b", ""}, {"a", "C", "B "}),
            (std::vector<std::string>{"A", "b", "C"}));

  std::vector<PilotDashboardSourceBinding> existing = {
      {"excel", "Plan", "/w/Plan.csv", "deterministic_local"}, {"Meeting", "Standup", "", ""}};
  auto merged = mergePilotSourceBindings(
      existing, {{" CSV ", "", " /w/plan.csv ", ""},    // same locator ignoring case
                 {"meetings", "STANDUP", "", "weird"},  // same kind and label
                 {"multi", "Combined", "", "Deterministic_Local"},
                 {"gmail", " ", " ", ""},  // nothing to show: dropped
                 {"github", "", "https://github.com/o/r", ""}});
  // Two old bindings and five incoming: two replace, one is dropped, two are appended, which makes
  // four.
  ASSERT_EQ(merged.size(), 4u);
  EXPECT_EQ(merged[0].Kind, "excel");
  // The incoming binding had no label, so its locator took that place; replacing takes the whole
  // binding, and the old label "Plan" is gone.
  EXPECT_EQ(merged[0].Label, "/w/plan.csv");
  EXPECT_EQ(merged[0].RefreshMode, "deterministic_local");
  // The existing binding is compared as it is stored, "Meeting" against "meeting".
  EXPECT_EQ(merged[1].Label, "STANDUP");
  EXPECT_EQ(merged[1].RefreshMode, "llm_extract_on_change");
  EXPECT_EQ(merged[2].Kind, "custom");
  // The mode was sent with capitals and is accepted once lower-cased, even for a kind that
  // wouldn't get it by default.
  EXPECT_EQ(merged[2].RefreshMode, "deterministic_local");
  EXPECT_EQ(merged[3].Label, "https://github.com/o/r");
  EXPECT_EQ(merged[3].RefreshMode, "llm_extract_on_change");
}

TEST(DashboardRules, LenientReaders) {
  struct F {
    const char* raw;
    bool valid;
    double val;
  };
  // The pairs to watch: "1e400" is too large and not valid, "1e-400" is too small and reads as a
  // valid zero; "5." passes inside a string, while the bare 01 breaks the JSON grammar.
  for (const F& f : std::vector<F>{
           {R"("1,200")", true, 1200}, {R"("$3.5")", true, 3.5}, {R"("+4")", true, 4},
           {R"("12%")", true, 12},     {"null", false, 0},       {"true", false, 0},
           {R"("n/a")", false, 0},     {" 1.50 ", true, 1.5},    {"-2e3", true, -2000},
           {R"(" €1,5 ")", true, 15},  {R"("£ 7")", true, 7},    {R"("inf")", false, 0},
           {R"("NaN")", false, 0},     {"1e400", false, 0},      {"1e-400", true, 0},
           {R"("0x10")", false, 0},    {"", false, 0},           {"[1]", false, 0},
           {R"("5.")", true, 5},       {"01", false, 0},         {R"("1e")", false, 0},
       }) {
    FlexibleFloat got = flexibleFloat(f.raw);
    EXPECT_EQ(got.valid, f.valid) << f.raw;
    // A figure that isn't valid must also leave the value at zero.
    EXPECT_EQ(got.val, f.val) << f.raw;
  }
  struct S {
    const char* raw;
    const char* want;
  };
  // The escaped letter in the third row forces the full parser, since the shortcut for plain
  // strings doesn't take a backslash. The object comes back with its spacing as written.
  for (const S& s : std::vector<S>{
           {"42", "42"},
           {"1.50", "1.50"},
           {R"( "a\u0062" )", "ab"},
           {"null", ""},
           {"  ", ""},
           {"true", "true"},
           {R"({"a": [1, 2]})", R"({"a": [1, 2]})"},
       }) {
    auto got = flexibleString(s.raw);
    ASSERT_TRUE(got.ok()) << s.raw;
    EXPECT_EQ(*got, s.want) << s.raw;
  }
  // The text opens a quote and never closes it; starting with a quote, it must be a JSON string
  // and isn't passed through as raw text.
  EXPECT_FALSE(flexibleString(R"("open)").ok());
}

}  // namespace
}  // namespace tessaron::pilottools
