// Opening a hit and tracing a person in the real window, under an X server: a signed-in
// person's folder of a roster sheet and three mails (January, February and July 2024) is
// indexed through the identity gate; a hit on the sheet opens the side panel with its rows, and
// the Timeline tab shows one bar per month of the mails with the first mention first. The
// screens are saved as pictures in the folder named by TESSARON_SCREENSHOT_DIR, else in
// "screenshots" of the working folder.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "backend/services/user/api/auth.grpc.pb.h"
#include "core/json.h"
#include "frontend/desktop/app.h"
#include "frontend/desktop/app_test_peer.h"
#include "frontend/desktop/dispatch.h"
#include "frontend/desktop/embedded_assets.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "frontend/desktop/operations.h"
#include "frontend/desktop/signin/auth_manager.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_idp/fake_idp.h"
#include "testing/process/process.h"
#include "testing/required.h"

namespace tessaron::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Returns the same member of one organisation whatever the request holds, so a call that reaches
// it succeeds with these identity values.
class WhoAmIService final : public auth::v1::AuthService::Service {
 public:
  grpc::Status WhoAmI(grpc::ServerContext*, const auth::v1::WhoAmIRequest*,
                      auth::v1::WhoAmIResponse* resp) override {
    resp->set_subject_id("user_1");
    resp->set_organization_id("org_1");
    resp->set_organization_name("Acme");
    resp->set_tenant_id("tenant_1");
    resp->set_organization_role("member");
    return grpc::Status::OK;
  }
};

// Hands the page's reports from the window's binding to the driver thread, first in, first out.
// Reports carry no step name, so they are matched to steps by order alone: whoever causes a report
// must also take it, or the next reader gets the wrong one.
class Reports {
 public:
  void Put(core::Json v) {
    std::lock_guard<std::mutex> l(mu_);
    items_.push_back(std::move(v));
    cv_.notify_all();
  }
  // The next report, or null when none came within the bound.
  core::Json Next() {
    std::unique_lock<std::mutex> l(mu_);
    // The predicate covers a report that came before the wait began as well as spurious wake-ups.
    // The bound of 20 s is longer than the page's own polling of about 400 × 25 ms = 10 s, so a
    // value that never matches still arrives as what was last read, and null is left for a page
    // that did not answer.
    if (!cv_.wait_for(l, 20s, [&] { return !items_.empty(); })) return nullptr;
    core::Json v = items_.front();
    items_.pop_front();
    return v;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<core::Json> items_;
};

// Runs `act` once in the page, then waits (bounded) until read() gives want, and reports what it
// read. Both see deep(sel) and button(label), which look through every shadow root.
std::string actThenReport(const std::string& act, const std::string& read, const core::Json& want) {
  // The action is pasted in as statements and the read as one expression. An exception in the
  // action is swallowed and shows only as a read that never reaches the wanted value; one in the
  // read becomes its text and polling goes on. Values are compared as JSON text, so they must
  // agree in type too: true does not match "true".
  return R"((async () => {
  const all = (root, sel, out = []) => {
    out.push(...root.querySelectorAll(sel));
    for (const el of root.querySelectorAll('*')) if (el.shadowRoot) all(el.shadowRoot, sel, out);
    return out;
  };
  const deep = (sel) => all(document, sel)[0] ?? null;
  const button = (label) => all(document, 'button').find((b) => b.textContent.trim() === label) ?? null;
  try { )" +
         act + R"(; } catch (e) {}
  const read = () => { try { return )" +
         read + R"(; } catch (e) { return String(e); } };
  const want = )" +
         core::WriteJsonOrNull(want) + R"(;
  let got = read();
  for (let i = 0; i < 400 && JSON.stringify(got) !== JSON.stringify(want); i++) {
    await new Promise((r) => setTimeout(r, 25));
    got = read();
  }
  window.tessaron.call("TestReport", got);
})();)";
}

// Waits for two animation frames, one requested inside the other: callbacks run before their frame
// is painted, so only the second shows that the first has been through. The pause before them
// gives late updates time to settle.
constexpr char kPainted[] = R"((async () => {
  await new Promise((r) => setTimeout(r, 300));
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  window.tessaron.call("TestReport", "painted");
})();)";

// The picture's path, or empty when it could not be taken.
std::string screenshot(window::Shell& shell, Reports& reports, const std::string& name) {
  const char* env = std::getenv("TESSARON_SCREENSHOT_DIR");
  fs::path dir =
      env != nullptr && *env != '\0' ? fs::path(env) : fs::current_path() / "screenshots";
  std::error_code ec;
  // An error here is not looked at; if the folder is missing, the picture's file will be missing
  // too and the result is empty.
  fs::create_directories(dir, ec);
  // The report must be awaited before the capture, and taken from the queue, or the next step
  // would read "painted" as its own result.
  shell.EvaluateScript(kPainted);
  (void)reports.Next();
  fs::path file = dir / (name + ".png");
  std::string cmd = "import -window root '" + file.string() + "' 2>/dev/null";
  // A capture tool that is not installed also gives a non-zero status, so that case ends in the
  // empty path as well.
  if (std::system(cmd.c_str()) != 0 || !fs::exists(file)) return {};
  return file.string();
}

// Lines end in CRLF and an empty line parts the headers from the body, as mail requires. The
// Message-ID is made from the subject, so mails need different subjects to have different ids.
std::string mail(const std::string& date, const std::string& subject, const std::string& body) {
  return "From: Dana Whitfield <dana@example.com>\r\nTo: Ann Dyke <ann@example.com>\r\n"
         "Subject: " +
         subject + "\r\nMessage-ID: <" + subject + "@example.com>\r\nDate: " + date + "\r\n\r\n" +
         body + "\r\n";
}

TEST(AppWindow, OpenedSheetHitAndPersonTimeline) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    TESSARON_SKIP_UNLESS_CI("no display");
  }
  testutil::TempHome home;
  // Starts this same test binary again for the disabled test alone, so the window, its threads and
  // its environment live in a process of their own with a time limit.
  auto child = testutil::RunChild("/proc/self/exe",
                                  {"--gtest_filter=AppWindow.DISABLED_OpenAndTimelineInWindow",
                                   "--gtest_also_run_disabled_tests"},
                                  home.work(), std::chrono::seconds(120));
  EXPECT_EQ(child.status, 0) << child.out << child.err;
  // A filter that matches no test can also exit with 0, so the summary must show that one test
  // really ran and passed.
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

TEST(AppWindow, DISABLED_OpenAndTimelineInWindow) {
  testutil::TempHome home;
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
  testing::FakeIdp idp("client-open-window");
  ASSERT_FALSE(idp.Start());
  // Declared before the server, and so destroyed after it, because the server is given only a
  // pointer to this service.
  WhoAmIService authSvc;
  testing::FakeBackend server;
  server.AddService(&authSvc);
  ASSERT_FALSE(server.Start());
  testing::TestBrowser browser(true);

  auto app = NewApp();
  AppTestPeer peer(*app);
  peer.SetAuth(std::make_shared<signin::authManager>(
      signin::authConfig{false, idp.url(), "client-open-window", testutil::FreePort(), ""},
      browser.Opener()));
  connection::BackendClientOptions bo;
  bo.address = server.address();
  ASSERT_FALSE(peer.Connect(bo));
  ASSERT_FALSE(peer.auth()->SignIn(core::Context::Background()));

  fs::path folder = home.work() / "Team";
  fs::create_directories(folder);
  // The header is row 1, so the two people are rows 2 and 3 over columns A to C. That gives the
  // "A2:C3" looked for in the hits and the "rows 2–3 of 3" of the caption. Each temporary stream
  // closes at the end of its statement, so the files are complete before indexing.
  std::ofstream(folder / "roster.csv") << "name,team,desk\nBo Lind,ops,4\nCy Moss,sales,7\n";
  std::ofstream(folder / "jan.eml")
      << mail("Wed, 10 Jan 2024 09:00:00 +0000", "Plan", "The plan for the quarter is attached.");
  std::ofstream(folder / "feb.eml")
      << mail("Mon, 12 Feb 2024 09:00:00 +0000", "Plan v2", "Notes on the second draft.");
  std::ofstream(folder / "jul.eml")
      << mail("Sat, 20 Jul 2024 09:00:00 +0000", "Plan v3", "A question about the third draft.");

  window::Bindings bindings;
  registerOperations(*app, bindings);
  Reports reports;
  bindings.Add("TestReport",
               [&](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
                 reports.Put(args.at(0));
                 return core::Json::object();
               });
  auto options = desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(),
                                      singleInstanceID("test", "open-timeline"), {});
  window::Shell shell(std::move(options));

  // Written by the driver thread and read here only after it is joined, which is why there is no
  // lock.
  std::vector<core::Json> seen;
  std::string indexed, panelPicture, timelinePicture;
  // The driver works the page while this thread is inside Run. Each way out of it closes the
  // shell, since otherwise Run would have no reason to return.
  std::thread driver([&] {
    // Stores an entry for each step, null included, so the position in seen is the step's number.
    // Only the first step's result stops the run; later mismatches are left to the expectations at
    // the end.
    auto step = [&](const std::string& act, const char* read, const core::Json& want) {
      shell.EvaluateScript(actThenReport(act, read, want));
      seen.push_back(reports.Next());
      return seen.back() == want;
    };
    if (!shell.WaitPageLoaded(30s) || !step("", "deep('tess-account') !== null", true)) {
      shell.Close();
      return;
    }
    auto id = peer.ensureLocalSearchReady(core::Context::Background());
    if (!id.ok()) {
      // The prefix tells which stage failed when the text is printed with the count of steps
      // below.
      indexed = "ready: " + id.error().text();
      shell.Close();
      return;
    }
    localsearch::IndexReport report;
    core::Error err =
        peer.localSearchBridge()->IndexRoots(core::Context::Background(), id->tenant, id->subject,
                                             id->aclEpoch, {folder.string()}, &report);
    indexed = err ? "index: " + err.text() : std::to_string(report.Indexed);
    step("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'k', ctrlKey: true}))",
         "deep('tess-search')?.shadowRoot.activeElement?.getAttribute('type') ?? null", "search");
    // Setting a value from script fires no input event, so the event is sent by hand for the
    // search to notice the text.
    step(
        "const box = deep('tess-search').shadowRoot.querySelector('input[type=search]');"
        "box.value = 'Cy Moss sales'; box.dispatchEvent(new Event('input'))",
        "all(document, 'li[role=option] .label').some((l) => l.textContent.includes('A2:C3'))",
        true);
    // A click on the hit of the rows opens the panel with the sheet's rows.
    step("all(document, 'li[role=option]').find((li) => li.textContent.includes('A2:C3')).click()",
         "[...all(document, 'table.rows td')].map((td) => td.textContent).join(',')",
         "Bo Lind,ops,4,Cy Moss,sales,7");
    step("", "deep('.sheet-caption')?.textContent ?? null", "roster · rows 2–3 of 3");
    panelPicture = screenshot(shell, reports, "search-open-sheet");
    // The Timeline tab traces the person of the mails.
    step(
        "deep('button[data-tab=timeline]').click();"
        "const box = deep('input[name=entity]'); box.value = 'Dana Whitfield';"
        "box.dispatchEvent(new Event('input'));"
        "setTimeout(() => deep('tess-entity-timeline').shadowRoot.querySelector('form')"
        ".requestSubmit(), 50)",
        "all(document, 'rect.bar').map((r) => r.getAttribute('data-month')).join(',')",
        "2024-01,2024-02,2024-07");
    // The read takes the first milestone in the document, which should belong to the January mail,
    // the earliest of the three.
    step("", "deep('.milestone')?.getAttribute('data-kind') ?? null", "first_seen");
    timelinePicture = screenshot(shell, reports, "search-timeline");
    shell.Close();
  });
  auto outcome = shell.Run();
  // Joined before the assertions, because a failed ASSERT returns from the test and destroying a
  // thread that is still joinable ends the process.
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  // A full run makes seven steps. A page that never loads leaves no entry, and a failure at the
  // first step or the identity gate leaves one, so the size must be settled before seen is
  // indexed.
  ASSERT_EQ(seen.size(), 7u) << "the page stopped answering; indexed: " << indexed;
  // One sheet and three mails make four indexed files.
  EXPECT_EQ(indexed, "4");
  EXPECT_EQ(seen[1], "search");
  EXPECT_EQ(seen[2], true);
  EXPECT_EQ(seen[3], "Bo Lind,ops,4,Cy Moss,sales,7");
  EXPECT_EQ(seen[4], "roster · rows 2–3 of 3");
  EXPECT_EQ(seen[5], "2024-01,2024-02,2024-07");
  EXPECT_EQ(seen[6], "first_seen");
  EXPECT_FALSE(panelPicture.empty() || timelinePicture.empty()) << "no screenshot was taken";
  std::cout << "screenshots: " << panelPicture << " " << timelinePicture << "\n";
}

}  // namespace
}  // namespace tessaron::desktop
