import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { observePage, pageFields } from "../page.js";
import { attach, launch, serve } from "./chromium.js";

// The page script as the worker injects it: by its source, into the extension's isolated world
// of the tab, where the browser offers closed shadow roots. The copy of the extension holds
// the fixture site's address from the start, as a person's grant would.
const wrap = (body) => `<!doctype html><html><head><title>Fixture</title></head><body>${body}</body></html>`;
const closedRoot = (inner) =>
  `<div id="h"></div><script>document.getElementById("h").attachShadow({ mode: "closed" }).innerHTML = ${JSON.stringify(inner)};</script>`;
const pages = {
  "/closed-password": wrap('<input type="search" aria-label="Search">' + closedRoot("<input type=password>")),
  "/closed-search": wrap('<input type="search" aria-label="Search">' + closedRoot("<p>no secret here</p>")),
  // A closed root that hides its host through the host's own style, around plain text.
  "/closed-styles": wrap(
    "<p>plain text</p><x-box>hidden by its root</x-box><p>more text</p><script>" +
      'document.querySelector("x-box").attachShadow({ mode: "closed" }).innerHTML = "<style>:host{opacity:0}</style><slot></slot>";</script>',
  ),
};

let site;
let browser;
let worker;
let folder;
before(async () => {
  site = await serve(pages);
  folder = mkdtempSync(join(tmpdir(), "tessaron-extension-copy-"));
  cpSync(fileURLToPath(new URL("..", import.meta.url)), folder, {
    recursive: true,
    filter: (src) => !/[/\\](test|window)$/.test(src),
  });
  const manifest = JSON.parse(readFileSync(join(folder, "manifest.json"), "utf8"));
  manifest.host_permissions = ["http://127.0.0.1/*"];
  writeFileSync(join(folder, "manifest.json"), JSON.stringify(manifest));
  browser = await launch([`--load-extension=${folder}`, `--disable-extensions-except=${folder}`]);
  let target;
  for (let i = 0; i < 100 && !target; i++) {
    target = (await browser.targets()).find((t) => t.type === "service_worker" && t.url.endsWith("/worker.js"));
    if (!target) await new Promise((r) => setTimeout(r, 100));
  }
  assert.ok(target, "no extension worker");
  worker = await attach(target);
  // A worker attached to while it starts answers before its script has run.
  for (let i = 0; i < 100; i++) {
    if (await worker.evaluate("typeof chrome === 'object' && typeof chrome.scripting === 'object'").catch(() => false)) break;
    await new Promise((r) => setTimeout(r, 100));
  }
});
after(async () => {
  worker?.close();
  await browser?.close();
  site?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

async function injected(path, request, fn = pageFields) {
  await browser.open(site.origin + path);
  return worker.evaluate(`(async () => {
    const [tab] = await chrome.tabs.query({ url: ${JSON.stringify(site.origin + "/*")} });
    const results = await chrome.scripting.executeScript({
      target: { tabId: tab.id, allFrames: true },
      func: ${fn.toString()},
      args: [${JSON.stringify(request)}],
    });
    return results.map((r) => r.result);
  })()`);
}

test("a password field in a closed shadow root blocks typing where the extension injects", async () => {
  const typing = {
    site: site.origin,
    field: "f0",
    label: "Search",
    text: "quarterly report",
    submit: false,
  };
  assert.deepEqual(await injected("/closed-password", { secretCheck: true }), [true]);
  assert.deepEqual(await injected("/closed-password", { ...typing, url: site.origin + "/closed-password" }), [
    { state: "action_denied" },
  ]);
  // The page's own world cannot see into the closed root; the isolated world is what finds it.
  assert.equal(await browser.run(pageFields, { secretCheck: true }), false);

  assert.deepEqual(await injected("/closed-search", { secretCheck: true }), [false]);
  assert.deepEqual(await injected("/closed-search", { ...typing, url: site.origin + "/closed-search" }), [
    { state: "typed", submitted: false, field: "Search" },
  ]);
});

test("a snapshot in the isolated world reads what the page shows", async () => {
  const command = { origin: site.origin, extract: { mode: "snapshot" } };
  const [answer] = await injected("/closed-styles", command, observePage);
  assert.equal(answer.state, "ready");
  assert.deepEqual(answer.rows, [{ text: "plain text more text", href: null }]);
  assert.deepEqual((await browser.run(observePage, command)).rows, answer.rows);
});
