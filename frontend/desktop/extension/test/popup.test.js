import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { launch, serve } from "./chromium.js";

const here = new URL("..", import.meta.url);
const pages = {
  "/popup.html": readFileSync(new URL("popup.html", here), "utf8"),
  "/popup.js": readFileSync(new URL("popup.js", here), "utf8"),
};
// Screenshots of the popup in each tone go here.
const shots = process.env.TESSARON_SCREENSHOTS || join(tmpdir(), "tessaron-popup-screenshots");
mkdirSync(shots, { recursive: true });

let browser;
let site;
before(async () => {
  site = await serve(pages);
  browser = await launch();
  // A stand-in for the extension's runtime: the test sets the tab and the worker's answers.
  await browser.beforeEachPage(`
    window.__sent = [];
    window.__tab = { id: 5, url: "https://work.example.com/inbox" };
    window.__answer = { state: "disconnected", allow_all: false, stop_owed: false, connected_sites: [] };
    window.__held = [];
    // Answers by message type, where a test gives one; the others get __answer.
    window.__byType = {};
    if (location.search !== "?preview" && location.protocol !== "file:") {
      Object.defineProperty(window, "chrome", { configurable: true, writable: true, value: {
        runtime: { id: "extension", sendMessage: async (m) => { window.__sent.push(m); return structuredClone(window.__byType[m.type] || window.__answer); } },
        tabs: { query: async () => [window.__tab] },
        permissions: { contains: async ({ origins }) => origins.every((o) => window.__held.includes(o)) },
      } });
    }
  `);
});
after(async () => {
  await browser?.close();
  site?.close();
});

const view = () =>
  browser.evaluate(`(() => {
    const r = document.documentElement;
    return {
      tone: document.getElementById("pill").dataset.tone,
      label: document.getElementById("pill-label").textContent,
      state: r.dataset.state,
      status: document.getElementById("status").textContent,
      host: document.getElementById("tab-host").textContent,
      flags: ["data-allow-all", "data-site-connected", "data-active"].filter((a) => r.hasAttribute(a)),
      supported: r.dataset.tabSupported,
      chips: [...document.querySelectorAll(".chip")].map((c) => c.textContent),
      count: document.getElementById("count").hidden ? null : document.getElementById("count").textContent,
      allow: document.getElementById("allow-all").textContent,
    };
  })()`);
const wait = (ms) => new Promise((r) => setTimeout(r, ms));

async function openWith(answer, tab) {
  await browser.open(site.origin + "/popup.html");
  await browser.evaluate(`window.__answer = ${JSON.stringify(answer)}; ${tab ? `window.__tab = ${JSON.stringify(tab)};` : ""}`);
  await wait(1200); // the next refresh shows it
  return view();
}

test("each state's status line, pill and root attributes", async () => {
  const two = ["https://a.example.com", "https://b.example.com"];
  const cases = [
    [{ state: "connected", origin: "https://work.example.com", allow_all: false }, "live", "Connected", "connected", "Connected to https://work.example.com", ["data-site-connected", "data-active"]],
    [{ state: "disconnected", allow_all: true, stop_owed: false, connected_sites: [] }, "ready", "All sites", "allowed", "Allowed on all websites. Tessaron connects a website when a task needs it.", ["data-allow-all", "data-active"]],
    [{ state: "desktop_unavailable", origin: "https://work.example.com" }, "warn", "Open Tessaron", "desktop_unavailable", "Open Tessaron and sign in to your company, then try connecting again.", []],
    [{ state: "disconnected", allow_all: false, stop_owed: true, connected_sites: [] }, "warn", "Finishing stop", "stop_owed", "Stopped in this browser. Open Tessaron on the same company to finish ending access.", ["data-active"]],
    [{ state: "disconnected", allow_all: false, stop_owed: false, connected_sites: two }, "idle", "Not connected", "disconnected", "Disconnected", ["data-active"]],
  ];
  for (const [answer, tone, label, state, status, flags] of cases) {
    const v = await openWith(answer);
    assert.deepEqual([v.tone, v.label, v.state, v.status, v.flags], [tone, label, state, status, flags], JSON.stringify(answer));
    await browser.screenshot(join(shots, `popup-${tone}-${state}.png`));
  }
});

test("four connected websites: three chips, one more, 4 active", async () => {
  const sites = ["https://a.example.com", "https://b.example.com", "https://c.example.com", "https://d.example.com", "https://a.example.com"];
  const v = await openWith({ state: "connected", origin: "https://a.example.com", allow_all: false, connected_sites: sites });
  assert.deepEqual(v.chips, ["a.example.com", "b.example.com", "c.example.com", "+1 more"]);
  assert.equal(v.count, "4 active");
});

test("a refused permission stops refreshing until the next action", async () => {
  await openWith({ state: "disconnected", allow_all: false, stop_owed: false, connected_sites: [] });
  await browser.evaluate(`window.__answer = { state: "permission_denied" }; document.getElementById("connect").click()`);
  await wait(300);
  let v = await view();
  assert.equal(v.status, "Site access was not granted.");
  const sent = await browser.evaluate("window.__sent.at(-1)");
  assert.deepEqual(sent, { type: "connect", tabID: 5, origin: "https://work.example.com", requestPermission: true });
  const before = await browser.evaluate("window.__sent.length");
  await browser.evaluate(`window.__answer = { state: "connected", origin: "https://work.example.com" }`);
  await wait(2200);
  assert.equal(await browser.evaluate("window.__sent.length"), before);
  v = await view();
  assert.deepEqual([v.tone, v.label, v.state], ["warn", "Permission needed", "permission_denied"]);
  await browser.screenshot(join(shots, "popup-warn-permission_denied.png"));
});

test("browser pages: Connect shows Unsupported tab without asking the worker", async () => {
  const v = await openWith({ state: "connected", origin: "x" }, { id: 9, url: "chrome://settings/" });
  assert.equal(v.host, "Browser page");
  assert.equal(v.state, "site_denied");
  assert.equal(v.supported, "false");
  await browser.evaluate(`document.getElementById("connect").click()`);
  await wait(200);
  const after = await view();
  assert.equal(after.status, "Open a website tab, then click the Tessaron extension icon.");
  assert.equal(after.label, "Unsupported tab");
  assert.equal(await browser.evaluate(`window.__sent.filter((m) => m.type === "connect").length`), 0);
  await browser.screenshot(join(shots, "popup-idle-site_denied.png"));

  const none = await openWith({ state: "disconnected", allow_all: false, stop_owed: false }, { id: 9 });
  assert.equal(none.host, "No website open");
  assert.equal(none.status, "Open a website tab to connect it.");
  assert.deepEqual(await browser.evaluate("window.__sent.at(-1)"), { type: "status" });
});

test("Stop and allow-all", async () => {
  await openWith({ state: "connected", origin: "https://work.example.com", allow_all: true, connected_sites: ["https://work.example.com"] });
  assert.equal((await view()).allow, "Allowed on all websites");
  await browser.evaluate(`window.__answer = { state: "disconnected", allow_all: false, stop_owed: true, connected_sites: [] }; document.getElementById("stop").click()`);
  await wait(200);
  const v = await view();
  assert.deepEqual([v.label, v.state, v.chips, v.count, v.allow], ["Finishing stop", "stop_owed", [], null, "Allow on all websites"]);
  assert.deepEqual(await browser.evaluate("window.__sent.at(-1)"), { type: "stop" });
  await browser.evaluate(`window.__held = ["<all_urls>"]; window.__answer = { state: "allowed", allow_all: true }; document.getElementById("allow-all").click()`);
  await wait(200);
  assert.deepEqual(await browser.evaluate("window.__sent.at(-1)"), { type: "allow_all", requestPermission: false });
  assert.equal((await view()).label, "All sites");
});

test("an action's answer stays while the refreshes repeat what was there before it", async () => {
  await openWith({ state: "disconnected", allow_all: false, stop_owed: false, connected_sites: [] });
  // The desktop is closed: the connect fails, while the worker's status still reads disconnected.
  await browser.evaluate(`window.__byType = { connect: { state: "desktop_unavailable" } }; document.getElementById("connect").click()`);
  const unavailable = "Open Tessaron and sign in to your company, then try connecting again.";
  await wait(300);
  assert.equal((await view()).status, unavailable);
  await wait(2500);
  let v = await view();
  assert.deepEqual([v.status, v.label, v.state], [unavailable, "Open Tessaron", "desktop_unavailable"]);
  assert.ok((await browser.evaluate(`window.__sent.filter((m) => m.type === "status").length`)) >= 3, "it went on refreshing");
  // A real change of state takes its place.
  await browser.evaluate(`window.__answer = { state: "connected", origin: "https://work.example.com", allow_all: false }`);
  await wait(1200);
  v = await view();
  assert.deepEqual([v.status, v.state], ["Connected to https://work.example.com", "connected"]);
});

test("opened as a file, the popup shows its preview", async () => {
  await browser.open("file://" + fileURLToPath(new URL("popup.html", here)));
  await wait(300);
  const v = await view();
  assert.deepEqual([v.label, v.state, v.tone, v.host], ["Preview only", "standalone", "idle", "Extension not loaded"]);
  assert.match(v.status, /This HTML file cannot connect on its own\.$/);
  assert.equal(await browser.evaluate(`[...document.querySelectorAll("button")].every((b) => b.disabled)`), true);
});

test("preview mode outside the extension", async () => {
  await browser.open(site.origin + "/popup.html?preview");
  await wait(100);
  const v = await view();
  assert.deepEqual([v.label, v.state, v.tone, v.host], ["Preview only", "standalone", "idle", "Extension not loaded"]);
  assert.equal(await browser.evaluate(`[...document.querySelectorAll("button")].every((b) => b.disabled)`), true);
  await browser.screenshot(join(shots, "popup-idle-standalone.png"));
});
