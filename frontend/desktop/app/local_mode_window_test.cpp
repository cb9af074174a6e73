// The program as scripts/run starts it: a local build with the local mock pilot switched on by
// the .env file, in the real window with the real web interface under an X server. The test
// drives the page as a person would (types a work address, submits, signs out) and saves a
// screenshot of each stage in the build folder (screenshots/).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/buildinfo.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/embedded_assets.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/app/window_test_support.h"
#include "frontend/desktop/localenv/localenv.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

// The page's reports, in order.
struct Reports {
  // Guards `items`: `Put` fills it from the `TestReport` handler while the driver thread sits in
  // `Wait`.
  std::mutex mu;
  std::condition_variable cv;
  // Reports are only appended, so a report keeps its position and `Wait(n)` can be matched to the
  // n-th step run.
  std::vector<core::Json> items;
  void Put(core::Json v) {
    std::lock_guard<std::mutex> l(mu);
    items.push_back(std::move(v));
    cv.notify_all();
  }
  // The n-th report (from 1), or an object naming what did not come.
  core::Json Wait(size_t n, const char* what) {
    std::unique_lock<std::mutex> l(mu);
    // The predicate looks at the count, so a report that arrived before this call is found at
    // once. The 30 seconds outlast a single 20-second `until` in the page, so when one wait there
    // runs out, its more exact error text can still arrive.
    if (!cv.wait_for(l, std::chrono::seconds(30), [&] { return items.size() >= n; })) {
      // A timeout has the same shape as a step that failed in the page, an object with `error`, so
      // the checks at the end of the test treat both alike.
      return core::Json{{"error", std::string("no report from the page: ") + what}};
    }
    // Returns a copy made under the lock, since a later `Put` may move the vector's storage. `n`
    // must be at least 1.
    return items[n - 1];
  }
};

// Helpers the steps use: screens live in shadow trees, so lookups and texts go through them.
// Every wait is bounded and fails with what it waited for.
constexpr char kHelpers[] = R"JS(
window.__t = (() => {
  const find = (root, sel) => {
    const direct = root.querySelector(sel);
    if (direct) return direct;
    for (const el of root.querySelectorAll('*')) {
      if (el.shadowRoot) { const f = find(el.shadowRoot, sel); if (f) return f; }
    }
    return null;
  };
  const text = (node) => {
    if (!node || node instanceof HTMLStyleElement) return '';
    let out = node.shadowRoot ? text(node.shadowRoot) : '';
    if (node.nodeType === Node.TEXT_NODE) out += node.textContent;
    for (const c of node.childNodes) out += text(c);
    return out;
  };
  const flat = (s) => s.replace(/\s+/g, ' ').trim();
  const account = () => find(document, 'tess-account');
  const accountText = () => flat(text(account()));
  const until = async (what, test) => {
    const end = Date.now() + 20000;
    for (;;) {
      const v = test();
      if (v) return v;
      if (Date.now() > end) throw new Error('timed out waiting for ' + what);
      await new Promise((r) => setTimeout(r, 25));
    }
  };
  const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const type = async (value) => {
    const input = find(account().shadowRoot, 'input[type=email]');
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true, composed: true }));
    await account().updateComplete;
    find(account().shadowRoot, 'form.email').requestSubmit();
  };
  const button = (label) =>
    [...account().shadowRoot.querySelectorAll('button')].find((b) => flat(b.textContent) === label);
  const step = (name, body) => (async () => {
    let report;
    try { report = await body(); } catch (e) { report = { error: String(e && e.message || e) }; }
    await painted();
    window.tessaron.call('TestReport', { step: name, ...report });
  })();
  return { find, text, flat, account, accountText, until, type, button, step };
})();
)JS";

// Changes nothing on the page, only waits for the first screen to settle. The badge is looked up
// from the document, the address field inside the account element.
constexpr char kSignedOutStep[] = R"JS(
__t.step('signed out', async () => {
  const badge = await __t.until('the local-mode badge', () => __t.find(document, '.mode-badge'));
  await __t.until('the signed-out panel', () => __t.accountText().includes('No one is signed in'));
  await __t.until('the address field', () => __t.find(__t.account().shadowRoot, 'input[type=email]'));
  return { badge: __t.flat(badge.textContent), account: __t.accountText() };
});
)JS";

// The address has no @ part, so the form must refuse it. The account text is sent along to show
// that the refusal left nobody signed in.
constexpr char kRefusedStep[] = R"JS(
__t.step('refused', async () => {
  await __t.type('sample.user');
  const alert = await __t.until('the refusal beside the field',
    () => __t.find(__t.account().shadowRoot, '.field [role=alert]'));
  return { alert: __t.flat(alert.textContent), account: __t.accountText() };
});
)JS";

// Starts from the panel the refused step left, and `type` replaces the old address in the field.
// The company is the element after the `dt` reading "Company", and a missing one gives an empty
// string. A missing name, avatar or member element throws instead, which `step` turns into an
// `error` report.
constexpr char kSignInStep[] = R"JS(
__t.step('signed in', async () => {
  await __t.type('sample.user@example.com');
  await __t.until('the signed-in panel',
    () => __t.accountText().includes('signed in with sample.user@example.com'));
  const root = __t.account().shadowRoot;
  const company = [...root.querySelectorAll('dt')].find((d) => d.textContent === 'Company');
  return {
    name: __t.flat(__t.find(root, '.who strong').textContent),
    initials: __t.flat(__t.find(root, '.avatar').textContent),
    member: __t.flat(__t.find(root, '.local-member').textContent),
    company: company ? __t.flat(company.nextElementSibling.textContent) : '',
    account: __t.accountText(),
  };
});
)JS";

// Signing out takes two clicks, the button and then its confirmation. `button` compares the whole
// label, so 'Sign out' does not match 'Sign out and erase'. `field` tells whether the address form
// came back.
constexpr char kSignOutStep[] = R"JS(
__t.step('signed out again', async () => {
  const out = await __t.until('the sign-out button', () => __t.button('Sign out'));
  out.click();
  const erase = await __t.until('the erasure confirmation', () => __t.button('Sign out and erase'));
  erase.click();
  await __t.until('the signed-out panel', () => __t.accountText().includes('No one is signed in'));
  return { account: __t.accountText(),
           field: !!__t.find(__t.account().shadowRoot, 'input[type=email]') };
});
)JS";

std::filesystem::path ScreenshotDir() { return TESSARON_SCREENSHOT_DIR; }

// What the window shows at this stage, saved as a PNG; an error text when it could not be.
std::string Screenshot(window::Shell& shell, const std::string& name) {
  std::filesystem::create_directories(ScreenshotDir());
  std::filesystem::path path = ScreenshotDir() / name;
  // A picture left by an earlier run must not pass for this one.
  std::filesystem::remove(path);
  if (core::Error err = shell.SaveSnapshot(path.string(), std::chrono::seconds(10))) {
    return err.text();
  }
  std::printf("screenshot: %s\n", path.string().c_str());
  // Empty means saved; the test compares each result with "".
  return "";
}

TEST(LocalModeWindow, BadgeSignInWithAWorkAddressAndSignOut) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  testing::TempHome home;
  // Switched on as a developer's checkout does it: through the environment file.
  home.Set("TESSARON_LOCAL_MOCK_PILOT", "");
  ::unsetenv("TESSARON_LOCAL_MOCK_PILOT");
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // permissions change and the child starts.
  std::ofstream(home.work() / ".env") << "TESSARON_LOCAL_MOCK_PILOT=1\n";
  std::filesystem::permissions(home.work() / ".env", std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_write);
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
  // The window runs in a child process that starts with the home and environment prepared above.
  testing::ExpectPassesInChild("LocalModeWindow.DISABLED_InWindow", home.work(),
                               std::chrono::seconds(120));
  EXPECT_TRUE(std::filesystem::exists(ScreenshotDir() / "local-mode-signed-in.png"));
}

// The prefix keeps this out of an ordinary run; the test above starts it by name.
TEST(LocalModeWindow, DISABLED_InWindow) {
  // Must come before the check below and before `NewApp`: the parent unset the variable, so the
  // "1" has to come from the .env file.
  localenv::loadLocalEnv();
  ASSERT_EQ(core::GetEnv("TESSARON_LOCAL_MOCK_PILOT"), "1");
  auto app = NewApp();
  window::Bindings bindings;
  registerOperations(*app, bindings);
  // Declared before the shell, so it outlives it: the handler below holds it by reference.
  Reports reports;
  bindings.Add("TestReport",
               [&](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
                 // The page passes one object to `call`, and it arrives as the first element of
                 // the arguments.
                 reports.Put(args.at(0));
                 return core::Json::object();
               });
  auto options = desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(),
                                      singleInstanceID("test", "local-mode-window"), {});
  window::Shell shell(std::move(options));

  // Written by the driver thread and read here only after `join`, so they need no lock.
  core::Json signedOut, refused, signedIn, signedOutAgain;
  std::string shotOut, shotIn, shotRefused;
  // `Run` keeps this thread busy until the window closes, so the steps are driven from a second
  // one.
  std::thread driver([&] {
    if (shell.WaitPageLoaded(std::chrono::seconds(30))) {
      // Has to go in first, because every step script calls `__t`.
      shell.EvaluateScript(kHelpers);
      shell.EvaluateScript(kSignedOutStep);
      // The script only starts an asynchronous step, so the report is what marks its end. It is
      // sent two animation frames after the step's work, which lets the picture below show the
      // finished screen.
      signedOut = reports.Wait(1, "signed out");
      shotOut = Screenshot(shell, "local-mode-signed-out.png");
      shell.EvaluateScript(kRefusedStep);
      refused = reports.Wait(2, "refused");
      shotRefused = Screenshot(shell, "local-mode-refused-address.png");
      shell.EvaluateScript(kSignInStep);
      signedIn = reports.Wait(3, "signed in");
      shotIn = Screenshot(shell, "local-mode-signed-in.png");
      shell.EvaluateScript(kSignOutStep);
      signedOutAgain = reports.Wait(4, "signed out again");
    }
    // Outside the `if`, so that `Run` also returns when the page never loaded.
    shell.Close();
  });
  auto outcome = shell.Run();
  // Joined before the assertion, which may return early: destroying a thread that is still
  // joinable ends the process.
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  EXPECT_FALSE(signedOut.contains("error")) << signedOut.dump();
  EXPECT_EQ(signedOut.value("badge", ""), "Local mode · simulated backend");
  EXPECT_NE(signedOut.value("account", "").find("Signed out"), std::string::npos);
  EXPECT_FALSE(refused.contains("error")) << refused.dump();
  EXPECT_EQ(refused.value("alert", ""), "Enter a valid work email.");
  EXPECT_NE(refused.value("account", "").find("No one is signed in"), std::string::npos);
  EXPECT_FALSE(signedIn.contains("error")) << signedIn.dump();
  // One simulated member, whatever address signed it in: no person's name over its data.
  EXPECT_EQ(signedIn.value("name", ""), "The simulated member");
  // The avatar element must exist but hold no letters; without it the step would have reported an
  // error.
  EXPECT_EQ(signedIn.value("initials", ""), "");
  EXPECT_NE(signedIn.value("member", "").find("Any work address signs in that same member"),
            std::string::npos);
  EXPECT_EQ(signedIn.value("company", ""), "Tessaron");
  EXPECT_FALSE(signedOutAgain.contains("error")) << signedOutAgain.dump();
  EXPECT_NE(signedOutAgain.value("account", "").find("No one is signed in"), std::string::npos);
  // The default is false, so a report without `field` fails here too.
  EXPECT_EQ(signedOutAgain.value("field", false), true);
  EXPECT_EQ(shotOut, "");
  EXPECT_EQ(shotRefused, "");
  EXPECT_EQ(shotIn, "");
}

}  // namespace
}  // namespace tessaron::desktop
