// Drives a real Chromium window (under the X server of $DISPLAY) through the toolbar popup for a
// test that runs the desktop side itself. It serves a fixture site on 127.0.0.1, starts Chromium
// with the extension copy and the profile it is given, and talks in lines:
//   out "site ORIGIN"             the fixture site is served
//   out "connected ORIGIN"        the popup said "Connected to ORIGIN" after the prompt was allowed
//   in  "count PATH" -> out "count PATH N"   the site's requests for PATH so far
//   in  "stop" -> out "stopped STATE"   Stop browser access was clicked in a fresh popup
//   out "error TEXT"              a step failed; the driver then ends
// Input closing ends Chromium and the driver. Screenshots of the popup go to --shots.
//
// The popup is opened by a click on the extension's toolbar button, as a person opens it: only
// then does the popup see the tab's address (a popup opened from the worker does not). The
// window sits at the screen's corner at a fixed size, so the pinned button and the prompt's
// buttons are at fixed places.
import { spawn, execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { attach } from "../test/chromium.js";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, a, i, all) => (i % 2 === 0 ? [...pairs, [a.replace(/^--/, ""), all[i + 1]]] : pairs), []),
);
const shots = args.shots;
mkdirSync(shots, { recursive: true });
const TOOLBAR_BUTTON = ["1131", "63"];
const PROMPT_ALLOW = ["808", "256"];
const say = (line) => process.stdout.write(line + "\n");

const FIXTURE = `<!doctype html><html><head><title>Fixture orders</title></head><body>
<main><h1>Open orders</h1>
<ul><li>Order 1001 for Ada Lovelace</li><li>Order 1002 for Alan Turing</li></ul>
<p>Shipping notes are kept here for the team.</p>
<form method="get" action="/results"><input name="q" aria-label="Search orders"></form>
<p><label>Private note <input name="note" value="typed private note"></label></p>
<a href="/orders/1001">Order 1001 details</a></main></body></html>`;

// Every path answers the fixture page but "/never", which never answers; requests are counted
// by path.
async function serveFixture() {
  const requests = new Map();
  const server = createServer((req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    requests.set(path, (requests.get(path) || 0) + 1);
    if (path === "/never") return;
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" }).end(FIXTURE);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { origin: `http://127.0.0.1:${server.address().port}`, server, requests };
}

async function until(what, fn, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn().catch(() => undefined);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// The toolbar shows a pinned extension's button, which a person's click opens with the tab's
// address granted for the popup.
mkdirSync(join(args.profile, "Default"), { recursive: true });
writeFileSync(
  join(args.profile, "Default", "Preferences"),
  JSON.stringify({ extensions: { pinned_extensions: [args.id] }, browser: { has_seen_welcome_page: true } }),
);

const site = await serveFixture();
say(`site ${site.origin}`);
const chromium = spawn(
  "/usr/bin/chromium",
  [
    "--no-sandbox",
    "--disable-gpu",
    "--no-first-run",
    "--no-default-browser-check",
    "--password-store=basic",
    "--remote-debugging-port=0",
    `--user-data-dir=${args.profile}`,
    `--load-extension=${args.extension}`,
    `--disable-extensions-except=${args.extension}`,
    "--window-position=0,0",
    "--window-size=1280,900",
    site.origin + "/orders",
  ],
  { stdio: "ignore", detached: true },
);
let ending = false;
async function end(code) {
  if (ending) return;
  ending = true;
  // The profile is the test's to remove once the browser has let go of it.
  const exited = chromium.exitCode !== null ? Promise.resolve() : new Promise((r) => chromium.once("exit", r));
  try {
    process.kill(-chromium.pid, "SIGTERM");
  } catch {}
  site.server.closeAllConnections();
  site.server.close();
  await Promise.race([exited, sleep(10000)]);
  try {
    process.kill(-chromium.pid, "SIGKILL");
  } catch {}
  process.exit(code);
}

try {
  const portFile = join(args.profile, "DevToolsActivePort");
  await until("the DevTools port", async () => existsSync(portFile) && readFileSync(portFile, "utf8").split("\n")[0]);
  const port = readFileSync(portFile, "utf8").split("\n")[0];
  const list = async () => (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
  const worker = await attach(
    await until("the extension's worker", async () =>
      (await list()).find((t) => t.type === "service_worker" && t.url.endsWith("/worker.js")),
    ),
  );
  // A worker attached to while it starts answers before its script has run.
  await until("the worker's script", () => worker.evaluate("typeof chrome === 'object' && typeof chrome.action === 'object'"));
  await until("the fixture tab", async () => (await list()).find((t) => t.type === "page" && t.url.startsWith(site.origin)));

  const shot = async (s, name) => {
    const r = await s.send("Page.captureScreenshot", { format: "png" });
    writeFileSync(join(shots, name), Buffer.from(r.data, "base64"));
  };
  const click = async (s, id) => {
    const box = await s.evaluate(`(() => { const r = document.getElementById(${JSON.stringify(id)}).getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()`);
    for (const type of ["mousePressed", "mouseReleased"]) {
      await s.send("Input.dispatchMouseEvent", { type, x: box.x, y: box.y, button: "left", clickCount: 1 });
    }
  };
  const openPopup = async () => {
    // A bubble of the browser's own may be up at first and take the click: it is closed and the
    // click repeated.
    let target;
    for (let i = 0; i < 5 && !target; i++) {
      execFileSync("xdotool", ["mousemove", ...TOOLBAR_BUTTON, "click", "1"]);
      target = await until("the popup", async () => (await list()).find((t) => t.url.endsWith("/popup.html")), 3000).catch(() => null);
      if (!target) execFileSync("xdotool", ["key", "Escape"]);
    }
    if (!target) throw new Error("the toolbar button opened no popup");
    const popup = await attach(target);
    await popup.send("Page.enable");
    await until("the popup's tab", () => popup.evaluate(`document.getElementById("tab-host").textContent.startsWith("127.0.0.1")`));
    return popup;
  };
  // A second click on the toolbar button closes its popup.
  const closePopup = async () => {
    if ((await list()).some((t) => t.url.endsWith("/popup.html"))) {
      execFileSync("xdotool", ["mousemove", ...TOOLBAR_BUTTON, "click", "1"]);
      await until("the popup to close", async () => !(await list()).some((t) => t.url.endsWith("/popup.html")), 5000);
    }
  };
  const statusOf = (popup) => popup.evaluate(`document.getElementById("status").textContent`);

  let popup = await openPopup();
  await shot(popup, "popup-before-connect.png");
  await click(popup, "connect");
  // The browser's prompt comes up centred on the window with "Deny" focused; "Allow" is the
  // button on its right.
  await sleep(1500);
  execFileSync("import", ["-window", "root", join(shots, "permission-prompt.png")]);
  execFileSync("xdotool", ["mousemove", ...PROMPT_ALLOW, "click", "1"]);
  const connected = `Connected to ${site.origin}`;
  // The popup closed when the prompt took the focus; the worker goes on with the connect, and a
  // popup opened again shows where it got to.
  await sleep(1000);
  popup.close();
  await closePopup();
  popup = await openPopup();
  await until(`"${connected}"`, async () => (await statusOf(popup)) === connected, 30000).catch(async (e) => {
    throw new Error(`${e.message}; the popup says "${await statusOf(popup).catch(() => "")}"`);
  });
  await shot(popup, "popup-connected.png");
  say(`connected ${site.origin}`);

  const input = createInterface({ input: process.stdin });
  for await (const line of input) {
    if (line.startsWith("count ")) {
      const path = line.slice(6);
      say(`count ${path} ${site.requests.get(path) || 0}`);
      continue;
    }
    if (line !== "stop") continue;
    // The popup closes when the page takes the focus; a fresh one is opened for the Stop.
    popup.close();
    await closePopup();
    popup = await openPopup();
    await click(popup, "stop");
    await until("the stop's answer", async () => (await popup.evaluate(`document.documentElement.dataset.state`)) !== "stopping" &&
      (await popup.evaluate(`document.getElementById("stop").disabled === false`)));
    await shot(popup, "popup-stopped.png");
    say(`stopped ${await popup.evaluate(`document.documentElement.dataset.state`)} ${await statusOf(popup)}`);
  }
  await end(0);
} catch (err) {
  say(`error ${err.message}`);
  try {
    execFileSync("import", ["-window", "root", join(shots, "failed.png")]);
  } catch {}
  await end(1);
}
